// Vehicle information (SAE J1979 mode 09): the vehicle identification number
// and the calibration identifiers of the modules, each an answer of several
// numbered messages that is read whole or not at all.
#pragma once

#include "link/text_buffer.h"
#include "morvel/morvel.h"

namespace morvel::live {

inline constexpr char kVinKey[] = "VIN";
inline constexpr char kCalidKey[] = "CALID";

// "VIN=" and the 17 characters, or a failure text, and "|" on status 0.
// 0, 8, 9 or 17 (frame adapter: the vehicle refused the request).
[[nodiscard]] MorvelStatus ReadVin(TransactionBuffer& replyItem);
// "CALID=" and every module's calibration identifiers, comma separated, or a
// failure text, and "|" on status 0. As ReadVin.
[[nodiscard]] MorvelStatus ReadCalibrationIds(TransactionBuffer& replyItem);

// One kind of vehicle information read in each adapter's form (the adapter
// backend's entries).
struct InformationForm;
[[nodiscard]] MorvelStatus ReadInformationFrame(const InformationForm& form, TransactionBuffer& replyItem);
[[nodiscard]] MorvelStatus ReadInformationPacket(const InformationForm& form, TransactionBuffer& replyItem);

}  // namespace morvel::live
