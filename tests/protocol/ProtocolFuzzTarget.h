#pragma once
// Fuzz entry point for the decoders of the frame and command records, in
// both archive kinds. The first input byte picks a decoder (record type,
// archive kind, peer version and side); the rest is the message. Archive
// errors are the expected answer to bad bytes; anything else (a crash, a
// sanitizer report, another exception, a huge allocation) is a finding.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace zavtest {

struct FuzzDecoder {
    std::string type;  // as the golden table names it
    int kind;
    std::string peerVersion;
    int peerFlag;
};

// The decoders, in selector order.
const std::vector<FuzzDecoder>& FuzzDecoders();

// Fuzz inputs made from the golden messages: every golden message of a
// decodable type, behind the selector of every decoder for its type and kind.
std::vector<std::string> FuzzSeedInputs();

}  // namespace zavtest
