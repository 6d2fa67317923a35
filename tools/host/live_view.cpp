#include "live_view.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "interrupt.h"

namespace morvel::host {
namespace {

constexpr size_t kValueWidth = 16;
constexpr size_t kUnitWidth = 8;

// Characters as a terminal shows them: UTF-8 continuation bytes take no room.
size_t DisplayWidth(const std::string& text) {
    size_t width = 0;
    for (unsigned char c : text) {
        width += (c & 0xC0) != 0x80;
    }
    return width;
}

std::string Fit(const std::string& text, size_t width) {
    std::string fitted;
    size_t used = 0;
    for (unsigned char c : text) {
        const bool startsCharacter = (c & 0xC0) != 0x80;
        if (startsCharacter && used == width) {
            break;
        }
        fitted += static_cast<char>(c);
        used += startsCharacter;
    }
    return fitted;
}

std::string Pad(const std::string& text, size_t width) {
    const size_t used = DisplayWidth(text);
    return used >= width ? text + " " : text + std::string(width - used, ' ');
}

// No unit on a failure text or on a field that has not been read.
std::string ShownUnit(const WatchRow& row) { return row.failed || row.readings == 0 ? "" : row.unit; }

}  // namespace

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
        const std::string header =
            Pad("Parameter", labelWidth_) + Pad("Value", kValueWidth) + Pad("Unit", kUnitWidth) + "Readings";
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
        std::fflush(stdout);
    }
}

void LiveView::DrawRows() {
    for (const WatchRow& row : rows_) {
        const std::string line = Pad(row.label, labelWidth_) + Pad(row.value, kValueWidth) +
                                 Pad(ShownUnit(row), kUnitWidth) + std::to_string(row.readings);
        std::printf("\r\x1b[2K%s\n", Fit(line, columns_ - 1).c_str());
    }
}

void LiveView::DrawClock(double elapsed, const std::string& how) {
    char clock[128];
    if (!how.empty()) {
        std::snprintf(clock, sizeof clock, "%.1f s, %s", elapsed, how.c_str());
    } else if (InterruptRequested()) {
        std::snprintf(clock, sizeof clock, "%.1f s, stopping (Ctrl-C again quits at once)", elapsed);
    } else if (durationS_) {
        std::snprintf(clock, sizeof clock, "%.1f s of %g s, Ctrl-C stops", elapsed, *durationS_);
    } else {
        std::snprintf(clock, sizeof clock, "%.1f s, Ctrl-C stops", elapsed);
    }
    std::printf("\r\x1b[2K%s\n", Fit(clock, columns_ - 1).c_str());
}

}  // namespace morvel::host
