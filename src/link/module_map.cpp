/*
 * Remembers which modules answer and what each one lists, and turns that into the responders a
 * wait can end on. While a reply is being received, NoteModuleAnswers reads PID lists and monitor
 * status out of the buffer and NoteModuleHeard keeps the addresses that sent no list;
 * LearnMessageCounts adds the message counts of an item. The Expect functions read the same
 * session map and fill in an expectation, or leave it untouched where the map has a gap. A single
 * unlisted module is such a gap for all of them.
 */
#include "link/module_map.h"

#include "link/frame_protocol.h"
#include "link/packet_protocol.h"

namespace morvel::link {
namespace {

// Header, service, PID, four data bytes and the check byte.
constexpr int kListFrameLength = 10;
constexpr int kCodesPerFrame = 3;
// The count is the low seven bits alone: a first data byte of 0x83 gives three stored codes.
constexpr std::uint8_t kStoredCodeCountMask = 0x7F;
constexpr std::uint8_t kServiceStoredCodes = 0x03;

// Whether a module answered that the map does not hold.
bool Unlisted(const ModuleMap& map) { return map.unlistedCount > 0 || map.moduleUnlisted; }

// Takes an address off the unlisted ones once its list has come. The last entry moves into the gap
// and i steps back, so that the moved entry is checked too. moduleUnlisted stays set: it stands
// for an address that found no room, which cannot be matched here.
void Listed(ModuleMap& map, std::uint8_t address) {
    for (int i = 0; i < map.unlistedCount; ++i) {
        if (map.unlisted[i] == address) { map.unlisted[i--] = map.unlisted[--map.unlistedCount]; }
    }
}

// Finds the module's entry or inserts an empty one where the ascending order wants it. Null when
// the map is full and does not hold the address. An insertion shifts the entries behind it, so a
// pointer from an earlier call may then name another module.
KnownModule* ModuleOf(LinkState& state, std::uint8_t address) {
    int at = 0;
    while (at < state.session.modules.count && state.session.modules.modules[at].address < address) { ++at; }
    if (at < state.session.modules.count && state.session.modules.modules[at].address == address) {
        return &state.session.modules.modules[at];
    }
    if (state.session.modules.count == kKnownModules) { return nullptr; }
    // From the end downwards, so that each entry is copied on before it is overwritten.
    for (int i = state.session.modules.count; i > at; --i) {
        state.session.modules.modules[i] = state.session.modules.modules[i - 1];
    }
    state.session.modules.modules[at] = KnownModule{};
    state.session.modules.modules[at].address = address;
    ++state.session.modules.count;
    return &state.session.modules.modules[at];
}

constexpr int kInfoItems = 4;  // InfoTypes 02, 04, 06 and 08

// InfoTypes 02, 04, 06 and 08 give 0 to 3; odd ones, 0 and those above 08 give -1.
int ItemIndex(std::uint8_t itemPid) {
    return itemPid % 2 == 0 && itemPid > 0 && itemPid / 2 <= kInfoItems ? itemPid / 2 - 1 : -1;
}

void NoteMessage(LinkState& state, const std::uint8_t* message) {
    if (message[kServiceOffset] != kPositiveCurrentData) { return; }
    const std::uint8_t pid = message[kPidOffset];
    const std::uint8_t* data = &message[kDataOffset];
    if (IsPidList(pid)) {
        KnownModule* module = ModuleOf(state, message[kSourceOffset]);
        // With the map full the list is dropped. Among frames, NoteModuleHeard then finds the
        // address missing and counts it as unlisted, so no expectation is built on a map that
        // lacks it.
        if (module == nullptr) { return; }
        Listed(state.session.modules, module->address);
        const int range = pid / kPidListStep;
        // The first data byte goes on top, so bit 31 stands for the PID right after the list's
        // own: in the list of 0x20 it is PID 0x21.
        module->lists[range] = static_cast<std::uint32_t>(data[0]) << 24 | static_cast<std::uint32_t>(data[1]) << 16 |
                               static_cast<std::uint32_t>(data[2]) << 8 | data[3];
        module->listsKnown = static_cast<std::uint8_t>(module->listsKnown | 1u << range);
    } else if (pid == kPidMonitorStatus) {
        // Only a module the lists made known: the monitor status alone says nothing of its lists.
        for (int i = 0; i < state.session.modules.count; ++i) {
            if (state.session.modules.modules[i].address != message[kSourceOffset]) { continue; }
            state.session.modules.modules[i].storedCodes = static_cast<std::uint8_t>(data[0] & kStoredCodeCountMask);
            state.session.modules.modules[i].codesKnown = true;
        }
    }
}

// Whether the module lists `pid` (1 to 0x60): 1 yes, 0 no, -1 not known. A
// module whose list does not name the PID of the next list has none.
int Lists(const KnownModule& module, std::uint8_t pid) {
    // PID 0x0C gives range 0, bit 20; PID 0x20 gives range 0, bit 0, and 0x21 starts range 1 at
    // bit 31. PID 0 would give a shift by 32, so the caller answers for it without coming here.
    const int range = (pid - 1) / kPidListStep;
    const int bit = 31 - (pid - 1) % kPidListStep;
    if (((module.listsKnown >> range) & 1u) != 0) { return static_cast<int>((module.lists[range] >> bit) & 1u); }
    if (range == 0) { return -1; }
    // For PID 0x25 without its list this asks about PID 0x20: not listed means 0x25 is not either,
    // while listed or unknown leaves the answer open.
    const int listed = Lists(module, static_cast<std::uint8_t>(range * kPidListStep));
    return listed == 0 ? 0 : -1;
}

void Add(Expectation& expect, std::uint8_t address, std::uint8_t frames) {
    if (expect.responderCount == kResponders) { return; }
    expect.responders[expect.responderCount] = address;
    expect.framesEach[expect.responderCount] = frames;
    ++expect.responderCount;
}

}  // namespace

void ForgetModuleMap(LinkState& state) { state.session.modules = ModuleMap{}; }

// The wait calls this at each look with all the bytes so far, so one answer may be noted several
// times; noting it again stores the same values.
void NoteModuleAnswers(LinkState& state, const Expectation& expect, int count) {
    if (expect.kind == Expectation::Kind::Records) {
        if (count < 1 || state.buffers.rx[0] == kReplyNothing || state.buffers.rx[0] == kReplyBoxError) { return; }
        for (int slot = 0; slot < kMaxRecords; ++slot) {
            const int at = kFirstRecord + slot * kRecordSize;
            // Only whole records count: with 29 bytes, those at 1 and 15 are read and the next is
            // not.
            if (at + kRecordSize > count || state.buffers.rx[at] == 0) { return; }
            NoteMessage(state, &state.buffers.rx[at]);
        }
        return;
    }
    if (expect.kind != Expectation::Kind::Frames) { return; }
    int at = 0;
    for (;;) {
        const FrameScan scan = ScanFrame(state, at, count);
        if (scan.found != FrameScan::Found::Frame) { return; }
        // A shorter frame lacks some of the four data bytes, and reading them would run into its
        // check byte or the next entry.
        if (scan.length >= kListFrameLength) { NoteMessage(state, &state.buffers.rx[scan.at]); }
        at = scan.at + 1 + scan.length;
    }
}

void NoteModuleHeard(LinkState& state, std::uint8_t address) {
    for (int i = 0; i < state.session.modules.count; ++i) {
        if (state.session.modules.modules[i].address == address) { return; }
    }
    // Heard before its list (it asked for time first, say): until the list comes.
    ModuleMap& map = state.session.modules;
    for (int i = 0; i < map.unlistedCount; ++i) {
        if (map.unlisted[i] == address) { return; }
    }
    // No room to keep the address, but the map must still count as incomplete.
    if (map.unlistedCount == kKnownModules) {
        map.moduleUnlisted = true;
        return;
    }
    map.unlisted[map.unlistedCount++] = address;
}

int KnownModuleCount(const LinkState& state) { return state.session.modules.count; }
std::uint8_t KnownModuleAddress(const LinkState& state, int i) { return state.session.modules.modules[i].address; }

bool IsPidList(std::uint8_t pid) { return pid % kPidListStep == 0 && pid / kPidListStep < kPidLists; }

void ExpectModulesListing(const LinkState& state, Expectation& expect, std::uint8_t pid) {
    if (state.session.modules.count == 0 || Unlisted(state.session.modules) || pid > kPidLists * kPidListStep) {
        return;
    }
    // Built in a copy, so that a return halfway leaves the caller's expectation whole.
    Expectation found = expect;
    found.responderCount = 0;
    const bool kLine = state.session.networkKind == kNetworkIsoFrame;
    for (int i = 0; i < state.session.modules.count; ++i) {
        const KnownModule& module = state.session.modules.modules[i];
        const int listed = pid == 0 ? 1 : Lists(module, pid);
        if (listed < 0) { return; }
        if (listed == 0) { continue; }
        if (ModuleChosen(state) && !kLine && module.address != state.port.chosenModule) { continue; }
        Add(found, module.address, 0);
    }
    // No module lists it: whoever answers, the first answer is the one.
    if (found.responderCount == 0) { return; }
    expect = found;
}

void ExpectStoredCodeFrames(const LinkState& state, Expectation& expect) {
    if (state.session.modules.count == 0 || Unlisted(state.session.modules) || expect.service != kServiceStoredCodes) {
        return;
    }
    Expectation found = expect;
    found.responderCount = 0;
    for (int i = 0; i < state.session.modules.count; ++i) {
        const KnownModule& module = state.session.modules.modules[i];
        if (!module.codesKnown) { return; }
        // Rounded up: four codes make (4 + 2) / 3 = 2 frames. No codes would round to 0, yet the
        // module still sends one frame.
        const int frames = module.storedCodes == 0 ? 1 : (module.storedCodes + kCodesPerFrame - 1) / kCodesPerFrame;
        Add(found, module.address, static_cast<std::uint8_t>(frames));
    }
    expect = found;
}

void LearnMessageCounts(LinkState& state, std::uint8_t itemPid, const NumberedMessages& messages) {
    const int item = ItemIndex(itemPid);
    if (item < 0 || Unlisted(state.session.modules)) { return; }
    for (int i = 0; i < state.session.modules.count; ++i) {
        KnownModule& module = state.session.modules.modules[i];
        // Cleared first, so a module absent from this answer is stored as sending none.
        module.infoMessages[item] = 0;
        for (int m = 0; m < messages.Modules(); ++m) {
            if (messages.Source(m) == module.address) {
                module.infoMessages[item] = static_cast<std::uint8_t>(messages.Count(m));
            }
        }
    }
    // A module that sent the item without a PID list is not in the map: the counts cannot tell.
    for (int m = 0; m < messages.Modules(); ++m) { NoteModuleHeard(state, messages.Source(m)); }
    // Asked again, since the loop above may just have added an unlisted module; the counts are
    // then not marked as known.
    if (!Unlisted(state.session.modules)) {
        state.session.modules.infoCountsKnown =
            static_cast<std::uint8_t>(state.session.modules.infoCountsKnown | 1u << item);
    }
}

void ExpectNumberedMessages(const LinkState& state, Expectation& expect, std::uint8_t itemPid) {
    const int item = ItemIndex(itemPid);
    if (item < 0 || state.session.modules.count == 0 || Unlisted(state.session.modules) ||
        ((state.session.modules.infoCountsKnown >> item) & 1u) == 0) {
        return;
    }
    Expectation found = expect;
    found.responderCount = 0;
    for (int i = 0; i < state.session.modules.count; ++i) {
        const std::uint8_t messages = state.session.modules.modules[i].infoMessages[item];
        if (messages > 0) { Add(found, state.session.modules.modules[i].address, messages); }
    }
    // If no known module sends the item, an empty responder list would say nothing, so the
    // expectation stays as it was.
    if (found.responderCount > 0) { expect = found; }
}

void ForChosenModule(const LinkState& state, Expectation& expect) {
    if (!ModuleChosen(state)) { return; }
    expect.source = state.port.chosenModule;
    expect.sourceChosen = true;
}

}  // namespace morvel::link
