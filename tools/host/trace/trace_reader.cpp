/*
 * Rebuilds exchanges from a trace's lines and hands them to the sink as rows, in order. Line
 * splits off the time and Event acts on the text: a "tx" opens an exchange, "rx" lines fill it,
 * judgement lines are queued, and "wait" closes it. Bytes go both to the row and to buffer_, which
 * mirrors what the plug-in still holds, so that the byte positions in judgements can be looked up
 * there. A closed exchange is held back as one pending row, because its status, key bytes or notes
 * may follow it. The caller feeds lines in file order and then calls End, which hands out what is
 * still open.
 */
#include "trace_reader.h"

#include <algorithm>
#include <charconv>

#include "answer_decoding.h"

namespace morvel::host {
namespace {

// SettleJudgements begins the value of an initialisation with this word, and the "key bytes"
// branch of Event recognises the held row by it; the two must stay the same.
constexpr char kInitialisationValue[] = "initialisation";

// What the reader keeps of one exchange's bytes; a flood beyond it is counted
// in the row's bytes no further.
constexpr std::size_t kMostBytesKept = 4096;

constexpr std::string_view kBegins = "trace begins: morvel trace format ";
constexpr std::string_view kClosingAtCap = "trace ends: size cap reached";
constexpr int kFormatRead = 1;

// Reads the fixed words and numbers of an event line, left to right.
class Cursor {
public:
    // The cursor keeps a view, so the line must outlive it. Literal and Number consume text only
    // on success, which lets Event and Judged try one form after another on the same cursor.
    explicit Cursor(std::string_view text) : text_(text) {}

