// docs/performance.md shows the benchmarks' figures only where scripts/bench
// writes them (`scripts/bench --write-page`, between the page's "bench:"
// markers): a table of figures pasted anywhere else would not follow the
// code, and a marker lost or doubled would leave the generator nowhere, or
// two places, to write.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::vector<std::string> PageLines() {
    std::ifstream in(std::string(MORVEL_SOURCE_DIR) + "/docs/performance.md");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) { lines.push_back(line); }
    return lines;
}

bool StartsWith(const std::string& line, const char* prefix) { return line.rfind(prefix, 0) == 0; }

// A line of the benchmarks' own tables, as scripts/bench prints them.
bool BenchRow(const std::string& line) {
    for (const char* area : {"micro   ", "e2e     ", "stream  ", "adapter  ", "frame    ", "packet   "}) {
        if (StartsWith(line, area)) { return true; }
    }
    return false;
}

TEST(PerformancePage, FiguresStandOnlyWhereTheBenchWritesThem) {
    const std::vector<std::string> lines = PageLines();
    ASSERT_FALSE(lines.empty());
    struct Region {
        const char* name;
        bool (*belongs)(const std::string&);
    };
    const Region regions[] = {
        {"figures", BenchRow},
        {"waits", [](const std::string& line) { return StartsWith(line, "| read | adapter | fixed steps"); }},
    };
    for (const Region& region : regions) {
        SCOPED_TRACE(region.name);
        const std::string begin = std::string("<!-- bench:") + region.name + " -->";
        const std::string end = std::string("<!-- /bench:") + region.name + " -->";
        int begins = 0;
        int ends = 0;
        bool inside = false;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (lines[i] == begin) {
                ++begins;
                EXPECT_FALSE(inside) << "line " << i + 1;
                inside = true;
            } else if (lines[i] == end) {
                ++ends;
                EXPECT_TRUE(inside) << "line " << i + 1;
                inside = false;
            } else if (region.belongs(lines[i])) {
                EXPECT_TRUE(inside) << "line " << i + 1
                                    << " is a table of figures outside the generated part: " << lines[i];
            }
        }
        EXPECT_EQ(begins, 1);
        EXPECT_EQ(ends, 1);
    }
}

}  // namespace
