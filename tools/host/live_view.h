// What `watch` shows: on a terminal a table that updates in place, one row
// per field, with a clock line under it; otherwise one timestamped line per
// field of every reading.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace morvel::host {

// One field of one watched parameter.
struct WatchRow {
    std::string label;
    std::string unit;
    std::string value = "-";
    bool failed = false;  // the value is what the vehicle side reported instead
    unsigned readings = 0;
};

class LiveView {
public:
    LiveView(const std::vector<WatchRow>& rows, std::optional<double> durationS);

    // The title line, before anything else.
    void Title(const std::string& text);
    // The table's header and first drawing, or the lines' header.
    void Start();
    // Rows [first, first + count) have a new reading, `elapsed` seconds after the first one.
    void Reading(size_t first, size_t count, double elapsed);
    // A table redraws its clock line; lines print nothing.
    void Tick(double elapsed);
    // The last drawing: the clock line says `how` the watch ended.
    void Finish(double elapsed, const std::string& how);

    [[nodiscard]] bool onTerminal() const { return terminal_; }

private:
    void DrawRows();
    void DrawClock(double elapsed, const std::string& how);

    const std::vector<WatchRow>& rows_;
    std::optional<double> durationS_;
    bool terminal_;
    bool started_ = false;
    size_t labelWidth_ = 12;
    size_t columns_ = 200;
};

}  // namespace morvel::host
