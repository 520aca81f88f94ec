/*
 * Escapes in one pass, so a"b&c comes out as "a&"b&&c".
 */
#include "foundation/QuotedFolder.h"

std::string QuotedFolder(const std::string& folder) {
    std::string quoted = "\"";
    for (char c : folder) {
        if (c == '"' || c == '&') quoted += '&';
        quoted += c;
    }
    return quoted + "\"";
}
