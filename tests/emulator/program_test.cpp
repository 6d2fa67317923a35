// The real morvel-emulator program on a pseudo-terminal: readiness line, an exchange over the
// line, reconnection after the disconnect fault, clean exit, its options and what it refuses.
// Every wait is bounded.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr int kStartMs = 5000;
constexpr int kAnswerMs = 2000;

std::int64_t NowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

class Emulator {
public:
    ~Emulator() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) { close(out_); }
        if (err_ >= 0) { close(err_); }
    }

    void Start(std::vector<std::string> args) {
        int fds[2];
        int errs[2];
        ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
        ASSERT_EQ(pipe2(errs, O_CLOEXEC), 0);
        args.insert(args.begin(), MORVEL_EMULATOR_PROGRAM);
        std::vector<char*> argv;
        for (std::string& a : args) { argv.push_back(a.data()); }
        argv.push_back(nullptr);
        pid_ = fork();
        ASSERT_GE(pid_, 0);
        if (pid_ == 0) {
            dup2(fds[1], STDOUT_FILENO);
            dup2(errs[1], STDERR_FILENO);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(fds[1]);
        close(errs[1]);
        out_ = fds[0];
        err_ = errs[0];
    }

    // What the program wrote on standard output and standard error, once it has ended.
    std::string Output() { return buffered_ + ReadAll(out_); }
    std::string Errors() { return ReadAll(err_); }

    // One line of the program's standard output, or "" if none came in time.
    std::string Line(int timeoutMs = kStartMs) {
        const std::int64_t end = NowMs() + timeoutMs;
        for (;;) {
            if (const auto nl = buffered_.find('\n'); nl != std::string::npos) {
                std::string line = buffered_.substr(0, nl);
                buffered_.erase(0, nl + 1);
                return line;
            }
            const std::int64_t left = end - NowMs();
            pollfd p{out_, POLLIN, 0};
            if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) { return ""; }
            char chunk[256];
            const ssize_t n = read(out_, chunk, sizeof chunk);
            if (n <= 0) { return ""; }
            buffered_.append(chunk, static_cast<std::size_t>(n));
        }
    }

    // The exit status after `signal`, or -1 if the program did not end in time.
    int Stop(int signal) {
        kill(pid_, signal);
        const std::int64_t end = NowMs() + kStartMs;
        while (NowMs() < end) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            poll(nullptr, 0, 10);
        }
        return -1;
    }

    int Wait() {
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    static std::string ReadAll(int fd) {
        std::string text;
        char chunk[256];
        for (ssize_t n; (n = read(fd, chunk, sizeof chunk)) > 0;) { text.append(chunk, static_cast<std::size_t>(n)); }
        return text;
    }

    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
    std::string buffered_;
};

int OpenLine(const std::string& path) {
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) { return fd; }
    termios tio{};
    tcgetattr(fd, &tio);
    cfmakeraw(&tio);
    tcsetattr(fd, TCSANOW, &tio);
    return fd;
}

// Writes `request` and reads until `want` bytes came, the line hung up, or time ran out.
Bytes Exchange(int fd, const Bytes& request, std::size_t want, int timeoutMs = kAnswerMs) {
    EXPECT_EQ(write(fd, request.data(), request.size()), static_cast<ssize_t>(request.size()));
    Bytes got;
    const std::int64_t end = NowMs() + timeoutMs;
    while (got.size() < want) {
        const std::int64_t left = end - NowMs();
        pollfd p{fd, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) { break; }
        std::uint8_t chunk[64];
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n <= 0) { break; }
        got.insert(got.end(), chunk, chunk + n);
    }
    return got;
}

std::string LinkPath(const char* test) {
    return ::testing::TempDir() + "morvel-emulator-" + std::to_string(getpid()) + "-" + test;
}

