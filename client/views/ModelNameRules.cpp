#include "views/ModelNameRules.h"

#include <cctype>

#include "foundation/Utf8Text.h"

namespace zavclient {

namespace {

constexpr const char* kReservedPrefix = "reachbaton";

}  // namespace

const char* const kReservedModelNameText =
    "Model name \"ReachBaton\" is reserved. Please enter a different model name.";

std::string CleanModelName(const std::string& name) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    std::size_t begin = 0, end = name.size();
    while (begin < end && blank(name[begin])) ++begin;
    while (end > begin && blank(name[end - 1])) --end;
    // Cut where a character ends, so that the name stays UTF-8 (the JSON
    // model files take nothing else).
    return KOA::CutUtf8(name.substr(begin, end - begin), kMaxModelNameBytes);
}

bool IsReservedModelName(const std::string& name) {
    const std::string prefix = kReservedPrefix;
    if (name.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        if (std::tolower(c) != prefix[i]) return false;
    }
    return true;
}

}  // namespace zavclient
