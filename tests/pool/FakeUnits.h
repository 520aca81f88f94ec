#pragma once
// Fake tracking units for the pool's tests: each unit address is served by a
// FakeCommandServer on a shared-memory channel with a test suffix of its
// own, so one pool can hold several units that answer differently.
//
// How to use it:
//
//   zavtest::FakeUnits units;                 // the factory and the servers
//   auto& a = units.Serve("unit-a");          // a FakeCommandServer; script it
//   a.ScriptAlways(58, FakeUnits::Capabilities(2));
//   zavtest::TestPool pool(units.Factory(), zavtest::FastConnect());
//   int error = 0;
//   pool.Connect("unit-a", nullptr, &error);  // joins under 56026
//   pool.ConnectWithId("unit-b", nullptr, &error, 7);  // a second unit, id 7
//
// - Serve(address) starts a server for the address before the pool
//   connects to it; an address without a server is unreachable (its
//   handshake is never answered).
// - Every server answers what a connect needs quickly (a refused
//   calibration download) and, unless scripted otherwise, every command with
//   status 0, which leaves the value of a query untouched. Script typed
//   answers with the helpers below (encoded for the version the client
//   announces after its connect).
// - TestPool is DoroPool with the test seam public: ConnectWithId (connect
//   under a chosen id, with the same join rules), RemoveDeadUnits,
//   FindUnit, and the stand-ins' data.
// - UnitsMade() counts the units the pool asked for; LiveUnits() says how
//   many of them are still alive (the pool frees units it drops).
// - Units use short time-outs (FakeUnitTimeouts): a status poll every 20 ms.

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "connection/DoroClient.h"
#include "connection/DoroClientThread.h"
#include "connection/FakeCommandServer.h"
#include "pool/DoroPool.h"
#include "pool/DoroUnitFactory.h"
#include "pool/IDoroClientListener.h"
#include "remote/ShmTestSupport.h"

namespace zavtest {

// The version text the client announces once connected; typed answers
// after the connect are encoded for it.
inline const char* AnnouncedVersion() {
    return DoroClient::kClientVersion;
}

// The reply wait for units that must never be taken for dead while the
// machine is slow (a loaded test machine can keep a fake server from
// answering for longer than the usual 0.3 s).
constexpr double kPatientReply = 2.0;

inline DoroClientTimeouts FakeUnitTimeouts(double reply = 0.3) {
    DoroClientTimeouts t;
    t.reply = reply;
    t.handshakeSend = 0.1;
    t.handshakeReply = 0.15;
    t.statusWait = 0.5;
    t.disconnectSend = 0.1;
    t.statusPeriod = 0.02;
    return t;
}

// Connect with two quick retries instead of the product's fifty.
inline DoroPoolConnectPolicy FastConnect(int retries = 2) {
    DoroPoolConnectPolicy policy;
    policy.retries = retries;
    policy.pauseSeconds = 0.005;
    return policy;
}

// The pool with its test seam public.
class TestPool : public DoroPool {
public:
    using DoroPool::ConnectWithId;
    using DoroPool::DoroPool;
    // The pool thread calls virtual functions: it ends before this class's
    // part of the object goes.
    ~TestPool() override { DisconnectAll(); }

    using DoroPool::FindUnit;
    using DoroPool::m_merger;
    using DoroPool::m_poolMutex;
    using DoroPool::RemoveDeadUnits;

    // As if a discovery service had reported the unit.
    void AddKnownUnit(const std::string& address, const std::string& name) {
        std::lock_guard<std::mutex> lock(m_settingsMutex);
        m_knownUnits[address] = name;
    }
};

// Polls `done` every millisecond for at most `seconds`; its last answer.
inline bool WaitUntil(const std::function<bool()>& done, double seconds = 3.0) {
    const auto end = std::chrono::steady_clock::now() +
                     std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                         std::chrono::duration<double>(seconds));
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A client listener that writes every callback as one line ("tracker 56026
// 7" for a tracker frame of unit 56026 with sequence number 7), from any
// thread.
class RecordingClientListener : public IDoroClientListener {
public:
    explicit RecordingClientListener(std::string tag = std::string()) : m_tag(std::move(tag)) {}

    void OnTrackerData(std::uint32_t unitId, const TrackerData& data) override {
        Add("tracker " + std::to_string(unitId) + " " + std::to_string(data.seqnumber));
    }
    void OnTrainerData(std::uint32_t unitId, const TrainerData& data) override {
        Add("trainer " + std::to_string(unitId) + " " + std::to_string(data.seqnumber));
    }
    void OnImageData(std::uint32_t unitId, const ImageData& data) override {
        Add("image " + std::to_string(unitId) + " " + std::to_string(data.seqnumber));
    }
    void OnUnitChanged(std::uint32_t unitId) override { Add("changed " + std::to_string(unitId)); }
    void OnUnitDisconnected(std::uint32_t unitId, const std::string& name,
                            const std::string& address) override {
        Add("disconnected " + std::to_string(unitId) + " " + name + " " + address);
    }
    void OnUnitConnected(std::uint32_t unitId) override {
        Add("connected " + std::to_string(unitId));
    }
    void OnUnitDiscovered(const std::string& name, const std::string& address,
                          bool found) override {
        Add(std::string(found ? "found " : "lost ") + name + " " + address);
    }
    void OnDiscoveryError(int error) override { Add("error " + std::to_string(error)); }

    std::vector<std::string> Lines() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }
    // Lines that begin with `prefix`.
    std::vector<std::string> LinesStartingWith(const std::string& prefix) const {
        std::vector<std::string> matching;
        for (const std::string& line : Lines()) {
            if (line.compare(0, prefix.size(), prefix) == 0) matching.push_back(line);
        }
        return matching;
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.clear();
    }
    // Also written to a log shared with other listeners, tagged, to check
    // the order in which listeners are called.
    void ShareLog(std::vector<std::string>* log, std::mutex* mutex) {
        m_sharedLog = log;
        m_sharedMutex = mutex;
    }

private:
    void Add(const std::string& line) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_lines.push_back(line);
        }
        if (m_sharedLog != nullptr) {
            std::lock_guard<std::mutex> lock(*m_sharedMutex);
            m_sharedLog->push_back(m_tag + ": " + line);
        }
    }

    std::string m_tag;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
    std::vector<std::string>* m_sharedLog = nullptr;
    std::mutex* m_sharedMutex = nullptr;
};