TEST(EmulatorProgram, ServesAPseudoTerminalUntilTerminated) {
    const std::string link = LinkPath("serve");
    Emulator emulator;
    ASSERT_NO_FATAL_FAILURE(emulator.Start({"--scenario=vpw", "--link", link}));
    ASSERT_EQ(emulator.Line(), "READY " + link);
    char target[256] = {};
    ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(std::string(target).rfind("/dev/pts/", 0), 0u) << target;

    for (int open = 0; open < 2; ++open) {  // the line survives the PC closing and reopening it
        const int fd = OpenLine(link);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(Exchange(fd, {0x01, 0x04}, 2), (Bytes{0x01, 0xF4}));
        EXPECT_EQ(Exchange(fd, {0x01, 0x02}, 2), (Bytes{0x01, 0xF2}));
        const Bytes login = Exchange(fd, {0x16, 0x68, 0x6A, 0xF1, 0x01, 0x00, 0x17}, 11);
        ASSERT_EQ(login.size(), 11u);
        EXPECT_EQ(login[4], 0x41);
        close(fd);
    }

    EXPECT_EQ(emulator.Stop(SIGTERM), 0);
    struct stat st {};
    EXPECT_NE(lstat(link.c_str(), &st), 0) << "the link is removed";
}

TEST(EmulatorProgram, DisconnectHangsUpAndComesBackOnTheLink) {
    const std::string link = LinkPath("disconnect");
    Emulator emulator;
    ASSERT_NO_FATAL_FAILURE(emulator.Start({"--link", link, "--fault", "disconnect@2", "--reconnect-ms", "100"}));
    ASSERT_EQ(emulator.Line(), "READY " + link);
    int fd = OpenLine(link);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(Exchange(fd, {0x01, 0x04}, 2), (Bytes{0x01, 0xF4}));
    EXPECT_TRUE(Exchange(fd, {0x01, 0x02}, 1).empty());
    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, kAnswerMs), 1);
    EXPECT_NE(p.revents & (POLLHUP | POLLERR), 0) << "the PC sees the device hang up";
    close(fd);

    ASSERT_EQ(emulator.Line(), "READY " + link);
    fd = OpenLine(link);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(Exchange(fd, {0x01, 0x04}, 2), (Bytes{0x01, 0xF4}));
    EXPECT_EQ(Exchange(fd, {0x01, 0x02}, 2), (Bytes{0x01, 0xF2})) << "the disconnect happens once";
    close(fd);
    EXPECT_EQ(emulator.Stop(SIGINT), 0);
}

TEST(EmulatorProgram, WritesAnswersToTheLineAtTheLineRate) {
    const std::string link = LinkPath("paced");
    Emulator emulator;
    ASSERT_NO_FATAL_FAILURE(emulator.Start({"--scenario", "vpw", "--link", link}));
    ASSERT_EQ(emulator.Line(), "READY " + link);
    const int fd = OpenLine(link);
    ASSERT_GE(fd, 0);
    const Bytes login{0x70, 0x02, 0x05, 0x68, 0x6A, 0xF1, 0x01, 0x00, 0, 0, 0, 0, 0, 0, 0xCB};
    const std::int64_t written = NowMs();
    const Bytes reply = Exchange(fd, login, 71);
    const std::int64_t last = NowMs();
    close(fd);
    EXPECT_EQ(reply.size(), 71u);
    // The packet on the line (8 ms), the request and the answer on the bus (11 ms at the least),
    // the collecting time (20 ms) and the reply on the line (37 ms): never sooner than 80 ms.
    EXPECT_GE(last - written, 80) << "the bytes come at the wire's pace, not at once";
    EXPECT_EQ(emulator.Stop(SIGTERM), 0);
}

std::string WriteFile(const char* test, const std::string& text) {
    const std::string path = LinkPath(test);
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fd);
    return path;
}

std::string ReadFile(const std::string& path) {
    std::string text;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    char chunk[256];
    for (ssize_t n; fd >= 0 && (n = read(fd, chunk, sizeof chunk)) > 0;) {
        text.append(chunk, static_cast<std::size_t>(n));
    }
    if (fd >= 0) { close(fd); }
    return text;
}

