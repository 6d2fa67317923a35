// watch: live parameters as streams, shown as a table that updates in place
// on a terminal and as timestamped lines otherwise.
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <optional>

#include "commands.h"
#include "interrupt.h"
#include "parameters.h"
#include "reply_items.h"

namespace morvel_host {
namespace {

using Clock = std::chrono::steady_clock;

// The plug-in reads at most 255 characters of a request line.
constexpr size_t kLongestRequestLine = 255;

struct WatchOptions {
    // Points at table entries found by find_live_parameter and is not owned here. The order typed
    // by the user becomes the order of the request line and of the rows.
    std::vector<const LiveParameter*> parameters;
    int interval_ms = 500;
    // Left empty when no --duration is given, in which case no time limit ends the watch.
    std::optional<double> duration_s;
    std::string csv_path;
};

// Display state of one watched parameter. A non-empty note marks the latest reading as failed,
// while value still holds the last good one.
struct Row {
    const LiveParameter* parameter = nullptr;
    std::string value = "-";
    unsigned readings = 0;
    std::string note;
};

// Options and parameter words may come in any mix. The first bad word is reported and ends
// parsing, so the options may be half filled when this returns false.
bool parse_watch_options(const std::vector<std::string>& arguments, WatchOptions& options) {
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& word = arguments[i];
        const bool has_value = i + 1 < arguments.size();
        if (word == "--interval") {
            // has_value is tested first, so the short circuit keeps ++i from stepping past the
            // last argument. Zero is accepted as an interval; negative numbers are refused.
            if (!has_value || !parse_int(arguments[++i], options.interval_ms) || options.interval_ms < 0) {
                report_error("--interval needs a number of milliseconds");
                return false;
            }
        } else if (word == "--duration") {
            double seconds = 0;
            if (!has_value || !parse_seconds(arguments[++i], seconds)) {
                report_error("--duration needs a number of seconds");
                return false;
            }
            options.duration_s = seconds;
        } else if (word == "--csv") {
            if (!has_value) {
                report_error("--csv needs a file name");
                return false;
            }
            options.csv_path = arguments[++i];
        } else if (word.rfind("--", 0) == 0) {
            report_error("watch: unknown option " + word);
            return false;
        } else {
            const LiveParameter* parameter = find_live_parameter(word);
            if (parameter == nullptr) {
                std::string known;
                for (auto* p = live_parameters_begin(); p != live_parameters_end(); ++p) {
                    char row[96];
                    std::snprintf(row, sizeof row, "\n  %-14s %s", p->word, p->quantity);
                    known += row;
                }
                report_error("unknown parameter " + word + "; the parameters are:" + known);
                return false;
            }
            options.parameters.push_back(parameter);
        }
    }
    if (options.parameters.empty()) {
        report_error("watch needs at least one parameter, for example: watch RPM MPH ECT");
        return false;
    }
    return true;
}

// Parameters with a repeated keyword become "keyword|500|" at the default interval. The others
// become "keyword|" and carry no interval.
std::string request_line(const WatchOptions& options) {
    std::string line;
    for (const LiveParameter* parameter : options.parameters) {
        if (parameter->repeated_keyword != nullptr) {
            line += std::string(parameter->repeated_keyword) + "|" + std::to_string(options.interval_ms) + "|";
        } else {
            line += std::string(parameter->once_keyword) + "|";
        }
    }
    return line;
}

std::string wall_clock_now() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    // Taken from the same clock sample as the seconds, so the two parts agree: 1700000000123 ms
    // since the epoch gives 123, printed as ".123".
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[40];
    const size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    std::snprintf(text + length, sizeof text - length, ".%03d", static_cast<int>(millis));
    return text;
}

// Quotes a field only if it holds a comma, a quote or a newline. Inner quotes are doubled, so a"b
// becomes "a""b".
std::string csv_field(const std::string& text) {
    if (text.find_first_of(",\"\n") == std::string::npos) {
        return text;
    }
    std::string quoted = "\"";
    for (char c : text) {
        quoted += c;
        if (c == '"') {
            quoted += '"';
        }
    }
    return quoted + "\"";
}

// Characters as a terminal shows them: UTF-8 continuation bytes take no room.
size_t display_width(const std::string& text) {
    size_t width = 0;
    for (unsigned char c : text) {
        // Adds one for every byte not of the form 10xxxxxx. "°C" is the three bytes C2 B0 43,
        // which count 1 + 0 + 1 = 2 columns.
        width += (c & 0xC0) != 0x80;
    }
    return width;
}

