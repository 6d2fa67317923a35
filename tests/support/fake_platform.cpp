#include "tests/support/fake_platform.h"

#include <algorithm>
#include <cstring>
#include <numeric>

namespace morvel::testing {

std::uint32_t Device::NextArrivalMs(std::uint32_t nowMs, std::uint32_t limitMs) {
    for (std::uint32_t ms = 1; ms <= limitMs; ++ms) {
        if (Available(nowMs + ms) > 0) { return nowMs + ms; }
    }
    return UINT32_MAX;
}

// --- ScriptedDevice ----------------------------------------------------------

ScriptedDevice& ScriptedDevice::Then(Bytes reply, std::uint32_t delayMs) {
    script_.push_back({std::move(reply), delayMs, 0, {}});
    return *this;
}

ScriptedDevice& ScriptedDevice::ThenPaced(Bytes reply, std::uint32_t delayMs, std::uint32_t msPerByte) {
    script_.push_back({std::move(reply), delayMs, msPerByte, {}});
    return *this;
}

ScriptedDevice& ScriptedDevice::ThenParts(std::vector<Part> parts) {
    Reply reply{{}, 0, 0, std::move(parts)};
    script_.push_back(std::move(reply));
    return *this;
}

ScriptedDevice& ScriptedDevice::ThenSilence(int times) {
    for (int i = 0; i < times; ++i) { script_.push_back({{}, 0, 0, {}}); }
    return *this;
}

ScriptedDevice& ScriptedDevice::Otherwise(Bytes reply) {
    otherwise_ = std::move(reply);
    return *this;
}

namespace {
std::size_t MessageLength(std::uint8_t first) {
    if (first == 0x01) { return 2; }
    if (first == 0x70) { return 15; }
    return 1 + (first & 0x0F);
}
}  // namespace

void AnsweringDevice::OnWrite(std::uint8_t byte, std::uint32_t nowMs) {
    message_.push_back(byte);
    if (message_.size() < MessageLength(message_[0])) { return; }
    const Bytes message = std::move(message_);
    message_.clear();
    OnMessage(message, nowMs);
}

std::size_t AnsweringDevice::Take(std::uint8_t* out, std::size_t max, std::uint32_t) {
    std::size_t n = 0;
    while (n < max && !queue_.empty()) {
        out[n++] = queue_.front();
        queue_.pop_front();
    }
    return n;
}

void ScriptedDevice::OnWrite(std::uint8_t byte, std::uint32_t nowMs) {
    current_.push_back(byte);
    if (current_.size() < MessageLength(current_[0])) { return; }
    messages_.push_back(current_);
    current_.clear();
    Reply reply{otherwise_, 0, 0, {}};
    if (!script_.empty()) {
        reply = std::move(script_.front());
        script_.pop_front();
    }
    if (!reply.parts.empty()) {
        for (const Part& part : reply.parts) {
            std::uint32_t at = nowMs + part.delayMs;
            if (!incoming_.empty() && static_cast<std::int32_t>(incoming_.back().at - at) > 0) {
                at = incoming_.back().at;
            }
            for (std::uint8_t b : part.bytes) { incoming_.push_back({at, b}); }
        }
        return;
    }
    std::uint32_t at = nowMs + reply.delayMs;
    // Bytes still on their way from an earlier reply come first.
    if (!incoming_.empty() && static_cast<std::int32_t>(incoming_.back().at - at) > 0) { at = incoming_.back().at; }
    for (std::uint8_t b : reply.bytes) {
        incoming_.push_back({at, b});
        at += reply.msPerByte;
    }
}

std::size_t ScriptedDevice::Available(std::uint32_t nowMs) {
    std::size_t n = 0;
    for (const Pending& p : incoming_) {
        if (static_cast<std::int32_t>(nowMs - p.at) < 0) { break; }
        ++n;
    }
    return n;
}

std::size_t ScriptedDevice::Take(std::uint8_t* out, std::size_t max, std::uint32_t nowMs) {
    std::size_t n = 0;
    while (n < max && !incoming_.empty() && static_cast<std::int32_t>(nowMs - incoming_.front().at) >= 0) {
        out[n++] = incoming_.front().byte;
        incoming_.pop_front();
    }
    return n;
}

std::uint32_t ScriptedDevice::NextArrivalMs(std::uint32_t nowMs, std::uint32_t) {
    for (const Pending& p : incoming_) {
        if (static_cast<std::int32_t>(p.at - nowMs) > 0) { return p.at; }
    }
    return UINT32_MAX;
}

void ScriptedDevice::OnPurge(std::uint32_t nowMs) {
    while (!incoming_.empty() && static_cast<std::int32_t>(nowMs - incoming_.front().at) >= 0) {
        incoming_.pop_front();
    }
}

// --- FakePlatform --------------------------------------------------------------

void FakePlatform::Reset(std::uint32_t startMs) {
    *this = FakePlatform{};
    now_ = startMs;
}

void FakePlatform::FailOn(Call call, int n) {
    const int i = static_cast<int>(call);
    failOn_[i] = n == 0 ? 0 : calls_[i] + n;
}

void FakePlatform::FailAlways(Call call) { failAlways_[static_cast<int>(call)] = true; }

bool FakePlatform::Fails(Call call) {
    const int i = static_cast<int>(call);
    const int count = ++calls_[i];
    return failAlways_[i] || failOn_[i] == count;
}

std::vector<std::uint8_t> FakePlatform::WrittenBytes() const {
    std::vector<std::uint8_t> bytes;
    for (const WriteRecord& w : writes_) { bytes.push_back(w.byte); }
    return bytes;
}

void FakePlatform::ClearLog() {
    writes_.clear();
    sleeps_.clear();
    inputWaits_.clear();
}

std::uint32_t FakePlatform::SleptMs() const { return std::accumulate(sleeps_.begin(), sleeps_.end(), 0u); }

platform::Handle FakePlatform::OpenDevice(const char* name) {
    opened_.emplace_back(name);
    if (Fails(Call::Open) || open_ || (!deviceName_.empty() && deviceName_ != name)) {
        lastError_ = open_ ? platform::kErrorAccessDenied : openError_;
        return platform::kInvalidHandle;
    }
    open_ = true;
    lastError_ = 0;
    return kHandle;
}

bool FakePlatform::SetTimeouts(platform::Handle h, const platform::CommTimeouts& t) {
    if (Fails(Call::SetTimeouts) || !Valid(h)) { return false; }
    timeouts_ = t;
    return true;
}

bool FakePlatform::SetQueueSizes(platform::Handle h, std::uint32_t in, std::uint32_t out) {
    if (Fails(Call::SetQueueSizes) || !Valid(h)) { return false; }
    inQueue_ = in;
    outQueue_ = out;
    return true;
}

bool FakePlatform::Purge(platform::Handle h, std::uint32_t mask) {
    if (Fails(Call::Purge) || !Valid(h)) { return false; }
    lastPurgeMask_ = mask;
    if (device_ && (mask & platform::kPurgeRxClear)) { device_->OnPurge(now_); }
    return true;
}

bool FakePlatform::GetLineState(platform::Handle h, platform::LineState& s) {
    if (Fails(Call::GetLineState) || !Valid(h)) { return false; }
    s = line_;
    return true;
}

bool FakePlatform::SetLineState(platform::Handle h, const platform::LineState& s) {
    if (Fails(Call::SetLineState) || !Valid(h)) { return false; }
    line_ = s;
    return true;
}

bool FakePlatform::Write(platform::Handle h, const std::uint8_t* data, std::uint32_t n, std::uint32_t& written) {
    written = 0;
    if (Fails(Call::Write) || !Valid(h)) { return false; }
    if (shortWriteOn_ == calls_[static_cast<int>(Call::Write)]) { return true; }
    for (std::uint32_t i = 0; i < n; ++i) {
        writes_.push_back({data[i], now_});
        if (device_) { device_->OnWrite(data[i], now_); }
    }
    written = n;
    return true;
}

bool FakePlatform::QueuedInput(platform::Handle h, std::uint32_t& count) {
    count = 0;
    if (Fails(Call::QueuedInput) || !Valid(h)) { return false; }
    count = device_ ? static_cast<std::uint32_t>(device_->Available(now_)) : 0;
    return true;
}

bool FakePlatform::Read(platform::Handle h, std::uint8_t* data, std::uint32_t n, std::uint32_t& read) {
    read = 0;
    if (Fails(Call::Read) || !Valid(h)) { return false; }
    read = device_ ? static_cast<std::uint32_t>(device_->Take(data, n, now_)) : 0;
    return true;
}

bool FakePlatform::ReadWithin(platform::Handle h, std::uint8_t* data, std::uint32_t n, std::uint32_t timeoutMs,
                              std::uint32_t& read) {
    read = 0;
    if (Fails(Call::ReadWithin) || !Valid(h)) { return false; }
    const std::uint32_t start = now_;
    if (device_ && device_->Available(now_) == 0) {
        const std::uint32_t next = device_->NextArrivalMs(now_, timeoutMs);
        const bool comes = next != UINT32_MAX && next - now_ <= timeoutMs;
        now_ = comes ? next : now_ + timeoutMs;
    } else if (!device_) {
        now_ += timeoutMs;
    }
    inputWaits_.push_back(now_ - start);
    read = device_ ? static_cast<std::uint32_t>(device_->Take(data, n, now_)) : 0;
    return true;
}

bool FakePlatform::Close(platform::Handle h) {
    if (!Valid(h)) { return false; }
    const bool fails = Fails(Call::Close);
    open_ = false;  // a failed close still gives the device up
    return !fails;
}

std::string FakePlatform::FileText(const std::string& path) const {
    const auto it = files_.find(path);
    return it == files_.end() ? std::string() : it->second;
}

platform::Handle FakePlatform::OpenLogFile(const char* path) {
    if (std::find(refused_.begin(), refused_.end(), path) != refused_.end()) { return platform::kInvalidHandle; }
    const platform::Handle h = nextFile_++;
    openFiles_[h] = path;
    files_[path];  // created when missing, appended to otherwise
    return h;
}

bool FakePlatform::WriteLogFile(platform::Handle h, const char* data, std::uint32_t n) {
    ++fileWrites_;
    const auto it = openFiles_.find(h);
    if (it == openFiles_.end() || (failFileWritesFrom_ != 0 && fileWrites_ >= failFileWritesFrom_)) { return false; }
    files_[it->second].append(data, n);
    return true;
}

bool FakePlatform::CloseLogFile(platform::Handle h) { return openFiles_.erase(h) == 1; }

bool FakePlatform::Environment(const char* name, char* value, std::size_t size) const {
    const auto it = environment_.find(name);
    if (it == environment_.end() || it->second.size() + 1 > size) { return false; }
    std::memcpy(value, it->second.c_str(), it->second.size() + 1);
    return true;
}

void FakePlatform::Sleep(std::uint32_t ms) {
    sleeps_.push_back(ms);
    now_ += ms;
}

FakePlatform& Fake() {
    static FakePlatform instance;
    return instance;
}

}  // namespace morvel::testing

