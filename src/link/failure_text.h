// The texts a reply item carries in place of its value when the vehicle side
// gave none: hosts match them as they are, so each is written here once
// (include/morvel/morvel.h tells hosts what each means).
#pragma once

namespace morvel::link {

// Frame adapter: nothing answered in any attempt.
inline constexpr char kTimeout[] = "TIMEOUT";
// Packet adapter: the Route Box returned no reply in any attempt.
inline constexpr char kNoClientResponse[] = "No Client Response";
// Packet adapter: a reply came, and none of its records is the answer.
inline constexpr char kNoServerResponse[] = "No Server Response";
// The modules answered, but what came cannot be told whole: a frame among
// theirs was lost, or numbered messages are still missing.
inline constexpr char kIncompleteResponse[] = "Incomplete Response";
// Numbered messages that contradict each other or hold what they may not.
inline constexpr char kInvalidResponse[] = "Invalid Response";
// Frame adapter: no module answered a code read. The frame form's code list
// ends in a comma, and so does this text.
inline constexpr char kNoCodes[] = "No Codes,";
// The vehicle refused a kind of request it does not offer (7F <service> 11 or
// 12), or offers none of its items (on-board test results).
inline constexpr char kNotSupported[] = "Not Supported";
// The vehicle's answer holds more entries than one reply item can: none are
// reported rather than some.
inline constexpr char kTooManyResults[] = "Too Many Results";

}  // namespace morvel::link
