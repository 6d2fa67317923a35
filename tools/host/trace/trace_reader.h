// Reading a trace of the wire back as exchanges, the way a protocol analyser
// shows them: each message the plug-in sent, the bytes that came back, what
// the plug-in made of them, what they say and how long it took, under the
// request line they belong to. A trace's lines are the plug-in's (the format
// is in docs/trace.md), but a file is untrusted: a line the reader does not
// know is counted and passed over, never a reason to stop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace morvel::host {

// A packet reply as the packet adapter sends it: the ReplyStatus byte, then
// up to five records of 14 bytes, each its slot flag and a network message.
inline constexpr std::size_t kTraceFirstRecord = 1;
inline constexpr std::size_t kTraceRecordSize = 14;
inline constexpr int kTraceMaxRecords = 5;

// Every kind of line the plug-in writes into a trace, by the text it starts
// with, as docs/trace.md's table documents it. The exchange lines the reader
// takes apart; the plug-in's notes on its waits it shows under the exchange
// they came in (a test holds this table, the plug-in's sources and the
// document together).
struct TraceLineForm {
    const char* start;       // the constant text it starts with
    const char* documented;  // its row in docs/trace.md, as the first cell has it
    const char* example;     // one such line, without its time
    bool shown;              // a note the table of exchanges shows as it is
};

// clang-format off
inline constexpr TraceLineForm kTraceLineForms[] = {
//   start                               documented                                                                          example                                                                 shown
    {"trace begins: ",                   "`trace begins: morvel trace format 1`",                                            "trace begins: morvel trace format 1",                                  false},
    {"request ",                         "`request LINE`",                                                                   "request RPM=get",                                                      false},
    {"status ",                          "`status N TEXT`",                                                                  "status 0 No Errors",                                                   false},
    {"open ",                            "`open COMn: status N`",                                                            "open COM1: status 0",                                                  false},
    {"purge",                            "`purge`",                                                                          "purge",                                                                false},
    {"pause ",                           "`pause N ms`",                                                                     "pause 20 ms",                                                          false},
    {"wait ",                            "`wait N ms: answer\\|no answer\\|port failure, N bytes`",                          "wait 50 ms: answer, 2 bytes",                                          false},
    {"route box acknowledgement, ",      "`route box acknowledgement, N bytes`",                                             "route box acknowledgement, 2 bytes",                                   false},
    {"initialisation answer: ",          "`initialisation answer: length byte N, N bytes`",                                  "initialisation answer: length byte 3, 4 bytes",                        false},
    {"frame at byte ",                   "`frame at byte N: length L, check byte right\\|wrong, service SS, pid PP: answer\\|refusal\\|stale\\|corrupt`", "frame at byte 0: length 8, check byte right, service 41, pid 0C: answer", false},
    {"no frame at byte ",                "`no frame at byte N: length byte XX`",                                             "no frame at byte 0: length byte FF",                                   false},
    {"packet reply: ",                   "`packet reply: status SS, N bytes[, cut inside a record]`",                        "packet reply: status 00, 15 bytes",                                    false},
    {"record ",                          "`record S: service SS, pid PP: answer\\|refusal\\|stale`",                         "record 1: service 41, pid 0C: answer",                                 false},
    {"response pending: waiting up to ", "`response pending: waiting up to N ms more`",                                      "response pending: waiting up to 2000 ms more",                         true},
    {"more than one module answers: ",   "`more than one module answers: the last answer's response window closes first`",  "more than one module answers: the last answer's response window closes first", true},
    {"more than one reply's bytes: ",    "`more than one reply's bytes: the whole reply among them is read`",                "more than one reply's bytes: the whole reply among them is read",      true},
    {"no answer after ",                 "`no answer after N ms idle: the session may have ended; initialising again`",      "no answer after 5000 ms idle: the session may have ended; initialising again", true},
    {"initialisation again: ",           "`initialisation again: answered\\|no answer`",                                     "initialisation again: answered",                                       true},
    {"key bytes ",                       "`key bytes K1 K2: PROTOCOL`",                                                      "key bytes E9 8F: ISO 14230-4",                                         false},
    {"the car speaks ISO 14230-4, not ISO 9141-2: ", "`the car speaks ISO 14230-4, not ISO 9141-2: ...`",                   "the car speaks ISO 14230-4, not ISO 9141-2: no ISO 9141-2 request sent", true},
    {"the car does not speak ISO 14230-4: ", "`the car does not speak ISO 14230-4: ...`",                                   "the car does not speak ISO 14230-4: no ISO 14230-4 request sent",      true},
    {"ISO 14230-4 in the session ",      "`ISO 14230-4 in the session the ISO 9141-2 login's initialisation opened`",       "ISO 14230-4 in the session the ISO 9141-2 login's initialisation opened", true},
    {"keep-alive: ",                     "`keep-alive: the K-line idle N ms, ...`",                                          "keep-alive: the K-line idle 3000 ms, the next reading later than the session lasts", false},
    {"trace ends",                       "`trace ends`",                                                                     "trace ends",                                                           false},
};
// clang-format on

