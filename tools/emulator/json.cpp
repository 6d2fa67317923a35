#include "json.h"

#include <cmath>
#include <cstdlib>

namespace morvel::emulator::json {

const Value* Value::Find(std::string_view key) const {
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (keys[i] == key) return &values[i];
    }
    return nullptr;
}

namespace {

constexpr int kMaxDepth = 32;

class Reader {
public:
    explicit Reader(std::string_view input) : in_(input) {}

    bool Document(Value& out, std::string& error) {
        SkipSpace();
        if (!ParseValue(out, 0)) return Fail(error);
        SkipSpace();
        if (pos_ != in_.size()) {
            problem_ = "unexpected text after the value";
            return Fail(error);
        }
        return true;
    }

private:
    bool Fail(std::string& error) const {
        std::size_t line = 1;
        std::size_t column = 1;
        for (std::size_t i = 0; i < pos_ && i < in_.size(); ++i) {
            if (in_[i] == '\n') {
                ++line;
                column = 1;
            } else {
                ++column;
            }
        }
        error = "line " + std::to_string(line) + ", column " + std::to_string(column) + ": " + problem_;
        return false;
    }

    bool Problem(const char* what) {
        problem_ = what;
        return false;
    }

    void SkipSpace() {
        while (pos_ < in_.size() && (in_[pos_] == ' ' || in_[pos_] == '\t' || in_[pos_] == '\n' || in_[pos_] == '\r')) {
            ++pos_;
        }
    }

    bool Literal(std::string_view word) {
        if (in_.substr(pos_, word.size()) != word) return Problem("unknown word");
        pos_ += word.size();
        return true;
    }

    bool ParseValue(Value& out, int depth) {
        if (depth > kMaxDepth) return Problem("nested too deeply");
        if (pos_ >= in_.size()) return Problem("a value is missing");
        const char c = in_[pos_];
        switch (c) {
            case '{': return ParseObject(out, depth);
            case '[': return ParseArray(out, depth);
            case '"': out.kind = Value::Kind::String; return ParseString(out.text);
            case 't':
                out.kind = Value::Kind::Bool;
                out.boolean = true;
                return Literal("true");
            case 'f':
                out.kind = Value::Kind::Bool;
                out.boolean = false;
                return Literal("false");
            case 'n': out.kind = Value::Kind::Null; return Literal("null");
            default:
                if (c == '-' || (c >= '0' && c <= '9')) return ParseNumber(out);
                return Problem("unexpected character");
        }
    }

    bool ParseObject(Value& out, int depth) {
        out.kind = Value::Kind::Object;
        ++pos_;
        SkipSpace();
        if (pos_ < in_.size() && in_[pos_] == '}') {
            ++pos_;
            return true;
        }
        for (;;) {
            SkipSpace();
            if (pos_ >= in_.size() || in_[pos_] != '"') return Problem("a member name in quotes is missing");
            std::string key;
            if (!ParseString(key)) return false;
            if (out.Find(key) != nullptr) return Problem("a member name appears twice");
            SkipSpace();
            if (pos_ >= in_.size() || in_[pos_] != ':') return Problem("':' is missing");
            ++pos_;
            SkipSpace();
            Value value;
            if (!ParseValue(value, depth + 1)) return false;
            out.keys.push_back(std::move(key));
            out.values.push_back(std::move(value));
            SkipSpace();
            if (pos_ < in_.size() && in_[pos_] == ',') {
                ++pos_;
                continue;
            }
            if (pos_ < in_.size() && in_[pos_] == '}') {
                ++pos_;
                return true;
            }
            return Problem("',' or '}' is missing");
        }
    }

    bool ParseArray(Value& out, int depth) {
        out.kind = Value::Kind::Array;
        ++pos_;
        SkipSpace();
        if (pos_ < in_.size() && in_[pos_] == ']') {
            ++pos_;
            return true;
        }
        for (;;) {
            SkipSpace();
            Value value;
            if (!ParseValue(value, depth + 1)) return false;
            out.items.push_back(std::move(value));
            SkipSpace();
            if (pos_ < in_.size() && in_[pos_] == ',') {
                ++pos_;
                continue;
            }
            if (pos_ < in_.size() && in_[pos_] == ']') {
                ++pos_;
                return true;
            }
            return Problem("',' or ']' is missing");
        }
    }

