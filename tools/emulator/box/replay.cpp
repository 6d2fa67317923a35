#include "replay.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

#include "route_box.h"
#include "wire_model.h"

namespace morvel::emulator {
namespace {

constexpr std::uint8_t kCommandStart = 0x01;  // a Route Box command: two bytes
constexpr std::uint8_t kPacketStart = 0x70;   // 'p': a packet of the packet adapter

std::string_view Trim(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())) != 0) { text.remove_prefix(1); }
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())) != 0) { text.remove_suffix(1); }
    return text;
}

bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

int HexDigit(char c) {
    if (c >= '0' && c <= '9') { return c - '0'; }
    if (c >= 'A' && c <= 'F') { return c - 'A' + 10; }
    if (c >= 'a' && c <= 'f') { return c - 'a' + 10; }
    return -1;
}

// "16 68 6A": pairs of hex digits apart by spaces. False if anything else is there.
bool ParseBytes(std::string_view text, std::vector<std::uint8_t>& bytes) {
    bytes.clear();
    text = Trim(text);
    while (!text.empty()) {
        if (text.size() < 2) { return false; }
        const int high = HexDigit(text[0]);
        const int low = HexDigit(text[1]);
        if (high < 0 || low < 0) { return false; }
        if (text.size() > 2 && text[2] != ' ') { return false; }
        bytes.push_back(static_cast<std::uint8_t>(high << 4 | low));
        text = Trim(text.substr(2));
    }
    return true;
}

// One line of a trace: its millisecond stamp and its event. False if it has no stamp.
bool SplitLine(std::string_view line, std::uint64_t& ms, std::string_view& event) {
    line = Trim(line);
    std::size_t digits = 0;
    ms = 0;
    while (digits < line.size() && digits < 12 && std::isdigit(static_cast<unsigned char>(line[digits])) != 0) {
        ms = ms * 10 + static_cast<std::uint64_t>(line[digits] - '0');
        ++digits;
    }
    if (digits == 0 || digits == line.size() || line[digits] != ' ') { return false; }
    event = Trim(line.substr(digits));
    return true;
}

}  // namespace

std::size_t MessageLength(std::uint8_t first) {
    if (first == kCommandStart) { return 2; }
    if (first == kPacketStart) { return kPacketBytes; }
    return 1 + std::size_t{first & 0x0Fu};
}

bool Replay::Parse(std::string_view text, std::string& error) {
    bool begun = false;
    // What the plug-in wrote in this trace so far: a message may end on a later tx line.
    std::vector<std::uint8_t> writing;
    // The answer the rx lines go to, and the stamp its message was written at.
    Answer* answer = nullptr;
    std::uint64_t sentMs = 0;
    // Which kind of bytes line a continuation line continues.
    enum class Last { None, Tx, Rx } last = Last::None;
    std::vector<std::uint8_t> bytes;

    const auto wrote = [&](std::uint64_t ms) {
        for (const std::uint8_t byte : bytes) {
            writing.push_back(byte);
            if (writing.size() < MessageLength(writing.front())) { continue; }
            Recorded& recorded = recorded_[writing];
            recorded.answers.emplace_back();
            answer = &recorded.answers.back();
            sentMs = ms;
            writing.clear();
        }
    };
    const auto read = [&](std::uint64_t ms) {
        if (answer == nullptr || bytes.empty()) { return; }
        answer->push_back({(ms > sentMs ? ms - sentMs : 0) * 1000u, bytes});
    };

    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        std::uint64_t ms = 0;
        std::string_view event;
        if (!SplitLine(line, ms, event)) { continue; }
        if (StartsWith(event, "trace begins")) {
            // A new session of an appended file: its stamps count from 0 again.
            begun = true;
            writing.clear();
            answer = nullptr;
            last = Last::None;
            continue;
        }
        if (!begun) { continue; }
        if (StartsWith(event, "tx ") && ParseBytes(event.substr(3), bytes)) {
            wrote(ms);
            last = Last::Tx;
        } else if (StartsWith(event, "rx ") && ParseBytes(event.substr(3), bytes)) {
            read(ms);
            last = Last::Rx;
        } else if (StartsWith(event, "...") && last != Last::None && ParseBytes(event.substr(3), bytes)) {
            // A flood went on over more than one line: the bytes join those of the line before.
            if (last == Last::Tx) { wrote(ms); }
            if (last == Last::Rx && answer != nullptr && !answer->empty()) {
                Piece& piece = answer->back();
                piece.bytes.insert(piece.bytes.end(), bytes.begin(), bytes.end());
            } else if (last == Last::Rx) {
                read(ms);
            }
        } else if (StartsWith(event, "request")) {
            answer = nullptr;  // what comes after a new request line answers that request's messages
            last = Last::None;
        } else {
            last = Last::None;  // skipped: the plug-in's judgement of what came, waits, pauses
        }
    }
    if (!begun) {
        error = "not a morvel trace (no \"trace begins\" line)";
        return false;
    }
    return true;
}

bool Replay::Load(const std::string& path, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read " + path;
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    if (!Parse(text.str(), error)) {
        error = path + " is " + error;
        return false;
    }
    return true;
}

void Replay::ReceiveUs(std::uint8_t byte, std::uint64_t nowUs) {
    // A message left unfinished for as long as the Route Box waits is dropped, as the box drops it.
    if (!partial_.empty() && nowUs - lastByteUs_ > std::uint64_t{kInterByteTimeoutMs} * 1000u) { partial_.clear(); }
    lastByteUs_ = nowUs;
    if (partial_.empty()) { expected_ = MessageLength(byte); }
    partial_.push_back(byte);
    if (partial_.size() < expected_) { return; }
    messages_.push_back(std::move(partial_));
    partial_.clear();
    Serve(messages_.back(), nowUs);
}

void Replay::Serve(const std::vector<std::uint8_t>& message, std::uint64_t nowUs) {
    const auto found = recorded_.find(message);
    if (found == recorded_.end()) {
        return;  // never recorded: the vehicle says nothing
    }
    Recorded& recorded = found->second;
    const Answer& answer = recorded.answers[std::min(recorded.served, recorded.answers.size() - 1)];
    ++recorded.served;
    for (const Piece& piece : answer) {
        const Outgoing outgoing{nowUs + piece.delayUs, piece.bytes};
        const auto at = std::upper_bound(waiting_.begin(), waiting_.end(), outgoing.readyUs,
                                         [](std::uint64_t us, const Outgoing& o) { return us < o.readyUs; });
        waiting_.insert(at, outgoing);
    }
}

std::size_t Replay::TakeUs(std::uint8_t* out, std::size_t max, std::uint64_t nowUs) {
    std::size_t n = 0;
    while (n < max && !waiting_.empty() && waiting_.front().readyUs <= nowUs) {
        std::vector<std::uint8_t>& bytes = waiting_.front().bytes;
        const std::size_t count = std::min(max - n, bytes.size());
        std::copy_n(bytes.begin(), count, out + n);
        n += count;
        bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(count));
        if (bytes.empty()) { waiting_.erase(waiting_.begin()); }
    }
    return n;
}

std::uint64_t Replay::NextEventUs() const { return waiting_.empty() ? UINT64_MAX : waiting_.front().readyUs; }

}  // namespace morvel::emulator
