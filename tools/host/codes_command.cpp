// codes: the stored and pending emission codes and the GM modules' own codes,
// as one table.
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "commands.h"
#include "interrupt.h"
#include "reply_items.h"
#include "trouble_code_items.h"

namespace morvel_host {
namespace {

// Reads emission codes and GM module codes over one plug-in session and prints them as a single
// table. run_codes checks the arguments, configures and logs in, clears the codes if asked, does
// the generic and then the module reads, logs out and prints. Each reply is split into items, the
// wanted one is looked up by key, and its value is decoded into rows. Rows are held back until the
// logout, so a failed or interrupted read prints no table.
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
    // keyword       reply key  kind
    {"DTC03=get",   "DTC03",   "stored"},
    {"DTC07=get",   "DTC07",   "pending"},
};
// clang-format on

const ReplyItem* find_item(const std::vector<ReplyItem>& items, const std::string& key) {
    // The first match wins. The result points into items, so callers keep the split reply in a
    // named variable for as long as they use it.
    for (const ReplyItem& item : items) {
        if (item.key == key) {
            return &item;
        }
    }
    return nullptr;
}

void print_table(const std::vector<CodeRow>& rows) {
    // The widths start at the lengths of the headings "Module" and "Kind", so a column is never
    // narrower than its heading.
    size_t module_width = 6;
    size_t kind_width = 4;
    for (const CodeRow& row : rows) {
        module_width = std::max(module_width, row.module.size());
        kind_width = std::max(kind_width, row.kind.size());
    }
    const int mw = static_cast<int>(module_width);
    const int kw = static_cast<int>(kind_width);
    std::printf("%-5s  %-*s  %-*s  %s\n", "Code", mw, "Module", kw, "Kind", "Status");
    for (const CodeRow& row : rows) {
        std::printf("%-5s  %-*s  %-*s  %s\n", row.code.c_str(), mw, row.module.c_str(), kw, row.kind.c_str(),
                    row.status.empty() ? "-" : row.status.c_str());
    }
}

bool same_name(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

// "ENGINE,ABS28": the modules to read, by either spelling of their name.
bool select_modules(const std::string& list, std::vector<const GmModule*>& modules) {
    size_t start = 0;
    // For "ENGINE,ABS28" (12 characters) the first pass finds the comma at 6 and sets start to 7;
    // the second finds none, so comma becomes 12 and start 13, which ends the loop.
    while (start <= list.size()) {
        const size_t comma = std::min(list.find(',', start), list.size());
        const std::string name = list.substr(start, comma - start);
        start = comma + 1;
        if (name.empty()) {
            continue;
        }
        const GmModule* found = nullptr;
        for (const GmModule& module : gm_modules()) {
            if (same_name(name, module.keyword_name) || same_name(name, module.reply_name)) {
                found = &module;
            }
        }
        if (found == nullptr) {
            std::string known;
            for (const GmModule& module : gm_modules()) {
                known += std::string(known.empty() ? "" : " ") + module.keyword_name;
            }
            report_error("unknown GM module " + name + "; modules: " + known);
            return false;
        }
        // The pointer is used long after this loop, so the entries of gm_modules() must outlive
        // the command's reads.
        modules.push_back(found);
    }
    return true;
}

class Progress {
public:
    // Only a terminal gets the line; a redirected stderr stays free of control sequences.
    Progress() : shown_(isatty(STDERR_FILENO) == 1) {}
    void show(const std::string& text) {
        if (shown_) {
            // The return and erase sequence wipes the previous text, so a shorter one leaves no
            // remains; without a newline the next call overwrites the same line.
            std::fprintf(stderr, "\r\x1b[2K%s", text.c_str());
        }
    }
    ~Progress() {
        if (shown_) {
            std::fprintf(stderr, "\r\x1b[2K");
        }
    }

private:
    bool shown_;
};

}  // namespace

int run_codes(const PluginLibrary& plugin, const Settings& settings, const std::vector<std::string>& arguments) {
    bool clear = false;
    std::vector<const GmModule*> modules;
    for (size_t i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == "--clear") {
            clear = true;
        } else if (arguments[i] == "--modules" && i + 1 < arguments.size()) {
            // ++i consumes the list so that the loop does not read it as an option. A --modules
            // without a value fails the bounds check above and is reported as unknown.
            if (!select_modules(arguments[++i], modules)) {
                return kExitUsage;
            }
        } else {
            report_error("codes: unknown argument " + arguments[i] + " (--clear, --modules NAME,...)");
            return kExitUsage;
        }
    }
    if (modules.empty()) {
        for (const GmModule& module : gm_modules()) {
            modules.push_back(&module);
        }
    }

    Session session(plugin, settings);
    // The login needs a configured session; the short circuit skips it when configure fails.
    if (!session.configure() || !session.login()) {
        return kExitFailure;
    }
    // A failing read ends the command; the port is left to the logout.
    const auto fail = [&](const std::string& what, MorvelStatus status) {
        report_error(what + " failed: " + explain_link_failure(status, settings.port));
        (void)session.logout();
        return kExitFailure;
    };
    const auto interrupted = [&] {
        // The leading newline moves the message off the progress line, which has no newline of its
        // own.
        std::fprintf(stderr, "\n%s\n", kStoppingMessage);
        (void)session.logout();
        return kExitInterrupted;
    };

