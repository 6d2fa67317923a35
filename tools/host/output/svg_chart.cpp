#include "svg_chart.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "parameters.h"
#include "text_columns.h"

namespace morvel::host {
namespace {

// clang-format off
constexpr double kWidth       = 960;
constexpr double kLeft        = 90;   // room for the value labels
constexpr double kRight       = 24;
constexpr double kTop         = 56;   // the title
constexpr double kPanelHeight = 110;
constexpr double kPanelGap    = 44;   // a panel's own caption above it
constexpr double kBottom      = 56;   // the time axis
constexpr double kInset       = 6;    // the line keeps off the panel's frame
constexpr int    kMostTicks   = 10;
constexpr double kNoteLine    = 16;   // a line of the note under the chart
constexpr std::size_t kNoteColumns = 120;  // characters of 12-point text across the panels
constexpr const char* kColours[] = {"#1f77b4", "#d62728", "#2ca02c", "#9467bd", "#ff7f0e", "#17becf", "#8c564b", "#e377c2"};
// clang-format on

std::string Number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

std::string Precise(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.12g", value);
    return text;
}

std::string Escaped(const std::string& text) {
    std::string escaped;
    for (char c : text) {
        switch (c) {
            case '&': escaped += "&amp;"; break;
            case '<': escaped += "&lt;"; break;
            case '>': escaped += "&gt;"; break;
            case '"': escaped += "&quot;"; break;
            default: escaped += c;
        }
    }
    return escaped;
}

// 1, 2 or 5 times a power of ten, giving at most kMostTicks steps over `span`.
double TickStep(double span) {
    const double raw = span / kMostTicks;
    const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
    for (double multiple : {1.0, 2.0, 5.0, 10.0}) {
        if (multiple * magnitude >= raw) { return multiple * magnitude; }
    }
    return 10.0 * magnitude;
}

std::string TickLabel(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", seconds);
    return text;
}

struct Axes {
    double t0, t1, x0, x1, v0, v1, y0, y1;
    [[nodiscard]] double X(double t) const { return x0 + (t - t0) / (t1 - t0) * (x1 - x0); }
    [[nodiscard]] double Y(double v) const { return y0 + (v - v0) / (v1 - v0) * (y1 - y0); }
};

void Panel(std::string& svg, const ChartSeries& series, const Axes& axes, double top, const char* colour,
           double tickStep, bool last) {
    const double bottom = top + kPanelHeight;
    const std::string unit = series.unit().empty() ? "" : " " + series.unit();
    svg += "<g class=\"panel\" data-label=\"" + Escaped(series.label()) + "\" data-unit=\"" + Escaped(series.unit()) +
           "\" data-map=\"" + Precise(axes.t0) + " " + Precise(axes.t1) + " " + Precise(axes.x0) + " " +
           Precise(axes.x1) + " " + Precise(axes.v0) + " " + Precise(axes.v1) + " " + Precise(axes.y0) + " " +
           Precise(axes.y1) + "\">\n";
    svg += "<text x=\"" + Number(kLeft) + "\" y=\"" + Number(top - 10) + "\" font-weight=\"bold\">" +
           Escaped(series.label()) + (unit.empty() ? "" : " (" + Escaped(series.unit()) + ")") + "</text>\n";
    svg += "<text x=\"" + Number(kWidth - kRight) + "\" y=\"" + Number(top - 10) + "\" text-anchor=\"end\">" +
           (series.minText() == series.maxText() ? "" : Escaped(series.minText()) + " to ") +
           Escaped(series.maxText()) + Escaped(unit) + ", " + std::to_string(series.readings()) +
           (series.readings() == 1 ? " reading" : " readings") + "</text>\n";
    svg += "<rect x=\"" + Number(kLeft) + "\" y=\"" + Number(top) + "\" width=\"" + Number(kWidth - kLeft - kRight) +
           "\" height=\"" + Number(kPanelHeight) + "\" fill=\"#fafafa\" stroke=\"#999\"/>\n";
    for (int tick = 0; tick * tickStep <= axes.t1 * (1 + 1e-9); ++tick) {
        const double t = tick * tickStep;
        const std::string x = Number(axes.X(t));
        svg += "<line x1=\"" + x + "\" y1=\"" + Number(top) + "\" x2=\"" + x + "\" y2=\"" + Number(bottom) +
               "\" stroke=\"#e4e4e4\"/>\n";
        if (last) {
            svg += "<text x=\"" + x + "\" y=\"" + Number(bottom + 16) + "\" text-anchor=\"middle\">" + TickLabel(t) +
                   "</text>\n";
        }
    }
    // The range: its ends where the line reaches them.
    const double minY = axes.Y(*series.min());
    const double maxY = axes.Y(*series.max());
    svg += "<text x=\"" + Number(kLeft - 8) + "\" y=\"" + Number(maxY + 4) + "\" text-anchor=\"end\">" +
           Escaped(series.maxText()) + "</text>\n";
    if (series.minText() != series.maxText()) {
        svg += "<text x=\"" + Number(kLeft - 8) + "\" y=\"" + Number(minY + 4) + "\" text-anchor=\"end\">" +
               Escaped(series.minText()) + "</text>\n";
        svg += "<line x1=\"" + Number(kLeft) + "\" y1=\"" + Number(maxY) + "\" x2=\"" + Number(kWidth - kRight) +
               "\" y2=\"" + Number(maxY) + "\" stroke=\"#e4e4e4\" stroke-dasharray=\"4 4\"/>\n";
        svg += "<line x1=\"" + Number(kLeft) + "\" y1=\"" + Number(minY) + "\" x2=\"" + Number(kWidth - kRight) +
               "\" y2=\"" + Number(minY) + "\" stroke=\"#e4e4e4\" stroke-dasharray=\"4 4\"/>\n";
    }
    // One line per unbroken run of readings; a reading alone gets a dot too.
    std::vector<std::string> runs(1);
    std::vector<std::string> lone;
    std::size_t runLength = 0;
    std::string lastPoint;
    const auto endRun = [&] {
        if (runLength == 1) { lone.push_back(lastPoint); }
        if (!runs.back().empty()) { runs.emplace_back(); }
        runLength = 0;
    };
    for (const ChartPoint& point : series.points()) {
        if (!point.value) {
            endRun();
            continue;
        }
        lastPoint = Number(axes.X(point.t)) + "," + Number(axes.Y(*point.value));
        runs.back() += (runs.back().empty() ? "" : " ") + lastPoint;
        ++runLength;
    }
    endRun();
    for (const std::string& run : runs) {
        if (!run.empty()) {
            svg += "<polyline fill=\"none\" stroke=\"" + std::string(colour) +
                   "\" stroke-width=\"1.5\" stroke-linejoin=\"round\" points=\"" + run + "\"/>\n";
        }
    }
    for (const std::string& point : lone) {
        const auto comma = point.find(',');
        svg += "<circle cx=\"" + point.substr(0, comma) + "\" cy=\"" + point.substr(comma + 1) + "\" r=\"2\" fill=\"" +
               colour + "\"/>\n";
    }
    svg += "</g>\n";
}

}  // namespace

void ChartSeries::Add(double t, const std::string& value) {
    const std::optional<double> number = NumberIn(value);
    if (number) {
        ++numbers_;
        if (!min_ || *number < *min_) {
            min_ = number;
            minText_ = value;
        }
        if (!max_ || *number > *max_) {
            max_ = number;
            maxText_ = value;
        }
    }
    if (seen_++ % stride_ != 0) { return; }
    points_.push_back({t, number});
    if (points_.size() >= kMostChartPoints) {
        std::size_t kept = 0;
        for (std::size_t i = 0; i < points_.size(); i += 2) { points_[kept++] = points_[i]; }
        points_.resize(kept);
        // The points kept are the readings at multiples of the new stride.
        stride_ *= 2;
    }
}

std::string SvgChart(const std::string& title, const std::vector<ChartSeries>& series) {
    std::vector<const ChartSeries*> drawn;
    std::string notDrawn;
    double end = 0;
    for (const ChartSeries& one : series) {
        if (one.hasNumbers()) {
            drawn.push_back(&one);
        } else {
            notDrawn += (notDrawn.empty() ? "" : ", ") + one.label();
        }
        for (const ChartPoint& point : one.points()) { end = std::max(end, point.t); }
    }
    if (end <= 0) {
        end = 1;  // a single reading: a second of time axis around it
    }
    // The note of what was not drawn, wrapped to the chart's width.
    const std::vector<std::string> note =
        notDrawn.empty() ? std::vector<std::string>{} : WrapLines("not drawn, not numbers: " + notDrawn, kNoteColumns);
    const double height = kTop + static_cast<double>(drawn.size()) * (kPanelHeight + kPanelGap) + kBottom +
                          (note.empty() ? 0 : 4 + kNoteLine * static_cast<double>(note.size()));
    std::string svg = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + Number(kWidth) + "\" height=\"" + Number(height) +
           "\" viewBox=\"0 0 " + Number(kWidth) + " " + Number(height) +
           "\" font-family=\"DejaVu Sans, Arial, sans-serif\" font-size=\"12\">\n";
    svg += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
    svg += "<text x=\"" + Number(kLeft) + "\" y=\"28\" font-size=\"16\" font-weight=\"bold\">" + Escaped(title) +
           "</text>\n";
    const double tickStep = TickStep(end);
    for (std::size_t i = 0; i < drawn.size(); ++i) {
        const ChartSeries& one = *drawn[i];
        const double top = kTop + kPanelGap / 2 + static_cast<double>(i) * (kPanelHeight + kPanelGap);
        Axes axes{0, end, kLeft, kWidth - kRight, *one.min(), *one.max(), top + kPanelHeight - kInset, top + kInset};
        if (axes.v0 == axes.v1) {
            // A value that never moved: a flat line across the middle.
            axes.v0 -= 1;
            axes.v1 += 1;
        }
        Panel(svg, one, axes, top, kColours[i % std::size(kColours)], tickStep, i + 1 == drawn.size());
    }
    const double axisY = kTop + static_cast<double>(drawn.size()) * (kPanelHeight + kPanelGap) + kBottom / 2 + 4;
    svg += "<text x=\"" + Number(kWidth - kRight) + "\" y=\"" + Number(axisY) +
           "\" text-anchor=\"end\">time since the first reading, s</text>\n";
    for (std::size_t i = 0; i < note.size(); ++i) {
        svg += "<text x=\"" + Number(kLeft) + "\" y=\"" + Number(axisY + 20 + kNoteLine * static_cast<double>(i)) +
               "\">" + Escaped(note[i]) + "</text>\n";
    }
    if (drawn.empty()) {
        svg += "<text x=\"" + Number(kLeft) + "\" y=\"" + Number(kTop + 20) + "\">no reading was a number</text>\n";
    }
    svg += "</svg>\n";
    return svg;
}

}  // namespace morvel::host
