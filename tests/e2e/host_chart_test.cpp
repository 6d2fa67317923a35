// The charts of a session and the live table's pace, range and trend. The
// tests read a chart back as a program would: each panel's polylines through
// the mapping of its axes, against the readings of the session's CSV log.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>

#include "host_run.h"
#include "live_view.h"
#include "svg_chart.h"

namespace morvel::host {
namespace {

constexpr bool kSimulation = MORVEL_E2E_SIMULATION != 0;

struct Point {
    double t;
    double value;
};

struct Panel {
    std::string label;
    std::string unit;
    std::string body;
    std::vector<std::vector<Point>> lines;  // its polylines, back in seconds and units
    double timePerPixel = 0;
    double valuePerPixel = 0;
};

std::string Attribute(const std::string& tag, const std::string& name) {
    const auto start = tag.find(name + "=\"");
    if (start == std::string::npos) { return ""; }
    const auto from = start + name.size() + 2;
    return tag.substr(from, tag.find('"', from) - from);
}

// Every panel of a chart, its lines read back through data-map.
std::vector<Panel> ReadChart(const std::string& svg) {
    std::vector<Panel> panels;
    for (auto at = svg.find("<g class=\"panel\""); at != std::string::npos;
         at = svg.find("<g class=\"panel\"", at + 1)) {
        Panel panel;
        const std::string tag = svg.substr(at, svg.find('>', at) - at);
        panel.label = Attribute(tag, "data-label");
        panel.unit = Attribute(tag, "data-unit");
        panel.body = svg.substr(at, svg.find("</g>", at) - at);
        std::istringstream map(Attribute(tag, "data-map"));
        double t0, t1, x0, x1, v0, v1, y0, y1;
        map >> t0 >> t1 >> x0 >> x1 >> v0 >> v1 >> y0 >> y1;
        panel.timePerPixel = (t1 - t0) / (x1 - x0);
        panel.valuePerPixel = std::fabs((v1 - v0) / (y1 - y0));
        for (auto line = panel.body.find("<polyline"); line != std::string::npos;
             line = panel.body.find("<polyline", line + 1)) {
            std::istringstream points(Attribute(panel.body.substr(line, panel.body.find("/>", line) - line), "points"));
            std::vector<Point> read;
            for (std::string pair; points >> pair;) {
                const double x = std::strtod(pair.c_str(), nullptr);
                const double y = std::strtod(pair.c_str() + pair.find(',') + 1, nullptr);
                read.push_back({t0 + (x - x0) * (t1 - t0) / (x1 - x0), v0 + (y - y0) * (v1 - v0) / (y1 - y0)});
            }
            panel.lines.push_back(read);
        }
        panels.push_back(panel);
    }
    return panels;
}

// The good readings of one field in a CSV log: time and value.
std::vector<Point> LoggedReadings(const std::string& csv, const std::string& parameter) {
    std::vector<Point> readings;
    std::istringstream lines(csv);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> fields;
        std::istringstream split(line);
        for (std::string field; std::getline(split, field, ',');) { fields.push_back(field); }
        if (fields.size() >= 4 && fields[2] == parameter && !fields[3].empty()) {
            readings.push_back({std::strtod(fields[1].c_str(), nullptr), std::strtod(fields[3].c_str(), nullptr)});
        }
    }
    return readings;
}

// Points on the page are written to a hundredth of a pixel.
void ExpectSameReadings(const Panel& panel, const std::vector<Point>& drawn, const std::vector<Point>& logged) {
    ASSERT_EQ(drawn.size(), logged.size()) << panel.label;
    for (std::size_t i = 0; i < drawn.size(); ++i) {
        EXPECT_NEAR(drawn[i].t, logged[i].t, panel.timePerPixel * 0.006 + 1e-9) << panel.label << " reading " << i;
        EXPECT_NEAR(drawn[i].value, logged[i].value, panel.valuePerPixel * 0.006 + 1e-9)
            << panel.label << " reading " << i;
    }
}

TEST(MorvelHostChart, WatchDrawsEveryReadingAndPlotDrawsTheSameFromItsLog) {
    Scratch scratch;
    const std::string csvPath = scratch.File("drive.csv");
    const std::string svgPath = scratch.File("drive.svg");
    const HostRun watch = RunHost({"--emulate", "watch", "RPM", "ECT", "LOAD", "STAT12", "--interval", "100",
                                   "--duration", "3", "--csv", csvPath, "--svg", svgPath});
    ASSERT_EQ(watch.exitStatus, 0) << watch.err;
    const std::string csv = ReadFile(csvPath);
    const std::string svg = ReadFile(svgPath);
    const std::vector<Panel> panels = ReadChart(svg);
    ASSERT_EQ(panels.size(), 3u) << svg;
    // One panel per field that is a number, each on its own axis with its unit.
    const std::pair<const char*, const char*> fields[] = {{"RPM", "rpm"}, {"ECT", "°F"}, {"LOAD", "%"}};
    for (std::size_t i = 0; i < panels.size(); ++i) {
        const Panel& panel = panels[i];
        EXPECT_EQ(panel.label, fields[i].first);
        EXPECT_EQ(panel.unit, fields[i].second);
        ASSERT_EQ(panel.lines.size(), 1u) << panel.body;  // no reading failed
        const std::vector<Point> logged = LoggedReadings(csv, panel.label);
        EXPECT_GE(logged.size(), 3u) << csv;
        ExpectSameReadings(panel, panel.lines[0], logged);
        // The range, as the readings were written.
        double low = logged[0].value;
        double high = logged[0].value;
        for (const Point& point : logged) {
            low = std::min(low, point.value);
            high = std::max(high, point.value);
        }
        const std::string readings = std::to_string(logged.size()) + " readings<";
        EXPECT_TRUE(low == high || panel.body.find(" to ") != std::string::npos) << panel.body;
        EXPECT_NE(panel.body.find(" " + panel.unit + ", " + readings), std::string::npos) << panel.body;
    }
    EXPECT_NE(svg.find("not drawn, not numbers: STAT12"), std::string::npos) << svg;

    const std::string plotPath = scratch.File("plot.svg");
    const HostRun plot = RunHost({"plot", csvPath, "--svg", plotPath});
    ASSERT_EQ(plot.exitStatus, 0) << plot.err;
    // The log's fields in the order they first come, each drawn as the watch drew it.
    const std::vector<Panel> plotted = ReadChart(ReadFile(plotPath));
    ASSERT_EQ(plotted.size(), panels.size());
    for (const Panel& panel : panels) {
        const auto same = std::find_if(plotted.begin(), plotted.end(),
                                       [&panel](const Panel& other) { return other.label == panel.label; });
        ASSERT_NE(same, plotted.end()) << panel.label;
        EXPECT_EQ(same->unit, panel.unit);
        ASSERT_EQ(same->lines.size(), panel.lines.size()) << panel.label;
        for (std::size_t line = 0; line < panel.lines.size(); ++line) {
            ExpectSameReadings(panel, same->lines[line], panel.lines[line]);
        }
    }
    // A chart is never drawn over a file that exists, unless asked.
    EXPECT_EQ(RunHost({"plot", csvPath, "--svg", plotPath}).exitStatus, 2);
    EXPECT_EQ(RunHost({"plot", csvPath, "--svg", plotPath, "--force"}).exitStatus, 0);
}

TEST(MorvelHostChart, PlotBreaksTheLineWhereAReadingFailed) {
    Scratch scratch;
    const std::string log =
        "time,elapsed_s,parameter,value,unit,status,note\n"
        "2025-03-01T10:00:00.000,0.000,RPM,1000.0,rpm,0,\n"
        "2025-03-01T10:00:00.000,0.000,O2S11,0.450,V,0,\n"
        "2025-03-01T10:00:00.500,0.500,RPM,1100.0,rpm,0,\n"
        "2025-03-01T10:00:01.000,1.000,RPM,,,0,TIMEOUT\n"
        "2025-03-01T10:00:01.500,1.500,RPM,1200.0,rpm,0,\n"
        "2025-03-01T10:00:01.750,1.750,\"RPM\",\"1250.0\",rpm,0,\"a note, quoted\"\n"
        "2025-03-01T10:00:02.000,2.000,RPM,1300.0,rpm,0,\n"
        "2025-03-01T10:00:02.000,2.000,STAT12,CL,,0,\n"
        "2025-03-01T10:00:02.500,2.500,RPM,1400";  // cut short by a crash
    const std::string csvPath = scratch.File("cut.csv", &log);
    const std::string svgPath = scratch.File("cut.svg");
    const HostRun plot = RunHost({"plot", csvPath, "--svg", svgPath});
    ASSERT_EQ(plot.exitStatus, 0) << plot.err;
    EXPECT_TRUE(HasLine(plot.err, "1 row of " + csvPath + " is not a row of a morvel-host log and was passed over"))
        << plot.err;
    const std::string svg = ReadFile(svgPath);
    const std::vector<Panel> panels = ReadChart(svg);
    ASSERT_EQ(panels.size(), 2u) << svg;
    const Panel& rpm = panels[0];
    EXPECT_EQ(rpm.label, "RPM");
    ASSERT_EQ(rpm.lines.size(), 2u) << rpm.body;
    ExpectSameReadings(rpm, rpm.lines[0], {{0.0, 1000.0}, {0.5, 1100.0}});
    ExpectSameReadings(rpm, rpm.lines[1], {{1.5, 1200.0}, {1.75, 1250.0}, {2.0, 1300.0}});
    EXPECT_NE(rpm.body.find(">1000.0 to 1300.0 rpm, 5 readings<"), std::string::npos) << rpm.body;
    // A reading alone is a line of one point, and a dot to see it by.
    const Panel& oxygen = panels[1];
    EXPECT_EQ(oxygen.label, "O2S11");
    ASSERT_EQ(oxygen.lines.size(), 1u);
    ExpectSameReadings(oxygen, oxygen.lines[0], {{0.0, 0.450}});
    EXPECT_NE(oxygen.body.find("<circle"), std::string::npos) << oxygen.body;
    EXPECT_NE(svg.find("not drawn, not numbers: STAT12"), std::string::npos);
}

// A long session draws in bounded memory: thinned, in order, never a point
// that was not read, and the range still of every reading.
TEST(ChartSeries, ThinsALongSessionAndKeepsItsRange) {
    ChartSeries series("RPM", "rpm");
    const std::size_t readings = 5 * ChartSeries::kMostChartPoints + 3;
    for (std::size_t i = 0; i < readings; ++i) {
        const double value = i == 4001 ? 9000.0 : static_cast<double>(i % 700);  // a spike among the thinned
        series.Add(static_cast<double>(i), std::to_string(value));
    }
    const auto& points = series.points();
    EXPECT_LE(points.size(), ChartSeries::kMostChartPoints);
    EXPECT_GE(points.size(), ChartSeries::kMostChartPoints / 2);
    EXPECT_EQ(points.front().t, 0.0);
    EXPECT_GT(points.back().t, static_cast<double>(readings) * 0.9);
    for (std::size_t i = 0; i < points.size(); ++i) {
        const auto reading = static_cast<std::size_t>(points[i].t);
        ASSERT_TRUE(points[i].value.has_value());
        EXPECT_EQ(*points[i].value, reading == 4001 ? 9000.0 : static_cast<double>(reading % 700));
        if (i > 0) {
            EXPECT_GT(points[i].t, points[i - 1].t);
            EXPECT_EQ(points[i].t - points[i - 1].t, points[1].t - points[0].t) << "evenly thinned";
        }
    }
    EXPECT_EQ(series.readings(), readings);
    EXPECT_EQ(*series.max(), 9000.0);
    EXPECT_EQ(*series.min(), 0.0);
}

TEST(WatchRow, KeepsThePaceTheRangeAndTheTrendOfItsReadings) {
    WatchRow row;
    row.unit = "°F";
    // Readings 0.25 s apart; a text in between is a reading without a number.
    const char* values[] = {"68", "70", "69", "CL", "75", "74"};
    double at = 0;
    for (const char* value : values) {
        TakeValue(row, value, at);
        at += 0.25;
    }
    EXPECT_EQ(row.readings, 6u);
    ASSERT_TRUE(ReadingsPerSecond(row).has_value());
    EXPECT_DOUBLE_EQ(*ReadingsPerSecond(row), 4.0);
    EXPECT_EQ(row.minText, "68");
    EXPECT_EQ(row.maxText, "75");
    EXPECT_EQ(row.recent, (std::vector<double>{68, 70, 69, 75, 74}));
    EXPECT_EQ(TrendWords(row.recent), "rising");

    WatchRow once;
    TakeValue(once, "1", 3.0);
    EXPECT_FALSE(ReadingsPerSecond(once).has_value()) << "a pace needs two readings";

    // The latest readings only, oldest first.
    WatchRow many;
    for (int i = 0; i < 40; ++i) { TakeValue(many, std::to_string(i), i); }
    EXPECT_EQ(many.recent.size(), kTrendLength);
    EXPECT_EQ(many.recent.front(), 40.0 - kTrendLength);
}

struct TrendCase {
    std::vector<double> values;
    std::string sparkline;
    std::string words;
};

TEST(WatchRow, DrawsTheTrendInBlocksAndWords) {
    // clang-format off
    const TrendCase cases[] = {
        {{0, 1, 2, 3, 4, 5, 6, 7},  "▁▂▃▄▅▆▇█", "rising"},
        {{7, 0},                    "█▁",       "falling"},
        {{5, 5, 5},                 "▄▄▄",      "steady"},
        {{10, 20, 10, 20, 11},      "▁█▁█▁",    "steady"},  // back where it began
        {{1},                       "▄",        ""},
        {{},                        "",         ""},
    };
    // clang-format on
    for (const TrendCase& test : cases) {
        EXPECT_EQ(Sparkline(test.values), test.sparkline) << test.sparkline;
        EXPECT_EQ(TrendWords(test.values), test.words) << test.sparkline;
    }
}

}  // namespace
}  // namespace morvel::host
