// The request path allocates nothing: every kind of request line, in each
// configuration, with and without a callback, with a car that answers and one
// that does not, runs through OMGetData while every operator new (and, outside
// the sanitizer build, every malloc, calloc and realloc) of the process is
// counted. The plug-in runs on a backend that itself never allocates.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "link/config.h"
#include "link/serial_port.h"
#include "morvel/morvel.h"
#include "plugin/dispatch.h"
#include "plugin/poll_scheduler.h"
#include "tests/soak/quiet_platform.h"

namespace {

std::atomic<bool> g_counting{false};
std::atomic<long> g_allocations{0};

void Note() {
    if (g_counting.load(std::memory_order_relaxed)) { g_allocations.fetch_add(1, std::memory_order_relaxed); }
}

void* Allocate(std::size_t n) {
    Note();
    if (void* p = std::malloc(n != 0 ? n : 1)) { return p; }
    throw std::bad_alloc();
}

void* AllocateAligned(std::size_t n, std::align_val_t alignment) {
    Note();
    const std::size_t a = static_cast<std::size_t>(alignment);
    if (void* p = std::aligned_alloc(a, (n + a - 1) / a * a)) { return p; }
    throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t n) { return Allocate(n); }
void* operator new[](std::size_t n) { return Allocate(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return std::malloc(n != 0 ? n : 1); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return std::malloc(n != 0 ? n : 1); }
void* operator new(std::size_t n, std::align_val_t a) { return AllocateAligned(n, a); }
void* operator new[](std::size_t n, std::align_val_t a) { return AllocateAligned(n, a); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

#if !MORVEL_ALLOCATION_SANITIZED
// The C library's allocator, counted: the sanitizer build keeps its own.
extern "C" {
void* __libc_malloc(std::size_t n);
void* __libc_calloc(std::size_t count, std::size_t n);
void* __libc_realloc(void* p, std::size_t n);
void __libc_free(void* p);

void* malloc(std::size_t n) noexcept {
    Note();
    return __libc_malloc(n);
}
void* calloc(std::size_t count, std::size_t n) noexcept {
    Note();
    return __libc_calloc(count, n);
}
void* realloc(void* p, std::size_t n) noexcept {
    Note();
    return __libc_realloc(p, n);
}
void free(void* p) noexcept { __libc_free(p); }
}
#endif

namespace morvel {
namespace {

// The host's side, allocation-free as well: writes "Stop" after each stream's
// third reading, so that a line with streams ends.
int g_readings = 0;
int32_t MORVEL_CALL StopAfterThree(char* reply, int32_t) {
    if (reply[0] != '\0' && ++g_readings % 3 == 0) { std::strcpy(reply, "Stop"); }
    return 0;
}

struct Line {
    std::string text;
    bool callback;
    MorvelStatus expected;
};

// Every once keyword, packed into lines of at most 255 characters.
std::vector<Line> ParameterLines(bool callback) {
    std::vector<Line> lines;
    std::string line;
    for (const plugin::ParameterKeyword& row : plugin::kParameterKeywords) {
        if (row.once == nullptr) { continue; }
        if (line.size() + std::strlen(row.once) + 1 > 255) {
            lines.push_back({line, callback, MORVEL_STATUS_OK});
            line.clear();
        }
        line += row.once;
        line += '|';
    }
    lines.push_back({line, callback, MORVEL_STATUS_OK});
    return lines;
}

std::vector<Line> LinesFor(bool silentCar) {
    // clang-format off
    std::vector<Line> lines = {
    //   line                                               callback  status (answering car)
        {"PORT_NUM=set|1|PORT_BAUD=set|38400",             false,    MORVEL_STATUS_OK},
        {"TRACE=set|session.trace",                        false,    MORVEL_STATUS_OK},
        {"LOGIN_VPW=get",                                  true,     MORVEL_STATUS_OK},
        {"RPM=stream|100|ECT=stream|250|STAT=set|50",      true,     MORVEL_STATUS_OK},
        {"SUP-0101-0120=stream|10 RPM=get",                false,    MORVEL_STATUS_OK},
        {"DTC03=get",                                      true,     MORVEL_STATUS_OK},
        {"DTC07=get",                                      false,    MORVEL_STATUS_OK},
        {"CLEAR04=get",                                    true,     MORVEL_STATUS_OK},
        {"REPLY_WAIT=set|early",                           false,    MORVEL_STATUS_OK},
        {"DTCGM_ENGINE_MIL=get",                           false,    MORVEL_STATUS_OK},
        {"DTCGM_DRIVERDOOR_HISTORY=get",                   true,     MORVEL_STATUS_OK},
        {"CLEARGM_ENGINE=get",                             false,    MORVEL_STATUS_OK},
        {"CLEARGM_BODY=get",                               true,     MORVEL_STATUS_OK},
        {"ABOUT=get PORT_NUM=get unknown=get rpm=get",     true,     MORVEL_STATUS_OK},
        {"PORT_NUM=set|9",                                 true,     MORVEL_STATUS_PORT_NUMBER},
        {"PORT_BAUD=set|9600",                             false,    MORVEL_STATUS_PORT_BAUD},
        {"RPM",                                            true,     MORVEL_STATUS_REQUEST_TOO_SHORT},
        {std::string(300, 'A'),                            true,     MORVEL_STATUS_REQUEST_TOO_LONG},
        {"LOGOUT=set",                                     true,     MORVEL_STATUS_OK},
        {"LOGIN_91412=get",                                false,    MORVEL_STATUS_OK},
        {"O2S11-SFT11=get|MAF=get|AIR=get",                true,     MORVEL_STATUS_OK},
        {"LOGOUT=set LOGIN_PWM=get",                       false,    MORVEL_STATUS_OK},
        {"DTC03=get",                                      false,    MORVEL_STATUS_OK},
        {"REPLY_WAIT=set|fixed|TRACE=get",                 false,    MORVEL_STATUS_OK},
        {"TRACE=set|",                                     true,     MORVEL_STATUS_OK},
    };
    // clang-format on
    for (bool callback : {false, true}) {
        for (Line& line : ParameterLines(callback)) { lines.push_back(line); }
    }
    if (silentCar) {
        // Only the outcome changes: the statuses are the subject of other tests.
        for (Line& line : lines) { line.expected = -1; }
    }
    return lines;
}

struct Configuration {
    const char* name;
    link::AdapterVariant adapter;
    bool simulation;
};

TEST(Allocation, NoRequestAllocates) {
    const Configuration configurations[] = {
        {"frame adapter", link::AdapterVariant::FrameProtocol, false},
        {"packet adapter", link::AdapterVariant::PacketProtocol, false},
        {"frame adapter, canned answers", link::AdapterVariant::FrameProtocol, true},
    };
    static char reply[MORVEL_REPLY_CAPACITY];
    for (const Configuration& c : configurations) {
        for (bool silent : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (silent ? ", silent car" : ", answering car"));
            ASSERT_TRUE(link::SetConfiguration(c.adapter, c.simulation));
            quiet::Reset(silent);
            plugin::PluginState().session.handle = platform::kInvalidHandle;
            plugin::PollTable = {};
            for (const Line& line : LinesFor(silent)) {
                SCOPED_TRACE(line.text);
                g_readings = 0;
                g_allocations = 0;
                g_counting = true;
                const MorvelStatus status =
                    OMGetData(line.text.c_str(), reply, line.callback ? StopAfterThree : nullptr);
                g_counting = false;
                EXPECT_EQ(g_allocations.load(), 0);
                if (line.expected >= 0) { EXPECT_EQ(status, line.expected) << reply; }
            }
        }
    }
}

}  // namespace
}  // namespace morvel
