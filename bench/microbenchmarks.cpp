// Microbenchmarks of the request path on the test platform: whole request
// lines through OMGetData (settings, a parameter request with its reading, a
// trouble-code read, a GM read) against a Route Box that answers at once, and
// the pieces they are made of: DecodeParameter for every rule, the
// trouble-code and GM status texts, the J1850 CRC and the packet build. On
// the test platform a pause only moves the virtual clock, so a whole
// transaction costs only CPU: the plug-in's work and the test platform's
// (measured on its own, so that it can be taken off). Every benchmark reports
// its heap allocations per operation.
//
//   morvel_microbench [--table [--no-header]] [Google Benchmark flags]
//
// With --table the results are printed as rows of the benchmark table.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "alloc_counter.h"
#include "codes/gm_module_codes.h"
#include "codes/trouble_code_text.h"
#include "command_line.h"
#include "instant_device.h"
#include "link/frame_protocol.h"
#include "link/packet_protocol.h"
#include "link/serial_port.h"
#include "link/waits.h"
#include "live/parameter_catalogue.h"
#include "live/parameter_decoding.h"
#include "morvel/morvel.h"
#include "platform/platform.h"
#include "report.h"
#include "tests/support/library_state.h"

namespace morvel_bench {
namespace {

using morvel::link::AdapterVariant;
using morvel::live::DecodeRule;
using morvel::testing::Fake;

// Dispatch plus decode of one reading: the whole "RPM=get" request.
constexpr double kReadingTargetNs = 1000;

const char* const kAllocationsCounter = "allocs/op";

void CountAllocations(benchmark::State& state, const AllocationWindow& window) {
    state.counters[kAllocationsCounter] =
        benchmark::Counter(static_cast<double>(window.Count()), benchmark::Counter::kAvgIterations);
}

// --- Answers of a J1850 VPW engine controller -------------------------------

// Frame adapter: a length byte, then the ECU's frame (header, service, PID,
// data, check byte). The plug-in does not read the check byte.
// Whole frames with their J1850 check bytes: the plug-in reads nothing else.
constexpr std::uint8_t kFrameSupported[] = {0x0A, 0x48, 0x6B, 0x10, 0x41, 0x00, 0xBE, 0x3E, 0xB8, 0x11, 0xFA};
constexpr std::uint8_t kFrameRpm[] = {0x08, 0x48, 0x6B, 0x10, 0x41, 0x0C, 0x0C, 0x01, 0x39};
constexpr std::uint8_t kFrameStoredCodes[] = {0x0B, 0x48, 0x6B, 0x10, 0x43, 0x01, 0x43, 0x01, 0x96, 0x02, 0x34, 0x31};

// Packet adapter: ReplyStatus (the record count), then five 14-byte records.
struct PacketReply {
    std::uint8_t bytes[1 + morvel::link::kMaxRecords * morvel::link::kRecordSize] = {};

