#include "trouble_code_items.h"

#include <array>
#include <cctype>

namespace morvel::host {
namespace {

// Every GM status text ends with its seventh phrase, about the warning light.
constexpr std::array<std::string_view, 2> kStatusTextEndings = {
    "and requesting warning light on, ",
    "and no request for warning lamp, ",
};

bool LooksLikeCode(std::string_view field) {
    if (field.size() != 5) { return false; }
    if (field == "00000") { return true; }
    if (field[0] != 'P' && field[0] != 'C' && field[0] != 'B' && field[0] != 'U') { return false; }
    if (field[1] < '0' || field[1] > '3') { return false; }
    for (std::size_t i = 2; i < 5; ++i) {
        if (!std::isxdigit(static_cast<unsigned char>(field[i]))) { return false; }
    }
    return true;
}

// The code text shows both bytes: "P00" is a zero first byte, "..00" a zero
// second one.
bool HasZeroByte(std::string_view code) {
    return code.substr(0, 3) == "P00" || code.substr(3, 2) == "00" || code == "00000";
}

std::string WithoutTrailingSeparator(std::string_view text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == ',')) { text.remove_suffix(1); }
    while (!text.empty() && text.front() == ' ') { text.remove_prefix(1); }
    return std::string(text);
}

struct Piece {
    bool isCode;
    std::string text;
};

// Cuts a GM value into codes, status texts and anything else (a note).
std::vector<Piece> PiecesOf(std::string_view value, std::string& note) {
    std::vector<Piece> pieces;
    while (!value.empty()) {
        if (value.front() == ',') {
            value.remove_prefix(1);
            continue;
        }
        if (value.front() == ' ') {
            std::size_t end = std::string_view::npos;
            for (const auto ending : kStatusTextEndings) {
                const auto at = value.find(ending);
                if (at != std::string_view::npos) {
                    const auto after = at + ending.size();
                    end = end == std::string_view::npos ? after : std::min(end, after);
                }
            }
            const auto text = value.substr(0, end);
            pieces.push_back({false, WithoutTrailingSeparator(text)});
            value.remove_prefix(text.size());
            continue;
        }
        const auto comma = value.find(',');
        const auto field = value.substr(0, comma);
        if (LooksLikeCode(field)) {
            pieces.push_back({true, std::string(field)});
        } else {
            note = WithoutTrailingSeparator(field);
        }
        value.remove_prefix(comma == std::string_view::npos ? value.size() : comma);
    }
    return pieces;
}

}  // namespace

CodeReading ReadGenericCodes(std::string_view value) {
    CodeReading reading;
    while (!value.empty()) {
        const auto comma = value.find(',');
        const auto field = value.substr(0, comma);
        if (LooksLikeCode(field)) {
            if (field != "00000") { reading.codes.push_back({std::string(field), {}}); }
        } else if (!field.empty()) {
            reading.note = WithoutTrailingSeparator(field);
        }
        if (comma == std::string_view::npos) { break; }
        value.remove_prefix(comma + 1);
    }
    return reading;
}

CodeReading ReadGmCodes(std::string_view value) {
    CodeReading reading;
    const std::vector<Piece> pieces = PiecesOf(value, reading.note);

    std::size_t lastCode = std::string_view::npos;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (pieces[i].isCode) { lastCode = i; }
    }
    std::size_t groupStart = 0;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (pieces[i].isCode) {
            reading.codes.push_back({pieces[i].text, {}});
            continue;
        }
        if (reading.codes.empty()) { continue; }
        const bool closing = i + 1 == pieces.size() && i > lastCode && !HasZeroByte(pieces[lastCode].text);
        // A text between codes describes the group before the code it follows.
        const std::size_t groupEnd = closing ? reading.codes.size() : reading.codes.size() - 1;
        for (std::size_t c = groupStart; c < groupEnd; ++c) { reading.codes[c].statusText = pieces[i].text; }
        groupStart = groupEnd;
    }
    // A module closes its list with a 00 00 record; it only carried a status change.
    std::erase_if(reading.codes, [](const TroubleCode& code) { return code.code == "00000"; });
    return reading;
}

// The modules in address order, as the plug-in reads them.
// clang-format off
const GmModule kGmModules[kGmModuleCount] = {
//   keyword name    reply name     address
    {"ENGINE",       "ENGINE",      0x10},
    {"TRANS",        "TRANS",       0x18},
    {"TRANSFER",     "TRANSFER",    0x1A},
    {"ABS28",        "ABS28",       0x28},
    {"ABS29",        "ABS29",       0x29},
    {"TRACTION",     "TRACTION",    0x2A},
    {"DAMP",         "DAMP",        0x38},
    {"BODY",         "BODY",        0x40},
    {"INSTMOD",      "INSTMOD",     0x41},
    {"REAR",         "REAR",        0x42},
    {"SENSING",      "SENSING",     0x58},
    {"INSTCLUST",    "INSTCLUST",   0x60},
    {"DRIVERINFO",   "DRIVERINFO",  0x61},
    {"HEADUP",       "HEADUP",      0x62},
    {"BATTERY",      "BATTERY",     0x72},
    {"RADIO",        "RADIO",       0x80},
    {"AMP",          "AMP",         0x81},
    {"CD",           "CD",          0x82},
    {"CELL",         "CELL",        0x90},
    {"NAV",          "NAV",         0x91},
    {"ONSTAR",       "ONSTAR",      0x92},
    {"HVAC",         "HVAC",        0x98},
    {"CLIMATE",      "CLIMATE",     0x99},
    {"DRIVERDOOR",   "DRIVEDOOR",   0xA0},
    {"PASSDOOR",     "PASSDOOR",    0xA1},
    {"MEMSEAT",      "MEMSEAT",     0xA4},
    {"SEAT",         "SEAT",        0xA6},
    {"TILT",         "TILT",        0xA8},
    {"MIRROR",       "MIRROR",      0xA9},
    {"FUNCTION",     "FUNCTION",    0xB0},
    {"THEFT",        "THEFT",       0xC0},
    {"IMMOBILE",     "IMMOBILE",    0xC1},
};

const GmReadKind kGmReadKinds[kGmReadKindCount] = {
//   keyword suffix    reply suffix   label
    {"_MIL=get",       "_MIL",        "MIL"},
    {"_PENDING=get",   "_PENDING",    "pending"},
    {"_HISTORY=get",   "_HISTORY",    "history"},
};
// clang-format on

}  // namespace morvel::host