    if (clear) {
        // Clearing comes first so that the table shows what the vehicle reports afterwards.
        const MorvelStatus status = session.run("CLEAR04=get");
        if (status != MORVEL_STATUS_OK) {
            return fail("clearing the trouble codes", status);
        }
        const auto items = split_items(session.reply());
        const ReplyItem* item = find_item(items, "CLEAR04");
        // Only "True" counts as confirmed. Any other value is printed in the message, and the
        // command still goes on to the reads.
        if (item != nullptr && item->value == "True") {
            std::printf("Trouble codes cleared.\n\n");
        } else {
            std::printf("The vehicle did not confirm the clear (%s).\n\n",
                        item != nullptr ? item->value.c_str() : "no answer");
        }
    }

    std::vector<CodeRow> rows;
    std::vector<std::string> notes;
    for (const GenericRead& read : kGenericReads) {
        if (interrupt_requested()) {
            return interrupted();
        }
        const MorvelStatus status = session.run(read.keyword);
        if (status != MORVEL_STATUS_OK) {
            return fail(std::string("reading the ") + read.kind + " codes", status);
        }
        const auto items = split_items(session.reply());
        const ReplyItem* item = find_item(items, read.key);
        // A missing item is decoded as an empty value here, unlike in a GM read, where it ends the
        // module loop.
        const CodeReading reading = read_generic_codes(item != nullptr ? item->value : "");
        for (const TroubleCode& code : reading.codes) {
            rows.push_back({code.code, "OBD-II", read.kind, ""});
        }
        if (!reading.note.empty() && reading.note != "No Codes") {
            notes.push_back(std::string(read.kind) + " codes: " + reading.note);
        }
    }

    // Without the packet adapter (or the simulation) the plug-in answers a GM
    // read with the generic stored-code read; the first answer tells which.
    bool gm_available = true;
    size_t modules_with_codes = 0;
    size_t modules_silent = 0;
    {
        // The block ends the progress object's life, which erases its line before the table is
        // printed.
        Progress progress;
        // gm_available is tested here too because the break below leaves only the loop over the
        // kinds.
        for (size_t m = 0; m < modules.size() && gm_available; ++m) {
            const GmModule& module = *modules[m];
            progress.show("reading GM module " + std::string(module.reply_name) + " (" + std::to_string(m + 1) + "/" +
                          std::to_string(modules.size()) + ")");
            bool module_has_codes = false;
            for (const GmReadKind& kind : gm_read_kinds()) {
                if (interrupt_requested()) {
                    return interrupted();
                }
                // The request is built from keyword_name and keyword_suffix, but the reply is
                // searched under reply_name and reply_suffix, so both pairs must match the
                // plug-in's spelling.
                const MorvelStatus status =
                    session.run(std::string("DTCGM_") + module.keyword_name + kind.keyword_suffix);
                if (status != MORVEL_STATUS_OK) {
                    return fail(std::string("reading GM module ") + module.reply_name, status);
                }
                const auto items = split_items(session.reply());
                const ReplyItem* item = find_item(items, std::string("DTCGM_") + module.reply_name + kind.reply_suffix);
                if (item == nullptr) {
                    gm_available = false;
                    break;
                }
                const CodeReading reading = read_gm_codes(item->value);
                for (const TroubleCode& code : reading.codes) {
                    rows.push_back({code.code, module.reply_name, kind.label, code.status_text});
                    module_has_codes = true;
                }
                // A module that never answered is not on the bus. Asking it for
                // the other two kinds would cost three unanswered attempts each.
                if (reading.codes.empty() && reading.note == "No Client Response") {
                    ++modules_silent;
                    break;
                }
            }
            // Adds 0 or 1, so a module with codes of several kinds counts once.
            modules_with_codes += module_has_codes;
        }
    }
    (void)session.logout();

    std::printf("Trouble codes on %s, COM%d\n\n", settings.network->name, settings.port);
    if (rows.empty()) {
        std::printf("No trouble codes.\n");
    } else {
        print_table(rows);
    }
    std::printf("\n");
    for (const std::string& note : notes) {
        std::printf("Note: %s\n", note.c_str());
    }
    if (gm_available) {
        // The total is the number of modules selected. With three selected, two with codes and one
        // silent, the line reads "GM modules: 2 of 3 reported codes, 1 did not answer."
        std::printf("GM modules: %zu of %zu reported codes", modules_with_codes, modules.size());
        if (modules_silent > 0) {
            std::printf(", %zu did not answer", modules_silent);
        }
        std::printf(".\n");
    } else {
        std::printf(
            "GM modules: not read; this plug-in build reads them only through the "
            "packet adapter.\n");
    }
    // Codes found, an unconfirmed clear or unread GM modules do not change the exit status.
    return kExitOk;
}

}  // namespace morvel_host
