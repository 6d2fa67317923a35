// The names the POSIX backend opens: which device "COMn:" stands for, and
// which trace files it writes. The test program is linked with open()
// wrapped (-Wl,--wrap=open), so that each test sees every path the backend
// hands to the system, and a device path is recorded instead of opened.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "morvel/morvel.h"
#include "platform/platform.h"

namespace {

std::vector<std::string> g_opened;
bool g_devicesAbsent = false;  // every open fails with ENOENT after it is recorded

}  // namespace

extern "C" int __real_open(const char* path, int flags, ...);

extern "C" int __wrap_open(const char* path, int flags, ...) {
    mode_t mode = 0;
    if ((flags & O_CREAT) != 0) {
        va_list args;
        va_start(args, flags);
        mode = static_cast<mode_t>(va_arg(args, int));
        va_end(args);
    }
    g_opened.emplace_back(path);
    if (g_devicesAbsent) {
        errno = ENOENT;
        return -1;
    }
    return __real_open(path, flags, mode);
}

namespace morvel {
namespace {

// --- COMn ---------------------------------------------------------------------------

TEST(PosixPathsTest, EachPortNameOpensItsDevice) {
    struct Case {
        const char* name;
        const char* variable;  // MORVEL_COMn as set; null: unset
        const char* opened;    // the path handed to open(); null: none
    };
    // clang-format off
    const Case cases[] = {
        {"COM1:",   nullptr,            "/dev/ttyS0"},
        {"COM2:",   nullptr,            "/dev/ttyS1"},
        {"COM10:",  nullptr,            "/dev/ttyS9"},
        {"COM255:", nullptr,            "/dev/ttyS254"},
        {"COM3:",   "/dev/pts/7",       "/dev/pts/7"},
        {"COM3:",   "",                 "/dev/ttyS2"},  // set but empty: as if unset
        {"COM0:",   nullptr,            nullptr},
        {"COM256:", nullptr,            nullptr},
        {"COM1",    nullptr,            nullptr},
        {"COMX:",   nullptr,            nullptr},
    };
    // clang-format on
    g_devicesAbsent = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " with MORVEL_COMn " +
                     (c.variable ? "'" + std::string(c.variable) + "'" : "unset"));
        int n = 0;
        (void)std::sscanf(c.name, "COM%d", &n);
        const std::string variable = "MORVEL_COM" + std::to_string(n);
        if (c.variable != nullptr) {
            ::setenv(variable.c_str(), c.variable, 1);
        } else {
            ::unsetenv(variable.c_str());
        }
        g_opened.clear();
        EXPECT_EQ(platform::OpenDevice(c.name), platform::kInvalidHandle);
        EXPECT_EQ(platform::LastError(), platform::kErrorFileNotFound);
        EXPECT_EQ(g_opened, c.opened ? std::vector<std::string>{c.opened} : std::vector<std::string>{});
        ::unsetenv(variable.c_str());
    }
    g_devicesAbsent = false;
}

// --- Trace files --------------------------------------------------------------------

std::string Reply(const std::string& line) {
    char reply[MORVEL_REPLY_CAPACITY];
    (void)OMGetData(line.c_str(), reply, nullptr);
    return reply;
}

std::string Contents(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void Write(const std::string& path, const std::string& text) {
    std::ofstream out(path);
    out << text;
}

class TraceFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/morvel-trace-file-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        (void)Reply("TRACE=set|");
        (void)std::system(("rm -rf '" + dir_ + "'").c_str());
    }
    // Asks for a trace into `path`; true when the plug-in took it.
    bool Started(const std::string& path) {
        g_opened.clear();
        const std::string reply = Reply("TRACE=set|" + path);
        if (reply == "TRACE=" + path + "|") { return true; }
        EXPECT_EQ(reply, "TRACE=failed|");
        return false;
    }
    std::string dir_;
};

TEST_F(TraceFileTest, AMissingFileIsCreatedForItsOwnerAlone) {
    const std::string path = dir_ + "/new.trace";
    ASSERT_TRUE(Started(path));
    EXPECT_EQ(Reply("TRACE=set|"), "TRACE=off|");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Stamped a moment after the trace starts: 0 ms, or more on a busy machine.
    const std::string text = Contents(path);
    EXPECT_EQ(text.find(" trace begins"), 8u) << text;
    EXPECT_EQ(text.substr(0, 8).find_first_not_of(" 0123456789"), std::string::npos) << text;
}

TEST_F(TraceFileTest, ARegularFileIsAppendedTo) {
    const std::string path = dir_ + "/old.trace";
    Write(path, "earlier session\n");
    ASSERT_TRUE(Started(path));
    EXPECT_EQ(Reply("TRACE=set|"), "TRACE=off|");
    const std::string text = Contents(path);
    EXPECT_EQ(text.rfind("earlier session\n", 0), 0u);
    EXPECT_NE(text.find("trace begins"), std::string::npos);
    EXPECT_NE(text.find("trace ends"), std::string::npos);
}

// Everything that is not a plain file of one name is refused from its name
// alone: the path never reaches open(), so a pipe's reader sees nothing and
// no other name's file grows.
TEST_F(TraceFileTest, OnlyAPlainFileOfOneNameIsOpened) {
    const std::string target = dir_ + "/target";
    Write(target, "kept\n");
    struct Case {
        const char* name;
        std::string path;
        std::string make;  // a shell command that puts it in place
    };
    const std::vector<Case> cases = {
        {"a symbolic link", dir_ + "/symlink", "ln -s '" + target + "' '" + dir_ + "/symlink'"},
        {"a hard link", dir_ + "/hardlink", "ln '" + target + "' '" + dir_ + "/hardlink'"},
        {"a pipe", dir_ + "/fifo", "mkfifo '" + dir_ + "/fifo'"},
        {"a folder", dir_ + "/folder", "mkdir '" + dir_ + "/folder'"},
        {"a device", "/dev/null", ""},
        {"a dangling symbolic link", dir_ + "/dangling", "ln -s '" + dir_ + "/nowhere' '" + dir_ + "/dangling'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.make.empty()) { ASSERT_EQ(std::system(c.make.c_str()), 0); }
        // A reader waiting on the pipe would see a writer's open.
        const int reader = c.name == std::string("a pipe") ? ::open(c.path.c_str(), O_RDONLY | O_NONBLOCK) : -1;
        EXPECT_FALSE(Started(c.path));
        EXPECT_EQ(g_opened, std::vector<std::string>{}) << "the path reached open()";
        if (reader >= 0) { ::close(reader); }
        EXPECT_EQ(Contents(target), "kept\n");
    }
    // The hard link's other name gone, the file has one name again and is taken.
    ASSERT_EQ(::unlink(target.c_str()), 0);
    EXPECT_TRUE(Started(dir_ + "/hardlink"));
}

}  // namespace
}  // namespace morvel
