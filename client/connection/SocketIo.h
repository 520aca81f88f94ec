#pragma once
// Small routines shared by the socket classes: datagram sends and receives
// over a stored IPv4 address, the big-endian length of a framed message and
// the dotted text of an IPv4 address.

#include <cstdint>
#include <string>

#include <netinet/in.h>

// Sends `count` bytes to `address`, calling sendto again over what is left
// until everything is out. Returns count; 0 when the descriptor is -1,
// count is not above 0, or a call fails or sends nothing. Never raises
// SIGPIPE.
int SendAllTo(int descriptor, const sockaddr_in& address, const void* bytes, int count);

// One recvfrom of up to `count` bytes; on success the sender replaces
// `address`. Returns the number of bytes received (a longer datagram is cut
// to `count`), or -1 on failure.
long ReceiveFrom(int descriptor, sockaddr_in& address, void* buffer, unsigned long count);

// The Read of the datagram sockets: one datagram of up to `count` bytes.
// Returns count when exactly count bytes came (a longer datagram is cut and
// counts as success); 0 when the descriptor is -1, count is not above 0,
// the receive fails or the datagram is shorter.
int ReadDatagram(int descriptor, sockaddr_in& address, void* buffer, int count);

void PutBigEndian32(uint32_t value, uint8_t* out);
uint32_t GetBigEndian32(const uint8_t* in);

// The first IPv4 address of `host` (a name or dotted text) for sockets of
// `socketType` (SOCK_STREAM, SOCK_DGRAM); false when it cannot be resolved.
// getaddrinfo is used because, unlike gethostbyname, it may be called from
// several threads at once.
bool ResolveIpv4(const std::string& host, int socketType, in_addr& out);

// "a.b.c.d" of a host-order IPv4 address, highest byte first.
std::string DottedAddress(uint32_t hostOrder);
