/*
 * Converts between C++ values and VRPN's wire bytes. The integer and double helpers shift bytes
 * explicitly, so the result does not depend on the host's byte order, and the header, message and
 * report functions build on them. Apart from ReadDescription, the readers check no bounds: callers
 * must supply enough bytes.
 */
#include "outputs/vrpn/VRPNWire.h"

#include <algorithm>
#include <cstring>

namespace vrpnwire {

namespace {

constexpr char kMagic[] = "vrpn: ver. 07.34";
constexpr std::size_t kMagicSize = sizeof(kMagic) - 1;  // 16
// "vrpn: ver. 07" must match; the minor version may differ.
constexpr std::size_t kMajorPrefix = 13;

}  // namespace

// Rounds up to a multiple of kAlign: 0 stays 0, 1 becomes 8, 8 stays 8 and 9 becomes 16.
std::size_t Padded(std::size_t size) {
    return (size + kAlign - 1) / kAlign * kAlign;
}

void PutU32(std::uint8_t* out, std::uint32_t value) {
    out[0] = static_cast<std::uint8_t>(value >> 24);
    out[1] = static_cast<std::uint8_t>(value >> 16);
    out[2] = static_cast<std::uint8_t>(value >> 8);
    out[3] = static_cast<std::uint8_t>(value);
}

std::uint32_t GetU32(const std::uint8_t* in) {
    return (std::uint32_t{in[0]} << 24) | (std::uint32_t{in[1]} << 16) |
           (std::uint32_t{in[2]} << 8) | std::uint32_t{in[3]};
}

void PutF64(std::uint8_t* out, double value) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    // Fills from the last byte backwards, so the lowest bits land in out[7] and the sign and
    // exponent come first.
    for (int i = 7; i >= 0; --i) {
        out[i] = static_cast<std::uint8_t>(bits);
        bits >>= 8;
    }
}

double GetF64(const std::uint8_t* in) {
    std::uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) bits = (bits << 8) | in[i];
    double value = 0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

void WriteCookie(std::uint8_t out[kCookieSize]) {
    std::memset(out, 0, kCookieSize);
    std::memcpy(out, kMagic, kMagicSize);
    out[kMagicSize] = ' ';
    out[kMagicSize + 1] = ' ';
    out[kMagicSize + 2] = '0';
}

bool CheckCookie(const std::uint8_t in[kCookieSize]) {
    // The dot after the prefix must match too, so "07.35" passes while "08.34" or "071" fails.
    return std::memcmp(in, kMagic, kMajorPrefix) == 0 && in[kMajorPrefix] == '.';
}

MessageHeader ReadHeader(const std::uint8_t in[kHeaderSize]) {
    MessageHeader header;
    header.length = GetU32(in);
    header.seconds = static_cast<std::int32_t>(GetU32(in + 4));
    // The casts bring back negative values: type -1 travels as 0xFFFFFFFF.
    header.microseconds = static_cast<std::int32_t>(GetU32(in + 8));
    header.sender = static_cast<std::int32_t>(GetU32(in + 12));
    header.type = static_cast<std::int32_t>(GetU32(in + 16));
    return header;
}

// The length must be at least kHeaderSize, or the unsigned subtraction wraps to a huge size. A
// length of 38 has 14 payload bytes, padded to 16, and occupies 40.
std::size_t WireSize(const MessageHeader& header) {
    return kHeaderSize + Padded(header.length - kHeaderSize);
}

void AppendMessage(std::vector<std::uint8_t>& out, const timeval& time, std::int32_t sender,
                   std::int32_t type, const std::uint8_t* payload, std::size_t size) {
    const std::size_t start = out.size();
    // The resize may move the buffer, so the write pointer is taken only afterwards and `payload`
    // must not point into `out`. The zero fill supplies the padding.
    out.resize(start + kHeaderSize + Padded(size), 0);
    std::uint8_t* p = out.data() + start;
    PutU32(p, static_cast<std::uint32_t>(kHeaderSize + size));
    PutU32(p + 4, static_cast<std::uint32_t>(time.tv_sec));
    PutU32(p + 8, static_cast<std::uint32_t>(time.tv_usec));
    PutU32(p + 12, static_cast<std::uint32_t>(sender));
    PutU32(p + 16, static_cast<std::uint32_t>(type));
    if (size > 0) std::memcpy(p + kHeaderSize, payload, size);
}

void AppendDescription(std::vector<std::uint8_t>& out, const timeval& time, std::int32_t kind,
                       std::int32_t id, const std::string& name) {
    std::uint8_t payload[4 + kMaxNameSize] = {};
    // A longer name is cut to 99 characters; the zeroed array provides the closing zero byte.
    const std::size_t length = std::min(name.size() + 1, kMaxNameSize);
    PutU32(payload, static_cast<std::uint32_t>(length));
    std::memcpy(payload + 4, name.data(), length - 1);
    AppendMessage(out, time, id, kind, payload, 4 + length);
}

bool ReadDescription(const std::uint8_t* payload, std::size_t size, std::string& name) {
    if (size < 4) return false;
    const std::uint32_t length = GetU32(payload);
    // The size check above keeps size - 4 from wrapping here.
    if (length == 0 || length > kMaxNameSize || length > size - 4) return false;
    const char* text = reinterpret_cast<const char*>(payload + 4);
    // Stops at the first zero byte or at `length`, so a name without a closing zero is still read
    // within bounds.
    name.assign(text, strnlen(text, length));
    return true;
}

void EncodePositionReport(std::uint8_t out[kPositionReportSize], std::int32_t sensor,
                          const double position[3], const double quaternion[4]) {
    PutU32(out, static_cast<std::uint32_t>(sensor));
    PutU32(out + 4, static_cast<std::uint32_t>(sensor));
    // Position fills bytes 8 to 31 and the quaternion bytes 32 to 63, which completes the 64-byte
    // report.
    for (int i = 0; i < 3; ++i) PutF64(out + 8 + 8 * i, position[i]);
    for (int i = 0; i < 4; ++i) PutF64(out + 32 + 8 * i, quaternion[i]);
}

}  // namespace vrpnwire
