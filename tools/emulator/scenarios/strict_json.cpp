#include "strict_json.h"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <vector>

namespace morvel::emulator {

namespace {

// Walks the text for the parser and counts what it has read, so that a refusal of our own can
// say where it stands.
class CountingIterator {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    CountingIterator(const char* at, std::size_t* read) : at_(at), read_(read) {}
    reference operator*() const { return *at_; }
    CountingIterator& operator++() {
        ++at_;
        if (read_ != nullptr) { ++*read_; }
        return *this;
    }
    CountingIterator operator++(int) {
        CountingIterator before = *this;
        ++*this;
        return before;
    }
    bool operator==(const CountingIterator& other) const { return at_ == other.at_; }
    bool operator!=(const CountingIterator& other) const { return at_ != other.at_; }

private:
    const char* at_;
    std::size_t* read_;
};

// "line 3, column 14" of the character before `offset`.
std::string Where(std::string_view text, std::size_t offset) {
    offset = std::min(offset, text.size());
    std::size_t line = 1;
    std::size_t lineStart = 0;
    for (std::size_t i = 0; i < offset; ++i) {
        if (text[i] == '\n') {
            ++line;
            lineStart = i + 1;
        }
    }
    return "line " + std::to_string(line) + ", column " + std::to_string(std::max<std::size_t>(1, offset - lineStart));
}

struct Refusal {
    std::string what;
};

}  // namespace

// Strict JSON (RFC 8259) with two refusals of our own: a member given twice in one object, and
// nesting deeper than kMaxDepth. Every error says the line and the column.
bool ParseJson(std::string_view text, Json& out, std::string& error) {
    std::size_t read = 0;
    std::vector<std::vector<std::string>> names;  // the member names of each object still open
    const Json::parser_callback_t check = [&names](int depth, Json::parse_event_t event, Json& parsed) {
        switch (event) {
            case Json::parse_event_t::object_start: names.emplace_back(); [[fallthrough]];
            case Json::parse_event_t::array_start:
                if (depth >= kMaxDepth) {
                    throw Refusal{"nested too deeply (" + std::to_string(kMaxDepth) + " levels at the most)"};
                }
                break;
            case Json::parse_event_t::key: {
                const std::string& name = Text(parsed);
                if (std::find(names.back().begin(), names.back().end(), name) != names.back().end()) {
                    throw Refusal{"member \"" + name + "\" appears twice"};
                }
                names.back().push_back(name);
                break;
            }
            case Json::parse_event_t::object_end: names.pop_back(); break;
            default: break;
        }
        return true;
    };
    try {
        out = Json::parse(CountingIterator(text.data(), &read), CountingIterator(text.data() + text.size(), nullptr),
                          check);
    } catch (const Json::parse_error& failure) {
        // "[json.exception.parse_error.101] parse error at line 2, column 11: syntax error ..."
        const std::string what = failure.what();
        const std::size_t at = what.find("line ");
        error = at == std::string::npos ? what : what.substr(at);
        return false;
    } catch (const Json::out_of_range& failure) {
        // "[json.exception.out_of_range.406] number overflow parsing '1e400'": a number past
        // what a double holds.
        const std::string what = failure.what();
        const std::size_t quote = what.find('\'');
        const std::string number = quote == std::string::npos ? "" : what.substr(quote);
        error = Where(text, read) + ": the number " + number + " is out of range";
        return false;
    } catch (const Json::exception& failure) {
        error = Where(text, read) + ": " + failure.what();
        return false;
    } catch (const Refusal& refusal) {
        error = Where(text, read) + ": " + refusal.what;
        return false;
    }
    return true;
}

}  // namespace morvel::emulator