struct TraceRow {
    enum class Kind {
        Exchange,  // a message sent and what came back
        Request,   // a request line that sent nothing (a setting, a stream stopped)
        Note,      // the trace began again (another session in the file) or ended
    };
    Kind kind = Kind::Exchange;
    std::uint32_t atMs = 0;    // since the trace began: the message sent, or the event
    std::uint32_t tookMs = 0;  // from the message sent to the end of the wait for its answer
    std::string request;       // the request line, escaped as in the trace; empty if the trace began inside it
    std::vector<std::uint8_t> sent;
    std::vector<std::uint8_t> received;  // every byte read, in order
    std::string judged;                  // "answer", "stale, answer", "corrupt", "no answer", ...
    std::string value;                   // what the answers say: "RPM 1103.3 rpm"
    std::string status;                  // the request's status, on its last row: "ok", "16 Route Box invalid response"
    std::string note;                    // Kind::Note
    std::vector<std::string> notes;      // what the plug-in noted on its wait during the exchange
};

// What a whole trace held.
struct TraceSummary {
    unsigned sessions = 0;
    unsigned requests = 0;
    unsigned exchanges = 0;
    unsigned answered = 0;  // exchanges with an answer (or a refusal) to their request
    unsigned stale = 0;     // the others, by what came instead
    unsigned corrupt = 0;
    unsigned cut = 0;
    unsigned noise = 0;
    unsigned boxErrors = 0;  // the packet adapter reports a failure of its own
    unsigned silent = 0;     // nothing came, or nothing the plug-in took
    unsigned failedRequests = 0;
    unsigned unknownLines = 0;
    bool capReached = false;
};

class TraceReader {
public:
    using RowSink = std::function<void(const TraceRow&)>;
    explicit TraceReader(RowSink sink) : sink_(std::move(sink)) {}

    // One line of the trace, without its line end.
    void Line(std::string_view line);
    // The end of the file: what is still open is handed out; an exchange
    // whose wait never ended is judged "trace ends here".
    void End();

    [[nodiscard]] const TraceSummary& summary() const { return summary_; }

private:
    // One thing the plug-in said about the answer in progress.
    struct Judgement {
        enum class Kind { Acknowledgement, Initialisation, Frame, Cut, Noise, Packet, Record };
        Kind kind;
        std::string verdict;  // answer, refusal, stale, corrupt (frames and records)
        int at = 0;           // frame: its first byte; record: its slot
        int length = 0;       // frame: its length byte; initialisation: the length byte
        int status = 0;       // packet reply: ReplyStatus
        bool cut = false;     // packet reply: cut inside a record
    };

    void Event(std::uint32_t ms, std::string_view event);
    void Sent(std::uint32_t ms, std::string_view hex);
    void Received(std::uint32_t ms, std::string_view hex);
    bool Judged(std::string_view event);
    void WaitEnded(std::uint32_t ms, std::string_view event);
    void Status(std::uint32_t ms, std::string_view event);
    void OpenExchange(std::uint32_t ms);
    void SettleJudgements(bool final);
    void CloseExchange();
    void Hold(TraceRow row);
    void Release();
    void EndRequest();
    void RequestAlone(std::uint32_t ms, const std::string& status);
    void LeaveRequest();
    [[nodiscard]] std::string ValueOfFrame(int at, int length) const;
    [[nodiscard]] std::string ValueOfRecord(int slot) const;
    [[nodiscard]] bool KnownAnswer(const Judgement& judgement) const;
    [[nodiscard]] std::string Acknowledgement() const;

    RowSink sink_;
    TraceSummary summary_;
    std::uint32_t lastMs_ = 0;
    bool inRequest_ = false;
    std::string request_;
    unsigned requestExchanges_ = 0;
    std::uint32_t requestAtMs_ = 0;
    bool continuesRx_ = false;  // the last line was rx bytes, which a "..." line continues

    bool exchangeOpen_ = false;
    TraceRow exchange_;
    std::string waitHow_;
    std::vector<std::uint8_t> buffer_;   // the answer as the plug-in holds it
    std::vector<Judgement> judgements_;  // since the last read
    struct Settled {
        std::string verdict;
        std::string value;  // what it says, where it says something
    };
    std::vector<Settled> settled_;  // what the plug-in made of the bytes, in order

    bool holding_ = false;
    TraceRow held_;
    bool atEnd_ = false;  // the file has ended: an exchange still open was cut off
};

// "0C 11 3D" into bytes; false for anything that is not pairs of hexadecimal
// digits separated by blanks.
[[nodiscard]] bool ParseHexBytes(std::string_view text, std::vector<std::uint8_t>& bytes);

}  // namespace morvel::host
