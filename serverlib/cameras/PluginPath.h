#pragma once
// The file pattern of a plug-in list entry: its folder prefixes resolved, and
// its wildcards made cheap to match.

#include <string>

namespace Norvek {

// A leading "$ORIGIN" stands for the folder of the running program (given as
// executablePath; an empty one leaves the pattern as it is), a leading
// "$XML_PATH" for the folder of the plug-in list file. Any other pattern, and
// a prefix that is not at the very beginning, is returned unchanged.
std::string ResolvePluginPath(const std::string& pattern, const std::string& executablePath,
                              const std::string& listPath);

// The pattern with every run of "*" wildcards cut to one "*", which matches
// the same names: the glob tries every split of a name among the stars of a
// run, so a long run would take time growing exponentially with its length.
// A "\*" (an escaped star) stays a literal star.
std::string CollapseStarRuns(const std::string& pattern);

}  // namespace Norvek
