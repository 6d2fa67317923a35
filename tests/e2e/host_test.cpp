// morvel-host as a person uses it: against the emulator, and with the
// mistakes people make.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <ostream>
#include <regex>
#include <sstream>

#include "host_run.h"

namespace morvel_e2e {
namespace {

constexpr bool kPacketAdapter = MORVEL_E2E_PACKET != 0;
constexpr bool kSimulation = MORVEL_E2E_SIMULATION != 0;

bool has_line(const std::string& text, const std::string& pattern) {
    return std::regex_search(text, std::regex(pattern, std::regex::multiline));
}

TEST(MorvelHost, WatchPrintsTimestampedValuesFromTheVirtualCar) {
    char directory[] = "/tmp/morvel-host-test.XXXXXX";
    ASSERT_NE(mkdtemp(directory), nullptr);
    const std::string csv_path = std::string(directory) + "/watch.csv";

    const HostRun run = run_host({"--emulate", "watch", "RPM", "MPH", "ECT", "--duration", "2", "--csv", csv_path});
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_TRUE(has_line(run.out, "^Watching RPM MPH ECT on J1850 VPW")) << run.out;
    const std::string rpm = kSimulation ? "16383\\.8" : "[0-9]+\\.[0-9]";
    EXPECT_TRUE(has_line(run.out, "^ +[0-9]+\\.[0-9]{3}  RPM +" + rpm + " rpm$")) << run.out;
    EXPECT_TRUE(has_line(run.out, "^ +[0-9]+\\.[0-9]{3}  MPH +[0-9]+ mph$")) << run.out;
    EXPECT_TRUE(has_line(run.out, "^ +[0-9]+\\.[0-9]{3}  ECT +-?[0-9]+ °F$")) << run.out;

    std::ifstream csv(csv_path);
    std::stringstream rows;
    rows << csv.rdbuf();
    EXPECT_TRUE(has_line(rows.str(), "^time,elapsed_s,parameter,value,unit,status$")) << rows.str();
    EXPECT_TRUE(has_line(rows.str(), "^[0-9-]+T[0-9:.]+,[0-9]+\\.[0-9]{3},RPM," + rpm + ",rpm,0$")) << rows.str();
    EXPECT_TRUE(has_line(rows.str(), ",VS,[0-9]+,mph,0$")) << rows.str();
    unlink(csv_path.c_str());
    rmdir(directory);
}

TEST(MorvelHost, WatchOnATerminalRedrawsItsTableInPlace) {
    HostOptions options;
    options.on_terminal = true;
    const HostRun run = run_host({"--emulate", "watch", "RPM", "--duration", "2"}, options);
    EXPECT_EQ(run.exit_status, 0) << run.out;
    EXPECT_TRUE(has_line(run.out, "Parameter +Value +Unit +Readings")) << run.out;
    // Cursor up over the row and the clock line, then the rows again.
    EXPECT_NE(run.out.find("\x1b[2A"), std::string::npos) << run.out;
    EXPECT_TRUE(has_line(run.out, "RPM +[0-9.]+ +rpm +[1-9][0-9]*")) << run.out;
}

TEST(MorvelHost, CodesListsTheCarsTroubleCodesAsATable) {
    // The car's GM modules, one without codes and one that is not fitted: a
    // module that is not there costs three unanswered attempts per read.
    const HostRun run = run_host({"--emulate", "codes", "codes", "--modules", "ENGINE,TRANS,ABS28,BODY,HVAC,RADIO"});
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_TRUE(has_line(run.out, "^Code +Module +Kind +Status$")) << run.out;
    if (kSimulation) {
        EXPECT_TRUE(has_line(run.out, "^P0196 +OBD-II +stored +-$")) << run.out;
        EXPECT_TRUE(has_line(run.out, "^P0143 +ENGINE +MIL +passed last test, ")) << run.out;
        EXPECT_TRUE(has_line(run.out, "^GM modules: 6 of 6 reported codes\\.$")) << run.out;
        return;
    }
    EXPECT_TRUE(has_line(run.out, "^P0420 +OBD-II +stored +-$")) << run.out;
    EXPECT_TRUE(has_line(run.out, "^P0442 +OBD-II +pending +-$")) << run.out;
    if (kPacketAdapter) {
        EXPECT_TRUE(has_line(run.out, "^P0143 +ENGINE +pending +failed last test, .*warning light on$")) << run.out;
        EXPECT_TRUE(has_line(run.out, "^P0171 +ENGINE +pending +passed last test, .*warning lamp$")) << run.out;
        EXPECT_TRUE(has_line(run.out, "^C0035 +ABS28 +history +")) << run.out;
        EXPECT_TRUE(has_line(run.out, "^GM modules: 4 of 6 reported codes, 1 did not answer\\.$")) << run.out;
    } else {
        EXPECT_TRUE(has_line(run.out, "^GM modules: not read")) << run.out;
    }
}

struct Mistake {
    const char* name;
    std::vector<std::string> arguments;
    std::vector<std::pair<std::string, std::string>> environment;
    int exit_status;
    const char* message;  // on stderr
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const Mistake& value, std::ostream* out) { *out << value.name; }

class MorvelHostMistakes : public ::testing::TestWithParam<Mistake> {};

// clang-format off
INSTANTIATE_TEST_SUITE_P(People, MorvelHostMistakes, ::testing::Values(
    Mistake{"MissingLibrary", {"--library", "/nonexistent/libmorvel.so", "caps"}, {},
            1, "cannot load the plug-in: /nonexistent/libmorvel.so"},
    Mistake{"MissingPort", {"watch", "RPM", "--duration", "1"}, {{"MORVEL_COM1", "/nonexistent/route-box"}},
            1, "status 2 \\(Comm Port open I/O\\)(.|\n)*set MORVEL_COM1"},
    Mistake{"PortOutOfRange", {"--port", "9", "codes"}, {},
            1, "port 9 refused: status 10 \\(Comm Port number\\)"},
    Mistake{"UnknownParameter", {"watch", "RPMS"}, {},
            2, "unknown parameter RPMS"},
    Mistake{"UnknownCommand", {"drive"}, {},
            2, "unknown command drive"}),
    [](const auto &test) { return std::string(test.param.name); });
// clang-format on

TEST_P(MorvelHostMistakes, GetAMessageAndAFailingExit) {
    HostOptions options;
    options.environment = GetParam().environment;
    const HostRun run = run_host(GetParam().arguments, options);
    EXPECT_EQ(run.exit_status, GetParam().exit_status) << run.err;
    EXPECT_TRUE(std::regex_search(run.err, std::regex(GetParam().message))) << run.err;
}

TEST(MorvelHost, CapsListsTheCapabilityItems) {
    const HostRun run = run_host({"caps"});
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.out.rfind("ABOUT=get\nPORT_NUM=,get,set,\n", 0), 0u) << run.out;
    EXPECT_TRUE(has_line(run.out, "^CLEARGM_server=GET$")) << run.out;
}

TEST(MorvelHost, SendShowsEveryCallbackAndTheResult) {
    const HostRun run = run_host({"--emulate", "send", "LOGIN_VPW=get", "PORT_NUM=set|0"});
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_NE(run.out.find("> LOGIN_VPW=get\n  callback: status 0 (No Errors): \"LOGIN_VPW=True|\"\n"
                           "  result: status 0 (No Errors)\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("> PORT_NUM=set|0\n  callback: status 10 (Comm Port number): \"\"\n"
                           "  result: status 10 (Comm Port number)\n"),
              std::string::npos)
        << run.out;
    EXPECT_TRUE(has_line(run.err, "request \"PORT_NUM=set\\|0\" ended with status 10")) << run.err;
}

}  // namespace
}  // namespace morvel_e2e
