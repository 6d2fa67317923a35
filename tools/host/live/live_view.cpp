#include "live_view.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>

#include "interrupt.h"
#include "parameters.h"
#include "text_columns.h"
#include "unused_values.h"

namespace morvel::host {
namespace {

// clang-format off
constexpr std::size_t kValueWidth    = 16;
constexpr std::size_t kUnitWidth     = 8;
constexpr std::size_t kReadingsWidth = 10;
constexpr std::size_t kRateWidth     = 8;
constexpr std::size_t kRangeWidth    = 10;
// clang-format on

// Eight heights of block, lowest first.
constexpr const char* kBlocks[] = {"▁", "▂", "▃", "▄", "▅", "▆", "▇", "█"};

// A trend is steady while its latest reading is within this share of its
// range of the first.
constexpr double kSteadyShare = 0.25;

// No unit on a failure text or on a field that has not been read.
std::string ShownUnit(const WatchRow& row) {
    return row.failed || row.readings == 0 ? "" : UnitOfValue(row.value, row.unit);
}

std::string Rate(std::optional<double> perSecond) {
    if (!perSecond) { return "-"; }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", *perSecond);
    return text;
}

// The numbers from first to latest in words, against their whole range.
std::string Trend(double first, double last, double low, double high) {
    const double change = last - first;
    if (high - low <= 0 || std::fabs(change) <= kSteadyShare * (high - low)) { return "steady"; }
    return change > 0 ? "rising" : "falling";
}

// "RPM: 4 readings, 2.0 a second, 1090.3 to 1120.5 rpm, rising": over the
// whole watch of `elapsed` seconds.
std::string Summary(const WatchRow& row, double elapsed) {
    std::string text = row.label + ": ";
    if (row.readings == 0) { return text + "no reading" + (row.failed ? " (" + row.value + ")" : ""); }
    text += std::to_string(row.readings) + (row.readings == 1 ? " reading" : " readings");
    if (const auto rate = ReadingsPerSecondOver(row, elapsed)) { text += ", " + Rate(rate) + " a second"; }
    const std::string unit = row.unit.empty() ? "" : " " + row.unit;
    if (row.min) {
        text +=
            row.minText == row.maxText ? ", " + row.minText + unit : ", " + row.minText + " to " + row.maxText + unit;
        const std::string trend = WatchTrendWords(row);
        text += trend.empty() ? "" : ", " + trend;
    } else {
        text += ", last " + row.value;
    }
    return text;
}

}  // namespace

void TakeValue(WatchRow& row, const std::string& value, double elapsed) {
    if (row.readings == 0) { row.firstAt = elapsed; }
    row.lastAt = elapsed;
    ++row.readings;
    const std::optional<double> number = NumberIn(value);
    if (!number) { return; }
    if (!row.firstNumber) { row.firstNumber = number; }
    row.lastNumber = *number;
    if (!row.min || *number < *row.min) {
        row.min = number;
        row.minText = value;
    }
    if (!row.max || *number > *row.max) {
        row.max = number;
        row.maxText = value;
    }
    if (row.recent.size() == kTrendLength) { row.recent.erase(row.recent.begin()); }
    row.recent.push_back(*number);
}

std::optional<double> ReadingsPerSecond(const WatchRow& row) {
    const double span = row.lastAt - row.firstAt;
    if (row.readings < 2 || span <= 0) { return std::nullopt; }
    return (row.readings - 1) / span;
}

std::optional<double> ReadingsPerSecondOver(const WatchRow& row, double elapsed) {
    // From its first reading to the end of the watch: a silence at the end counts.
    const double span = elapsed - row.firstAt;
    if (row.readings < 2 || span <= 0) { return std::nullopt; }
    return (row.readings - 1) / span;
}

std::string WatchTrendWords(const WatchRow& row) {
    if (!row.firstNumber || !row.min || !row.max || row.recent.size() < 2) { return ""; }
    return Trend(*row.firstNumber, row.lastNumber, *row.min, *row.max);
}

std::string Sparkline(const std::vector<double>& values) {
    if (values.empty()) { return ""; }
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    const double span = *high - *low;
    constexpr int kLevels = static_cast<int>(std::size(kBlocks));
    std::string line;
    for (double value : values) {
        // A value that never moved sits in the middle.
        const int level =
            span <= 0 ? kLevels / 2 - 1 : std::min(kLevels - 1, static_cast<int>((value - *low) / span * kLevels));
        line += kBlocks[level];
    }
    return line;
}

std::string TrendWords(const std::vector<double>& values) {
    if (values.size() < 2) { return ""; }
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    return Trend(values.front(), values.back(), *low, *high);
}

LiveView::LiveView(const std::vector<WatchRow>& rows, std::optional<double> durationS)
    : rows_(rows), durationS_(durationS), terminal_(isatty(STDOUT_FILENO) == 1) {
    if (terminal_) {
        winsize size{};
        if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 20) { columns_ = size.ws_col; }
    }
}

void LiveView::Title(const std::string& text) {
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
}

void LiveView::Start() {
    for (const WatchRow& row : rows_) { labelWidth_ = std::max(labelWidth_, DisplayWidth(row.label) + 2); }
    if (terminal_) {
        DrawHeader();
        DrawRows();
        DrawClock(0.0, "");
    } else {
        std::printf("%8s  %-*s %s\n", "time/s", static_cast<int>(labelWidth_), "parameter", "value");
    }
    started_ = true;
    std::fflush(stdout);
}

