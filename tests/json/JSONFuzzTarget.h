#pragma once
// Fuzz entry point for the JSON readers. The input is parsed as the REST
// front end and the JSON model import parse their text, and the parsed value
// (empty when parsing failed) goes through every reader. The readers'
// Norvek::JSONException and the JSON library's exceptions (Poco::Exception)
// are the expected answers to bad input; anything else (a crash, a sanitizer
// report, another exception, a matrix changed by a failed read, a model that
// does not survive its own export) is a finding.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace zavtest {

// The golden encoder texts and the reader samples.
std::vector<std::string> JSONFuzzSeedInputs();

}  // namespace zavtest