    PacketReply& Record(std::initializer_list<std::uint8_t> message) {
        std::uint8_t* record = &bytes[morvel::link::kFirstRecord + morvel::link::kRecordSize * bytes[0]++];
        record[0] = static_cast<std::uint8_t>(message.size());
        std::copy(message.begin(), message.end(), record + 1);
        return *this;
    }
};
const PacketReply kPacketSupported = PacketReply{}.Record({0x48, 0x6B, 0x10, 0x41, 0x00, 0xBE, 0x3E, 0xB8, 0x11});
const PacketReply kPacketRpm = PacketReply{}.Record({0x48, 0x6B, 0x10, 0x41, 0x0C, 0x0C, 0x01});
// The engine module's codes by status, then its closing message.
const PacketReply kPacketGmCodes = PacketReply{}
                                       .Record({0x6C, 0xF1, 0x10, 0x59, 0x01, 0x43, 0xDA})
                                       .Record({0x6C, 0xF1, 0x10, 0x59, 0x03, 0x00, 0xDA})
                                       .Record({0x6C, 0xF1, 0x10, 0x59, 0x01, 0x71, 0x18})
                                       .Record({0x6C, 0xF1, 0x10, 0x59, 0x00, 0x00, 0x00});

// --- Whole request lines ----------------------------------------------------

std::shared_ptr<InstantDevice> g_device;

template <std::size_t N>
void Answer(const std::uint8_t (&bytes)[N]) {
    g_device->Answer(bytes, N);
}

// A plug-in fresh from load on the test platform, logged in to J1850 VPW.
bool LoggedIn(AdapterVariant adapter) {
    morvel::testing::ResetLibrary(adapter);
    g_device = std::make_shared<InstantDevice>();
    Fake().Attach(g_device);
    if (adapter == AdapterVariant::PacketProtocol) {
        Answer(kPacketSupported.bytes);
    } else {
        Answer(kFrameSupported);
    }
    char reply[MORVEL_REPLY_CAPACITY];
    return OMGetData("LOGIN_VPW=get", reply, nullptr) == MORVEL_STATUS_OK;
}

// The test platform's own share of one exchange: the platform calls the
// plug-in makes for one request and its reply (a purge, one write per byte,
// the first poll and its pause, then one read and one poll per reply byte),
// with none of the plug-in's code around them. Subtracted from a whole
// request it leaves the plug-in's own work: dispatch, scheduling, framing
// and decoding.
struct ExchangeCase {
    const char* name;
    int written;  // bytes of the request on the line
    const std::uint8_t* answer;
    std::size_t answerLength;
};

// clang-format off
const ExchangeCase kExchangeCases[] = {
//   name                             written                    answer            length
    {"test platform/frame exchange",  7,                         kFrameRpm,        sizeof kFrameRpm},
    {"test platform/packet exchange", morvel::link::kPacketSize, kPacketRpm.bytes, sizeof kPacketRpm.bytes},
};
// clang-format on

struct LineCase {
    const char* name;
    AdapterVariant adapter;
    const char* line;
    const std::uint8_t* answer;  // null: nothing is sent to the vehicle
    std::size_t answerLength;
    const char* expect;    // the reply the line must produce
    double targetNs;       // 0: no time target
    const char* exchange;  // the test platform's share of the line (kExchangeCases), or null
};

// clang-format off
const LineCase kLineCases[] = {
//   name                                  adapter                          line                                   answer                 length                        expect                                  target            exchange
    {"dispatch/PORT_NUM=get",              AdapterVariant::FrameProtocol,  "PORT_NUM=get",                        nullptr,               0,                            "PORT_NUM=1|",                          0,                nullptr},
    {"dispatch/PORT_NUM+PORT_BAUD=set",    AdapterVariant::FrameProtocol,  "PORT_NUM=set|2|PORT_BAUD=set|38400",  nullptr,               0,                            "PORT_NUM=2|PORT_BAUD=38400|",          0,                nullptr},
    {"dispatch/ABOUT=get",                 AdapterVariant::FrameProtocol,  "ABOUT=get",                           nullptr,               0,                            "ABOUT= Rev3",                          0,                nullptr},
    {"dispatch/RPM=get+reading (frame)",   AdapterVariant::FrameProtocol,  "RPM=get",                             kFrameRpm,             sizeof kFrameRpm,             "RPM= 768.3|",                          kReadingTargetNs, "test platform/frame exchange"},
    {"dispatch/RPM=get+reading (packet)",  AdapterVariant::PacketProtocol, "RPM=get",                             kPacketRpm.bytes,      sizeof kPacketRpm.bytes,      "RPM= 768.3|",                          kReadingTargetNs, "test platform/packet exchange"},
    {"dispatch/DTC03=get (frame)",         AdapterVariant::FrameProtocol,  "DTC03=get",                           kFrameStoredCodes,     sizeof kFrameStoredCodes,     "DTC03=,P0143,P0196,P0234,|",           0,                nullptr},
    {"dispatch/DTCGM_ENGINE_MIL (packet)", AdapterVariant::PacketProtocol, "DTCGM_ENGINE_MIL=get",                kPacketGmCodes.bytes,  sizeof kPacketGmCodes.bytes,  "DTCGM_ENGINE_MIL=,P0143,P0300,P0171,", 0,                nullptr},
};
// clang-format on

void RunExchange(benchmark::State& state, const ExchangeCase& c) {
    namespace platform = morvel::platform;
    morvel::testing::ResetLibrary();
    auto device = std::make_shared<InstantDevice>();
    device->Answer(c.answer, c.answerLength);
    Fake().Attach(device);
    const platform::Handle port = platform::OpenDevice("COM1:");
    // A frame's ControlByte counts the bytes behind it; a packet starts with 0x70.
    std::uint8_t request[morvel::link::kPacketSize] = {};
    request[0] =
        c.written == morvel::link::kPacketSize ? morvel::link::kPacketStart : static_cast<std::uint8_t>(c.written - 1);
    std::uint8_t rx[256];
    const auto exchange = [&] {
        std::uint32_t n = 0;
        (void)platform::Purge(port, morvel::link::kPurgeAll);
        for (int i = 0; i < c.written; ++i) { (void)platform::Write(port, &request[i], 1, n); }
        std::uint32_t queued = 0;
        (void)platform::QueuedInput(port, queued);
        platform::Sleep(morvel::link::kWaits.pollIntervalMs);
        for (std::size_t stored = 0; queued > 0 && stored < sizeof rx; ++stored) {
            (void)platform::Read(port, &rx[stored], 1, n);
            (void)platform::QueuedInput(port, queued);
        }
        (void)platform::TickCount();
    };
    exchange();
    Fake().ClearLog();
    const AllocationWindow window;
    for (auto _ : state) {
        exchange();
        benchmark::DoNotOptimize(rx);
        Fake().ClearLog();
    }
    CountAllocations(state, window);
}

void RunLine(benchmark::State& state, const LineCase& c) {
    if (!LoggedIn(c.adapter)) {
        state.SkipWithError("the login on the test platform failed");
        return;
    }
    if (c.answer != nullptr) { g_device->Answer(c.answer, c.answerLength); }
    char reply[MORVEL_REPLY_CAPACITY];
    // Once before timing: the test platform's logs reach their size, and the
    // reply is checked to be the one the row is about.
    if (OMGetData(c.line, reply, nullptr) != MORVEL_STATUS_OK ||
        std::strncmp(reply, c.expect, std::strlen(c.expect)) != 0) {
        state.SkipWithError(reply);
        return;
    }
    Fake().ClearLog();
    const AllocationWindow window;
    for (auto _ : state) {
        benchmark::DoNotOptimize(OMGetData(c.line, reply, nullptr));
        benchmark::ClobberMemory();
        Fake().ClearLog();
    }
    CountAllocations(state, window);
}

// --- Decoding ----------------------------------------------------------------

struct RuleSample {
    DecodeRule rule;
    const char* name;
    std::uint8_t data[4];
};

// clang-format off
constexpr RuleSample kRuleSamples[] = {
//   rule                          name                data A to D
    {DecodeRule::SupportedList,    "SupportedList",    {0xFF, 0xFF, 0xFF, 0xFF}},  // every PID: the longest text
    {DecodeRule::MonitorStatus,    "MonitorStatus",    {0x83, 0x07, 0xE5, 0x65}},
    {DecodeRule::FreezeFrameCode,  "FreezeFrameCode",  {0x01, 0x43, 0x00, 0x00}},
    {DecodeRule::FuelSystemStatus, "FuelSystemStatus", {0x02, 0x00, 0x00, 0x00}},
    {DecodeRule::Percent,          "Percent",          {0x80, 0x00, 0x00, 0x00}},
    {DecodeRule::Temperature,      "Temperature",      {0x7B, 0x00, 0x00, 0x00}},
    {DecodeRule::FuelTrim,         "FuelTrim",         {0x84, 0x00, 0x00, 0x00}},
    {DecodeRule::FuelPressure,     "FuelPressure",     {0x40, 0x00, 0x00, 0x00}},
    {DecodeRule::ManifoldPressure, "ManifoldPressure", {0x21, 0x00, 0x00, 0x00}},
    {DecodeRule::EngineSpeed,      "EngineSpeed",      {0x0C, 0x01, 0x00, 0x00}},  // 768.25: halfway, rounded away
    {DecodeRule::VehicleSpeed,     "VehicleSpeed",     {0x5A, 0x00, 0x00, 0x00}},
    {DecodeRule::SparkAdvance,     "SparkAdvance",     {0x90, 0x00, 0x00, 0x00}},
    {DecodeRule::AirFlow,          "AirFlow",          {0x01, 0x2C, 0x00, 0x00}},
    {DecodeRule::SecondaryAir,     "SecondaryAir",     {0x01, 0x00, 0x00, 0x00}},
    {DecodeRule::OxygenSensor,     "OxygenSensor",     {0x5A, 0x80, 0x00, 0x00}},
    {DecodeRule::ObdRequirement,   "ObdRequirement",   {0x03, 0x00, 0x00, 0x00}},
    {DecodeRule::AuxInput,         "AuxInput",         {0x01, 0x00, 0x00, 0x00}},
    {DecodeRule::NotDecoded,       "NotDecoded",       {0x33, 0x00, 0x00, 0x00}},
};
// clang-format on
static_assert(std::size(kRuleSamples) == static_cast<std::size_t>(DecodeRule::NotDecoded) + 1,
              "one sample for every decode rule");

// The first PID the catalogue decodes with the rule.
int PidOf(DecodeRule rule) {
    for (int pid = 0; pid < morvel::live::kParameterCount; ++pid) {
        if (morvel::live::RuleForPid(static_cast<std::uint8_t>(pid)) == rule) { return pid; }
    }
    return -1;
}

void RunDecode(benchmark::State& state, const RuleSample& sample) {
    const int pid = PidOf(sample.rule);
    if (pid < 0) {
        state.SkipWithError("no PID of the catalogue has this rule");
        return;
    }
    // A length byte, the ECU's header, the service, the PID and data A to D.
    std::uint8_t response[10] = {0x09, 0x48, 0x6B, 0x10, 0x41};
    response[5] = static_cast<std::uint8_t>(pid);
    std::memcpy(&response[6], sample.data, sizeof sample.data);
    morvel::live::DecodedText text;
    const AllocationWindow window;
    for (auto _ : state) {
        morvel::live::DecodeParameter(response, 0, morvel::live::Rules::FirstParameters, text);
        benchmark::DoNotOptimize(text);
    }
    CountAllocations(state, window);
}

// --- Texts, CRC, packet ------------------------------------------------------

void TroubleCodeText(benchmark::State& state) {
    char text[morvel::codes::kTroubleCodeTextSize];
    std::uint8_t first = 0x01;
    const AllocationWindow window;
    for (auto _ : state) {
        benchmark::DoNotOptimize(first);
        morvel::codes::FormatTroubleCode(first, 0x43, text);
        benchmark::DoNotOptimize(text);
    }
    CountAllocations(state, window);
}

void GmStatusText(benchmark::State& state) {
    morvel::codes::GmStatusText text;
    std::uint8_t status = 0x32;  // the longest reading
    const AllocationWindow window;
    for (auto _ : state) {
        benchmark::DoNotOptimize(status);
        morvel::codes::FormatGmStatus(status, text);
        benchmark::DoNotOptimize(text);
    }
    CountAllocations(state, window);
}

void J1850Crc(benchmark::State& state) {
    // The VPW engine-speed request: the CRC covers header, service and PID.
    std::uint8_t frame[5] = {0x68, 0x6A, 0xF1, 0x01, 0x0C};
    const AllocationWindow window;
    for (auto _ : state) {
        benchmark::DoNotOptimize(frame);
        benchmark::DoNotOptimize(morvel::link::J1850Crc(frame, 5));
    }
    CountAllocations(state, window);
}

void PacketBuild(benchmark::State& state) {
    morvel::testing::ResetLibrary(AdapterVariant::PacketProtocol);
    if (morvel::link::OpenPort(morvel::plugin::PluginState(), 1) != MORVEL_STATUS_OK) {
        state.SkipWithError("the port did not open on the test platform");
        return;
    }
    morvel::plugin::PluginState().session.networkCode = morvel::link::kCodeVpw;
    const std::uint8_t request[] = {0x68, 0x6A, 0xF1, 0x01, 0x0C};
    std::memcpy(&morvel::plugin::PluginState().buffers.tx[1], request, sizeof request);
    if (morvel::link::SendPacket(morvel::plugin::PluginState(), 5) != MORVEL_STATUS_OK) {
        state.SkipWithError("SendPacket failed on the test platform");
        return;
    }
    Fake().ClearLog();
    const AllocationWindow window;
    for (auto _ : state) {
        benchmark::DoNotOptimize(morvel::link::SendPacket(morvel::plugin::PluginState(), 5));
        Fake().ClearLog();
    }
    CountAllocations(state, window);
}

// --- Registration and the table ------------------------------------------------

struct TimeTarget {
    double ns;
    std::string exchange;  // the row whose time is the test platform's share, or empty
};
std::map<std::string, TimeTarget> g_timeTargets;

void RegisterAll() {
    // The test platform's share first: the rows of whole requests subtract it.
    for (const ExchangeCase& c : kExchangeCases) {
        benchmark::RegisterBenchmark(c.name, [&c](benchmark::State& state) {
            RunExchange(state, c);
        })->Unit(benchmark::kNanosecond);
    }
    for (const LineCase& c : kLineCases) {
        benchmark::RegisterBenchmark(c.name, [&c](benchmark::State& state) {
            RunLine(state, c);
        })->Unit(benchmark::kNanosecond);
        if (c.targetNs > 0) { g_timeTargets[c.name] = {c.targetNs, c.exchange != nullptr ? c.exchange : ""}; }
    }
    for (const RuleSample& sample : kRuleSamples) {
        const std::string name = std::string("DecodeParameter/") + sample.name;
        benchmark::RegisterBenchmark(name.c_str(), [&sample](benchmark::State& state) {
            RunDecode(state, sample);
        })->Unit(benchmark::kNanosecond);
    }
    benchmark::RegisterBenchmark("trouble-code text", TroubleCodeText)->Unit(benchmark::kNanosecond);
    benchmark::RegisterBenchmark("GM status text (0x32)", GmStatusText)->Unit(benchmark::kNanosecond);
    benchmark::RegisterBenchmark("J1850 CRC (5 bytes)", J1850Crc)->Unit(benchmark::kNanosecond);
    benchmark::RegisterBenchmark("packet build (SendPacket)", PacketBuild)->Unit(benchmark::kNanosecond);
}

class TableReporter : public benchmark::BenchmarkReporter {
public:
    explicit TableReporter(bool header) : header_(header) {}

