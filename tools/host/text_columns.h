// Text in columns on a terminal or in a pipe: widths as a terminal shows
// them, where a UTF-8 character (°, ×, the trend's blocks) takes one column.
#pragma once

#include <cstddef>
#include <string>

namespace morvel::host {

// Characters as a terminal shows them: UTF-8 continuation bytes take no room.
[[nodiscard]] size_t DisplayWidth(const std::string& text);

// The first `width` characters.
[[nodiscard]] std::string Fit(const std::string& text, size_t width);

// `text` and blanks up to `width`; a longer text and one blank.
[[nodiscard]] std::string Pad(const std::string& text, size_t width);

// At most `width` characters, a cut text ending in "…".
[[nodiscard]] std::string Shorten(const std::string& text, size_t width);

}  // namespace morvel::host