TEST(EmulatorProgram, RefusesBadArgumentsBeforeItStarts) {
    const std::string file = WriteFile("not-a-device", "a regular file\n");
    struct Case {
        std::vector<std::string> args;
        const char* says;
    };
    const Case cases[] = {
        {{"--fault", "melt"}, "unknown fault \"melt\""},
        {{"--fault", "slow=abc"}, "slow=MS"},
        {{"--fault=chunked=0"}, "chunked=SIZE[/GAPMS]"},
        {{"--nonsense"}, "--nonsense"},
        {{"extra"}, "extra"},
        {{"--adapter=bus"}, "--adapter"},
        {{"--timing", "slowest"}, "--timing"},
        {{"--reconnect-ms", "abc"}, "--reconnect-ms"},
        {{"--scenario"}, "--scenario"},
        {{"--scenario", "nonesuch"}, "unknown scenario \"nonesuch\""},
        {{"--scenario", "/nonexistent/car.json"}, "cannot read /nonexistent/car.json"},
        {{"--device", file}, "is a regular file, not a serial device"},
        {{"--replay", file}, "is not a morvel trace"},
        {{"--replay", "/nonexistent/session.trace"}, "cannot read /nonexistent/session.trace"},
        {{"--replay", file, "--scenario", "pwm"}, "--scenario excludes --replay"},
        {{"--fault", "stale", "--replay", file}, "excludes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front());
        Emulator emulator;
        ASSERT_NO_FATAL_FAILURE(emulator.Start(c.args));
        EXPECT_EQ(emulator.Line(), "") << "no READY line";
        EXPECT_EQ(emulator.Wait(), 2);
        const std::string errors = emulator.Errors();
        EXPECT_EQ(errors.rfind("morvel-emulator: ", 0), 0u) << errors;
        EXPECT_NE(errors.find(c.says), std::string::npos) << errors;
    }
    unlink(file.c_str());
}

TEST(EmulatorProgram, SaysItsVersionAndItsOptions) {
    Emulator version;
    ASSERT_NO_FATAL_FAILURE(version.Start({"--version"}));
    const std::string line = version.Line();
    EXPECT_EQ(line.rfind("morvel-emulator ", 0), 0u) << line;
    EXPECT_NE(line.find_first_of("0123456789"), std::string::npos) << line;
    EXPECT_EQ(version.Wait(), 0);

    Emulator help;
    ASSERT_NO_FATAL_FAILURE(help.Start({"--help"}));
    EXPECT_EQ(help.Wait(), 0);
    const std::string text = help.Output();
    for (const char* option : {"--scenario", "--fault", "--link", "--device", "--adapter", "--timing", "--verbose"}) {
        EXPECT_NE(text.find(option), std::string::npos) << option;
    }
}

TEST(EmulatorProgram, LinkNeverReplacesWhatTheEmulatorDidNotMake) {
    // A regular file, a directory and a link to a regular file are left as they are.
    const std::string keep = WriteFile("keep", "someone's notes\n");
    const std::string directory = LinkPath("a-directory");
    ASSERT_EQ(mkdir(directory.c_str(), 0700), 0);
    const std::string pointing = LinkPath("their-link");
    ASSERT_EQ(symlink(keep.c_str(), pointing.c_str()), 0);
    for (const std::string& path : {keep, directory, pointing}) {
        SCOPED_TRACE(path);
        Emulator emulator;
        ASSERT_NO_FATAL_FAILURE(emulator.Start({"--link", path}));
        EXPECT_EQ(emulator.Line(), "") << "no READY line";
        EXPECT_EQ(emulator.Wait(), 2);
        EXPECT_NE(emulator.Errors().find("left alone"), std::string::npos);
    }
    EXPECT_EQ(ReadFile(keep), "someone's notes\n");
    struct stat st {};
    ASSERT_EQ(lstat(keep.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    ASSERT_EQ(lstat(directory.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    char target[256] = {};
    ASSERT_GT(readlink(pointing.c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(std::string(target), keep);

    // A link an emulator left behind, to a pseudo-terminal that is gone, is taken over.
    const std::string stale = LinkPath("stale");
    ASSERT_EQ(symlink("/dev/pts/999999", stale.c_str()), 0);
    Emulator emulator;
    ASSERT_NO_FATAL_FAILURE(emulator.Start({"--link", stale}));
    ASSERT_EQ(emulator.Line(), "READY " + stale);
    const int fd = OpenLine(stale);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(Exchange(fd, {0x01, 0x04}, 2), (Bytes{0x01, 0xF4}));
    close(fd);
    EXPECT_EQ(emulator.Stop(SIGTERM), 0);
    EXPECT_NE(lstat(stale.c_str(), &st), 0) << "its own link is removed at exit";

    unlink(pointing.c_str());
    unlink(keep.c_str());
    rmdir(directory.c_str());
}

}  // namespace