    bool ReportContext(const Context&) override {
        if (header_) { PrintHeader(); }
        return true;
    }

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            // With repetitions only the median stands for the benchmark.
            if (run.run_type == Run::RT_Aggregate ? run.aggregate_name != "median" : run.repetitions > 1) { continue; }
            PrintRow(RowOf(run));
        }
    }

    bool AllMet() const { return allMet_; }

private:
    Row RowOf(const Run& run) {
        Row row;
        row.area = "micro";
        row.item = run.run_name.function_name;
        if (run.error_occurred) {
            row.measured = "failed";
            row.detail = run.error_message.substr(0, 34);
            row.verdict = Verdict::Missed;
            allMet_ = false;
            return row;
        }
        const double ns = run.GetAdjustedRealTime() * NanosecondsPer(run.time_unit);
        timesNs_[row.item] = ns;
        row.measured = Format("%.1f ns", ns);
        row.detail = Format("%lld iterations", static_cast<long long>(run.iterations));
        const auto counter = run.counters.find(kAllocationsCounter);
        const double allocations = counter == run.counters.end() ? -1 : counter->second.value;
        row.allocs = allocations < 0 ? "?" : FormatAllocations(allocations);
        bool met = allocations == 0;
        const auto target = g_timeTargets.find(row.item);
        if (target != g_timeTargets.end()) {
            // The target is the plug-in's own work; the test platform's
            // share of the request is shown and taken off.
            double own = ns;
            const auto platform = timesNs_.find(target->second.exchange);
            if (platform != timesNs_.end()) {
                own = ns - platform->second;
                row.reference = Format("platform %.0f ns", platform->second);
                row.detail = Format("plug-in's own %.0f ns", own);
            } else {
                row.detail = "platform share not run: judged whole";
            }
            row.target = Format("own < %.0f ns", target->second.ns);
            met = met && own < target->second.ns;
        } else {
            row.target = "0 allocations";
        }
        row.verdict = met ? Verdict::Met : Verdict::Missed;
        allMet_ = allMet_ && met;
        return row;
    }

