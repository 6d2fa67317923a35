#include "codes/gm_module_codes.h"

#include <cstring>
#include <iterator>

#include "codes/generic_codes.h"
#include "link/answer.h"
#include "link/config.h"
#include "link/exchange.h"
#include "link/failure_text.h"
#include "link/frame_protocol.h"
#include "link/packet_protocol.h"
#include "link/serial_port.h"
#include "link/waits.h"

namespace morvel::codes {

// The modules of a GM vehicle that keep enhanced codes. Module 0xA0 is the one
// whose read keywords spell it differently from its clear keyword and its tag.
// clang-format off
constexpr GmModule kGmModules[kGmModuleCount] = {
//   address  read name      clear name     reply tag        canned clear
    {0x10,    "ENGINE",      "ENGINE",      "_ENGINE",       true},
    {0x18,    "TRANS",       "TRANS",       "_TRANS",        true},
    {0x1A,    "TRANSFER",    "TRANSFER",    "_TRANSFER",     true},
    {0x28,    "ABS28",       "ABS28",       "_ABS28",        true},
    {0x29,    "ABS29",       "ABS29",       "_ABS29",        false},
    {0x2A,    "TRACTION",    "TRACTION",    "_TRACTION",     false},
    {0x38,    "DAMP",        "DAMP",        "_DAMP",         false},
    {0x40,    "BODY",        "BODY",        "_BODY",         false},
    {0x41,    "INSTMOD",     "INSTMOD",     "_INSTMOD",      false},
    {0x42,    "REAR",        "REAR",        "_REAR",         false},
    {0x58,    "SENSING",     "SENSING",     "_SENSING",      false},
    {0x60,    "INSTCLUST",   "INSTCLUST",   "_INSTCLUST",    false},
    {0x61,    "DRIVERINFO",  "DRIVERINFO",  "_DRIVERINFO",   false},
    {0x62,    "HEADUP",      "HEADUP",      "_HEADUP",       false},
    {0x72,    "BATTERY",     "BATTERY",     "_BATTERY",      false},
    {0x80,    "RADIO",       "RADIO",       "_RADIO",        false},
    {0x81,    "AMP",         "AMP",         "_AMP",          false},
    {0x82,    "CD",          "CD",          "_CD",           false},
    {0x90,    "CELL",        "CELL",        "_CELL",         false},
    {0x91,    "NAV",         "NAV",         "_NAV",          false},
    {0x92,    "ONSTAR",      "ONSTAR",      "_ONSTAR",       false},
    {0x98,    "HVAC",        "HVAC",        "_HVAC",         false},
    {0x99,    "CLIMATE",     "CLIMATE",     "_CLIMATE",      false},
    {0xA0,    "DRIVERDOOR",  "DRIVEDOOR",   "_DRIVEDOOR",    false},
    {0xA1,    "PASSDOOR",    "PASSDOOR",    "_PASSDOOR",     false},
    {0xA4,    "MEMSEAT",     "MEMSEAT",     "_MEMSEAT",      false},
    {0xA6,    "SEAT",        "SEAT",        "_SEAT",         false},
    {0xA8,    "TILT",        "TILT",        "_TILT",         false},
    {0xA9,    "MIRROR",      "MIRROR",      "_MIRROR",       false},
    {0xB0,    "FUNCTION",    "FUNCTION",    "_FUNCTION",     false},
    {0xC0,    "THEFT",       "THEFT",       "_THEFT",        false},
    {0xC1,    "IMMOBILE",    "IMMOBILE",    "_IMMOBILE",     false},
};

// The status selector of a read: which codes the module is asked for.
constexpr GmStatusMask kGmMasks[kGmMaskCount] = {
//   mask   keyword suffix    key suffix
    {0x80,  "_MIL=get",       "_MIL="},       // warning light requested
    {0x08,  "_PENDING=get",   "_PENDING="},   // failed since clear, not yet confirmed
    {0x10,  "_HISTORY=get",   "_HISTORY="},   // stored in memory
};
// clang-format on

namespace {

// --- What the compiler checks of the tables ----------------------------------

constexpr bool Same(const char* a, const char* b) {
    while (*a != '\0' && *a == *b) { ++a, ++b; }
    return *a == *b;
}

constexpr bool TagsAreUnderscoreAndClearName() {
    for (const GmModule& m : kGmModules) {
        if (m.tag[0] != '_' || !Same(m.tag + 1, m.clearName)) { return false; }
    }
    return true;
}
static_assert(TagsAreUnderscoreAndClearName());

constexpr bool ReadNamesAreClearNamesButDriverDoor() {
    for (const GmModule& m : kGmModules) {
        if (Same(m.readName, m.clearName) == (m.address == 0xA0)) { return false; }
    }
    return true;
}
static_assert(ReadNamesAreClearNamesButDriverDoor());

constexpr bool AddressesAscend() {
    for (int i = 1; i < kGmModuleCount; ++i) {
        if (kGmModules[i].address <= kGmModules[i - 1].address) { return false; }
    }
    return true;
}
static_assert(AddressesAscend(), "one row per module, in address order");

constexpr bool KeySuffixesMatchKeywordSuffixes() {
    for (const GmStatusMask& m : kGmMasks) {
        const char* k = m.keySuffix;
        const char* w = m.keywordSuffix;
        while (*k != '\0' && *k == *w) { ++k, ++w; }
        if (*k != '\0' || !Same(w, "get")) { return false; }
    }
    return true;
}
static_assert(KeySuffixesMatchKeywordSuffixes());

// --- Status text --------------------------------------------------------------

// One phrase for each of seven places, chosen by the bits of the code's status
// byte (bit 0 is not read): a phrase applies when all its `set` bits are set
// and all its `clear` bits are clear; the first one of its place that applies
// is taken.
struct StatusPhrase {
    int place;
    std::uint8_t set;
    std::uint8_t clear;
    const char* phrase;
};

// clang-format off
constexpr StatusPhrase kStatusPhrases[] = {
//   place  set   clear  phrase
    {1,     0x02, 0x00,  "failed last test, "},
    {1,     0x00, 0x02,  "passed last test, "},
    {2,     0x0C, 0x00,  "presently failing since clear, "},
    {2,     0x04, 0x08,  "test not complete since clear, "},
    {2,     0x00, 0x04,  "passed some tests since clear, "},
    {3,     0x18, 0x00,  "failed final exam, "},
    {3,     0x08, 0x10,  "pending final failure since clear, "},
    {3,     0x02, 0x08,  "final not verified since clear, "},
    {3,     0x00, 0x0A,  "no test failures since clear, "},
    {4,     0x10, 0x00,  "stored in memory as a failure,  "},  // two spaces, as hosts have always seen it
    {4,     0x00, 0x10,  "not stored in memory, "},
    {5,     0x60, 0x00,  "presently failing since key on, "},
    {5,     0x20, 0x40,  "testing not completed since key on, "},
    {5,     0x00, 0x20,  "passed some tests since key on, "},
    {6,     0x40, 0x00,  "failed during current key on, "},
    {6,     0x02, 0x40,  "final not verified since key on, "},
    {6,     0x00, 0x42,  "no test failures since key on, "},
    {7,     0x80, 0x00,  "and requesting warning light on, "},
    {7,     0x00, 0x80,  "and no request for warning lamp, "},
};
// clang-format on
constexpr int kStatusPlaces = 7;

constexpr bool Applies(const StatusPhrase& p, int status) {
    return (status & p.set) == p.set && (status & p.clear) == 0;
}

// Every status byte gets exactly one phrase in every place, so the first that
// applies is the only one.
constexpr bool EachPlaceHasOnePhrasePerStatus() {
    for (int status = 0; status < 256; ++status) {
        for (int place = 1; place <= kStatusPlaces; ++place) {
            int matches = 0;
            for (const StatusPhrase& p : kStatusPhrases) { matches += p.place == place && Applies(p, status); }
            if (matches != 1) { return false; }
        }
    }
    return true;
}
static_assert(EachPlaceHasOnePhrasePerStatus());

constexpr bool PlacesInOrder() {
    for (std::size_t i = 1; i < std::size(kStatusPhrases); ++i) {
        if (kStatusPhrases[i].place < kStatusPhrases[i - 1].place) { return false; }
    }
    return true;
}
static_assert(PlacesInOrder());

// --- Requests -------------------------------------------------------------------

// Physically addressed request to one module, from the tester.
constexpr std::uint8_t kPhysicalHeader = 0x6C;
constexpr std::uint8_t kTester = 0xF1;
constexpr std::uint8_t kServiceReadByStatus = 0x19;
constexpr std::uint8_t kResponseReadByStatus = 0x59;
constexpr std::uint8_t kServiceClear = 0x14;
constexpr std::uint8_t kResponseClear = 0x54;
// Group of codes asked for: all of them, 0xFF00.
constexpr std::uint8_t kAllGroupsHigh = 0xFF;
constexpr std::uint8_t kAllGroupsLow = 0x00;
constexpr int kReadPacketLength = 7;
constexpr int kClearPacketLength = 4;

// Read record: service byte, the code's two bytes, its status byte.
constexpr int kRecordCode = 5;
constexpr int kRecordStatus = 7;
constexpr int kRecordSource = 3;
constexpr std::uint8_t kCannedCode[2] = {0x01, 0x43};

constexpr char kReadKeyStart[] = "DTCGM";
constexpr char kClearKeyStart[] = "CLEARGM";
using link::kNoClientResponse;
using link::kNoServerResponse;

// `text` past `prefix`, or null when it does not start with it.
const char* After(const char* text, const char* prefix) {
    for (; *prefix != '\0'; ++text, ++prefix) {
        if (*text != *prefix) { return nullptr; }
    }
    return text;
}

const char* KeySuffixOf(std::uint8_t mask) {
    for (const GmStatusMask& m : kGmMasks) {
        if (m.mask == mask) { return m.keySuffix; }
    }
    return "=";  // the dispatcher passes only the masks of the table
}

// A module answers its own physically addressed request: a record another
// module sent (a late answer to an earlier request) is not this one's.
link::Expectation RecordAnswer(std::uint8_t service, const GmModule& module) {
    link::Expectation expect{link::Expectation::Kind::Records, service, -1, 0, 0, false};
    expect.source = module.address;
    return expect;
}

void AddressModule(link::LinkState& state, const GmModule& module) {
    state.buffers.tx[1] = kPhysicalHeader;
    state.buffers.tx[2] = module.address;
    state.buffers.tx[3] = kTester;
}

MorvelStatus EndNormally(link::LinkState& state, TransactionBuffer& replyItem) {
    replyItem.Append('|');
    // The functional header of the generic requests is put back.
    link::SetHeader(state, link::kFunctionalHeader);
    return MORVEL_STATUS_OK;
}

void AppendStatusText(TransactionBuffer& replyItem, std::uint8_t status) {
    GmStatusText text;
    FormatGmStatus(status, text);
    replyItem.Append(text);
}

// Each code is written as it comes; the reading of a status byte follows the
// code after the last one that carries it, and the reading of the last group
// closes the item, unless a byte of the last code is zero (an empty slot has
// no status worth reading).
bool AppendReadCodes(link::LinkState& state, TransactionBuffer& replyItem, const link::Expectation& expect) {
    int count = 0;
    std::uint8_t previousStatus = 0;
    const std::uint8_t* last = nullptr;
    link::WalkRecords(state, [&](const std::uint8_t* record, int) {
        if (!link::IsPositive(expect, record, 0)) { return true; }
        if (count == 0) { replyItem.Append(','); }
        AppendTroubleCode(replyItem, &record[kRecordCode]);
        const std::uint8_t status = record[kRecordStatus];
        if (count > 0 && status != previousStatus) { AppendStatusText(replyItem, previousStatus); }
        previousStatus = status;
        last = record;
        ++count;
        return true;
    });
    if (last == nullptr) { return false; }
    if (last[kRecordCode] != 0 && last[kRecordCode + 1] != 0) { AppendStatusText(replyItem, previousStatus); }
    return true;
}

}  // namespace

const GmModule* MatchGmRead(const char* token, const GmStatusMask** mask) {
    const char* rest = After(token, "DTCGM_");
    if (rest == nullptr) { return nullptr; }
    // Names may begin with another name (TRANS, TRANSFER): every row is tried.
    for (const GmModule& module : kGmModules) {
        const char* suffix = After(rest, module.readName);
        if (suffix == nullptr) { continue; }
        for (const GmStatusMask& m : kGmMasks) {
            if (std::strcmp(suffix, m.keywordSuffix) != 0) { continue; }
            if (mask != nullptr) { *mask = &m; }
            return &module;
        }
    }
    return nullptr;
}

const GmModule* MatchGmClear(const char* token) {
    const char* rest = After(token, "CLEARGM_");
    if (rest == nullptr) { return nullptr; }
    for (const GmModule& module : kGmModules) {
        const char* suffix = After(rest, module.clearName);
        if (suffix != nullptr && std::strcmp(suffix, "=get") == 0) { return &module; }
    }
    return nullptr;
}

void FormatGmStatus(std::uint8_t status, GmStatusText& out) {
    out.Start(" ");
    int place = 0;
    for (const StatusPhrase& p : kStatusPhrases) {
        if (p.place == place || !Applies(p, status)) { continue; }
        out.Append(p.phrase);
        place = p.place;
    }
}

MorvelStatus ReadGmCodes(link::LinkState& state, const GmModule& module, std::uint8_t mask,
                         TransactionBuffer& replyItem) {
    replyItem.Start(kReadKeyStart);
    replyItem.Append(module.tag);
    replyItem.Append(KeySuffixOf(mask));
    AddressModule(state, module);
    state.buffers.tx[link::kServiceOffset] = kServiceReadByStatus;
    state.buffers.tx[5] = mask;
    state.buffers.tx[6] = kAllGroupsHigh;
    state.buffers.tx[7] = kAllGroupsLow;

    // Only a missing reply is asked again; any reply that came is final.
    const link::PacketExchange exchange{kReadPacketLength, RecordAnswer(kServiceReadByStatus, module), 0,
                                        link::AskAgain::WhileNoReply, link::kWaits.codeAttempts};
    const link::PacketOutcome outcome = link::ExchangePacket(state, exchange, [&state, &module, mask] {
        std::uint8_t* record = link::WriteCannedRecord(state, kResponseReadByStatus);
        record[kRecordSource] = module.address;
        record[kRecordCode] = kCannedCode[0];
        record[kRecordCode + 1] = kCannedCode[1];
        record[kRecordStatus] = mask;
    });
    if (outcome.status == MORVEL_STATUS_NETWORK_INVALID) {
        // Bytes came, none of them this module's answer: the session goes on
        // with the generic requests' header.
        link::SetHeader(state, link::kFunctionalHeader);
        return outcome.status;
    }
    if (outcome.status != MORVEL_STATUS_OK) { return outcome.status; }
    if (!outcome.done) {
        replyItem.Append(kNoClientResponse);
        return EndNormally(state, replyItem);
    }
    if (!AppendReadCodes(state, replyItem, exchange.expect)) { replyItem.Append(kNoServerResponse); }
    return EndNormally(state, replyItem);
}

MorvelStatus ClearGmCodes(link::LinkState& state, const GmModule& module, TransactionBuffer& replyItem) {
    replyItem.Start(kClearKeyStart);
    replyItem.Append(module.tag);
    AddressModule(state, module);
    state.buffers.tx[link::kServiceOffset] = kServiceClear;

    const link::PacketExchange exchange{kClearPacketLength, RecordAnswer(kServiceClear, module), 0,
                                        link::AskAgain::WhileNoPositive, link::kWaits.codeAttempts};
    const link::PacketOutcome outcome = link::ExchangePacket(state, exchange, [&state, &module] {
        link::WriteCannedRecord(state, kResponseClear)[kRecordSource] = module.address;
    });
    if (outcome.status != MORVEL_STATUS_OK) { return outcome.status; }
    if (outcome.done) {
        replyItem.Append("=True");
        return EndNormally(state, replyItem);
    }
    replyItem.Append('=');
    replyItem.Append(kNoClientResponse);
    return EndNormally(state, replyItem);
}

}  // namespace morvel::codes
