// The test backend of the platform layer: a virtual millisecond clock that
// Sleep advances, and a device at the other end of a virtual serial line.
// Every byte written and every pause taken is recorded with its time, and any
// platform call can be made to fail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace morvel::testing {

// What sits at the far end of the line.
class Device {
public:
    virtual ~Device() = default;
    virtual void OnWrite(std::uint8_t byte, std::uint32_t nowMs) = 0;
    virtual std::size_t Available(std::uint32_t nowMs) = 0;
    virtual std::size_t Take(std::uint8_t* out, std::size_t max, std::uint32_t nowMs) = 0;
    // The PC purged its input queue: what has arrived so far is dropped.
    virtual void OnPurge(std::uint32_t nowMs) = 0;
    // When the next byte not yet arrived will: a time after nowMs, or
    // UINT32_MAX when none is on its way. The default looks millisecond by
    // millisecond, up to `limitMs` ahead.
    virtual std::uint32_t NextArrivalMs(std::uint32_t nowMs, std::uint32_t limitMs);
};

using Bytes = std::vector<std::uint8_t>;

// Answers each complete message from the PC with the next scripted reply.
// Messages are told apart as the Route Box does: 0x01 starts a two-byte
// command, 0x70 a 15-byte packet, anything else a frame whose ControlByte's
// low nibble counts the bytes that follow.
class ScriptedDevice : public Device {
public:
    // The reply to the next message; empty means silence. Arrives delayMs
    // after the message's last byte.
    ScriptedDevice& Then(Bytes reply, std::uint32_t delayMs = 0);
    // As Then, but the bytes arrive one every msPerByte, as on a slow line.
    ScriptedDevice& ThenPaced(Bytes reply, std::uint32_t delayMs, std::uint32_t msPerByte);
    ScriptedDevice& ThenSilence(int times = 1);
    // The reply to the next message in parts, as several modules send it:
    // each part arrives whole at its own delay after the message.
    struct Part {
        Bytes bytes;
        std::uint32_t delayMs;
    };
    ScriptedDevice& ThenParts(std::vector<Part> parts);
    // Every message after the script ran out gets this reply (default silence).
    ScriptedDevice& Otherwise(Bytes reply);

    const std::vector<Bytes>& Messages() const { return messages_; }

    void OnWrite(std::uint8_t byte, std::uint32_t nowMs) override;
    std::size_t Available(std::uint32_t nowMs) override;
    std::size_t Take(std::uint8_t* out, std::size_t max, std::uint32_t nowMs) override;
    void OnPurge(std::uint32_t nowMs) override;
    std::uint32_t NextArrivalMs(std::uint32_t nowMs, std::uint32_t limitMs) override;

private:
    struct Reply {
        Bytes bytes;
        std::uint32_t delayMs;
        std::uint32_t msPerByte = 0;
        std::vector<Part> parts;  // when not empty, in place of bytes
    };
    struct Pending {
        std::uint32_t at;
        std::uint8_t byte;
    };
    std::deque<Reply> script_;
    Bytes otherwise_;
    Bytes current_;
    std::vector<Bytes> messages_;
    std::deque<Pending> incoming_;
};

// A car that answers each whole message from the PC at once: OnMessage
// queues the answer's bytes, which are all there to read straight away.
// Messages are told apart as ScriptedDevice tells them.
class AnsweringDevice : public Device {
public:
    void OnWrite(std::uint8_t byte, std::uint32_t nowMs) override;
    std::size_t Available(std::uint32_t) override { return queue_.size(); }
    std::size_t Take(std::uint8_t* out, std::size_t max, std::uint32_t) override;
    void OnPurge(std::uint32_t) override { queue_.clear(); }

protected:
    virtual void OnMessage(const Bytes& message, std::uint32_t nowMs) = 0;
    void Queue(const Bytes& bytes) { queue_.insert(queue_.end(), bytes.begin(), bytes.end()); }

private:
    Bytes message_;
    std::deque<std::uint8_t> queue_;
};

// The calls that can be made to fail.
enum class Call {
    Open,
    SetTimeouts,
    SetQueueSizes,
    Purge,
    GetLineState,
    SetLineState,
    Write,
    QueuedInput,
    Read,
    Close,
    ReadWithin,
};

struct WriteRecord {
    std::uint8_t byte;
    std::uint32_t atMs;
};

class FakePlatform {
public:
    // Back to a clean machine: clock at startMs, no device, no faults.
    void Reset(std::uint32_t startMs = 100000);

    void Attach(std::shared_ptr<Device> device) { device_ = std::move(device); }
    template <typename D>
    std::shared_ptr<D> Attach() {
        auto d = std::make_shared<D>();
        device_ = d;
        return d;
    }

