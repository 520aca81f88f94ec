#pragma once
// Reading one reply of the tracking server that carries either a status or a
// value of an expected message type.

#include <exception>
#include <string>

#include "protocol/Serialization.h"
#include "remote/shm/DoroSharedMem.h"

namespace Norvek {
namespace Client {

// Results of the reply readers: the server's status codes pass through;
// these two are the client's own.
constexpr int kReplyOk = 0;
constexpr int kReplyFailed = 4;

// The time-out every typed reply is read with.
constexpr double kTypedReplyTimeout = 10.0;

// The code of a status reply: its text read as a decimal int. Surrounding
// blanks and trailing zero characters are allowed; anything else (no
// digits, other characters, a number that does not fit) is no status the
// server writes and gives kReplyFailed rather than a code that could pass
// for success.
int ParseStatusText(const std::string& text);
// The same for a status that may say why: a failure code on the first line
// may be followed by the server's reason on the lines after it, which goes
// to *reason (empty when there is none). Success carries no reason: "0"
// with more lines is no status the server writes and gives kReplyFailed.
int ParseStatusText(const std::string& text, std::string& reason);

}  // namespace Client
}  // namespace Norvek

// What one message read from the reply segment means to a command that
// expects a value of a given message type:
// - A status message (type 2): its code (ParseStatusText); `value` is left
//   untouched.
// - A message of `expectedType`: its body decoded into `value` in the
//   portable binary archive with the version text and side flag given; 0.
//   A body that does not decode gives 4, and `value` keeps what was read
//   before the failure.
// - Any other type: 4.
template <typename T>
int DecodeReplyMessage(int type, const std::string& payload, int expectedType, T& value,
                       const std::string& peerVersion, int peerFlag) {
    if (type == DoroSharedMem::kMessageStatus) return Norvek::Client::ParseStatusText(payload);
    if (type != expectedType) return Norvek::Client::kReplyFailed;
    try {
        DeserializeData(value, payload, Norvek::Protocol::kPortableBinaryArchive, peerVersion,
                        peerFlag);
    } catch (const std::exception&) {
        // The archive's errors, and an allocation the body could not fill.
        return Norvek::Client::kReplyFailed;
    }
    return Norvek::Client::kReplyOk;
}

// Waits up to `timeout` seconds for one message on `segment` (the reply
// segment of the channel) and takes it out:
// - a status message (type 2): its code (ParseStatusText); `value` is left
//   untouched;
// - a message of `expectedType`: decoded into `value` in the portable binary
//   archive with the peer version and side flag given; 0. A body that does
//   not decode gives kReplyFailed; `value` then keeps what was read before
//   the failure;
// - no message, or one of any other type: kReplyFailed.
template <typename T>
int ReadTypedReply(DoroSharedMem& channel, SharedMem* segment, T& value, int expectedType,
                   const std::string& peerVersion, int peerFlag, double timeout) {
    int type = 0;
    std::string payload;
    if (!channel.ReadData(segment, type, payload, timeout)) return Norvek::Client::kReplyFailed;
    return DecodeReplyMessage(type, payload, expectedType, value, peerVersion, peerFlag);
}

// The instances the connection uses are built once, in the library.
extern template int ReadTypedReply<std::string>(DoroSharedMem&, SharedMem*, std::string&, int,
                                                const std::string&, int, double);
extern template int ReadTypedReply<unsigned int>(DoroSharedMem&, SharedMem*, unsigned int&, int,
                                                 const std::string&, int, double);
extern template int ReadTypedReply<double>(DoroSharedMem&, SharedMem*, double&, int,
                                           const std::string&, int, double);
