/*
 * Carries readings and state from the plug-in's thread to the browsers' streams, and browser
 * requests the other way, under one mutex. A published change updates the stored snapshot and is
 * queued for the open streams in the same locked step, so a stream that starts from Join's
 * snapshot neither misses a change nor gets it twice. A stream calls Join, then Next until it
 * returns false, then Leave. A request goes from Ask through TakeRequest to Answer, matched by its
 * ticket.
 */
#include "serve_hub.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include "parameters.h"

namespace morvel::host {

std::string EventFrame(const std::string& name, const nlohmann::json& data) {
    // dump() escapes line ends inside strings, so the data is one line.
    return "event: " + name + "\ndata: " + data.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n\n";
}

// "interval" and "where" are missing from the snapshot until SetParameters. When no temporary file
// can be made, csv_ stays null and the hub works without a log.
DashboardHub::DashboardHub() : snapshot_(nlohmann::json::object()), csv_(std::tmpfile()) {
    snapshot_["parameters"] = nlohmann::json::array();
    snapshot_["state"] = {{"state", "connecting"}, {"detail", ""}};
    snapshot_["info"] = nullptr;
    snapshot_["latest"] = nlohmann::json::object();
    snapshot_["ranges"] = nlohmann::json::object();
    if (csv_ != nullptr) { std::fprintf(csv_, "%s\n", kCsvHeader); }
}

DashboardHub::~DashboardHub() {
    if (csv_ != nullptr) { std::fclose(csv_); }
}

// The caller holds mutex_, which must not be locked a second time here.
void DashboardHub::PublishLocked(const std::string& frame) {
    for (auto& [id, client] : clients_) {
        if (client.dropped) { continue; }
        // With 512 frames waiting, the 513th is not queued but drops the client.
        if (client.frames.size() >= kClientQueueLimit) {
            // A browser this far behind is not reading: its stream ends, and
            // when it comes back it starts again from the snapshot.
            client.dropped = true;
            // Only the frames go now. The entry stays until Leave, so that a Next waiting on it
            // finds `dropped` and returns false.
            client.frames.clear();
            ++dropped_;
            continue;
        }
        client.frames.push_back(frame);
    }
    // Streams and Ask callers wait on this one variable for different things, so waking a single
    // waiter could wake the wrong one.
    changed_.notify_all();
}

void DashboardHub::SetParameters(const nlohmann::json& parameters, int intervalMs, const std::string& where) {
    const std::lock_guard lock(mutex_);
    snapshot_["parameters"] = parameters;
    snapshot_["interval"] = intervalMs;
    snapshot_["where"] = where;
    PublishLocked(EventFrame("parameters", {{"parameters", parameters}, {"interval", intervalMs}, {"where", where}}));
}

void DashboardHub::SetState(const std::string& state, const std::string& detail) {
    const std::lock_guard lock(mutex_);
    const nlohmann::json value = {{"state", state}, {"detail", detail}};
    // The same state reported again sends nothing and takes no room in the queues.
    if (snapshot_["state"] == value) { return; }
    snapshot_["state"] = value;
    PublishLocked(EventFrame("state", value));
}

void DashboardHub::SetInfo(const nlohmann::json& info) {
    const std::lock_guard lock(mutex_);
    snapshot_["info"] = info;
    PublishLocked(EventFrame("info", info));
}

void DashboardHub::AddReading(const nlohmann::json& reading, const std::vector<CsvRow>& csvRows) {
    const std::lock_guard lock(mutex_);
    const std::string word = reading.at("p");
    snapshot_["latest"][word] = reading;
    // A failed reading is still kept, logged and sent, but leaves the ranges alone.
    if (reading.at("ok").get<bool>()) {
        nlohmann::json& ranges = snapshot_["ranges"][word];
        const auto& values = reading.at("v");
        // The first good reading of a word, or one with another number of fields, starts its
        // ranges anew. A null means that the field has shown no number yet.
        if (!ranges.is_array() || ranges.size() != values.size()) {
            ranges = nlohmann::json::array();
            for (std::size_t i = 0; i < values.size(); ++i) { ranges.push_back(nullptr); }
        }
        for (std::size_t i = 0; i < values.size(); ++i) {
            const std::optional<double> number = NumberIn(values[i].get<std::string>());
            if (!number) { continue; }
            // The numbers 12, 9 and 15 in turn give [12, 12], [9, 12] and [9, 15].
            if (ranges[i].is_null()) {
                ranges[i] = {*number, *number};
            } else {
                ranges[i][0] = std::min(ranges[i][0].get<double>(), *number);
                ranges[i][1] = std::max(ranges[i][1].get<double>(), *number);
            }
        }
    }
    history_.push_back(reading);
    if (history_.size() > kHistoryLength) { history_.pop_front(); }
    if (csv_ != nullptr) {
        for (const CsvRow& row : csvRows) { (void)WriteCsvRow(csv_, row); }
    }
    PublishLocked(EventFrame("reading", reading));
}

// Returns at once when nothing is queued. The ticket has to come back through Answer, or the
// browser waits out its whole patience.
std::optional<std::pair<std::uint64_t, PageRequest>> DashboardHub::TakeRequest() {
    const std::lock_guard lock(mutex_);
    if (requests_.empty()) { return std::nullopt; }
    const auto request = requests_.front();
    requests_.pop_front();
    return request;
}

void DashboardHub::Answer(std::uint64_t ticket, const nlohmann::json& answer) {
    const std::lock_guard lock(mutex_);
    // Ask takes its ticket out of waiting_ when it stops waiting. An answer stored after that
    // would stay in answers_, as nobody is left to collect it.
    if (waiting_.count(ticket) == 0) {
        return;  // its browser gave up waiting
    }
    answers_[ticket] = answer;
    changed_.notify_all();
}

void DashboardHub::Close() {
    const std::lock_guard lock(mutex_);
    // Closing is final: nothing sets this back, and Join and Ask refuse from here on.
    closed_ = true;
    changed_.notify_all();
}

nlohmann::json DashboardHub::SnapshotLocked() const {
    nlohmann::json whole = snapshot_;
    whole["history"] = nlohmann::json::array();
    for (const nlohmann::json& reading : history_) { whole["history"].push_back(reading); }
    whole["clients"] = clients_.size();
    return whole;
}

nlohmann::json DashboardHub::Snapshot() {
    const std::lock_guard lock(mutex_);
    return SnapshotLocked();
}

std::optional<std::uint64_t> DashboardHub::Join(std::string& hello) {
    const std::lock_guard lock(mutex_);
    std::size_t open = 0;
    // A dropped stream that has not left yet takes no place from a new one.
    for (const auto& [id, client] : clients_) { open += client.dropped ? 0 : 1; }
    if (closed_ || open >= kMostClients) { return std::nullopt; }
    hello = EventFrame("hello", SnapshotLocked());
    const std::uint64_t id = nextClient_++;
    clients_[id] = Client{};
    return id;
}

bool DashboardHub::Next(std::uint64_t client, std::string& frames, std::chrono::milliseconds patience) {
    std::unique_lock lock(mutex_);
    frames.clear();
    const auto found = clients_.find(client);
    if (found == clients_.end()) { return false; }
    // The wait releases the mutex, but a std::map iterator stays valid while other streams join
    // and leave. It does not survive this stream's own Leave, which must therefore come after Next
    // has returned.
    changed_.wait_for(lock, patience,
                      [&] { return closed_ || found->second.dropped || !found->second.frames.empty(); });
    // Frames queued before the close are still handed out, and the call after that returns false.
    // A time-out passes this test and returns true with no frames.
    if (found->second.dropped || (closed_ && found->second.frames.empty())) { return false; }
    for (const std::string& frame : found->second.frames) { frames += frame; }
    found->second.frames.clear();
    return true;
}

void DashboardHub::Leave(std::uint64_t client) {
    const std::lock_guard lock(mutex_);
    clients_.erase(client);
}

std::optional<nlohmann::json> DashboardHub::Ask(PageRequest request, std::chrono::milliseconds patience) {
    std::unique_lock lock(mutex_);
    if (closed_ || requests_.size() >= kMostPendingRequests) { return std::nullopt; }
    const std::uint64_t ticket = nextTicket_++;
    requests_.emplace_back(ticket, request);
    waiting_.insert(ticket);
    const bool answered = changed_.wait_for(lock, patience, [&] { return closed_ || answers_.count(ticket) != 0; });
    // From here Answer discards this ticket. A request already taken when the patience ran out can
    // still be carried out, without its browser hearing of it.
    waiting_.erase(ticket);
    const auto found = answers_.find(ticket);
    // A close ends the wait as well, with `answered` true but perhaps no answer, so both are
    // tested.
    if (!answered || found == answers_.end()) {
        // Not taken yet: it is not done later either.
        std::erase_if(requests_, [&](const auto& queued) { return queued.first == ticket; });
        return std::nullopt;
    }
    nlohmann::json answer = found->second;
    answers_.erase(found);
    return answer;
}

std::string DashboardHub::Csv() {
    off_t size = 0;
    int descriptor = -1;
    {
        const std::lock_guard lock(mutex_);
        if (csv_ == nullptr) { return std::string(kCsvHeader) + "\n"; }
        // Rows may still sit in stdio's buffer; they must reach the file before its size is taken.
        std::fflush(csv_);
        descriptor = fileno(csv_);
        size = lseek(descriptor, 0, SEEK_END);
    }
    // Read without the lock: the readings go on being appended beyond `size`.
    std::string text(static_cast<std::size_t>(std::max<off_t>(size, 0)), '\0');
    std::size_t at = 0;
    while (at < text.size()) {
        const ssize_t got = pread(descriptor, text.data() + at, text.size() - at, static_cast<off_t>(at));
        // An error or an early end leaves the text shorter, cut below to what was read.
        if (got <= 0) { break; }
        at += static_cast<std::size_t>(got);
    }
    text.resize(at);
    return text;
}

CsvFile DashboardHub::OpenCsv() {
    const std::lock_guard lock(mutex_);
    if (csv_ == nullptr) { return {}; }
    std::fflush(csv_);
    // A duplicate shares its file offset with csv_, so the caller must read it with pread, which
    // does not move the offset; a plain read would shift where the next rows are written. The
    // duplicate stays usable after the hub closes its own file.
    const int descriptor = fcntl(fileno(csv_), F_DUPFD_CLOEXEC, 0);
    const off_t size = descriptor < 0 ? -1 : lseek(descriptor, 0, SEEK_END);
    if (size < 0) {
        if (descriptor >= 0) { close(descriptor); }
        return {};
    }
    return {descriptor, static_cast<std::size_t>(size)};
}

std::size_t DashboardHub::clients() {
    const std::lock_guard lock(mutex_);
    std::size_t open = 0;
    for (const auto& [id, client] : clients_) { open += client.dropped ? 0 : 1; }
    return open;
}

std::size_t DashboardHub::PendingRequests() {
    const std::lock_guard lock(mutex_);
    return requests_.size();
}

std::size_t DashboardHub::droppedClients() {
    const std::lock_guard lock(mutex_);
    return dropped_;
}

}  // namespace morvel::host
