// plot: the chart of a CSV log that `watch` wrote, drawn the way `watch
// --svg` draws a session: one panel per field, in the order the log first
// names them.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "commands.h"
#include "csv_log.h"
#include "interrupt.h"
#include "output_file.h"
#include "svg_chart.h"

namespace morvel::host {

// Gathers the whole log in memory, one series per parameter name, and creates the output only once
// there is something to draw. The checks run in a fixed order: an interrupt, a log that cannot be
// read, a log without numbers. Skipped rows are only reported.
int RunPlot(const PlotOptions& options) {
    std::FILE* csv = std::fopen(options.csvPath.c_str(), "r");
    if (csv == nullptr) {
        ReportError("cannot read " + options.csvPath + ": " + std::strerror(errno));
        return kExitFailure;
    }
    std::vector<ChartSeries> series;
    std::size_t skipped = 0;
    std::string error;
    SetInterruptNotice(kFileReaderNotice);
    const bool read = ReadCsvLog(
        csv,
        [&series](const CsvRow& row) {
            auto found = std::find_if(series.begin(), series.end(),
                                      [&row](const ChartSeries& one) { return one.label() == row.parameter; });
            if (found == series.end()) {
                series.emplace_back(row.parameter, row.unit);
                // Appending may move the vector's storage, so the iterator is taken anew.
                found = series.end() - 1;
            }
            // A failed reading can be logged without its unit, so the first row that has one
            // supplies it: units "", "V", "A" leave "V".
            if (found->unit().empty() && !row.unit.empty()) { found->SetUnit(row.unit); }
            found->Add(row.elapsedS, row.value);
        },
        skipped, error);
    std::fclose(csv);
    SetInterruptNotice(nullptr);
    // Tested before `read`, so that a stop is not reported as a bad log.
    if (InterruptRequested()) {
        ReportStopping();
        return kExitInterrupted;  // no chart of half a log
    }
    if (!read) {
        ReportError(options.csvPath + " is not a log of morvel-host watch --csv: " + error);
        return kExitUsage;  // as trace does with a file that is no trace
    }
    // Also true when there are no series at all, as with a log without rows.
    if (std::none_of(series.begin(), series.end(), [](const ChartSeries& one) { return one.hasNumbers(); })) {
        ReportError(options.csvPath + " holds no reading that is a number; there is nothing to draw");
        return kExitFailure;
    }
    if (skipped > 0) {
        ReportError(skipped == 1
                        ? "1 row of " + options.csvPath + " is not a row of a morvel-host log and was passed over"
                        : std::to_string(skipped) + " rows of " + options.csvPath +
                              " are not rows of a morvel-host log and were passed over");
    }
    PendingFile svg;
    if (!svg.Create(options.svgPath, options.overwrite, error)) {
        ReportError(error);
        return kExitFailure;
    }
    // Commit runs only after a successful Write. Write is not given `error`, hence the general
    // message when that is empty.
    if (!svg.Write(SvgChart("Readings of " + options.csvPath, series)) || !svg.Commit(error)) {
        ReportError(error.empty() ? "writing " + options.svgPath + " failed" : error);
        return kExitFailure;
    }
    return kExitOk;
}

}  // namespace morvel::host
