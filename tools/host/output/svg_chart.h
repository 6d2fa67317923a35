// A chart of a session as SVG: small multiples, one panel per field against
// time, each on its own axis with its unit and range, so that engine speed
// and coolant temperature are both readable on one page. A failed reading
// breaks its line. Each panel carries the mapping of its axes
// (data-map="t0 t1 x0 x1 v0 v1 y0 y1": time t0..t1 s runs from x0 to x1,
// value v0..v1 from y0 to y1), so that a program can read the points back.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace morvel::host {

struct ChartPoint {
    double t;                     // seconds from the first reading
    std::optional<double> value;  // none: the reading failed, the line breaks here
};

// The readings of one field. A long session is thinned as it grows: past
// kMostChartPoints every other point goes, and from then on one reading in
// two (then four, ...) is kept, so a week-long watch draws in bounded memory.
class ChartSeries {
public:
    static constexpr std::size_t kMostChartPoints = 4000;

    ChartSeries(std::string label, std::string unit) : label_(std::move(label)), unit_(std::move(unit)) {}

    // One reading: a number extends the line, any other text (a failure, a
    // status text) breaks it. The range counts every reading, thinned or not.
    void Add(double t, const std::string& value);
    // The unit, when the series was started without one.
    void SetUnit(const std::string& unit) { unit_ = unit; }

    [[nodiscard]] const std::string& label() const { return label_; }
    [[nodiscard]] const std::string& unit() const { return unit_; }
    [[nodiscard]] const std::vector<ChartPoint>& points() const { return points_; }
    [[nodiscard]] bool hasNumbers() const { return min_.has_value(); }
    [[nodiscard]] std::optional<double> min() const { return min_; }
    [[nodiscard]] std::optional<double> max() const { return max_; }
    [[nodiscard]] const std::string& minText() const { return minText_; }
    [[nodiscard]] const std::string& maxText() const { return maxText_; }
    [[nodiscard]] std::size_t readings() const { return numbers_; }

private:
    std::string label_;
    std::string unit_;
    std::vector<ChartPoint> points_;
    std::size_t seen_ = 0;
    std::size_t stride_ = 1;
    std::size_t numbers_ = 0;
    std::optional<double> min_;
    std::optional<double> max_;
    std::string minText_;
    std::string maxText_;
};

// The whole SVG document: `title` on top, then a panel for every series with
// numbers, in order; the others are named at the foot.
[[nodiscard]] std::string SvgChart(const std::string& title, const std::vector<ChartSeries>& series);

}  // namespace morvel::host