// A factory that puts each address on the channel of its fake server.
class FakeUnitFactory : public DoroUnitFactory {
public:
    std::shared_ptr<DoroClientThread> MakeUnit(const std::string& address) override {
        std::string suffix;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            auto found = m_suffixes.find(address);
            // An address without a server gets a channel nobody serves.
            suffix = found != m_suffixes.end() ? found->second : m_unserved.suffix();
        }
        auto unit = std::make_shared<DoroClientThread>(suffix, FakeUnitTimeouts(m_reply.load()));
        std::lock_guard<std::mutex> lock(m_mutex);
        m_made.push_back(unit);
        return unit;
    }
    // The reply wait of the units made from now on.
    void SetReplyTimeout(double seconds) { m_reply = seconds; }

    void Map(const std::string& address, const std::string& suffix) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_suffixes[address] = suffix;
    }
    int UnitsMade() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return static_cast<int>(m_made.size());
    }
    int LiveUnits() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        int live = 0;
        for (const auto& unit : m_made) live += unit.expired() ? 0 : 1;
        return live;
    }

private:
    std::atomic<double> m_reply{FakeUnitTimeouts().reply};
    mutable std::mutex m_mutex;
    std::map<std::string, std::string> m_suffixes;
    std::vector<std::weak_ptr<DoroClientThread>> m_made;
    ShmNames m_unserved;
};

// The fake servers and the factory that reaches them.
class FakeUnits {
public:
    using Answer = FakeCommandServer::Answer;

    FakeUnits() : m_factory(std::make_shared<FakeUnitFactory>()) {}

    // Starts a server for `address`, ready for a connect.
    FakeCommandServer& Serve(const std::string& address) {
        auto names = std::make_unique<ShmNames>();
        auto server = std::make_unique<FakeCommandServer>(names->suffix());
        // A refused calibration download ends the connect's refresh at once.
        server->ScriptAlways(73, Answer::Status(9));
        m_factory->Map(address, names->suffix());
        FakeCommandServer& result = *server;
        m_servers[address] = Served{std::move(names), std::move(server)};
        return result;
    }
    FakeCommandServer& Server(const std::string& address) { return *m_servers.at(address).server; }
    // Stops and removes the server of `address` (its segments go too).
    void Remove(const std::string& address) { m_servers.erase(address); }

    std::shared_ptr<FakeUnitFactory> Factory() const { return m_factory; }

    // Typed answers, encoded for the client once connected.
    static Answer Capabilities(unsigned int flags) {
        return Answer::Typed(30, flags, AnnouncedVersion());
    }
    static Answer Framerate(double rate) { return Answer::Typed(29, rate, AnnouncedVersion()); }
    static Answer CameraConfig(const std::vector<float>& rates) {
        CameraConfiguration configuration;
        configuration.supported_framerates = rates;
        return Answer::Typed(32, configuration, AnnouncedVersion());
    }
    static Answer ModelList(const ExtendedModelList& list) {
        return Answer::Typed(16, list, AnnouncedVersion());
    }

    // Writes one tracker frame with sequence number `number` to the unit's
    // stream and waits until the unit has taken it.
    static bool SendTrackerFrame(FakeCommandServer& server, int number) {
        TrackerData frame;
        frame.seqnumber = number;
        std::string body;
        SerializeData(frame, body, Norvek::Protocol::kPortableBinaryArchive, AnnouncedVersion(),
                      Norvek::Protocol::kServerSide);
        return server.SendStream(DoroSharedMem::kMessageTrackerData, body) &&
               server.WaitStreamTaken();
    }

private:
    struct Served {
        // Declared first so that it outlives the server.
        std::unique_ptr<ShmNames> names;
        std::unique_ptr<FakeCommandServer> server;
    };
    std::shared_ptr<FakeUnitFactory> m_factory;
    std::map<std::string, Served> m_servers;
};

}  // namespace zavtest
