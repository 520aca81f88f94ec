#pragma once
// What one message read from the reply segment means to a command that
// expects a value of a given message type: a status in its place, the value
// itself, or a failure.

#include <exception>
#include <string>

#include "connection/TypedReply.h"
#include "protocol/Serialization.h"
#include "remote/shm/DoroSharedMem.h"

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
