#pragma once
// The file pattern of a plug-in list entry with its folder prefixes resolved.

#include <string>

namespace Norvek {

// A leading "$ORIGIN" stands for the folder of the running program (given as
// executablePath; an empty one leaves the pattern as it is), a leading
// "$XML_PATH" for the folder of the plug-in list file. Any other pattern, and
// a prefix that is not at the very beginning, is returned unchanged.
std::string ResolvePluginPath(const std::string& pattern, const std::string& executablePath,
                              const std::string& listPath);

}  // namespace Norvek
