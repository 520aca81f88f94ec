#pragma once
// The rules that every target-model name entered in the client passes, typed
// in the Save Model window or taken from an imported model file: spaces and
// tabs at both ends are dropped, the name is cut to its first 40 bytes where
// a character ends, an empty name is no name, and names that begin with
// "reachbaton" in any mix of case belong to the built-in wand models.

#include <cstddef>
#include <string>

namespace zavclient {

// Model names are cut to this many bytes.
constexpr std::size_t kMaxModelNameBytes = 40;

// The box text that refuses a reserved name.
extern const char* const kReservedModelNameText;

// The name as it is stored: spaces and tabs at both ends removed, then cut
// to at most kMaxModelNameBytes bytes where a character ends.
std::string CleanModelName(const std::string& name);
// Whether the name begins with "reachbaton" in any case.
bool IsReservedModelName(const std::string& name);

}  // namespace zavclient
