// Text in columns on a terminal or in a pipe: widths as a terminal shows
// them, where a UTF-8 character (°, ×, the trend's blocks) takes one column.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace morvel::host {

// Characters as a terminal shows them: UTF-8 continuation bytes take no room.
[[nodiscard]] std::size_t DisplayWidth(const std::string& text);

// The first `width` characters.
[[nodiscard]] std::string Fit(const std::string& text, std::size_t width);

// `text` and blanks up to `width`; a longer text and one blank.
[[nodiscard]] std::string Pad(const std::string& text, std::size_t width);

// At most `width` characters, a cut text ending in "…".
[[nodiscard]] std::string Shorten(const std::string& text, std::size_t width);

// `text` in lines of at most `width` characters, broken at blanks, each line
// after the first starting with `indent` more blanks, for text that follows
// a column of that width; a word longer than a line has a line of its own.
// Runs of blanks become one. No final newline.
[[nodiscard]] std::string Wrap(const std::string& text, std::size_t width, std::size_t indent);

// `text` wrapped as Wrap does, one line each, without indent; one line for
// an empty text.
[[nodiscard]] std::vector<std::string> WrapLines(const std::string& text, std::size_t width);

}  // namespace morvel::host
