#pragma once
// The client's side of the shared-memory channel to one tracking server: the
// channel of the client type (it attaches to the segments the server made)
// and the version text with which the frame stream is read.

#include <mutex>
#include <string>

#include "remote/shm/DoroSharedMem.h"

class DoroShmClientChannel : public DoroSharedMem {
public:
    // What the stream version text is until the connection sets it.
    static constexpr const char* kInitialStreamPeerVersion = "1.0";

    // `nameSuffix` is appended to the segment names (empty in the product;
    // tests use a channel of their own).
    explicit DoroShmClientChannel(const std::string& nameSuffix = std::string());

    // The version text handed to the archives that read the frame stream.
    //
    // A frame's version-dependent members are written by the server when the
    // version text it holds for this client passes the rule, and read by the
    // client when the text given here passes the same rule. The two agree
    // only when this text is the one the server tests: the client's own
    // version text once the server has accepted it (command 132), "1.0"
    // before and for a server that is never told. The server's own version
    // text would not do: a server with a minor version above 0 would seem to
    // send members it never writes.
    std::string StreamPeerVersion() const;
    void SetStreamPeerVersion(const std::string& version);

private:
    // Set by the connecting thread, read by the thread that polls the stream.
    mutable std::mutex m_versionMutex;
    std::string m_streamPeerVersion = kInitialStreamPeerVersion;
};