    static int HexDigit(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    bool ParseHex4(unsigned& out) {
        if (in_.size() - pos_ < 4) return Problem("\\u needs four hex digits");
        out = 0;
        for (int i = 0; i < 4; ++i) {
            const int digit = HexDigit(in_[pos_ + static_cast<std::size_t>(i)]);
            if (digit < 0) return Problem("\\u needs four hex digits");
            out = out * 16 + static_cast<unsigned>(digit);
        }
        pos_ += 4;
        return true;
    }

    static void AppendUtf8(std::string& text, unsigned cp) {
        if (cp < 0x80) {
            text += static_cast<char>(cp);
        } else if (cp < 0x800) {
            text += static_cast<char>(0xC0 | (cp >> 6));
            text += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            text += static_cast<char>(0xE0 | (cp >> 12));
            text += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            text += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            text += static_cast<char>(0xF0 | (cp >> 18));
            text += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            text += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            text += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }

    bool ParseString(std::string& out) {
        ++pos_;  // the opening quote
        for (;;) {
            if (pos_ >= in_.size()) return Problem("a string is not closed");
            const char c = in_[pos_++];
            if (c == '"') return true;
            if (static_cast<unsigned char>(c) < 0x20) return Problem("a control character in a string");
            if (c != '\\') {
                out += c;
                continue;
            }
            if (pos_ >= in_.size()) return Problem("a string is not closed");
            const char e = in_[pos_++];
            switch (e) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': {
                    unsigned cp = 0;
                    if (!ParseHex4(cp)) return false;
                    if (cp >= 0xD800 && cp <= 0xDBFF) {
                        unsigned low = 0;
                        if (in_.substr(pos_, 2) != "\\u") return Problem("a lone surrogate in \\u");
                        pos_ += 2;
                        if (!ParseHex4(low)) return false;
                        if (low < 0xDC00 || low > 0xDFFF) return Problem("a lone surrogate in \\u");
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                        return Problem("a lone surrogate in \\u");
                    }
                    AppendUtf8(out, cp);
                    break;
                }
                default: return Problem("unknown escape in a string");
            }
        }
    }

    bool Digits() {
        const std::size_t start = pos_;
        while (pos_ < in_.size() && in_[pos_] >= '0' && in_[pos_] <= '9') ++pos_;
        return pos_ != start;
    }

    bool ParseNumber(Value& out) {
        const std::size_t start = pos_;
        if (in_[pos_] == '-') ++pos_;
        if (pos_ < in_.size() && in_[pos_] == '0') {
            ++pos_;
        } else if (!Digits()) {
            return Problem("a malformed number");
        }
        if (pos_ < in_.size() && in_[pos_] == '.') {
            ++pos_;
            if (!Digits()) return Problem("a malformed number");
        }
        if (pos_ < in_.size() && (in_[pos_] == 'e' || in_[pos_] == 'E')) {
            ++pos_;
            if (pos_ < in_.size() && (in_[pos_] == '+' || in_[pos_] == '-')) ++pos_;
            if (!Digits()) return Problem("a malformed number");
        }
        const std::string text(in_.substr(start, pos_ - start));
        out.kind = Value::Kind::Number;
        out.number = std::strtod(text.c_str(), nullptr);
        if (!std::isfinite(out.number)) return Problem("a number out of range");
        return true;
    }

    std::string_view in_;
    std::size_t pos_ = 0;
    const char* problem_ = "";
};

}  // namespace

bool Parse(std::string_view input, Value& out, std::string& error) {
    out = Value{};
    Reader reader(input);
    return reader.Document(out, error);
}

}  // namespace morvel::emulator::json
