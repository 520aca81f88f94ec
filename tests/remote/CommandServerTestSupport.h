#pragma once
// A command server over a recording fake tracker on segments with a test
// suffix, and a client side in the same process that sends commands and
// reads what comes back.

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "protocol/Serialization.h"
#include "remote/FakeTracker.h"
#include "remote/ShmTestSupport.h"
#include "remote/shm/DoroSocketServer.h"

namespace zavtest {

// One message as the client read it.
struct Message {
    int type = -1;
    std::string payload;
};

// Encodes a value as a client writes it (portable binary, client side).
template <typename T>
std::string Encoded(const T& value, const std::string& version = "1.0") {
    std::string out;
    SerializeData(value, out, Norvek::Protocol::kPortableBinaryArchive, version,
                  Norvek::Protocol::kClientSide);
    return out;
}

// Decodes a reply as a client reads it.
template <typename T>
T Decoded(const std::string& payload, const std::string& version = "1.0") {
    T value{};
    DeserializeData(value, payload, Norvek::Protocol::kPortableBinaryArchive, version,
                    Norvek::Protocol::kClientSide);
    return value;
}

class CommandServerFixture : public ::testing::Test {
protected:
    static constexpr double kWait = 3.0;
    // SystemCheck's answer, used as a marker: a command is followed by 44,
    // and its own answers are whatever arrives before this status.
    static constexpr int kMarkerStatus = 77;

    void SetUp() override {
        m_tracker = std::make_shared<FakeTracker>();
        m_tracker->systemCheck = kMarkerStatus;
        m_server = std::make_unique<Norvek::DoroSocketServer>(m_tracker, "", 0, m_names.suffix());
        m_client = std::make_unique<DoroSharedMem>(DoroSharedMem::CLIENT, m_names.suffix());
        ASSERT_TRUE(m_client->Connected());
    }
    void TearDown() override {
        m_server.reset();
        m_client.reset();
    }

    // Starts the thread and waits until it has registered as a listener, so
    // that a test sees only the calls its commands make.
    void StartServer() {
        m_server->StartThread();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (m_tracker->Listeners().empty() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_FALSE(m_tracker->Listeners().empty());
        m_tracker->ClearCalls();
    }

    void SendRaw(int type, const std::string& payload) {
        ASSERT_EQ(m_client->SendData(m_client->RequestSegment(), type, payload, kWait, false),
                  DoroSharedMem::SendResult::Written);
    }
    void Send(int id, const std::string& payload = std::string()) {
        DoroCommandData command;
        command.id = id;
        command.payload = payload;
        SendRaw(DoroSharedMem::kMessageCommand, Encoded(command, m_clientVersion));
    }
    Message Read(double timeout = kWait) {
        Message message;
        if (!m_client->ReadData(m_client->ReplySegment(), message.type, message.payload, timeout)) {
            message.type = -1;
        }
        return message;
    }
    // Sends the command, then the marker, and returns every message that
    // came before the marker's status.
    std::vector<Message> Exchange(int id, const std::string& payload = std::string()) {
        Send(id, payload);
        Send(CMD_SYSTEM_CHECK);
        return ReadUntilMarker();
    }
    std::vector<Message> ReadUntilMarker() {
        std::vector<Message> messages;
        for (;;) {
            Message message = Read();
            if (message.type == -1) {
                ADD_FAILURE() << "the marker status never came";
                return messages;
            }
            if (message.type == DoroSharedMem::kMessageStatus &&
                message.payload == std::to_string(kMarkerStatus)) {
                return messages;
            }
            messages.push_back(std::move(message));
        }
    }
    // Shakes hands and waits until the server has acted on it (the answer
    // goes out first): the tracker is started for the server once more.
    void Connect() {
        const std::size_t users = m_tracker->Users().size();
        SendRaw(DoroSharedMem::kMessageHandshake, "connect");
        const Message answer = Read();
        ASSERT_EQ(answer.type, DoroSharedMem::kMessageHandshake);
        ASSERT_EQ(answer.payload, "accept");
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (m_tracker->Users().size() == users && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_EQ(m_tracker->Users().size(), users + 1);
    }

    ShmNames m_names;
    std::shared_ptr<FakeTracker> m_tracker;
    std::unique_ptr<Norvek::DoroSocketServer> m_server;
    std::unique_ptr<DoroSharedMem> m_client;
    std::string m_clientVersion = "1.0";
};

}  // namespace zavtest
