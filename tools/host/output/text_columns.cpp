#include "text_columns.h"

#include <algorithm>

namespace morvel::host {

std::size_t DisplayWidth(const std::string& text) {
    std::size_t width = 0;
    for (unsigned char c : text) { width += (c & 0xC0) != 0x80; }
    return width;
}

std::string Fit(const std::string& text, std::size_t width) {
    std::string fitted;
    std::size_t used = 0;
    for (unsigned char c : text) {
        const bool startsCharacter = (c & 0xC0) != 0x80;
        if (startsCharacter && used == width) { break; }
        fitted += static_cast<char>(c);
        used += startsCharacter;
    }
    return fitted;
}

std::string Pad(const std::string& text, std::size_t width) {
    const std::size_t used = DisplayWidth(text);
    return used >= width ? text + " " : text + std::string(width - used, ' ');
}

std::string Shorten(const std::string& text, std::size_t width) {
    if (DisplayWidth(text) <= width || width == 0) { return text; }
    return Fit(text, width - 1) + "…";
}

std::string Wrap(const std::string& text, std::size_t width, std::size_t indent) {
    std::string wrapped;
    std::size_t used = 0;
    bool lineHasWord = false;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t blank = std::min(text.find(' ', start), text.size());
        const std::string word = text.substr(start, blank - start);
        start = blank + 1;
        if (word.empty()) { continue; }
        const std::size_t wordWidth = DisplayWidth(word);
        if (lineHasWord && used + 1 + wordWidth > width) {
            wrapped += "\n" + std::string(indent, ' ');
            used = 0;
        } else if (lineHasWord) {
            wrapped += ' ';
            ++used;
        }
        wrapped += word;
        used += wordWidth;
        lineHasWord = true;
    }
    return wrapped;
}

std::vector<std::string> WrapLines(const std::string& text, std::size_t width) {
    std::vector<std::string> lines;
    const std::string wrapped = Wrap(text, width, 0);
    for (std::size_t start = 0; start <= wrapped.size();) {
        const std::size_t end = std::min(wrapped.find('\n', start), wrapped.size());
        lines.push_back(wrapped.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

}  // namespace morvel::host
