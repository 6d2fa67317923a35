// A small JSON reader for scenario files: the whole text in, a tree of values out.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace morvel::emulator::json {

struct Value {
    enum class Kind { Null, Bool, Number, String, Array, Object };
    Kind kind = Kind::Null;
    bool boolean = false;
    double number = 0;
    std::string text;               // String
    std::vector<Value> items;       // Array
    std::vector<std::string> keys;  // Object: member names in file order
    std::vector<Value> values;      // Object: the member values, as keys

    const Value* Find(std::string_view key) const;
};

// Strict RFC 8259 JSON, nesting at most 32 deep. On failure `error` names the line and column.
[[nodiscard]] bool Parse(std::string_view input, Value& out, std::string& error);

}  // namespace morvel::emulator::json
