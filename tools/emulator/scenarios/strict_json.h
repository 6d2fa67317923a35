// Strict JSON for scenario files: RFC 8259 with two refusals of its own (a member given twice in
// one object, nesting deeper than kMaxDepth); every error says the line and the column.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace morvel::emulator {

// Member order is kept, so errors name the first offending member as the file has it.
using Json = nlohmann::ordered_json;

inline constexpr int kMaxDepth = 32;

// A string value's text (the value must be a string).
inline const std::string& Text(const Json& value) { return value.get_ref<const std::string&>(); }

// The object's member `key`, or null.
inline const Json* Member(const Json& object, const char* key) {
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

[[nodiscard]] bool ParseJson(std::string_view text, Json& out, std::string& error);

}  // namespace morvel::emulator