// Cuts text to at most width characters without splitting one. The loop stops only at a byte that
// starts a character, so fit("°C", 1) still takes the second byte of the degree sign and returns
// "°".
std::string fit(const std::string& text, size_t width) {
    std::string fitted;
    size_t used = 0;
    for (unsigned char c : text) {
        const bool starts_character = (c & 0xC0) != 0x80;
        if (starts_character && used == width) {
            break;
        }
        fitted += static_cast<char>(c);
        used += starts_character;
    }
    return fitted;
}

std::string pad(const std::string& text, size_t width) {
    const size_t used = display_width(text);
    // Text that fills or exceeds the width still gets one space, so neighbouring columns never run
    // together.
    return used >= width ? text + " " : text + std::string(width - used, ' ');
}

// Shows the rows either as a table redrawn in place or as one line per reading, depending on
// whether stdout is a terminal. It refers to the caller's rows and options, which must outlive it.
class LiveView {
public:
    LiveView(std::vector<Row>& rows, const WatchOptions& options)
        : rows_(rows), options_(options), terminal_(isatty(STDOUT_FILENO) == 1) {
        name_width_ = 12;
        for (const Row& row : rows_) {
            // Names are measured once, so the rows must be filled in before the view is built. The
            // extra 2 leaves a gap after the longest name.
            name_width_ = std::max(name_width_, display_width(row.parameter->word) + 2);
        }
        if (terminal_) {
            winsize size{};
            // An unknown or very narrow width leaves the default in place, which also keeps
            // columns_ - 1 well above zero.
            if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 20) {
                columns_ = size.ws_col;
            }
        }
    }

    // Must run before reading(), which moves the cursor up over the rows and clock line first
    // drawn here.
    void begin(const std::string& title) {
        std::printf("%s\n", title.c_str());
        if (terminal_) {
            std::printf("%s\n", fit(table_header(), columns_ - 1).c_str());
            draw_rows(0.0);
        } else {
            std::printf("%8s  %-*s %s\n", "time/s", static_cast<int>(name_width_), "parameter", "value");
        }
        std::fflush(stdout);
    }

    // The caller updates the row first. A table redraws all rows, while line output prints just
    // the one passed in.
    void reading(const Row& row, double elapsed) {
        if (terminal_) {
            // Back to the first row, then every row and the clock line again.
            std::printf("\x1b[%zuA", rows_.size() + 1);
            draw_rows(elapsed);
        } else {
            const std::string shown = row.note.empty() ? row.value : row.note;
            std::printf(
                "%8.3f  %s%s%s\n", elapsed, pad(row.parameter->word, name_width_).c_str(), shown.c_str(),
                row.note.empty() && *row.parameter->unit ? (std::string(" ") + row.parameter->unit).c_str() : "");
        }
        // Piped output is normally block buffered; the flush hands each reading to the consumer at
        // once.
        std::fflush(stdout);
    }

    // A table says it in its clock line at the next redraw; lines say it on stderr.
    void stopping() {
        if (!terminal_) {
            std::fprintf(stderr, "%s\n", kStoppingMessage);
        }
    }

private:
    std::string table_header() const {
        return pad("Parameter", name_width_) + pad("Value", kValueWidth) + pad("Unit", 8) + "Readings";
    }

    void draw_rows(double elapsed) {
        for (const Row& row : rows_) {
            std::string line = pad(row.parameter->word, name_width_) + pad(row.value, kValueWidth) +
                               pad(row.parameter->unit, 8) + std::to_string(row.readings);
            if (!row.note.empty()) {
                line += "  " + row.note;
            }
            // The line is cleared first so a shorter value leaves no remains of a longer one.
            // Cutting at columns_ - 1 prevents wrapping, since a wrapped row would take two screen
            // lines and throw off the cursor movement in reading().
            std::printf("\r\x1b[2K%s\n", fit(line, columns_ - 1).c_str());
        }
        char clock[96];
        if (interrupt_requested()) {
            std::snprintf(clock, sizeof clock, "%.1f s, stopping (Ctrl-C again quits at once)", elapsed);
        } else if (options_.duration_s) {
            std::snprintf(clock, sizeof clock, "%.1f s of %g s, Ctrl-C stops", elapsed, *options_.duration_s);
        } else {
            std::snprintf(clock, sizeof clock, "%.1f s, Ctrl-C stops", elapsed);
        }
        std::printf("\r\x1b[2K%s\n", fit(clock, columns_ - 1).c_str());
    }

    static constexpr size_t kValueWidth = 16;
    std::vector<Row>& rows_;
    const WatchOptions& options_;
    bool terminal_;
    size_t name_width_ = 10;
    size_t columns_ = 200;
};

}  // namespace

