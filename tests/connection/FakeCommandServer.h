#pragma once
// A scriptable stand-in for the tracking server's command server, on
// shared-memory segments with a test suffix. It answers the handshake,
// records every message it receives (commands decoded), and answers each
// command from a script: per command id a queue of answers, each one or
// more messages on the reply segment after an optional delay. Commands
// without a scripted answer get status "0"; the version query gets the
// version text set with SetVersion. It can also write stream messages and
// play dead (stop taking anything while its segments stay).

#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "protocol/DoroCommandData.h"
#include "protocol/PeerVersion.h"
#include "protocol/Serialization.h"
#include "remote/shm/DoroSharedMem.h"

namespace zavtest {

class FakeCommandServer {
public:
    struct Message {
        int type = DoroSharedMem::kMessageStatus;
        std::string payload = "0";
    };

    struct Answer {
        std::vector<Message> messages;
        // Waited before the first message is written.
        double delaySeconds = 0.0;

        static Answer Status(int code) {
            return Answer{{{DoroSharedMem::kMessageStatus, std::to_string(code)}}, 0.0};
        }
        static Answer Raw(int type, const std::string& payload) {
            return Answer{{{type, payload}}, 0.0};
        }
        // `value` encoded as the server encodes for a client ("1.0" unless
        // the client announced its version).
        template <typename T>
        static Answer Typed(int type, const T& value, const std::string& clientVersion = "1.0") {
            std::string body;
            SerializeData(value, body, Norvek::Protocol::kPortableBinaryArchive, clientVersion,
                          Norvek::Protocol::kServerSide);
            return Raw(type, body);
        }
        // No message at all: the client waits in vain.
        static Answer Silent() { return Answer{{}, 0.0}; }
        Answer Delayed(double seconds) const {
            Answer delayed = *this;
            delayed.delaySeconds = seconds;
            return delayed;
        }
    };

    // One message as the server took it from the request segment.
    struct Received {
        int type = 0;
        // For commands (type 1): the decoded record.
        int id = -1;
        std::string payload;
    };

    static constexpr int kVersionReply = 12;

    explicit FakeCommandServer(const std::string& suffix)
        : m_channel(DoroSharedMem::SERVER, suffix) {
        m_thread = std::thread([this] { Serve(); });
    }
    ~FakeCommandServer() { Stop(); }

    FakeCommandServer(const FakeCommandServer&) = delete;
    FakeCommandServer& operator=(const FakeCommandServer&) = delete;

    void Stop() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
    }
    // Stops taking messages; the segments stay, as those of a killed process.
    // Returns once the serving thread has finished what it was doing.
    void PlayDead() {
        m_dead = true;
        while (!m_idle && m_thread.joinable() && !m_stop) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    void Wake() { m_dead = false; }
    // While held, a command is taken and recorded but its answer waits until
    // Release, so that the client's exchange stays open as long as a test
    // needs.
    void Hold() { m_holding = true; }
    void Release() { m_holding = false; }
    // True while a command's answer is kept back by Hold.
    bool HoldingACommand() const { return m_holdingOne; }

    void SetVersion(const std::string& version) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_version = version;
    }
    // What the handshake "connect" is answered with.
    void SetHandshakeAnswer(int type, const std::string& text) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_handshakeAnswer = Message{type, text};
        m_answerHandshake = true;
    }
    void IgnoreHandshake() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_answerHandshake = false;
    }
    // Queues one answer for the next command `id` that has none queued.
    void Script(int id, const Answer& answer) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_script[id].push_back(answer);
    }
    // The answer for every command `id` once its queue is empty.
    void ScriptAlways(int id, const Answer& answer) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_always[id] = answer;
    }

    std::vector<Received> ReceivedMessages() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_received;
    }
    // The command ids in the order they arrived.
    std::vector<int> CommandIds() const {
        std::vector<int> ids;
        for (const Received& r : ReceivedMessages()) {
            if (r.type == DoroSharedMem::kMessageCommand) ids.push_back(r.id);
        }
        return ids;
    }
    std::size_t CountOf(int id) const {
        std::size_t count = 0;
        for (int received : CommandIds()) count += received == id ? 1 : 0;
        return count;
    }
    void ClearReceived() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_received.clear();
    }

    // Writes one stream message as the server does (overwriting an unread one).
    bool SendStream(int type, const std::string& body) {
        return m_channel.SendRealtimeData(type, body, 0.001) == DoroSharedMem::SendResult::Written;
    }
    // Waits until the stream segment is empty (the client took the message).
    bool WaitStreamTaken(double seconds = 2.0) {
        const auto end = Deadline(seconds);
        while (std::chrono::steady_clock::now() < end) {
            // A probe that may not overwrite fails while a message waits.
            if (m_channel.SendData(m_channel.StreamSegment(), kProbeType, "p", 0.0, false) ==
                DoroSharedMem::SendResult::Written) {
                m_channel.StreamSegment()->flush();
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    DoroSharedMem& Channel() { return m_channel; }

private:
    static constexpr int kProbeType = 99;

    static std::chrono::steady_clock::time_point Deadline(double seconds) {
        return std::chrono::steady_clock::now() +
               std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                   std::chrono::duration<double>(seconds));
    }

    void Serve() {
        while (!m_stop) {
            if (m_dead) {
                m_idle = true;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            m_idle = false;
            int type = 0;
            std::string payload;
            if (!m_channel.ReadCommandData(type, payload, 0.002)) continue;
            Handle(type, payload);
        }
    }

    void Handle(int type, const std::string& payload) {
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
        Answer answer;
        bool answerIt = false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_received.push_back(received);
            if (type == DoroSharedMem::kMessageHandshake) {
                answerIt = m_answerHandshake && payload == "connect";
                answer = Answer{{m_handshakeAnswer}, 0.0};
            } else if (type == DoroSharedMem::kMessageCommand) {
                answerIt = true;
                answer = AnswerFor(received.id);
            }
        }
        if (!answerIt) return;
        if (answer.delaySeconds > 0.0) {
            std::this_thread::sleep_for(std::chrono::duration<double>(answer.delaySeconds));
        }
        while (m_holding && !m_stop) {
            m_holdingOne = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        m_holdingOne = false;
        for (const Message& message : answer.messages) {
            m_channel.SendData(m_channel.ReplySegment(), message.type, message.payload, 2.0, false);
        }
    }

    // Caller holds m_mutex.
    Answer AnswerFor(int id) {
        auto queued = m_script.find(id);
        if (queued != m_script.end() && !queued->second.empty()) {
            Answer answer = queued->second.front();
            queued->second.pop_front();
            return answer;
        }
        auto always = m_always.find(id);
        if (always != m_always.end()) return always->second;
        if (id == 130) return Answer::Typed(kVersionReply, m_version);
        return Answer::Status(0);
    }

    DoroSharedMem m_channel;
    mutable std::mutex m_mutex;
    std::string m_version = "6.0.0.0-a7d3b90";
    bool m_answerHandshake = true;
    Message m_handshakeAnswer{DoroSharedMem::kMessageHandshake, "accept"};
    std::map<int, std::deque<Answer>> m_script;
    std::map<int, Answer> m_always;
    std::vector<Received> m_received;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_dead{false};
    std::atomic<bool> m_idle{false};
    std::atomic<bool> m_holding{false};
    std::atomic<bool> m_holdingOne{false};
    std::thread m_thread;
};

}  // namespace zavtest
