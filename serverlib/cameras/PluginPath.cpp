#include "cameras/PluginPath.h"

#include <Poco/Path.h>

namespace Norvek {

namespace {

const std::string kOrigin = "$ORIGIN";
const std::string kXmlPath = "$XML_PATH";

bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// Appends the rest of the pattern to the folder the way Poco paths join:
// the rest's folders one by one, then its file name, whether or not the rest
// starts with a separator.
std::string AppendToFolder(Poco::Path folder, const std::string& rest) {
    folder.append(Poco::Path(rest));
    return folder.toString();
}

}  // namespace

std::string ResolvePluginPath(const std::string& pattern, const std::string& executablePath,
                              const std::string& listPath) {
    if (StartsWith(pattern, kOrigin)) {
        if (executablePath.empty()) return pattern;
        return AppendToFolder(Poco::Path(executablePath).parent(), pattern.substr(kOrigin.size()));
    }
    if (StartsWith(pattern, kXmlPath)) {
        return AppendToFolder(Poco::Path(listPath).parent(), pattern.substr(kXmlPath.size()));
    }
    return pattern;
}

std::string CollapseStarRuns(const std::string& pattern) {
    std::string out;
    out.reserve(pattern.size());
    bool afterStar = false;  // the last character written is an unescaped "*"
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        if (c == '\\' && i + 1 < pattern.size()) {
            out += c;
            out += pattern[++i];
            afterStar = false;
            continue;
        }
        if (c == '*' && afterStar) continue;
        out += c;
        afterStar = c == '*';
    }
    return out;
}

}  // namespace Norvek