// --- The platform layer, served by the fake ----------------------------------

namespace morvel::platform {
using testing::Fake;
Handle OpenDevice(const char* name) { return Fake().OpenDevice(name); }
std::uint32_t LastError() { return Fake().LastError(); }
bool SetTimeouts(Handle h, const CommTimeouts& t) { return Fake().SetTimeouts(h, t); }
bool ReadWithin(Handle h, std::uint8_t* data, std::uint32_t n, std::uint32_t timeoutMs, std::uint32_t& read) {
    return Fake().ReadWithin(h, data, n, timeoutMs, read);
}
Handle OpenLogFile(const char* path) { return Fake().OpenLogFile(path); }
bool WriteLogFile(Handle h, const char* data, std::uint32_t n) { return Fake().WriteLogFile(h, data, n); }
bool CloseLogFile(Handle h) { return Fake().CloseLogFile(h); }
bool Environment(const char* name, char* value, std::size_t size) { return Fake().Environment(name, value, size); }
bool SetQueueSizes(Handle h, std::uint32_t in, std::uint32_t out) { return Fake().SetQueueSizes(h, in, out); }
bool Purge(Handle h, std::uint32_t mask) { return Fake().Purge(h, mask); }
bool GetLineState(Handle h, LineState& s) { return Fake().GetLineState(h, s); }
bool SetLineState(Handle h, const LineState& s) { return Fake().SetLineState(h, s); }
bool Write(Handle h, const std::uint8_t* d, std::uint32_t n, std::uint32_t& w) { return Fake().Write(h, d, n, w); }
bool QueuedInput(Handle h, std::uint32_t& count) { return Fake().QueuedInput(h, count); }
bool Read(Handle h, std::uint8_t* d, std::uint32_t n, std::uint32_t& r) { return Fake().Read(h, d, n, r); }
bool Close(Handle h) { return Fake().Close(h); }
void Sleep(std::uint32_t ms) { Fake().Sleep(ms); }
std::uint32_t TickCount() { return Fake().Now(); }
}  // namespace morvel::platform
