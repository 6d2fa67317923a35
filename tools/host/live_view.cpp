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

namespace morvel::host {
namespace {

// clang-format off
constexpr size_t kValueWidth    = 16;
constexpr size_t kUnitWidth     = 8;
constexpr size_t kReadingsWidth = 10;
constexpr size_t kRateWidth     = 8;
constexpr size_t kRangeWidth    = 10;
// clang-format on

// Eight heights of block, lowest first.
constexpr const char* kBlocks[] = {"▁", "▂", "▃", "▄", "▅", "▆", "▇", "█"};

// A trend is steady while its latest reading is within this share of its
// range of the first.
constexpr double kSteadyShare = 0.25;

// No unit on a failure text or on a field that has not been read.
std::string ShownUnit(const WatchRow& row) { return row.failed || row.readings == 0 ? "" : row.unit; }

std::string Rate(std::optional<double> perSecond) {
    if (!perSecond) {
        return "-";
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", *perSecond);
    return text;
}

// "RPM: 4 readings, 2.0 a second, 1090.3 to 1120.5 rpm, rising"
std::string Summary(const WatchRow& row) {
    std::string text = row.label + ": ";
    if (row.readings == 0) {
        return text + "no reading" + (row.failed ? " (" + row.value + ")" : "");
    }
    text += std::to_string(row.readings) + (row.readings == 1 ? " reading" : " readings");
    if (const auto rate = ReadingsPerSecond(row)) {
        text += ", " + Rate(rate) + " a second";
    }
    const std::string unit = row.unit.empty() ? "" : " " + row.unit;
    if (row.min) {
        text +=
            row.minText == row.maxText ? ", " + row.minText + unit : ", " + row.minText + " to " + row.maxText + unit;
        const std::string trend = TrendWords(row.recent);
        text += trend.empty() ? "" : ", " + trend;
    } else {
        text += ", last " + row.value;
    }
    return text;
}

}  // namespace

void TakeValue(WatchRow& row, const std::string& value, double elapsed) {
    if (row.readings == 0) {
        row.firstAt = elapsed;
    }
    row.lastAt = elapsed;
    ++row.readings;
    const std::optional<double> number = NumberIn(value);
    if (!number) {
        return;
    }
    if (!row.min || *number < *row.min) {
        row.min = number;
        row.minText = value;
    }
    if (!row.max || *number > *row.max) {
        row.max = number;
        row.maxText = value;
    }
    if (row.recent.size() == kTrendLength) {
        row.recent.erase(row.recent.begin());
    }
    row.recent.push_back(*number);
}

std::optional<double> ReadingsPerSecond(const WatchRow& row) {
    const double span = row.lastAt - row.firstAt;
    if (row.readings < 2 || span <= 0) {
        return std::nullopt;
    }
    return (row.readings - 1) / span;
}

std::string Sparkline(const std::vector<double>& values) {
    if (values.empty()) {
        return "";
    }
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
    if (values.size() < 2) {
        return "";
    }
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    const double change = values.back() - values.front();
    if (*high - *low <= 0 || std::fabs(change) <= kSteadyShare * (*high - *low)) {
        return "steady";
    }
    return change > 0 ? "rising" : "falling";
}

LiveView::LiveView(const std::vector<WatchRow>& rows, std::optional<double> durationS)
    : rows_(rows), durationS_(durationS), terminal_(isatty(STDOUT_FILENO) == 1) {
    if (terminal_) {
        winsize size{};
        if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 20) {
            columns_ = size.ws_col;
        }
    }
}

void LiveView::Title(const std::string& text) {
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
}

void LiveView::Start() {
    for (const WatchRow& row : rows_) {
        labelWidth_ = std::max(labelWidth_, DisplayWidth(row.label) + 2);
    }
    if (terminal_) {
        const std::string header = Pad("Parameter", labelWidth_) + Pad("Value", kValueWidth) + Pad("Unit", kUnitWidth) +
                                   Pad("Readings", kReadingsWidth) + Pad("Per s", kRateWidth) +
                                   Pad("Min", kRangeWidth) + Pad("Max", kRangeWidth) + "Trend";
        std::printf("%s\n", Fit(header, columns_ - 1).c_str());
        DrawRows();
        DrawClock(0.0, "");
    } else {
        std::printf("%8s  %-*s %s\n", "time/s", static_cast<int>(labelWidth_), "parameter", "value");
    }
    started_ = true;
    std::fflush(stdout);
}

void LiveView::Reading(size_t first, size_t count, double elapsed) {
    if (terminal_) {
        // Back to the first row, then every row and the clock line again.
        std::printf("\x1b[%zuA", rows_.size() + 1);
        DrawRows();
        DrawClock(elapsed, "");
    } else {
        for (size_t i = first; i < first + count && i < rows_.size(); ++i) {
            const WatchRow& row = rows_[i];
            const std::string unit = ShownUnit(row);
            std::printf("%8.3f  %s%s%s\n", elapsed, Pad(row.label, labelWidth_).c_str(), row.value.c_str(),
                        unit.empty() ? "" : (" " + unit).c_str());
        }
    }
    std::fflush(stdout);
}

void LiveView::Tick(double elapsed) {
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
        std::printf("Summary: %.1f s, %s%s\n", elapsed, how.c_str(), Pace().c_str());
        for (const WatchRow& row : rows_) {
            std::printf("%s\n", Summary(row).c_str());
        }
    }
    std::fflush(stdout);
}

// ", 9.9 readings a second" once there is a pace to tell.
std::string LiveView::Pace() const {
    const auto total = TotalPerSecond();
    return total ? ", " + Rate(total) + " readings a second" : "";
}

std::optional<double> LiveView::TotalPerSecond() const {
    std::optional<double> total;
    for (const WatchRow& row : rows_) {
        const auto rate = ReadingsPerSecond(row);
        if (row.firstOfParameter && rate) {
            total = total.value_or(0) + *rate;
        }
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
    const std::string pace = Pace();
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
