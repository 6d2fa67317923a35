// codes: the stored and pending emission codes and the GM modules' own codes,
// as one table.
#include <strings.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>

#include "code_descriptions.h"
#include "commands.h"
#include "info_screen.h"
#include "interrupt.h"
#include "reply_items.h"
#include "text_columns.h"

namespace morvel::host {
namespace {

constexpr const char* kCodesNotice =
    "\nmorvel-host: stopping after the read in progress (Ctrl-C again quits at once)\n";

struct CodeRow {
    std::string code;
    std::string module;
    std::string kind;
    std::string status;
};

struct GenericRead {
    const char* keyword;
    const char* key;
    const char* kind;
};

// clang-format off
constexpr GenericRead kGenericReads[] = {
//   keyword        reply key  kind
    {"DTC03=get",   "DTC03",   "stored"},
    {"DTC07=get",   "DTC07",   "pending"},
};
// clang-format on

// How a step of the command ended. A failed step has said why.
enum class Step { Done, Failed, Interrupted };

// The progress line on a terminal's stderr, gone when the table comes.
class Progress {
public:
    Progress() : shown_(isatty(STDERR_FILENO) == 1) {}
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;
    ~Progress() { Show(""); }

    void Show(const std::string& text) {
        if (shown_) { std::fprintf(stderr, "\r\x1b[2K%s", text.c_str()); }
    }

private:
    bool shown_;
};

struct CodesRun {
    Session& session;
    const Settings& settings;
    Progress& progress;
    std::vector<CodeRow> rows;
    std::vector<std::string> notes;
    bool gmAvailable = true;
    std::size_t modulesWithCodes = 0;
    std::size_t modulesSilent = 0;
};

bool SameName(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

const GmModule* FindModule(const std::string& name) {
    for (const GmModule& module : kGmModules) {
        if (SameName(name, module.keywordName) || SameName(name, module.replyName)) { return &module; }
    }
    return nullptr;
}

std::string ModuleNames() {
    std::string names;
    for (const GmModule& module : kGmModules) { names += std::string(names.empty() ? "" : " ") + module.keywordName; }
    return names;
}

// A step that failed on the port or the Route Box: the logout follows.
Step Failed(CodesRun& run, const std::string& what, MorvelStatus status) {
    run.progress.Show("");
    ReportError(what + " failed: " + ExplainLinkFailure(status, run.settings.port));
    return Step::Failed;
}

Step ClearCodes(CodesRun& run) {
    run.progress.Show("clearing the trouble codes");
    const MorvelStatus status = run.session.Run("CLEAR04=get");
    if (status != MORVEL_STATUS_OK) { return Failed(run, "clearing the trouble codes", status); }
    run.progress.Show("");
    const auto items = SplitItems(run.session.reply());
    const ReplyItem* item = FindItem(items, "CLEAR04");
    if (item != nullptr && item->value == "True") {
        std::printf("Trouble codes cleared.\n\n");
    } else {
        std::printf("The vehicle did not confirm the clear (%s).\n\n",
                    item != nullptr ? item->value.c_str() : "no answer");
    }
    return Step::Done;
}

// The emission codes of one module (`module` its address, chosen in the
// plug-in), or of every module (empty).
Step ReadEmissionCodesOf(CodesRun& run, const std::string& module) {
    const std::string who = module.empty() ? "OBD-II" : DescribeModule(module);
    for (const GenericRead& read : kGenericReads) {
        if (InterruptRequested()) { return Step::Interrupted; }
        run.progress.Show(std::string("reading the ") + read.kind + " codes" + (module.empty() ? "" : " of " + who));
        const MorvelStatus status = run.session.Run(read.keyword);
        if (status != MORVEL_STATUS_OK) {
            return Failed(run, std::string("reading the ") + read.kind + " codes", status);
        }
        const auto items = SplitItems(run.session.reply());
        const ReplyItem* item = FindItem(items, read.key);
        const CodeReading reading = ReadGenericCodes(item != nullptr ? item->value : "");
        for (const TroubleCode& code : reading.codes) { run.rows.push_back({code.code, who, read.kind, ""}); }
        if (!reading.note.empty() && reading.note != "No Codes") {
            run.notes.push_back(std::string(read.kind) + " codes" + (module.empty() ? "" : " of " + who) + ": " +
                                reading.note);
        }
    }
    return Step::Done;
}

// On a car of several modules (MODULES=get) each module's codes are read with
// it chosen, so that the table names the module of every code; otherwise,
// or when the host chose a module itself, the codes as the plug-in reads them.
Step ReadEmissionCodes(CodesRun& run) {
    const MorvelStatus listed = run.session.Run("MODULES=get");
    if (listed != MORVEL_STATUS_OK) { return Failed(run, "listing the modules", listed); }
    const auto items = SplitItems(run.session.reply());
    const ReplyItem* item = FindItem(items, "MODULES");
    const std::vector<std::string> modules = item != nullptr ? ValueFields(item->value) : std::vector<std::string>{};
    if (!run.session.module().empty()) { return ReadEmissionCodesOf(run, run.session.module()); }
    if (modules.size() < 2) { return ReadEmissionCodesOf(run, modules.size() == 1 ? modules[0] : ""); }
    for (const std::string& module : modules) {
        const MorvelStatus chosen = run.session.Run("MODULE=set|" + module);
        if (chosen != MORVEL_STATUS_OK) { return Failed(run, "choosing module " + module, chosen); }
        const Step step = ReadEmissionCodesOf(run, module);
        if (step != Step::Done) { return step; }
    }
    const MorvelStatus every = run.session.Run("MODULE=set|0");
    return every == MORVEL_STATUS_OK ? Step::Done : Failed(run, "choosing every module", every);
}

// A module reports a code under every status it has (lamp on, pending,
// history): the table shows it once, with its kinds and statuses together.
void AddGmRow(CodesRun& run, const CodeRow& row) {
    for (CodeRow& known : run.rows) {
        if (known.code != row.code || known.module != row.module) { continue; }
        if (known.kind.find(row.kind) == std::string::npos) { known.kind += ", " + row.kind; }
        if (!row.status.empty() && known.status.find(row.status) == std::string::npos) {
            known.status += (known.status.empty() ? "" : "; ") + row.status;
        }
        return;
    }
    run.rows.push_back(row);
}

// The three reads of one module. Without the packet adapter (or the
// simulation) the plug-in answers a GM read with the generic stored-code
// read; the first answer tells which.
Step ReadModule(CodesRun& run, const GmModule& module) {
    bool moduleHasCodes = false;
    for (const GmReadKind& kind : kGmReadKinds) {
        if (InterruptRequested()) { return Step::Interrupted; }
        const MorvelStatus status = run.session.Run(std::string("DTCGM_") + module.keywordName + kind.keywordSuffix);
        if (status != MORVEL_STATUS_OK) {
            return Failed(run, std::string("reading GM module ") + module.replyName, status);
        }
        const auto items = SplitItems(run.session.reply());
        const ReplyItem* item = FindItem(items, std::string("DTCGM_") + module.replyName + kind.replySuffix);
        if (item == nullptr) {
            run.gmAvailable = false;
            return Step::Done;
        }
        const CodeReading reading = ReadGmCodes(item->value);
        for (const TroubleCode& code : reading.codes) {
            AddGmRow(run, {code.code, module.replyName, kind.label, code.statusText});
            moduleHasCodes = true;
        }
        // A module that never answered is not on the bus. Asking it for the
        // other two kinds would cost three unanswered attempts each.
        if (reading.codes.empty() && reading.note == "No Client Response") {
            ++run.modulesSilent;
            break;
        }
    }
    run.modulesWithCodes += moduleHasCodes;
    return Step::Done;
}

Step ReadGmModules(CodesRun& run, const std::vector<const GmModule*>& modules) {
    for (std::size_t m = 0; m < modules.size() && run.gmAvailable; ++m) {
        run.progress.Show("reading GM module " + std::string(modules[m]->replyName) + " (" + std::to_string(m + 1) +
                          "/" + std::to_string(modules.size()) + ")");
        const Step step = ReadModule(run, *modules[m]);
        if (step != Step::Done) { return step; }
    }
    run.progress.Show("");
    return Step::Done;
}

// The lines of `text` wrapped to `width` columns.
std::vector<std::string> Lines(const std::string& text, std::size_t width) {
    if (width == SIZE_MAX) { return {text}; }
    return WrapLines(text, width);
}

// The terminal's width when the table goes to one; nothing in a pipe, where
// every code keeps a line of its own.
std::optional<std::size_t> TerminalColumns() {
    if (isatty(STDOUT_FILENO) != 1) { return std::nullopt; }
    winsize size{};
    return ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : kInfoWidth;
}

// The generic text of each code stands before the status, which for a GM
// module's code is long. On a terminal the description and the status wrap
// within their columns, as `info` wraps its screen.
void PrintTable(const std::vector<CodeRow>& rows) {
    // The status keeps at least this much room, the description at most this much.
    constexpr std::size_t kStatusLeast = 24;
    constexpr std::size_t kDescriptionMost = 44;
    std::size_t moduleWidth = 6;
    std::size_t kindWidth = 4;
    std::size_t descriptionWidth = 11;
    std::vector<std::string> descriptions;
    for (const CodeRow& row : rows) {
        moduleWidth = std::max(moduleWidth, DisplayWidth(row.module));
        kindWidth = std::max(kindWidth, DisplayWidth(row.kind));
        const std::string_view text = DescribeTroubleCode(row.code);
        descriptions.emplace_back(text.empty() ? "-" : text);
        descriptionWidth = std::max(descriptionWidth, DisplayWidth(descriptions.back()));
    }
    const std::size_t before = 5 + 2 + moduleWidth + 2 + kindWidth + 2;
    const std::optional<std::size_t> columns = TerminalColumns();
    if (columns) {
        const std::size_t room = *columns > before + 2 + kStatusLeast ? *columns - before - 2 - kStatusLeast : 11;
        descriptionWidth =
            std::clamp(std::min(descriptionWidth, kDescriptionMost), std::size_t{11}, std::max(room, std::size_t{11}));
    }
    const std::size_t statusWidth = columns && *columns > before + descriptionWidth + 2 + 10
                                        ? *columns - 1 - before - descriptionWidth - 2
                                        : SIZE_MAX;
    // Blanks up to the width, none past it: the columns are two blanks apart.
    const auto fill = [](const std::string& text, std::size_t width) {
        const std::size_t used = DisplayWidth(text);
        return used >= width ? text : text + std::string(width - used, ' ');
    };
    const auto line = [&](const std::string& code, const std::string& module, const std::string& kind,
                          const std::string& description, const std::string& status) {
        const std::string text = fill(code, 5) + "  " + fill(module, moduleWidth) + "  " + fill(kind, kindWidth) +
                                 "  " +
                                 (status.empty() ? description : fill(description, descriptionWidth) + "  " + status);
        std::printf("%s\n", text.substr(0, text.find_last_not_of(' ') + 1).c_str());
    };
    line("Code", "Module", "Kind", "Description", "Status");
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const CodeRow& row = rows[i];
        const std::string status = row.status.empty() ? "-" : row.status;
        const std::vector<std::string> description = Lines(descriptions[i], columns ? descriptionWidth : SIZE_MAX);
        const std::vector<std::string> statusLines = Lines(status, statusWidth);
        for (std::size_t at = 0; at < std::max(description.size(), statusLines.size()); ++at) {
            const std::string part = at < description.size() ? description[at] : "";
            const std::string rest = at < statusLines.size() ? statusLines[at] : "";
            if (at == 0) {
                line(row.code, row.module, row.kind, part, rest);
            } else {
                line("", "", "", part, rest);
            }
        }
    }
}

// A line of text under the table, wrapped to a terminal.
void PrintNote(const std::string& text) {
    const std::optional<std::size_t> columns = TerminalColumns();
    for (const std::string& line : columns ? WrapLines(text, *columns - 1) : std::vector<std::string>{text}) {
        std::printf("%s\n", line.c_str());
    }
}

void PrintCodes(const CodesRun& run, std::size_t modulesAsked) {
    std::printf("Trouble codes on %s\n\n", run.session.Where().c_str());
    if (run.rows.empty()) {
        std::printf("No trouble codes.\n");
    } else {
        PrintTable(run.rows);
    }
    std::printf("\n");
    for (const std::string& note : run.notes) { PrintNote("Note: " + note); }
    if (!run.gmAvailable) {
        PrintNote("GM modules: not read; this plug-in build reads them only through the packet adapter.");
        return;
    }
    std::printf("GM modules: %zu of %zu reported codes", run.modulesWithCodes, modulesAsked);
    if (run.modulesSilent > 0) { std::printf(", %zu did not answer", run.modulesSilent); }
    std::printf(".\n");
}

}  // namespace

bool PrepareCodes(const CodesOptions& options, CodesPlan& plan) {
    plan.clear = options.clear;
    if (!options.modules) {
        for (const GmModule& module : kGmModules) { plan.modules.push_back(&module); }
        return true;
    }
    // "ENGINE,ABS28": the modules to read, by either spelling of their name.
    const std::string& list = *options.modules;
    std::size_t start = 0;
    while (start <= list.size()) {
        const std::size_t comma = std::min(list.find(',', start), list.size());
        const std::string name = list.substr(start, comma - start);
        start = comma + 1;
        const GmModule* module = name.empty() ? nullptr : FindModule(name);
        if (module == nullptr) {
            ReportError(
                (name.empty() ? "--modules \"" + list + "\" has an empty module name" : "unknown GM module " + name) +
                "; the modules are: " + ModuleNames());
            return false;
        }
        if (std::find(plan.modules.begin(), plan.modules.end(), module) == plan.modules.end()) {
            plan.modules.push_back(module);
        }
    }
    return true;
}

int RunCodes(const PluginLibrary& plugin, const Settings& settings, const CodesPlan& plan) {
    Session session(plugin, settings);
    if (!session.Configure()) { return kExitFailure; }
    // A login takes up to several seconds (ISO 9141-2's slow initialisation).
    std::fprintf(stderr, "morvel-host: connecting to %s\n", session.Where().c_str());
    if (!session.Login()) { return kExitFailure; }
    SetInterruptNotice(kCodesNotice);
    Progress progress;
    CodesRun run{session, settings, progress, {}, {}};
    Step step = plan.clear ? ClearCodes(run) : Step::Done;
    if (step == Step::Done) { step = ReadEmissionCodes(run); }
    if (step == Step::Done) { step = ReadGmModules(run, plan.modules); }
    SetInterruptNotice(nullptr);
    progress.Show("");
    if (step == Step::Interrupted) { ReportStopping(); }
    const bool loggedOut = session.Logout();
    if (step == Step::Interrupted) { return kExitInterrupted; }
    if (step == Step::Failed) { return kExitFailure; }
    PrintCodes(run, plan.modules.size());
    return loggedOut ? kExitOk : kExitFailure;
}

}  // namespace morvel::host
