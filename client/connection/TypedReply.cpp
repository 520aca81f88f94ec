#include "connection/TypedReply.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>

namespace Norvek {
namespace Client {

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
    if (start == number.size()) return kReplyFailed;
    for (std::size_t i = start; i < number.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(number[i]))) return kReplyFailed;
    }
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
