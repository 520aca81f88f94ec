#include "remote/rest/RestBodyBound.h"

namespace Norvek {

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Characters that end a run of a number or a word.
bool EndsRun(char c) {
    switch (c) {
        case '{':
        case '}':
        case '[':
        case ']':
        case ',':
        case ':':
        case '"':
            return true;
        default:
            return IsBlank(c);
    }
}

// The position after the text that starts at `begin` (its opening quote),
// or the end when it is not closed.
std::size_t SkipText(const std::string& text, std::size_t begin) {
    std::size_t i = begin + 1;
    while (i < text.size() && text[i] != '"') i += text[i] == '\\' ? 2 : 1;
    return i < text.size() ? i + 1 : text.size();
}

}  // namespace

bool WithinParseBound(const std::string& text) {
    std::size_t values = 0;
    std::size_t depth = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '{' || c == '[') {
            ++values;
            if (++depth > kMaxBodyDepth) return false;
            ++i;
        } else if (c == '}' || c == ']') {
            if (depth > 0) --depth;
            ++i;
        } else if (c == '"') {
            ++values;
            i = SkipText(text, i);
        } else if (c == ',' || c == ':' || IsBlank(c)) {
            ++i;
        } else {
            ++values;
            while (i < text.size() && !EndsRun(text[i])) ++i;
        }
        if (values > kMaxBodyValues) return false;
    }
    return true;
}

}  // namespace Norvek
