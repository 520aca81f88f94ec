#pragma once
// Fuzz entry point for the model file readers. The input is the whole content
// of a model file and goes through the binary and the JSON reader. Refusing
// it is the expected answer to bad bytes; a crash, a sanitizer report, an
// escaping exception, or an accepted model that does not survive being
// written and read again in the same format is a finding.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace zavtest {

// Model files of both formats made by the project's own writers.
std::vector<std::string> ModelFileFuzzSeeds();

}  // namespace zavtest
