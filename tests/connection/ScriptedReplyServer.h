#pragma once
// A command-server stand-in for the exchanges of several messages (chunks,
// acknowledgements, counts, log lines) on shared-memory segments with a test
// suffix. It answers the handshake, records every message it takes from the
// request segment, and answers each taken message (a command, a chunk or an
// acknowledgement alike) with the next group of the script: zero or more
// messages written one after the other, each once the client has taken the
// one before. With the script empty, commands get the defaults a connect
// sequence needs (version, camera configuration, camera count, status 0)
// and other messages get nothing.

#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "protocol/DoroCommandData.h"
#include "protocol/Serialization.h"
#include "remote/shm/DoroSharedMem.h"

namespace zavtest {

class ScriptedReplyServer {
public:
    struct Message {
        int type;
        std::string payload;
    };
    using Group = std::vector<Message>;

    // One message as taken from the request segment; commands decoded.
    struct Received {
        int type = 0;
        int id = -1;
        std::string payload;
    };

    static Message Status(int code) {
        return {DoroSharedMem::kMessageStatus, std::to_string(code)};
    }
    // Encoded as the server encodes for a client that announced no version.
    template <typename T>
    static Message Typed(int type, const T& value) {
        std::string body;
        SerializeData(value, body, Norvek::Protocol::kPortableBinaryArchive, "1.0",
                      Norvek::Protocol::kServerSide);
        return {type, body};
    }
    static Message Chunk(const std::string& bytes) {
        return {DoroSharedMem::kMessageBinaryChunk, bytes};
    }

    explicit ScriptedReplyServer(const std::string& suffix)
        : m_channel(DoroSharedMem::SERVER, suffix), m_thread([this] { Serve(); }) {}
    ~ScriptedReplyServer() {
        m_stop = true;
        m_thread.join();
    }
    ScriptedReplyServer(const ScriptedReplyServer&) = delete;
    ScriptedReplyServer& operator=(const ScriptedReplyServer&) = delete;

    // The answer to the next message taken.
    void Then(const Group& group) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_script.push_back(group);
    }
    void SetVersion(const std::string& version) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_version = version;
    }

    std::vector<Received> ReceivedMessages() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_received;
    }
    std::vector<int> CommandIds() const {
        std::vector<int> ids;
        for (const Received& r : ReceivedMessages()) {
            if (r.type == DoroSharedMem::kMessageCommand) ids.push_back(r.id);
        }
        return ids;
    }
    void ClearReceived() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_received.clear();
    }
    // Waits until at least `count` messages have been taken (a last
    // acknowledgement may still be in the segment when the client returns).
    std::vector<Received> WaitReceived(std::size_t count, double seconds = 2.0) const {
        const auto end = std::chrono::steady_clock::now() +
                         std::chrono::milliseconds(static_cast<int>(seconds * 1000));
        while (ReceivedMessages().size() < count && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return ReceivedMessages();
    }
    // Waits until the whole script has been written and taken.
    bool WaitScriptDone(double seconds = 3.0) {
        const auto end = std::chrono::steady_clock::now() +
                         std::chrono::milliseconds(static_cast<int>(seconds * 1000));
        while (std::chrono::steady_clock::now() < end) {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                if (m_script.empty() && !m_writing) return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

private:
    void Serve() {
        while (!m_stop) {
            int type = 0;
            std::string payload;
            if (!m_channel.ReadCommandData(type, payload, 0.002)) continue;
            Group answer = Take(type, payload);
            for (const Message& message : answer) {
                m_channel.SendData(m_channel.ReplySegment(), message.type, message.payload, 3.0,
                                   false);
            }
            std::lock_guard<std::mutex> lock(m_mutex);
            m_writing = false;
        }
    }

    Group Take(int type, const std::string& payload) {
        Received received{type, -1, payload};
        if (type == DoroSharedMem::kMessageCommand) {
            DoroCommandData command;
            try {
                DeserializeData(command, payload, Norvek::Protocol::kPortableBinaryArchive, "1.0",
                                Norvek::Protocol::kServerSide);
                received.id = command.id;
                received.payload = command.payload;
            } catch (const std::exception&) {
                received.id = -2;
            }
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        if (type == DoroSharedMem::kMessageHandshake) {
            if (payload == "connect") return {{DoroSharedMem::kMessageHandshake, "accept"}};
            m_received.push_back(received);
            return {};
        }
        m_received.push_back(received);
        if (!m_script.empty()) {
            Group group = m_script.front();
            m_script.pop_front();
            m_writing = true;
            return group;
        }
        if (type != DoroSharedMem::kMessageCommand) return {};
        return DefaultAnswer(received.id);
    }

    // Caller holds m_mutex.
    Group DefaultAnswer(int id) const {
        switch (id) {
            case 130:
                return {Typed(12, m_version)};
            case 65: {
                CameraConfiguration configuration;
                configuration.resolution = TPoint<int>(640, 480);
                return {Typed(32, configuration)};
            }
            case 71:
                return {Typed(35, 2u)};
            default:
                return {Status(0)};
        }
    }

    DoroSharedMem m_channel;
    mutable std::mutex m_mutex;
    std::deque<Group> m_script;
    bool m_writing = false;
    std::string m_version = "6.0.0.0-a7d3b90";
    std::vector<Received> m_received;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

}  // namespace zavtest