    // The n-th call (1-based, counted from now) of `call` fails; 0 turns it off.
    void FailOn(Call call, int n);
    // Every call of `call` from now on fails.
    void FailAlways(Call call);
    // The n-th write reports success but no byte written.
    void ShortWriteOn(int n) { shortWriteOn_ = n; }
    // Error number LastError reports after a failed open.
    void SetOpenError(std::uint32_t error) { openError_ = error; }
    // The only device name that opens (others fail with the open error); empty: any.
    void SetDeviceName(std::string name) { deviceName_ = std::move(name); }

    std::uint32_t Now() const { return now_; }
    void Advance(std::uint32_t ms) { now_ += ms; }

    const std::vector<WriteRecord>& Writes() const { return writes_; }
    std::vector<std::uint8_t> WrittenBytes() const;
    void ClearLog();
    const std::vector<std::uint32_t>& Sleeps() const { return sleeps_; }
    // The virtual time each wait for input (ReadWithin) took.
    const std::vector<std::uint32_t>& InputWaits() const { return inputWaits_; }
    std::uint32_t SleptMs() const;
    int CallCount(Call call) const { return calls_[static_cast<int>(call)]; }
    const std::vector<std::string>& OpenedNames() const { return opened_; }
    bool DeviceOpen() const { return open_; }
    const platform::LineState& Line() const { return line_; }
    std::uint32_t LastPurgeMask() const { return lastPurgeMask_; }
    const platform::CommTimeouts& Timeouts() const { return timeouts_; }
    std::uint32_t InQueueSize() const { return inQueue_; }
    std::uint32_t OutQueueSize() const { return outQueue_; }

    // Trace files, kept in memory by path.
    std::string FileText(const std::string& path) const;
    void SetEnvironment(const std::string& name, const std::string& value) { environment_[name] = value; }
    // Every write to a trace file from the n-th on (1-based, counted from now) fails; 0 turns it off.
    void FailFileWritesFrom(int n) { failFileWritesFrom_ = n == 0 ? 0 : fileWrites_ + n; }
    // A path that cannot be opened, as a link or a device would be refused.
    void RefusePath(const std::string& path) { refused_.push_back(path); }

    // Backend entry points.
    platform::Handle OpenLogFile(const char* path);
    bool WriteLogFile(platform::Handle h, const char* data, std::uint32_t n);
    bool CloseLogFile(platform::Handle h);
    bool Environment(const char* name, char* value, std::size_t size) const;
    platform::Handle OpenDevice(const char* name);
    std::uint32_t LastError() const { return lastError_; }
    bool SetTimeouts(platform::Handle h, const platform::CommTimeouts& t);
    bool SetQueueSizes(platform::Handle h, std::uint32_t in, std::uint32_t out);
    bool Purge(platform::Handle h, std::uint32_t mask);
    bool GetLineState(platform::Handle h, platform::LineState& s);
    bool SetLineState(platform::Handle h, const platform::LineState& s);
    bool Write(platform::Handle h, const std::uint8_t* data, std::uint32_t n, std::uint32_t& written);
    bool QueuedInput(platform::Handle h, std::uint32_t& count);
    bool Read(platform::Handle h, std::uint8_t* data, std::uint32_t n, std::uint32_t& read);
    bool ReadWithin(platform::Handle h, std::uint8_t* data, std::uint32_t n, std::uint32_t timeoutMs,
                    std::uint32_t& read);
    bool Close(platform::Handle h);
    void Sleep(std::uint32_t ms);

private:
    static constexpr int kCallKinds = 11;
    bool Fails(Call call);
    bool Valid(platform::Handle h) const { return open_ && h == kHandle; }

    static constexpr platform::Handle kHandle = 7;
    std::shared_ptr<Device> device_;
    std::uint32_t now_ = 0;
    bool open_ = false;
    std::uint32_t lastError_ = 0;
    std::uint32_t openError_ = platform::kErrorFileNotFound;
    std::string deviceName_;  // empty: any name opens
    int calls_[kCallKinds] = {};
    int failOn_[kCallKinds] = {};
    bool failAlways_[kCallKinds] = {};
    int shortWriteOn_ = 0;
    std::vector<WriteRecord> writes_;
    std::vector<std::uint32_t> sleeps_;
    std::vector<std::uint32_t> inputWaits_;
    std::map<std::string, std::string> files_;
    std::map<platform::Handle, std::string> openFiles_;
    std::map<std::string, std::string> environment_;
    std::vector<std::string> refused_;
    platform::Handle nextFile_ = 100;
    int fileWrites_ = 0;
    int failFileWritesFrom_ = 0;
    std::vector<std::string> opened_;
    platform::LineState line_{};
    std::uint32_t lastPurgeMask_ = 0;
    platform::CommTimeouts timeouts_{};
    std::uint32_t inQueue_ = 0;
    std::uint32_t outQueue_ = 0;
};

// The one instance the test backend serves.
FakePlatform& Fake();

}  // namespace morvel::testing
