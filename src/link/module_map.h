// The modules of the vehicle as their answers make them known: every whole,
// checked answer to a PID-list request (mode 01 PIDs 0x00, 0x20, 0x40) puts
// its module (the source, header byte 3) and its list in the map, and its
// monitor status (PID 0x01) its count of stored codes, until the next login.
// SAE J1979 asks each module to answer only the PIDs it lists, so the map
// tells which modules a request will hear: a reading ends once each of them
// has answered. The host may choose one module (MODULE=set): readings, the
// freeze frame, VIN, CALID and code lists then take its answers alone, while
// requests stay functional.
#pragma once

#include <cstdint>

#include "link/answer.h"
#include "link/link_state.h"

namespace morvel::link {

// Mode 01 PIDs that list the next 32: 0x00, 0x20, 0x40.
inline constexpr std::uint8_t kPidListStep = 0x20;
inline constexpr std::uint8_t kPidMonitorStatus = 0x01;

inline bool ModuleChosen(const LinkState& state) { return state.port.chosenModule != 0; }

// At a login: the modules of the last vehicle are forgotten.
void ForgetModuleMap(LinkState& state);
// Notes the modules of every PID list and monitor status among the first
// `count` bytes of the receive buffer (frames or a packet reply, as `expect` reads them).
void NoteModuleAnswers(LinkState& state, const Expectation& expect, int count);

// A whole, checked frame of module `address` came: a module that sent no
// PID list leaves the map unable to tell who answers.
void NoteModuleHeard(LinkState& state, std::uint8_t address);

// The modules known, ascending by address.
int KnownModuleCount(const LinkState& state);
std::uint8_t KnownModuleAddress(const LinkState& state, int i);

// Whether mode 01 PID `pid` lists the next 32 (0x00, 0x20, 0x40).
bool IsPidList(std::uint8_t pid);

// A mode 01 reading of `pid` through the frame adapter: the modules whose
// answers end the wait, from the map. With a module chosen, on J1850 its own
// answer ends it (another module's frame cannot pass for its answer); on the
// K-line, which is not free while a module answers, every module that lists
// the PID. Left unset when the map cannot tell (a list not known, a module
// heard that sent no list).
void ExpectModulesListing(const LinkState& state, Expectation& expect, std::uint8_t pid);
// A code read: every module of the map, each with the frames its stored-code
// count makes (three codes a frame, one frame without codes); left unset
// unless every module's count is known. Stored codes only.
void ExpectStoredCodeFrames(const LinkState& state, Expectation& expect);
// Mode 09: an item of numbered messages (InfoType 02, 04, 06, 08). A whole
// answer of it tells how many messages each module of the map sends (none
// for a module that sent none); from then on, until the next login, the
// item's wait ends once each has sent as many, without the response window
// after the last. Left unset until a whole answer came, or when a module
// that sent no PID list answered.
inline constexpr std::uint8_t kServiceVehicleInformation = 0x09;
void LearnMessageCounts(LinkState& state, std::uint8_t itemPid, const NumberedMessages& messages);
void ExpectNumberedMessages(const LinkState& state, Expectation& expect, std::uint8_t itemPid);
// Readings, the freeze frame, VIN, CALID and code lists take the chosen
// module's answers alone.
void ForChosenModule(const LinkState& state, Expectation& expect);

}  // namespace morvel::link
