// What `watch` shows: on a terminal a table that updates in place, one row
// per field with its readings a second, minimum, maximum and a sparkline of
// its last readings, and a clock line under it; otherwise one timestamped
// line per field of every reading, and a summary at the end.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace morvel::host {

// How many of the latest readings a trend shows.
inline constexpr std::size_t kTrendLength = 16;

// One field of one watched parameter.
struct WatchRow {
    std::string label;
    std::string unit;
    std::string value = "-";
    bool failed = false;  // the value is what the vehicle side reported instead
    unsigned readings = 0;
    bool firstOfParameter = true;  // the other fields of a parameter share its readings
    double firstAt = 0;            // seconds: its first and latest good reading
    double lastAt = 0;
    std::optional<double> min;
    std::optional<double> max;
    std::optional<double> firstNumber;  // the first and latest numbers of the whole watch
    double lastNumber = 0;
    std::string minText;
    std::string maxText;
    std::vector<double> recent;  // the latest kTrendLength numbers, oldest first
};

// A good reading of the row's field, `elapsed` seconds after the first reading.
void TakeValue(WatchRow& row, const std::string& value, double elapsed);

// Good readings a second from the row's first to its latest; nothing before two.
[[nodiscard]] std::optional<double> ReadingsPerSecond(const WatchRow& row);

// Good readings a second from the row's first reading to the end of a watch
// of `elapsed` seconds, so that failures and a silence at the end count;
// nothing before two readings.
[[nodiscard]] std::optional<double> ReadingsPerSecondOver(const WatchRow& row, double elapsed);

// The row's numbers over the whole watch in words, its first against its
// latest: "rising", "falling" or "steady"; empty before two numbers.
[[nodiscard]] std::string WatchTrendWords(const WatchRow& row);

// The recent numbers as block characters, lowest ▁ to highest █.
[[nodiscard]] std::string Sparkline(const std::vector<double>& values);

// The recent numbers in words: "rising", "falling" or "steady"; empty before two.
[[nodiscard]] std::string TrendWords(const std::vector<double>& values);

class LiveView {
public:
    LiveView(const std::vector<WatchRow>& rows, std::optional<double> durationS);

    // The title line, before anything else.
    void Title(const std::string& text);
    // The table's header and first drawing, or the lines' header.
    void Start();
    // Rows [first, first + count) have a new reading, `elapsed` seconds after the first one.
    void Reading(std::size_t first, std::size_t count, double elapsed);
    // A table redraws its clock line; lines print nothing.
    void Tick(double elapsed);
    // What the pace of the rounds really is, when it is not what the title
    // promises ("a round takes 500 ms ..."): on a terminal a line above the
    // table's header, otherwise a line among the readings, and in the summary.
    // An empty text says nothing.
    void PaceNote(const std::string& text);
    // The last drawing: the clock line says `how` the watch ended, and the
    // readings a second over the whole watch; lines end with a summary of
    // every field.
    void Finish(double elapsed, const std::string& how);

    [[nodiscard]] bool onTerminal() const { return terminal_; }

private:
    void DrawHeader();
    void DrawRows();
    void DrawClock(double elapsed, const std::string& how);
    // Readings a second of every parameter: while each answers, or over a
    // whole watch of `over` seconds.
    [[nodiscard]] std::optional<double> TotalPerSecond(std::optional<double> over) const;
    [[nodiscard]] std::string Pace(std::optional<double> over) const;

    const std::vector<WatchRow>& rows_;
    std::optional<double> durationS_;
    bool terminal_;
    bool started_ = false;
    std::string paceNote_;
    bool paceNoteShown_ = false;  // on a terminal: the line above the header is drawn
    double lastElapsed_ = 0;
    std::size_t labelWidth_ = 12;
    std::size_t columns_ = 200;
};

}  // namespace morvel::host