    static double NanosecondsPer(benchmark::TimeUnit unit) {
        switch (unit) {
            case benchmark::kNanosecond: return 1;
            case benchmark::kMicrosecond: return 1e3;
            case benchmark::kMillisecond: return 1e6;
            case benchmark::kSecond: return 1e9;
        }
        return 1;
    }

    bool header_;
    bool allMet_ = true;
    std::map<std::string, double> timesNs_;
};

int Main(int argc, char** argv) {
    bool table = false;
    bool header = true;
    CLI::App app(
        "Microbenchmarks of the request path on the test platform; every other option goes to Google Benchmark.",
        "morvel_microbench");
    app.add_flag("--table", table, "one table row per benchmark with its target, instead of Google Benchmark's report");
    app.add_flag("!--no-header", header, "leave out the table's header");
    app.allow_extras();
    if (const auto exitStatus = ParseCommandLine(app, argc, argv)) { return *exitStatus; }
    std::vector<std::string> extras = app.remaining();
    std::vector<char*> rest{argv[0]};
    for (std::string& extra : extras) { rest.push_back(extra.data()); }
    if (!AllocationCountingWorks()) {
        std::fprintf(stderr, "morvel_microbench: heap allocations are not being counted\n");
        return 1;
    }
    int restCount = static_cast<int>(rest.size());
    benchmark::Initialize(&restCount, rest.data());
    if (benchmark::ReportUnrecognizedArguments(restCount, rest.data())) { return 2; }
    RegisterAll();
    if (!table) {
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        return 0;
    }
    TableReporter reporter(header);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return reporter.AllMet() ? 0 : 3;
}

}  // namespace
}  // namespace morvel_bench

int main(int argc, char** argv) { return morvel_bench::Main(argc, argv); }
