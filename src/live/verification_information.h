// Vehicle information (SAE J1979 mode 09) that inspection stations read beside
// the calibration identifiers: the calibration verification numbers
// (InfoType 06) and the in-use performance counters (InfoType 08). Both come
// as numbered messages of four bytes, read whole or not at all, as the VIN's
// and the calibration identifiers' are.
#pragma once

#include "link/link_state.h"
#include "link/text_buffer.h"
#include "morvel/morvel.h"

namespace morvel::live {

inline constexpr char kCvnKey[] = "CVN";
inline constexpr char kIptKey[] = "IPT";

// "CVN=" and one number of eight hexadecimal digits per calibration, module
// by module, comma separated, or a failure text, and "|" on status 0.
// 0, 8, 9 or 17, as ReadCalibrationIds.
[[nodiscard]] MorvelStatus ReadCalibrationVerificationNumbers(link::LinkState& state, TransactionBuffer& replyItem);
// "IPT=" and "NAME count" for each counter, in the order the module sends
// them (OBDCOND, IGNCNTR, CATCOMP1, ...), module by module, comma separated,
// or a failure text, and "|" on status 0. As ReadCalibrationIds.
[[nodiscard]] MorvelStatus ReadInUsePerformance(link::LinkState& state, TransactionBuffer& replyItem);

// One kind of this information in each adapter's form (the adapter
// backend's entries).
struct VerificationForm;
[[nodiscard]] MorvelStatus ReadVerificationFrame(link::LinkState& state, const VerificationForm& form,
                                                 TransactionBuffer& replyItem);
[[nodiscard]] MorvelStatus ReadVerificationPacket(link::LinkState& state, const VerificationForm& form,
                                                  TransactionBuffer& replyItem);

}  // namespace morvel::live
