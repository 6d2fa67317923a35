// trace: a trace of the wire as a table of exchanges, one row for each
// message the plug-in sent, under the request line it belongs to.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "answer_decoding.h"
#include "commands.h"
#include "interrupt.h"
#include "text_columns.h"
#include "trace_reader.h"

namespace morvel::host {
namespace {

// The plug-in writes lines of at most a few hundred characters (a flood goes
// on on the next line); a longer one is no line of a trace.
constexpr std::size_t kLongestLine = 65536;

// clang-format off
constexpr std::size_t kRequestWidth = 22;
constexpr std::size_t kSentWidth    = 29;  // a frame request whole, a packet up to its PID
constexpr std::size_t kAnswerWidth  = 35;
constexpr std::size_t kJudgedWidth  = 16;
constexpr std::size_t kValueWidth   = 34;
// clang-format on

// The bytes, or as many as fit and how many more there are: "01 07 48 … +62".
std::string HexColumn(const std::vector<std::uint8_t>& bytes, std::size_t width, bool wide) {
    if (bytes.empty()) { return "-"; }
    const std::string all = HexBytes(bytes.data(), bytes.size());
    if (wide || all.size() <= width) { return all; }
    std::size_t shown = bytes.size();
    std::string more;
    do {
        --shown;
        more = " … +" + std::to_string(bytes.size() - shown);
    } while (shown > 0 && 3 * shown - 1 + DisplayWidth(more) > width);
    return HexBytes(bytes.data(), shown) + more;
}

// A column and the blank that parts it from the next.
std::string Cell(const std::string& text, std::size_t width, bool wide) {
    const std::string shown = wide ? text : Shorten(text, width);
    return shown + std::string(width - std::min(width, DisplayWidth(shown)), ' ') + " ";
}

void PrintRow(const TraceRow& row, bool wide) {
    const double at = row.atMs / 1000.0;
    if (row.kind == TraceRow::Kind::Note) {
        std::printf("%8.3f  -- %s --\n", at, row.note.c_str());
        return;
    }
    const bool exchange = row.kind == TraceRow::Kind::Exchange;
    const std::string took = exchange ? std::to_string(row.tookMs) : "";
    const std::string request = row.request.empty() ? "(before the trace)" : row.request;
    char start[32];
    std::snprintf(start, sizeof start, "%8.3f %6s  ", at, took.c_str());
    std::string line = start + Cell(request, kRequestWidth, wide) +
                       Cell(HexColumn(row.sent, kSentWidth, wide), kSentWidth, true) +
                       Cell(HexColumn(row.received, kAnswerWidth, wide), kAnswerWidth, true) +
                       Cell(exchange ? row.judged : "nothing sent", kJudgedWidth, wide) +
                       Cell(row.value, kValueWidth, wide) + row.status;
    while (!line.empty() && line.back() == ' ') { line.pop_back(); }
    std::printf("%s\n", line.c_str());
    for (const std::string& note : row.notes) { std::printf("%8s %6s  -- %s --\n", "", "", note.c_str()); }
}

std::string Counted(unsigned count, const char* what) {
    return count == 0 ? "" : ", " + std::to_string(count) + " " + what;
}

void PrintSummary(const TraceSummary& summary) {
    std::printf("\n%u requests%s, %u exchanges: %u answered%s%s%s%s%s%s\n", summary.requests,
                summary.failedRequests == 0 ? "" : (" (" + std::to_string(summary.failedRequests) + " failed)").c_str(),
                summary.exchanges, summary.answered, Counted(summary.corrupt, "corrupt").c_str(),
                Counted(summary.cut, "cut").c_str(), Counted(summary.stale, "stale").c_str(),
                Counted(summary.noise, "noise").c_str(), Counted(summary.boxErrors, "box error").c_str(),
                Counted(summary.silent, "no answer").c_str());
    if (summary.sessions > 1) { std::printf("The file holds %u traces, one after the other.\n", summary.sessions); }
    if (summary.capReached) { std::printf("The trace reached its size cap: the plug-in recorded nothing after it.\n"); }
    if (summary.unknownLines > 0) {
        std::printf(summary.unknownLines == 1 ? "%u line is not a line of a trace and was passed over.\n"
                                              : "%u lines are not lines of a trace and were passed over.\n",
                    summary.unknownLines);
    }
}

}  // namespace

int RunTrace(const TraceOptions& options) {
    std::FILE* file = std::fopen(options.path.c_str(), "r");
    if (file == nullptr) {
        ReportError("cannot read " + options.path + ": " + std::strerror(errno));
        return kExitFailure;
    }
    // The header comes with the first row: a file that is no trace gets none.
    bool headed = false;
    const auto header = [&headed] {
        if (!headed) {
            std::printf("%8s %6s  %s%s%s%s%s%s\n", "time/s", "ms", Cell("request", kRequestWidth, false).c_str(),
                        Cell("sent", kSentWidth, false).c_str(), Cell("answer", kAnswerWidth, false).c_str(),
                        Cell("judged", kJudgedWidth, false).c_str(), Cell("value", kValueWidth, false).c_str(),
                        "status");
            headed = true;
        }
    };
    TraceReader reader([&options, &header](const TraceRow& row) {
        header();
        PrintRow(row, options.wide);
    });
    std::vector<char> line(kLongestLine + 2);
    bool overlong = false;
    SetInterruptNotice(kFileReaderNotice);
    while (!InterruptRequested() && std::fgets(line.data(), static_cast<int>(line.size()), file) != nullptr) {
        std::size_t length = std::strlen(line.data());
        const bool whole = length > 0 && line[length - 1] == '\n';
        if (!whole && !std::feof(file)) {
            overlong = true;  // the rest of it is read, and passed over, as the next pieces
            continue;
        }
        if (overlong) {
            overlong = false;
            reader.Line("");  // counted once as a line that is not a trace's
            continue;
        }
        length -= whole ? 1 : 0;
        reader.Line(std::string_view(line.data(), length));
    }
    SetInterruptNotice(nullptr);
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    reader.End();
    const TraceSummary& summary = reader.summary();
    if (InterruptRequested()) {
        // What was read so far, and the words of a reader stopped.
        header();
        PrintSummary(summary);
        ReportStopping();
        return kExitInterrupted;
    }
    if (failed) {
        ReportError("reading " + options.path + " failed: " + std::strerror(errno));
        return kExitFailure;
    }
    if (summary.sessions == 0 && summary.requests == 0 && summary.exchanges == 0) {
        ReportError(options.path +
                    " holds no trace of the wire (a trace begins with the line \"trace begins: "
                    "morvel trace format 1\"; record one with --trace FILE)");
        return kExitUsage;
    }
    header();
    PrintSummary(summary);
    return kExitOk;
}

}  // namespace morvel::host
