// A trace of the plug-in served back as the vehicle and the Route Box: what the plug-in wrote
// is answered with the bytes the trace recorded after the same message, at the delays it
// recorded them. A session recorded on a real car becomes something to replay on the desk.
//
// The trace is the plug-in's own text (docs/trace.md). A `tx` line holds the bytes of what the
// plug-in wrote; the `rx` lines that follow it, up to the next `tx` or `request` line, are what
// came back, each at the difference of its timestamp and the `tx` line's. Messages are told
// apart as the Route Box does (route_box.h). The same message recorded several times is answered
// with its recorded answers in order, the last one again once they are used up; a message never
// recorded gets silence. Lines the replay does not understand are skipped.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace morvel::emulator {

class Replay {
public:
    // Reads a trace from `text`; false, with `error` saying why, if it is not one (no
    // `trace begins` line).
    [[nodiscard]] bool Parse(std::string_view text, std::string& error);
    [[nodiscard]] bool Load(const std::string& path, std::string& error);

    // The PC's end of the line on a microsecond clock that does not wrap, as RouteBox's.
    void ReceiveUs(std::uint8_t byte, std::uint64_t nowUs);
    std::size_t TakeUs(std::uint8_t* out, std::size_t max, std::uint64_t nowUs);
    std::uint64_t NextEventUs() const;  // UINT64_MAX: nothing on its way

    const std::vector<std::vector<std::uint8_t>>& Messages() const { return messages_; }  // received
    std::size_t RecordedMessages() const { return recorded_.size(); }  // distinct messages the trace holds

private:
    struct Piece {
        std::uint64_t delayUs = 0;  // after the message was whole
        std::vector<std::uint8_t> bytes;
    };
    using Answer = std::vector<Piece>;
    struct Recorded {
        std::vector<Answer> answers;  // in recorded order
        std::size_t served = 0;
    };
    struct Outgoing {
        std::uint64_t readyUs = 0;
        std::vector<std::uint8_t> bytes;
    };

    void Serve(const std::vector<std::uint8_t>& message, std::uint64_t nowUs);

    // Bytes in order; std::less's <=> on vectors of bytes trips a false overread warning of GCC 12.
    struct BytesBefore {
        bool operator()(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) const {
            return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
        }
    };
    std::map<std::vector<std::uint8_t>, Recorded, BytesBefore> recorded_;
    std::vector<std::uint8_t> partial_;
    std::size_t expected_ = 0;
    std::uint64_t lastByteUs_ = 0;
    std::vector<std::vector<std::uint8_t>> messages_;
    std::vector<Outgoing> waiting_;  // by readiness; equal times in the order they were recorded
};

// How many bytes a message starting with `first` has, as the Route Box counts them.
std::size_t MessageLength(std::uint8_t first);

}  // namespace morvel::emulator
