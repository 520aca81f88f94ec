#pragma once
// The VRPN wire format (version 07.34) as this server speaks it: the
// connection cookie, the message header, the system message types and the
// tracker's position report. All multi-byte fields are big-endian; every
// message is a 24-byte header followed by its payload padded to 8 bytes.

#include <sys/time.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vrpnwire {

constexpr std::size_t kAlign = 8;
constexpr std::size_t kHeaderSize = 24;
constexpr std::size_t kCookieSize = 24;
// Longest message (header and payload) accepted from a client; the
// library's own clients never send more than a few hundred bytes.
constexpr std::size_t kMaxMessageSize = 64 * 1024;
// Longest sender or type name, counting the closing zero byte.
constexpr std::size_t kMaxNameSize = 100;
constexpr std::size_t kPositionReportSize = 64;

// Type ids of the connection's own messages.
constexpr std::int32_t kSenderDescription = -1;
constexpr std::int32_t kTypeDescription = -2;
constexpr std::int32_t kUdpDescription = -3;
constexpr std::int32_t kLogDescription = -4;
constexpr std::int32_t kDisconnectMessage = -5;

constexpr const char* kPingType = "vrpn_Base ping_message";
constexpr const char* kPongType = "vrpn_Base pong_message";
constexpr const char* kSystemType = "vrpn_Base system_message";
constexpr const char* kPositionType = "vrpn_Tracker Pos_Quat";

struct MessageHeader {
    std::uint32_t length = 0;  // header and payload, without the padding
    std::int32_t seconds = 0;
    std::int32_t microseconds = 0;
    std::int32_t sender = 0;
    std::int32_t type = 0;
};

std::size_t Padded(std::size_t size);

void PutU32(std::uint8_t* out, std::uint32_t value);
std::uint32_t GetU32(const std::uint8_t* in);
void PutF64(std::uint8_t* out, double value);
double GetF64(const std::uint8_t* in);

// This side's cookie: the version text, two spaces and the log mode digit
// ("0": this server asks its peer to log nothing), zero-filled to 24 bytes.
void WriteCookie(std::uint8_t out[kCookieSize]);
// Whether a peer's cookie names the same major version of the protocol.
bool CheckCookie(const std::uint8_t in[kCookieSize]);

MessageHeader ReadHeader(const std::uint8_t in[kHeaderSize]);
// Bytes a message with this header occupies on the wire (padding included).
std::size_t WireSize(const MessageHeader& header);

// Appends one message (header, payload, zero padding) to `out`. Allocates
// only when `out` lacks the capacity.
void AppendMessage(std::vector<std::uint8_t>& out, const timeval& time, std::int32_t sender,
                   std::int32_t type, const std::uint8_t* payload, std::size_t size);
// A sender or type description: the name's length with its zero byte, then
// the name and the zero byte; the header's sender field carries the id.
void AppendDescription(std::vector<std::uint8_t>& out, const timeval& time, std::int32_t kind,
                       std::int32_t id, const std::string& name);
// The name a description payload carries; false when the payload is
// malformed (length field past the payload or over kMaxNameSize).
bool ReadDescription(const std::uint8_t* payload, std::size_t size, std::string& name);

// The tracker's position report: sensor (twice: the second is the pad that
// aligns the doubles), position x, y, z, quaternion x, y, z, w.
void EncodePositionReport(std::uint8_t out[kPositionReportSize], std::int32_t sensor,
                          const double position[3], const double quaternion[4]);

}  // namespace vrpnwire
