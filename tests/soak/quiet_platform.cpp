// A platform backend that never touches the heap, so that a test can count
// the allocations of the plug-in alone: a virtual clock that Sleep advances,
// and a Route Box with a healthy VPW car that answers every message of both
// adapters from fixed tables into a fixed queue.
#include "tests/soak/quiet_platform.h"

#include <cstring>

#include "platform/platform.h"

namespace morvel::quiet {
namespace {

constexpr platform::Handle kHandle = 3;
bool g_open = false;
bool g_silent = false;
std::uint32_t g_now = 100000;

std::uint8_t g_message[16];
std::size_t g_length = 0;
std::size_t g_need = 0;

std::uint8_t g_queue[1024];
std::size_t g_head = 0;
std::size_t g_tail = 0;

void Queue(const std::uint8_t* bytes, std::size_t n) {
    for (std::size_t i = 0; i < n && g_tail < sizeof g_queue; ++i) { g_queue[g_tail++] = bytes[i]; }
}

// The car's answer data: engine speed 768.3 and the like for every PID, three
// stored codes, and one GM code with the warning light on.
constexpr std::uint8_t kData[4] = {0x0C, 0x01, 0x80, 0x7F};
constexpr std::uint8_t kCodes[6] = {0x01, 0x43, 0x01, 0x96, 0x02, 0x34};
constexpr std::uint8_t kGmCode[3] = {0x01, 0x43, 0x80};

// The check byte of the network the request went out on: its own check byte
// is the sum of its message on ISO 9141-2, the SAE J1850 CRC otherwise.
std::uint8_t J1850Check(const std::uint8_t* bytes, std::size_t n) {
    std::uint8_t reg = 0xFF;
    for (std::size_t i = 0; i < n; ++i) {
        for (int bit = 7; bit >= 0; --bit) {
            const bool top = (reg & 0x80) != 0;
            const bool data = ((bytes[i] >> bit) & 1) != 0;
            reg = static_cast<std::uint8_t>(reg << 1);
            if (top != data) { reg ^= 0x1D; }
        }
    }
    return static_cast<std::uint8_t>(~reg);
}

std::uint8_t SumCheck(const std::uint8_t* bytes, std::size_t n) {
    unsigned sum = 0;
    for (std::size_t i = 0; i < n; ++i) { sum += bytes[i]; }
    return static_cast<std::uint8_t>(sum);
}

void AnswerFrame(const std::uint8_t* m) {
    if (m[0] == 0x25) {  // ISO 9141-2 initialisation
        const std::uint8_t done[] = {0x03, 0x55, 0x08, 0x08};
        Queue(done, sizeof done);
        return;
    }
    const std::uint8_t service = m[4];
    std::uint8_t frame[12] = {0, 0x48, 0x6B, 0x10, static_cast<std::uint8_t>(service + 0x40)};
    std::size_t n = 5;
    if (service == 0x01) {
        frame[n++] = m[5];
        for (std::uint8_t d : kData) { frame[n++] = d; }
    } else if (service == 0x03 || service == 0x07) {
        for (std::uint8_t c : kCodes) { frame[n++] = c; }
    }
    const std::size_t last = g_need - 1;  // the request's check byte
    const bool iso = SumCheck(&m[1], last - 1) == m[last];
    frame[n] = iso ? SumCheck(&frame[1], n - 1) : J1850Check(&frame[1], n - 1);
    ++n;
    frame[0] = static_cast<std::uint8_t>(n - 1);
    Queue(frame, n);
}

void AnswerPacket(const std::uint8_t* m) {
    const std::uint8_t service = m[6];
    std::uint8_t reply[71] = {0x01};
    std::uint8_t* record = &reply[1];
    record[0] = 0x0B;
    record[1] = 0x48;
    record[2] = 0x6B;
    record[3] = m[4];  // the addressed module, or 0x6A for a functional request
    record[4] = static_cast<std::uint8_t>(service + 0x40);
    if (service == 0x01) {
        record[5] = m[7];
        std::memcpy(&record[6], kData, sizeof kData);
    } else if (service == 0x03 || service == 0x07) {
        std::memcpy(&record[5], kCodes, sizeof kCodes);
    } else if (service == 0x19) {
        std::memcpy(&record[5], kGmCode, sizeof kGmCode);
    }
    Queue(reply, sizeof reply);
}

void Receive(std::uint8_t byte) {
    if (g_length == 0) { g_need = byte == 0x01 ? 2 : byte == 0x70 ? 15 : 1 + (byte & 0x0F); }
    g_message[g_length++] = byte;
    if (g_length < g_need) { return; }
    g_length = 0;
    if (g_silent) { return; }
    if (g_message[0] == 0x01) {
        const std::uint8_t ack[] = {0x01, static_cast<std::uint8_t>(g_message[1] - 0x10)};
        Queue(ack, sizeof ack);
    } else if (g_message[0] == 0x70) {
        AnswerPacket(g_message);
    } else {
        AnswerFrame(g_message);
    }
}

}  // namespace

void Reset(bool silent) {
    g_open = false;
    g_silent = silent;
    g_length = 0;
    g_head = g_tail = 0;
}

}  // namespace morvel::quiet

namespace morvel::platform {
using namespace morvel::quiet;

Handle OpenDevice(const char*) {
    if (g_open) { return kInvalidHandle; }
    g_open = true;
    return kHandle;
}
std::uint32_t LastError() { return kErrorAccessDenied; }
bool SetTimeouts(Handle h, const CommTimeouts&) { return g_open && h == kHandle; }
bool SetQueueSizes(Handle h, std::uint32_t, std::uint32_t) { return g_open && h == kHandle; }
bool Purge(Handle h, std::uint32_t) {
    g_head = g_tail = 0;
    return g_open && h == kHandle;
}
bool GetLineState(Handle h, LineState& s) {
    s = LineState{};
    return g_open && h == kHandle;
}
bool SetLineState(Handle h, const LineState&) { return g_open && h == kHandle; }
bool Write(Handle h, const std::uint8_t* data, std::uint32_t n, std::uint32_t& written) {
    written = 0;
    if (!g_open || h != kHandle) { return false; }
    for (std::uint32_t i = 0; i < n; ++i) { Receive(data[i]); }
    written = n;
    return true;
}
bool QueuedInput(Handle h, std::uint32_t& count) {
    count = static_cast<std::uint32_t>(g_tail - g_head);
    return g_open && h == kHandle;
}
bool Read(Handle h, std::uint8_t* data, std::uint32_t n, std::uint32_t& read) {
    read = 0;
    if (!g_open || h != kHandle) { return false; }
    while (read < n && g_head < g_tail) { data[read++] = g_queue[g_head++]; }
    return true;
}
bool ReadWithin(Handle h, std::uint8_t* data, std::uint32_t n, std::uint32_t timeoutMs, std::uint32_t& read) {
    // Answers are queued at once: nothing more comes by waiting.
    if (!QueuedInput(h, read)) { return false; }
    if (read == 0) { g_now += timeoutMs; }
    return Read(h, data, n, read);
}
// Trace files take every line and keep none.
Handle OpenLogFile(const char*) { return kHandle + 1; }
bool WriteLogFile(Handle h, const char*, std::uint32_t) { return h == kHandle + 1; }
bool CloseLogFile(Handle) { return true; }
bool Environment(const char*, char*, std::size_t) { return false; }
bool Close(Handle h) {
    const bool ok = g_open && h == kHandle;
    g_open = false;
    return ok;
}
void Sleep(std::uint32_t ms) { g_now += ms; }
std::uint32_t TickCount() { return g_now; }

}  // namespace morvel::platform
