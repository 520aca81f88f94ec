/*
 * Turns the text of a status reply into an int code, strictly enough that malformed text cannot
 * pass for success. The two-argument parser splits off the lines after the first as a reason and
 * leaves the number to the one-argument parser. The reply templates are also instantiated here for
 * the value types the header declares extern.
 */
#include "connection/TypedReply.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>

namespace Norvek {
namespace Client {

namespace {

bool IsBlankOrNul(char c) {
    return c == '\0' || std::isspace(static_cast<unsigned char>(c));
}

// The text without blanks and zero characters at either end.
std::string Trimmed(const std::string& text) {
    std::size_t begin = 0, end = text.size();
    while (begin < end && IsBlankOrNul(text[begin])) ++begin;
    while (end > begin && IsBlankOrNul(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

}  // namespace

int ParseStatusText(const std::string& text, std::string& reason) {
    reason.clear();
    const std::size_t lineEnd = text.find('\n');
    const std::string rest =
        lineEnd == std::string::npos ? std::string() : Trimmed(text.substr(lineEnd + 1));
    // Nothing but blanks after the first line counts as no reason, so "0\n" is still success.
    if (rest.empty()) return ParseStatusText(text);
    const std::string head = text.substr(0, lineEnd);
    const int code = ParseStatusText(head);
    // Reached only with further text present: "0\nabc" fails, while "5\nabc" returns 5 with reason
    // "abc".
    if (code == kReplyOk) return kReplyFailed;
    // A first line that is no number gives 4 too, but no reason of a server.
    if (code != kReplyFailed || Trimmed(head) == "4") reason = rest;
    return code;
}

int ParseStatusText(const std::string& text) {
    std::size_t end = text.size();
    while (end > 0 &&
           (text[end - 1] == '\0' || std::isspace(static_cast<unsigned char>(text[end - 1])))) {
        --end;
    }
    std::size_t begin = 0;
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
    const std::string number = text.substr(begin, end - begin);
    // Digits with an optional sign, nothing else.
    const std::size_t start = (!number.empty() && (number[0] == '-' || number[0] == '+')) ? 1 : 0;
    // Catches empty text and a lone sign, for which strtol would return 0, the success code.
    if (start == number.size()) return kReplyFailed;
    for (std::size_t i = start; i < number.size(); ++i) {
        // strtol would stop at the first other character and read "0x" as 0.
        if (!std::isdigit(static_cast<unsigned char>(number[i]))) return kReplyFailed;
    }
    // strtol sets errno on overflow but does not clear it on success, so an older ERANGE would be
    // mistaken for one.
    errno = 0;
    const long code = std::strtol(number.c_str(), nullptr, 10);
    if (errno == ERANGE || code < INT_MIN || code > INT_MAX) return kReplyFailed;
    return static_cast<int>(code);
}

}  // namespace Client
}  // namespace Norvek

template int ReadTypedReply<std::string>(DoroSharedMem&, SharedMem*, std::string&, int,
                                         const std::string&, int, double);
template int ReadTypedReply<unsigned int>(DoroSharedMem&, SharedMem*, unsigned int&, int,
                                          const std::string&, int, double);
template int ReadTypedReply<double>(DoroSharedMem&, SharedMem*, double&, int, const std::string&,
                                    int, double);