// Arguments, request length and CSV file are checked before the session starts, so mistakes there
// are reported without touching the link.
int run_watch(const PluginLibrary& plugin, const Settings& settings, const std::vector<std::string>& arguments) {
    WatchOptions options;
    if (!parse_watch_options(arguments, options)) {
        return kExitUsage;
    }
    const std::string line = request_line(options);
    if (line.size() > kLongestRequestLine) {
        report_error("too many parameters for one request line (" + std::to_string(line.size()) +
                     " characters, the plug-in reads " + std::to_string(kLongestRequestLine) + ")");
        return kExitUsage;
    }
    std::ofstream csv;
    if (!options.csv_path.empty()) {
        csv.open(options.csv_path, std::ios::out | std::ios::trunc);
        if (!csv) {
            report_error("cannot write " + options.csv_path + ": " + std::strerror(errno));
            return kExitFailure;
        }
        csv << "time,elapsed_s,parameter,value,unit,status\n";
    }

    Session session(plugin, settings);
    if (!session.configure() || !session.login()) {
        return kExitFailure;
    }

    std::vector<Row> rows;
    for (const LiveParameter* parameter : options.parameters) {
        Row row;
        row.parameter = parameter;
        rows.push_back(row);
    }
    LiveView view(rows, options);
    std::string title = "Watching";
    for (const LiveParameter* parameter : options.parameters) {
        title += std::string(" ") + parameter->word;
    }
    title += std::string(" on ") + settings.network->name + ", COM" + std::to_string(settings.port) + ", every " +
             std::to_string(options.interval_ms) + " ms";
    if (options.duration_s) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, " for %g s", *options.duration_s);
        title += seconds;
    }
    view.begin(title);

    // Started after login, so connecting does not use up the duration. The steady clock keeps
    // elapsed time unaffected by changes to the system time.
    const auto started = Clock::now();
    std::string failed_key;
    bool announced_stop = false;
    // Handles one reply, which may carry several items sharing a single status. It captures locals
    // by reference, so they must stay alive throughout the request.
    const ReplyListener listener = [&](char* reply, MorvelStatus status) {
        const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
        const auto items = split_items(reply);
        for (const ReplyItem& item : items) {
            Row* row = nullptr;
            for (Row& candidate : rows) {
                if (item.key == candidate.parameter->reply_key) {
                    row = &candidate;
                }
            }
            if (row == nullptr) {
                continue;
            }
            // Both conditions are needed for a good reading, which also clears an earlier failure
            // note. Otherwise the count and the last value stay as they were.
            if (status == MORVEL_STATUS_OK && item.complete) {
                row->value = tidy_value(item.value);
                row->note.clear();
                ++row->readings;
            } else {
                row->note = "failed: " + describe_status(status);
                failed_key = item.key;
            }
            view.reading(*row, elapsed);
            if (csv.is_open()) {
                char seconds[32];
                std::snprintf(seconds, sizeof seconds, "%.3f", elapsed);
                // A failed reading still gets a line, with an empty value field and its status, so
                // gaps can be seen in the data.
                csv << wall_clock_now() << ',' << seconds << ',' << item.key << ','
                    << csv_field(row->note.empty() ? row->value : "") << ',' << csv_field(row->parameter->unit) << ','
                    << status << '\n';
            }
        }
        // Each stream is stopped when it is next reported: the plug-in clears
        // the slot whose reading the host answers with "Stop".
        const bool time_is_up = options.duration_s && elapsed >= *options.duration_s;
        if (!items.empty() && (time_is_up || interrupt_requested())) {
            // This overwrites the reply text, so it comes after the items have been shown and
            // logged.
            std::strcpy(reply, "Stop");
            // Every stream gets its own "Stop", but the message appears once, and only for an
            // interrupt, not when the duration runs out.
            if (interrupt_requested() && !announced_stop) {
                announced_stop = true;
                view.stopping();
            }
        }
    };
    const MorvelStatus status = plugin.request(line, session.reply_buffer(), &listener);
    // Stream errors persist, so this flush also reveals a write that failed earlier. The result is
    // kept for later so that logout happens first.
    const bool csv_written = options.csv_path.empty() || csv.flush();

    if (status != MORVEL_STATUS_OK) {
        // failed_key names the parameter that failed last; it is empty if the request failed
        // before any item was marked as failed.
        report_error("reading " + (failed_key.empty() ? std::string("the parameters") : failed_key) +
                     " failed: " + explain_link_failure(status, settings.port));
        (void)session.logout();
        return kExitFailure;
    }
    if (!session.logout()) {
        return kExitFailure;
    }
    // Reported only after logout, so a full disk does not leave the session logged in.
    if (!csv_written) {
        report_error("writing " + options.csv_path + " failed");
        return kExitFailure;
    }
    return kExitOk;
}

}  // namespace morvel_host
