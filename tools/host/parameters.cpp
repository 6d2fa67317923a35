#include "parameters.h"

#include <algorithm>
#include <cctype>
#include <iterator>

namespace morvel_host {
namespace {

// The vehicle reports speed as "VS" although it is requested as "MPH", and
// the fuel system status ("STAT12") is streamed with "STAT=set"; "STAT", the
// monitor status, can only be read once.
// clang-format off
constexpr LiveParameter kParameters[] = {
    // word            reply key        once keyword            repeated keyword          unit      quantity
    {"SUP-0101-0120", "SUP-0101-0120", "SUP-0101-0120=get",   "SUP-0101-0120=stream",   "",       "supported PIDs"},
    {"STAT",          "STAT",          "STAT=get",            nullptr,                  "",       "monitor status"},
    {"STAT12",        "STAT12",        nullptr,               "STAT=set",               "",       "fuel system status"},
    {"LOAD",          "LOAD",          "LOAD=get",            "LOAD=stream",            "%",      "calculated load"},
    {"ECT",           "ECT",           "ECT=get",             "ECT=stream",             "°F",     "coolant temperature"},
    {"SFT1",          "SFT1",          "SFT1=get",            "SFT1=stream",            "%",      "short-term fuel trim, bank 1"},
    {"LFT1",          "LFT1",          "LFT1=get",            "LFT1=stream",            "%",      "long-term fuel trim, bank 1"},
    {"SFT2",          "SFT2",          "SFT2=get",            "SFT2=stream",            "%",      "short-term fuel trim, bank 2"},
    {"LFT2",          "LFT2",          "LFT2=get",            "LFT2=stream",            "%",      "long-term fuel trim, bank 2"},
    {"FUELP",         "FUELP",         "FUELP=get",           "FUELP=stream",           "psi",    "fuel pressure"},
    {"MAP",           "MAP",           "MAP=get",             "MAP=stream",             "inHg",   "manifold pressure"},
    {"RPM",           "RPM",           "RPM=get",             "RPM=stream",             "rpm",    "engine speed"},
    {"MPH",           "VS",            "MPH=get",             "MPH=stream",             "mph",    "vehicle speed"},
    {"SPK",           "SPK",           "SPK=get",             "SPK=stream",             "°",      "spark advance"},
    {"IAT",           "IAT",           "IAT=get",             "IAT=stream",             "°F",     "intake air temperature"},
    {"MAF",           "MAF",           "MAF=get",             "MAF=stream",             "lb/min", "air flow"},
    {"TPS",           "TPS",           "TPS=get",             "TPS=stream",             "%",      "throttle position"},
    {"AIR",           "AIR",           "AIR=get",             "AIR=stream",             "",       "secondary air"},
    {"O2S11-SFT11",   "O2S11-SFT11",   "O2S11-SFT11=get",     "O2S11-SFT11=stream",     "V, %",   "oxygen sensor bank 1 sensor 1"},
    {"O2S12-SFT12",   "O2S12-SFT12",   "O2S12-SFT12=get",     "O2S12-SFT12=stream",     "V, %",   "oxygen sensor bank 1 sensor 2"},
    {"O2S13-SFT13",   "O2S13-SFT13",   "O2S13-SFT13=get",     "O2S13-SFT13=stream",     "V, %",   "oxygen sensor bank 1 sensor 3"},
    {"O2S14-SFT14",   "O2S14-SFT14",   "O2S14-SFT14=get",     "O2S14-SFT14=stream",     "V, %",   "oxygen sensor bank 1 sensor 4"},
    {"O2S21-SFT21",   "O2S21-SFT21",   "O2S21-SFT21=get",     "O2S21-SFT21=stream",     "V, %",   "oxygen sensor bank 2 sensor 1"},
    {"O2S22-SFT22",   "O2S22-SFT22",   "O2S22-SFT22=get",     "O2S22-SFT22=stream",     "V, %",   "oxygen sensor bank 2 sensor 2"},
    {"O2S23-SFT23",   "O2S23-SFT23",   "O2S23-SFT23=get",     "O2S23-SFT23=stream",     "V, %",   "oxygen sensor bank 2 sensor 3"},
    {"O2S24-SFT24",   "O2S24-SFT24",   "O2S24-SFT24=get",     "O2S24-SFT24=stream",     "V, %",   "oxygen sensor bank 2 sensor 4"},
    {"OBD",           "OBD",           "OBD=get",             "OBD=stream",             "",       "OBD requirement"},
    {"AUXIN",         "AUXIN",         "AUXIN=get",           "AUXIN=stream",           "",       "auxiliary input"},
};
// clang-format on

bool same_word(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
           });
}

}  // namespace

const LiveParameter* find_live_parameter(std::string_view name) {
    const auto found =
        std::find_if(std::begin(kParameters), std::end(kParameters), [name](const LiveParameter& parameter) {
            const std::string_view word = parameter.word;
            // "O2S11" for "O2S11-SFT11": the sensor alone.
            const auto trim = word.find("-SFT");
            return same_word(name, word) || same_word(name, parameter.reply_key) ||
                   (trim != std::string_view::npos && same_word(name, word.substr(0, trim)));
        });
    return found == std::end(kParameters) ? nullptr : found;
}

const LiveParameter* live_parameters_begin() { return std::begin(kParameters); }

const LiveParameter* live_parameters_end() { return std::end(kParameters); }

}  // namespace morvel_host