    bool Literal(std::string_view word) {
        if (text_.substr(0, word.size()) != word) { return false; }
        text_.remove_prefix(word.size());
        return true;
    }
    bool Number(int& value, int base = 10) {
        const auto [end, error] = std::from_chars(text_.data(), text_.data() + text_.size(), value, base);
        // A number too large for int is refused, as is a negative one; the text then stays where
        // it was, though value may have been written.
        if (error != std::errc() || value < 0) { return false; }
        text_.remove_prefix(static_cast<std::size_t>(end - text_.data()));
        return true;
    }
    // Letters and blanks up to `stop` (or the end).
    bool Word(std::string& word, char stop = '\0') {
        // A `stop` that does not occur gives npos, which min turns into the whole remaining text.
        // A `stop` that is found stays at the front for the next read.
        const std::size_t end = stop == '\0' ? text_.size() : std::min(text_.find(stop), text_.size());
        word = std::string(text_.substr(0, end));
        text_.remove_prefix(end);
        return !word.empty();
    }
    [[nodiscard]] std::string_view rest() const { return text_; }
    [[nodiscard]] bool done() const { return text_.empty(); }

private:
    std::string_view text_;
};

bool IsAnswer(const std::string& verdict) { return verdict == "answer" || verdict == "refusal"; }

bool Has(const std::vector<std::string>& verdicts, const char* verdict) {
    return std::find(verdicts.begin(), verdicts.end(), verdict) != verdicts.end();
}

// "answer", "stale, answer", "answer ×3".
std::string Joined(const std::vector<std::string>& verdicts) {
    // Equal verdicts are counted together even when others lie between them, in order of first
    // appearance: stale, answer, stale gives "stale ×2, answer".
    std::vector<std::pair<std::string, int>> counted;
    for (const std::string& verdict : verdicts) {
        const auto found =
            std::find_if(counted.begin(), counted.end(), [&](const auto& c) { return c.first == verdict; });
        if (found == counted.end()) {
            counted.emplace_back(verdict, 1);
        } else {
            ++found->second;
        }
    }
    std::string text;
    for (const auto& [verdict, count] : counted) {
        text += (text.empty() ? "" : ", ") + verdict + (count > 1 ? " ×" + std::to_string(count) : "");
    }
    return text;
}

void Append(std::vector<std::uint8_t>& to, const std::vector<std::uint8_t>& bytes) {
    // With 4090 bytes held and 10 arriving, 6 are added and 4 dropped; a full vector takes nothing
    // more.
    const std::size_t room = kMostBytesKept - std::min(kMostBytesKept, to.size());
    to.insert(to.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(std::min(room, bytes.size())));
}

}  // namespace

// An empty text is a success with no bytes. On failure `bytes` keeps the pairs read before the bad
// one, which Sent still puts in its row.
bool ParseHexBytes(std::string_view text, std::vector<std::uint8_t>& bytes) {
    bytes.clear();
    while (!text.empty()) {
        if (text.front() == ' ') {
            text.remove_prefix(1);
            continue;
        }
        unsigned value = 0;
        // The third character must be a blank, so "0C11" fails; comparing ptr with the end of the
        // pair rejects a pair such as "5G", where from_chars would stop after one digit.
        if (text.size() < 2 || (text.size() > 2 && text[2] != ' ') ||
            std::from_chars(text.data(), text.data() + 2, value, 16).ptr != text.data() + 2) {
            return false;
        }
        bytes.push_back(static_cast<std::uint8_t>(value));
        text.remove_prefix(2);
    }
    return true;
}

void TraceReader::Line(std::string_view line) {
    // "<ms right aligned in eight columns> <event>"
    const std::size_t digits = line.find_first_not_of(' ');
    std::uint32_t ms = 0;
    const char* end = line.data() + line.size();
    // A line that is empty or blank has no digit to point at, so it is given an error result here
    // and ends up among the unknown lines.
    const auto [after, error] = digits == std::string_view::npos
                                    ? std::from_chars_result{end, std::errc::invalid_argument}
                                    : std::from_chars(line.data() + digits, end, ms);
    if (line == kClosingAtCap) {
        Event(lastMs_, line);  // written as it stands, without a time
        return;
    }
    // A time with no event after it is unknown too; testing for the end first keeps *after from
    // reading past the line. An unknown line also breaks a run of received bytes, so a "..." line
    // after it is not accepted.
    if (error != std::errc() || after == end || *after != ' ') {
        ++summary_.unknownLines;
        continuesRx_ = false;
        return;
    }
    lastMs_ = ms;
    Event(ms, line.substr(static_cast<std::size_t>(after - line.data()) + 1));
}

void TraceReader::Event(std::uint32_t ms, std::string_view event) {
    // The flag is saved and cleared before anything else, so a "..." line counts as a continuation
    // only directly after received bytes; Received and the "..." branch set it again.
    const bool continues = continuesRx_;
    continuesRx_ = false;
    Cursor cursor(event);
    if (cursor.Literal("tx ")) {
        Sent(ms, cursor.rest());
        return;
    }
    if (cursor.Literal("rx ")) {
        Received(ms, cursor.rest());
        return;
    }
    const std::size_t text = event.find_first_not_of(' ');
    if (text != std::string_view::npos && event.substr(text, 3) == "...") {
        // A flood that filled the plug-in's buffer goes on on the next line.
        std::vector<std::uint8_t> bytes;
        if (!continues || !ParseHexBytes(event.substr(text + 3), bytes)) {
            ++summary_.unknownLines;
            return;
        }
        Append(exchange_.received, bytes);
        Append(buffer_, bytes);
        continuesRx_ = true;
        return;
    }
    if (cursor.Literal("request ")) {
        // The order matters: closing the exchange counts it in requestExchanges_, which EndRequest
        // reads to decide whether the old request needs a row of its own. request_ may be replaced
        // only after both.
        CloseExchange();
        EndRequest();
        inRequest_ = true;
        request_ = std::string(cursor.rest());
        requestAtMs_ = ms;
        requestExchanges_ = 0;
        return;
    }
    if (cursor.Literal("status ")) {
        Status(ms, cursor.rest());
        return;
    }
    if (cursor.Literal("wait ")) {
        WaitEnded(ms, cursor.rest());
        return;
    }
    if (cursor.Literal(kBegins)) {
        CloseExchange();
        EndRequest();
        Release();
        ++summary_.sessions;
        int format = 0;
        const bool known = cursor.Number(format) && format == kFormatRead;
        // The first session in format 1 starts without a row; a later session or another format
        // gets a note. Reading goes on in either case.
        if (summary_.sessions > 1 || !known) {
            TraceRow row;
            row.kind = TraceRow::Kind::Note;
            row.atMs = ms;
            row.note =
                std::string(summary_.sessions > 1 ? "the trace begins again: another session" : "the trace begins") +
                (known ? "" : "; its format is not format 1, lines this host does not know are passed over");
            sink_(row);
        }
        return;
    }
    if (cursor.Literal("trace ends")) {
        CloseExchange();
        EndRequest();
        Release();
        // The cap line reaches this branch through Line with the last known time. Once set,
        // capReached stays set, even if another session follows.
        const bool cap = cursor.Literal(": size cap reached");
        summary_.capReached = summary_.capReached || cap;
        TraceRow row;
        row.kind = TraceRow::Kind::Note;
        row.atMs = ms;
        row.note = cap ? "trace ends: size cap reached; the plug-in recorded nothing after this"
                       : "trace ends: the trace was stopped";
        sink_(row);
        return;
    }
    if (event == "purge" || cursor.Literal("open ") || cursor.Literal("pause ")) {
        return;  // part of every exchange; the table shows its time taken
    }
    if (cursor.Literal("key bytes ")) {
        // What the initialisation's key bytes say the car speaks on the K-line.
        if (holding_ && held_.value.rfind(kInitialisationValue, 0) == 0) {
            held_.value = std::string(kInitialisationValue) + ", key bytes " + std::string(cursor.rest());
        }
        return;
    }
    if (cursor.Literal("keep-alive: ")) {
        return;  // the exchange that follows is the keep-alive's own row
    }
    // The plug-in's notes on its waits, shown under the exchange they came in.
    for (const TraceLineForm& form : kTraceLineForms) {
        if (form.shown && event.starts_with(form.start)) {
            // A note goes to the open exchange, else to the row still held, and becomes a row of
            // its own when there is neither.
            if (exchangeOpen_) {
                exchange_.notes.emplace_back(event);
            } else if (holding_) {
                held_.notes.emplace_back(event);
            } else {
                TraceRow row;
                row.kind = TraceRow::Kind::Note;
                row.atMs = ms;
                row.note = std::string(event);
                sink_(row);
            }
            return;
        }
    }
    if (!Judged(event)) { ++summary_.unknownLines; }
}

void TraceReader::OpenExchange(std::uint32_t ms) {
    // A message sent before the last one's wait ended still leaves a row for the earlier exchange,
    // judged "no wait" if nothing else was said of it.
    CloseExchange();
    exchangeOpen_ = true;
    exchange_ = TraceRow{};
    exchange_.atMs = ms;
    exchange_.request = inRequest_ ? request_ : "";
}

void TraceReader::Sent(std::uint32_t ms, std::string_view hex) {
    OpenExchange(ms);
    std::vector<std::uint8_t> bytes;
    if (!ParseHexBytes(hex, bytes)) { ++summary_.unknownLines; }
    Append(exchange_.sent, bytes);
}

void TraceReader::Received(std::uint32_t ms, std::string_view hex) {
    // Bytes without a "tx" before them occur when the trace began in the middle of an exchange;
    // the row then has no sent bytes and starts at this time.
    if (!exchangeOpen_) { OpenExchange(ms); }
    std::vector<std::uint8_t> bytes;
    if (!ParseHexBytes(hex, bytes)) {
        ++summary_.unknownLines;
        return;
    }
    // What the plug-in said about the bytes before these is superseded by
    // what it says about them all, unless it threw them away.
    SettleJudgements(false);
    Append(exchange_.received, bytes);
    Append(buffer_, bytes);
    continuesRx_ = true;
}

// Queues what a judgement line says; values are worked out later, in SettleJudgements. False means
// the line has no known form or no exchange is open, and Event then counts it as unknown.
bool TraceReader::Judged(std::string_view event) {
    Cursor cursor(event);
    Judgement judgement{};
    int number = 0;
    if (cursor.Literal("route box acknowledgement, ")) {
        judgement.kind = Judgement::Kind::Acknowledgement;
    } else if (cursor.Literal("initialisation answer: length byte ") && cursor.Number(judgement.length)) {
        judgement.kind = Judgement::Kind::Initialisation;
    } else if (cursor.Literal("frame at byte ") && cursor.Number(judgement.at)) {
        if (cursor.Literal(" cut: ")) {
            judgement.kind = Judgement::Kind::Cut;
        } else if (cursor.Literal(": length ") && cursor.Number(judgement.length)) {
            // The verdict follows the last colon: "frame at byte 0: length 8, check byte right,
            // service 41, pid 0C: answer" gives at 0, length 8 and "answer".
            const std::size_t colon = cursor.rest().rfind(": ");
            if (colon == std::string_view::npos) { return false; }
            judgement.kind = Judgement::Kind::Frame;
            judgement.verdict = std::string(cursor.rest().substr(colon + 2));
        } else {
            return false;
        }
    } else if (cursor.Literal("no frame at byte ") && cursor.Number(judgement.at)) {
        judgement.kind = Judgement::Kind::Noise;
    } else if (cursor.Literal("packet reply: status ") && cursor.Number(judgement.status, 16)) {
        judgement.kind = Judgement::Kind::Packet;
        judgement.cut = cursor.rest().find("cut inside a record") != std::string_view::npos;
    } else if (cursor.Literal("record ") && cursor.Number(number)) {
        const std::size_t colon = cursor.rest().rfind(": ");
        if (colon == std::string_view::npos) { return false; }
        judgement.kind = Judgement::Kind::Record;
        judgement.at = number;
        judgement.verdict = std::string(cursor.rest().substr(colon + 2));
    } else {
        return false;
    }
    if (!exchangeOpen_) {
        return false;  // a judgement of nothing received
    }
    judgements_.push_back(std::move(judgement));
    return true;
}

// Works in two passes: the first finds out whether the plug-in kept its bytes, the second turns
// judgements into settled_ entries. Received calls it with false, where kept bytes mean the
// judgements are dropped because new ones will cover the same bytes again; CloseExchange calls it
// with true, so the last ones count. A stale frame followed by an answer in a later read thus
// gives "stale, answer", with the answer's positions counted from an emptied buffer.
void TraceReader::SettleJudgements(bool final) {
    if (judgements_.empty()) { return; }
    // The plug-in keeps what it received while it holds an answer, or the
    // beginning of one; bytes that are only stale, corrupt or noise it
    // throws away, and what comes next starts at byte 0 again.
    bool records = false;
    bool kept = false;
    for (const Judgement& judgement : judgements_) {
        switch (judgement.kind) {
            case Judgement::Kind::Acknowledgement:
            case Judgement::Kind::Initialisation:
            case Judgement::Kind::Cut: kept = true; break;
            case Judgement::Kind::Packet: kept = kept || judgement.cut; break;
            case Judgement::Kind::Frame: kept = kept || IsAnswer(judgement.verdict); break;
            case Judgement::Kind::Record:
                records = true;
                kept = kept || IsAnswer(judgement.verdict);
                break;
            case Judgement::Kind::Noise: break;
        }
    }
    const bool packet = judgements_.front().kind == Judgement::Kind::Packet;
    // A packet reply with no record judged yet may still be growing. Settling it at the next read
    // would leave a "no answer" from its status byte beside the records that follow.
    kept = kept || (packet && !records);
    if (kept && !final) {
        judgements_.clear();
        return;
    }
    for (const Judgement& judgement : judgements_) {
        switch (judgement.kind) {
            case Judgement::Kind::Acknowledgement: settled_.push_back({"answer", Acknowledgement()}); break;
            case Judgement::Kind::Initialisation:
                settled_.push_back({"answer", std::string(kInitialisationValue) + ", length byte " +
                                                  std::to_string(judgement.length)});
                break;
            case Judgement::Kind::Frame:
            case Judgement::Kind::Record: {
                const std::string value = judgement.kind == Judgement::Kind::Frame
                                              ? ValueOfFrame(judgement.at, judgement.length)
                                              : ValueOfRecord(judgement.at);
                // A stale message says what it answered, when it answers anything: the
                // bytes of a packet record carry no check byte to tell noise from a message.
                const bool shown = !value.empty() && (IsAnswer(judgement.verdict) ||
                                                      (judgement.verdict == "stale" && KnownAnswer(judgement)));
                settled_.push_back({judgement.verdict, !shown                         ? ""
                                                       : judgement.verdict == "stale" ? "stale: " + value
                                                                                      : value});
                break;
            }
            case Judgement::Kind::Cut: settled_.push_back({"cut", ""}); break;
            case Judgement::Kind::Noise: settled_.push_back({"noise", ""}); break;
            case Judgement::Kind::Packet:
                if (judgement.cut) {
                    settled_.push_back({"cut", ""});
                } else if (judgement.status == 0x00) {
                    settled_.push_back({"no answer", "the Route Box heard nothing"});
                } else if (judgement.status == 0x80) {
                    // Other status bytes add no entry of their own; the row then rests on the
                    // record judgements, or on how the wait ended.
                    settled_.push_back({"box error", "the Route Box reports a failure"});
                }
                break;
        }
    }
    // Cleared only now, since the loop above reads its values from the buffer.
    if (!kept) { buffer_.clear(); }
    judgements_.clear();
}

void TraceReader::WaitEnded(std::uint32_t ms, std::string_view event) {
    // "N ms: answer|no answer|port failure, N bytes"
    Cursor cursor(event);
    int waited = 0;
    std::string how;
    if (!cursor.Number(waited) || !cursor.Literal(" ms: ") || !cursor.Word(how, ',')) {
        ++summary_.unknownLines;
        return;
    }
    // Without an open exchange the start is worked back from the wait: a 50 ms wait ending at 1250
    // opens one at 1200.
    if (!exchangeOpen_) { OpenExchange(ms - static_cast<std::uint32_t>(waited)); }
    // CloseExchange reads waitHow_ and moves exchange_ away, so both the outcome and the time
    // taken must be set before it is called.
    waitHow_ = how;
    exchange_.tookMs = ms - exchange_.atMs;
    CloseExchange();
}

void TraceReader::CloseExchange() {
    if (!exchangeOpen_) { return; }
    // Must come before exchange_ is moved into the row, because Acknowledgement compares the reply
    // with exchange_.sent.
    SettleJudgements(true);
    exchangeOpen_ = false;
    TraceRow row = std::move(exchange_);
    row.value.clear();
    // An answer in what came counts only if the plug-in took it: a packet
    // reply cut short holds whole records, and the plug-in still gives up.
    const bool gaveUp = waitHow_ == "no answer" || waitHow_ == "port failure";
    // Answers and refusals are removed after a failed wait, while verdicts such as stale or cut
    // stay and explain the row.
    if (gaveUp) {
        settled_.erase(
            std::remove_if(settled_.begin(), settled_.end(), [](const Settled& one) { return IsAnswer(one.verdict); }),
            settled_.end());
    }
    std::vector<std::string> verdicts;
    for (const Settled& one : settled_) {
        verdicts.push_back(one.verdict);
        if (!one.value.empty()) { row.value += (row.value.empty() ? "" : "; ") + one.value; }
    }
    const bool answered = !gaveUp && (Has(verdicts, "answer") || Has(verdicts, "refusal"));
    // An exchange whose wait never ended: the trace stops inside it.
    row.judged =
        verdicts.empty() ? (waitHow_.empty() ? (atEnd_ ? "trace ends here" : "no wait") : waitHow_) : Joined(verdicts);
    if (!verdicts.empty() && waitHow_ == "port failure") { row.judged += ", port failure"; }
    ++summary_.exchanges;
    ++requestExchanges_;
    // Each exchange adds to exactly one of these counters, so together they equal `exchanges`. The
    // order is the priority: one with both stale and corrupt bytes counts as corrupt.
    if (answered) {
        ++summary_.answered;
    } else if (Has(verdicts, "corrupt")) {
        ++summary_.corrupt;
    } else if (Has(verdicts, "cut")) {
        ++summary_.cut;
    } else if (Has(verdicts, "stale")) {
        ++summary_.stale;
    } else if (Has(verdicts, "noise")) {
        ++summary_.noise;
    } else if (Has(verdicts, "box error")) {
        ++summary_.boxErrors;
    } else {
        ++summary_.silent;
    }
    buffer_.clear();
    judgements_.clear();
    settled_.clear();
    waitHow_.clear();
    Hold(std::move(row));
}

void TraceReader::Status(std::uint32_t ms, std::string_view event) {
    // Closing first puts the request's last exchange into held_, where the status is written
    // below.
    CloseExchange();
    Cursor cursor(event);
    int status = 0;
    if (!cursor.Number(status)) {
        ++summary_.unknownLines;
        return;
    }
    (void)cursor.Literal(" ");
    // "0 No Errors" becomes "ok"; "16 Route Box invalid response" keeps its number and text.
    const std::string text = status == 0 ? "ok" : std::to_string(status) + " " + std::string(cursor.rest());
    // A status with neither its request nor an exchange in the trace is the
    // one of the request that started the trace.
    if (inRequest_ || requestExchanges_ > 0) {
        ++summary_.requests;
        summary_.failedRequests += status != 0;
        if (requestExchanges_ > 0 && holding_) {
            held_.status = text;
        } else {
            RequestAlone(inRequest_ ? requestAtMs_ : ms, text);
        }
    }
    LeaveRequest();
}

// A request whose status the trace does not hold: the trace ended inside it.
void TraceReader::EndRequest() {
    // After a status line inRequest_ is already false, so a request is not counted twice. One
    // without a status counts as a request but not as a failed one.
    if (inRequest_) {
        ++summary_.requests;
        if (requestExchanges_ == 0) { RequestAlone(requestAtMs_, ""); }
    }
    LeaveRequest();
}

// The row of a request that sent nothing.
void TraceReader::RequestAlone(std::uint32_t ms, const std::string& status) {
    TraceRow row;
    row.kind = TraceRow::Kind::Request;
    row.atMs = ms;
    row.request = request_;
    row.status = status;
    // The held row is older and has to reach the sink first. request_ must still be set here, so
    // callers use this before LeaveRequest.
    Release();
    sink_(row);
}

void TraceReader::LeaveRequest() {
    Release();
    inRequest_ = false;
    request_.clear();
    requestExchanges_ = 0;
}

// At most one row is pending; handing out the earlier one first keeps the rows in trace order.
void TraceReader::Hold(TraceRow row) {
    Release();
    held_ = std::move(row);
    holding_ = true;
}

// Calling this with nothing held does nothing, so callers need not check. The sink gets a
// reference to held_, which the next Hold overwrites, so it must copy what it wants to keep.
void TraceReader::Release() {
    if (holding_) {
        holding_ = false;
        sink_(held_);
    }
}

void TraceReader::End() {
    // Set before closing, since CloseExchange reads it to choose "trace ends here" over "no wait".
    // Nothing sets it back, so a reader serves one file.
    atEnd_ = true;
    CloseExchange();
    EndRequest();
    Release();
}

std::string TraceReader::ValueOfFrame(int at, int length) const {
    // An entry: its length byte, then the message and the check byte.
    const std::size_t first = static_cast<std::size_t>(at);
    // The length byte counts the message and its check byte. Length 8 at byte 0 needs 9 bytes in
    // the buffer: the message is bytes 1 to 7, and byte 8, the check byte, is left out of the 7
    // passed on. A length below 2 leaves no message.
    if (length < 2 || first + 1 + static_cast<std::size_t>(length) > buffer_.size()) { return ""; }
    return DescribeMessage(&buffer_[first + 1], static_cast<std::size_t>(length) - 1);
}

std::string TraceReader::ValueOfRecord(int slot) const {
    // Slot 1 starts at 1 + 14 = 15 with its flag, and its message is bytes 16 to 28. A slot out of
    // range or not fully received gives an empty value, so nothing is shown for it.
    const std::size_t first = kTraceFirstRecord + static_cast<std::size_t>(slot) * kTraceRecordSize;
    if (slot < 0 || slot >= kTraceMaxRecords || first + kTraceRecordSize > buffer_.size()) { return ""; }
    return DescribeMessage(&buffer_[first + 1], kTraceRecordSize - 1);
}

bool TraceReader::KnownAnswer(const Judgement& judgement) const {
    const std::size_t first = judgement.kind == Judgement::Kind::Frame
                                  ? static_cast<std::size_t>(judgement.at)
                                  : kTraceFirstRecord + static_cast<std::size_t>(judgement.at) * kTraceRecordSize;
    // The one added skips the length byte of a frame or the slot flag of a record: a frame at byte
    // 0 has its service at byte 4, record 1 at byte 19.
    const std::size_t service = first + 1 + kMessageServiceOffset;
    return service < buffer_.size() && IsServiceAnswer(buffer_[service]);
}

// A Route Box command is acknowledged with 01 and its code less 0x10.
std::string TraceReader::Acknowledgement() const {
    if (exchange_.sent.empty() || buffer_.size() < 2) { return "short acknowledgement"; }
    // A command whose last byte is 15 expects 05 as the second byte of the reply. The cast brings
    // the int result back to one byte, so a code below 0x10 wraps instead of turning negative.
    const auto expected = static_cast<std::uint8_t>(exchange_.sent.back() - 0x10);
    return buffer_[1] == expected ? "acknowledged" : "wrong acknowledgement";
}

}  // namespace morvel::host