void LiveView::PaceNote(const std::string& text) {
    if (text == paceNote_) { return; }
    paceNote_ = text;
    if (!started_ || text.empty()) { return; }
    if (terminal_) {
        // Back to the header (or the note above it), and everything below it again.
        std::printf("\x1b[%zuA\r\x1b[J", rows_.size() + 2 + (paceNoteShown_ ? 1 : 0));
        DrawHeader();
        DrawRows();
        DrawClock(lastElapsed_, "");
    } else {
        std::printf("# %s\n", text.c_str());
    }
    std::fflush(stdout);
}

void LiveView::DrawHeader() {
    if (!paceNote_.empty()) {
        std::printf("\r\x1b[2K%s\n", Fit(paceNote_, columns_ - 1).c_str());
        paceNoteShown_ = true;
    }
    const std::string header = Pad("Parameter", labelWidth_) + Pad("Value", kValueWidth) + Pad("Unit", kUnitWidth) +
                               Pad("Readings", kReadingsWidth) + Pad("Per s", kRateWidth) + Pad("Min", kRangeWidth) +
                               Pad("Max", kRangeWidth) + "Trend";
    std::printf("\r\x1b[2K%s\n", Fit(header, columns_ - 1).c_str());
}

void LiveView::Reading(std::size_t first, std::size_t count, double elapsed) {
    lastElapsed_ = elapsed;
    if (terminal_) {
        // Back to the first row, then every row and the clock line again.
        std::printf("\x1b[%zuA", rows_.size() + 1);
        DrawRows();
        DrawClock(elapsed, "");
    } else {
        for (std::size_t i = first; i < first + count && i < rows_.size(); ++i) {
            const WatchRow& row = rows_[i];
            const std::string unit = ShownUnit(row);
            std::printf("%8.3f  %s%s%s\n", elapsed, Pad(row.label, labelWidth_).c_str(), row.value.c_str(),
                        unit.empty() ? "" : (" " + unit).c_str());
        }
    }
    std::fflush(stdout);
}

void LiveView::Tick(double elapsed) {
    lastElapsed_ = elapsed;
    if (terminal_ && started_) {
        std::printf("\x1b[1A");
        DrawClock(elapsed, "");
        std::fflush(stdout);
    }
}

void LiveView::Finish(double elapsed, const std::string& how) {
    if (terminal_ && started_) {
        std::printf("\x1b[1A");
        DrawClock(elapsed, how);
    } else if (started_) {
        std::printf("Summary: %.1f s, %s%s\n", elapsed, how.c_str(), Pace(elapsed).c_str());
        if (!paceNote_.empty()) { std::printf("Pace: %s\n", paceNote_.c_str()); }
        for (const WatchRow& row : rows_) { std::printf("%s\n", Summary(row, elapsed).c_str()); }
    }
    std::fflush(stdout);
}

// ", 9.9 readings a second" once there is a pace to tell.
std::string LiveView::Pace(std::optional<double> over) const {
    const auto total = TotalPerSecond(over);
    return total ? ", " + Rate(total) + " readings a second" : "";
}

std::optional<double> LiveView::TotalPerSecond(std::optional<double> over) const {
    std::optional<double> total;
    for (const WatchRow& row : rows_) {
        const auto rate = over ? ReadingsPerSecondOver(row, *over) : ReadingsPerSecond(row);
        if (row.firstOfParameter && rate) { total = total.value_or(0) + *rate; }
    }
    return total;
}

void LiveView::DrawRows() {
    for (const WatchRow& row : rows_) {
        const std::string line = Pad(row.label, labelWidth_) + Pad(row.value, kValueWidth) +
                                 Pad(ShownUnit(row), kUnitWidth) + Pad(std::to_string(row.readings), kReadingsWidth) +
                                 Pad(Rate(ReadingsPerSecond(row)), kRateWidth) +
                                 Pad(row.min ? row.minText : "-", kRangeWidth) +
                                 Pad(row.max ? row.maxText : "-", kRangeWidth) + Sparkline(row.recent);
        std::printf("\r\x1b[2K%s\n", Fit(line, columns_ - 1).c_str());
    }
}

void LiveView::DrawClock(double elapsed, const std::string& how) {
    char clock[160];
    // The last line tells the pace of the whole watch.
    const std::string pace = how.empty() ? Pace(std::nullopt) : Pace(elapsed);
    if (!how.empty()) {
        std::snprintf(clock, sizeof clock, "%.1f s, %s%s", elapsed, how.c_str(), pace.c_str());
    } else if (InterruptRequested()) {
        std::snprintf(clock, sizeof clock, "%.1f s, stopping (Ctrl-C again quits at once)", elapsed);
    } else if (durationS_) {
        std::snprintf(clock, sizeof clock, "%.1f s of %g s%s, Ctrl-C stops", elapsed, *durationS_, pace.c_str());
    } else {
        std::snprintf(clock, sizeof clock, "%.1f s%s, Ctrl-C stops", elapsed, pace.c_str());
    }
    std::printf("\r\x1b[2K%s\n", Fit(clock, columns_ - 1).c_str());
}

}  // namespace morvel::host
