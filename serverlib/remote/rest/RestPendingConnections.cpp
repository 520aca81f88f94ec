#include "remote/rest/RestPendingConnections.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "foundation/ZAVException.h"
#include "remote/rest/MallocArenas.h"
#include "remote/rest/RestHeldSocket.h"

namespace Norvek {

namespace {

// How often the watch looks at the deadlines, and so how late past its
// deadline a connection may be answered.
constexpr int kTickMs = 50;
// The longest a connection waiting for room to answer goes between looks.
constexpr std::chrono::seconds kRoomWaitMost{1};
// How often it looks while connections wait after their turn.
constexpr int kTurnTickMs = 5;
constexpr int kEventsPerWait = 256;
// The watch's report of connections just accepted (no connection has it).
constexpr std::uint64_t kIncomingReport = 0;
// The most bytes read of one connection at one look. A client that has sent
// much at once (a body of tiny chunks reads at some hundreds of bytes per
// microsecond) is read on in the watch's next passes, a share at a time and
// in turn with the others that have more, so the watch gets to every other
// connection's bytes within a pass of bounded cost.
constexpr std::size_t kReadPerLook = 4 * 1024;
// The most connections with more to read that one pass reads on.
constexpr int kReadOnPerPass = 64;
// Held bytes past which the memory freed once they are gone is given back
// to the system.
constexpr std::size_t kHeldToGiveBack = 8 * 1024 * 1024;
// How long after the bytes held fell that memory is given back: by then the
// requests handed to workers with their bytes have been served and the
// refused connections' lingers are over, and what they held is free too.
constexpr std::chrono::seconds kGiveBackDelay{2};
// The pace at which a request's bytes earn it time before it gives way to
// others for room: 64 KiB buys a quarter of a second.
constexpr std::uint64_t kPaceBytesPerSecond = 256 * 1024;

RestPendingConnections::Clock::duration PaceTime(std::size_t bytes) {
    return std::chrono::duration_cast<RestPendingConnections::Clock::duration>(
        std::chrono::microseconds(bytes * std::uint64_t{1000000} / kPaceBytesPerSecond));
}

int SocketOf(const Poco::Net::StreamSocket& socket) {
    return static_cast<int>(socket.impl()->sockfd());
}

// Whether the bytes waiting on `fd` hold a whole request (or one refused
// from what is there), within what a look reads; they stay unread.
bool WholeRequestWaiting(int fd) {
    char buffer[kReadPerLook];
    const ssize_t peeked = recv(fd, buffer, sizeof buffer, MSG_PEEK | MSG_DONTWAIT);
    if (peeked <= 0) return false;
    return RestRequestArrival(std::string(buffer, static_cast<std::size_t>(peeked))).Ready();
}

// The bytes a connection has received that are not read yet.
std::size_t BytesWaiting(int fd) {
    int waiting = 0;
    if (ioctl(fd, FIONREAD, &waiting) != 0 || waiting < 0) return 0;
    return static_cast<std::size_t>(waiting);
}

// The connection with a descriptor (and socket object) of its own. The
// giver's socket object is left to close its descriptor on the giver's
// thread whenever it ends, so the two threads never share one object, whose
// last owner would otherwise end it unsynchronised with the other's use.
// An empty socket when no descriptor is left.
Poco::Net::StreamSocket TakeOver(const Poco::Net::StreamSocket& socket) {
    const int fd = fcntl(SocketOf(socket), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return Poco::Net::StreamSocket();
    return Poco::Net::StreamSocket(new RestHeldSocketImpl(fd));
}

void Close(Poco::Net::StreamSocket& socket) {
    try {
        socket.close();
    } catch (...) {
        // Already reset by the peer: closed either way.
    }
}

}  // namespace

RestPendingConnections::RestPendingConnections(Dispatch dispatch, Queued queued, Limits limits,
                                               Answers answers)
    : m_dispatch(std::move(dispatch)),
      m_queued(std::move(queued)),
      m_limits(limits),
      m_answers(std::move(answers)),
      m_epoll(epoll_create1(EPOLL_CLOEXEC)),
      m_incomingReport(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = kIncomingReport;
    if (m_epoll < 0 || m_incomingReport < 0 ||
        epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_incomingReport, &event) != 0) {
        const std::string text = "Cannot watch connections: " + std::string(strerror(errno));
        if (m_epoll >= 0) close(m_epoll);
        if (m_incomingReport >= 0) close(m_incomingReport);
        throw HttpException("RestPendingConnections", __LINE__, text.c_str());
    }
    m_giveBackThread = std::thread([this] { GiveBack(); });
    m_thread = std::thread([this] { Watch(); });
}

RestPendingConnections::~RestPendingConnections() {
    Stop();
    close(m_epoll);
    close(m_incomingReport);
}

void RestPendingConnections::AddNew(const Poco::Net::StreamSocket& socket) {
    {
        // The accept thread waits for no read of the watch: the watch takes
        // the connection on between two of its looks.
        std::lock_guard<std::mutex> lock(m_incomingMutex);
        // Refused: the giver's socket closes the connection when it ends.
        if (m_incomingClosed) return;
        // Made in its place under the lock, like an entry's socket.
        m_incoming.push_back(TakeOver(socket));
        if (m_incoming.size() > 1) return;
        m_incomingWaiting.store(true);
    }
    WakeWatch();
}

void RestPendingConnections::WakeWatch() {
    const std::uint64_t one = 1;
    // Fails only when the count is full, and then the watch is reported.
    (void)!write(m_incomingReport, &one, sizeof one);
}

void RestPendingConnections::TakeIncomingIfAny() {
    if (m_incomingWaiting.load(std::memory_order_relaxed)) TakeIncoming();
}

void RestPendingConnections::TakeIncoming() {
    std::uint64_t count = 0;
    (void)!read(m_incomingReport, &count, sizeof count);
    std::vector<Poco::Net::StreamSocket> incoming;
    {
        std::lock_guard<std::mutex> lock(m_incomingMutex);
        incoming.swap(m_incoming);
        m_incomingWaiting.store(false);
    }
    if (incoming.empty()) return;
    std::vector<std::optional<Poco::Net::StreamSocket>> handOvers;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (Poco::Net::StreamSocket& socket : incoming) {
            if (m_stopped) {
                Close(socket);
                continue;
            }
            const Id id = m_nextId;
            Enter(socket, false, RestRequestArrival(), true);
            // A first request that is there whole already (a request sent at
            // once that fits in a look) is read now, not behind the reports
            // of every connection held already: a new client's request is
            // not held up by a burst on the others. Any other is read as
            // its reports come, like the rest.
            const auto found = m_entries.find(id);
            std::optional<Poco::Net::StreamSocket> ready;
            if (found != m_entries.end() && WholeRequestWaiting(SocketOf(found->second.socket)) &&
                ReadRequest(found, true, ready)) {
                handOvers.push_back(std::move(ready));
            }
        }
    }
    // Let go of these copies before the hand-overs: the worker's copy is to
    // be the only one once a hand-over's lock is free.
    incoming.clear();
    for (std::optional<Poco::Net::StreamSocket>& ready : handOvers) HandOver(ready);
}

void RestPendingConnections::AddKeptAlive(const Poco::Net::StreamSocket& socket,
                                          RestRequestArrival next) {
    Add(socket, true, std::move(next));
}

bool RestPendingConnections::TakeHandOver(const Poco::Net::StreamSocket& socket) {
    RestHeldSocketImpl* held = HeldSocketOf(socket);
    bool turn = false;
    if (held != nullptr) {
        // Its request's memory counts on while the worker serves it.
        std::lock_guard<std::mutex> lock(held->HandOverLock());
        turn = held->Turn();
    }
    --m_waiting;
    return turn;
}

bool RestPendingConnections::Serving(const Poco::Net::StreamSocket& socket, std::size_t bytes) {
    RestHeldSocketImpl* held = HeldSocketOf(socket);
    if (held == nullptr) return true;
    std::lock_guard<std::mutex> lock(m_mutex);
    Uncount(*held);
    // Room is made for it as for a request read here: the requests held
    // here furthest behind the pace give way.
    if (!MakeRoom(bytes, 0)) return false;
    held->SetCounted(bytes);
    m_held += bytes;
    m_heldPeak = std::max(m_heldPeak, m_held);
    return true;
}

void RestPendingConnections::Served(const Poco::Net::StreamSocket& socket) {
    Serving(socket, 0);
}

void RestPendingConnections::Add(const Poco::Net::StreamSocket& socket, bool keptAlive,
                                 RestRequestArrival arrival) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Refused: the giver's socket closes the connection when it ends.
    if (m_stopped) return;
    // The bytes a worker read of the next request count like any others.
    const bool fits = MakeRoom(arrival.Capacity(), 0);
    // A worker's connection whose next request is there, with room to
    // answer, after its turn: behind the others that had theirs.
    const bool turn = fits && arrival.Ready() &&
                      arrival.Refused() == RestRequestArrival::Refusal::None &&
                      RestSendProgress::RoomToWrite(SocketOf(socket));
    // Made in its place under the lock: no other reference to the new
    // socket object outlives the lock.
    Enter(TakeOver(socket), keptAlive, std::move(arrival), fits, turn);
}

void RestPendingConnections::AddLingering(const Poco::Net::StreamSocket& socket) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Refused: the giver's socket closes the connection when it ends.
    if (m_stopped) return;
    const Poco::Net::StreamSocket own = TakeOver(socket);
    if (!own.impl()->initialized()) return;
    const auto added = m_entries.emplace(m_nextId++, Entry()).first;
    Entry& entry = added->second;
    entry.socket = own;
    entry.lingering = true;
    entry.deadline = Clock::now() + m_limits.lingerTime;
    Schedule(added);
    epoll_event event{};
    event.events = EPOLLIN | EPOLLRDHUP | EPOLLET;
    event.data.u64 = added->first;
    if (epoll_ctl(m_epoll, EPOLL_CTL_ADD, SocketOf(entry.socket), &event) != 0 || !Drain(entry)) {
        Forget(added, true);
    }
}

void RestPendingConnections::Enter(const Poco::Net::StreamSocket& own, bool keptAlive,
                                   RestRequestArrival arrival, bool fits, bool turn) {
    if (!own.impl()->initialized()) return;
    // A request begun has the request's time.
    const bool begun = !arrival.Empty();
    const Id id = m_nextId++;
    const auto added = m_entries.emplace(id, Entry()).first;
    Entry& entry = added->second;
    entry.socket = own;
    entry.keptAlive = keptAlive;
    entry.arrival = std::move(arrival);
    Count(entry);
    const Clock::time_point now = Clock::now();
    entry.begun = now;
    entry.deadline =
        now + (keptAlive && !begun ? m_limits.keepAliveIdle : m_limits.requestDeadline);
    Schedule(added);
    // Edge-triggered: the watch hears of every arrival once and reads all
    // there is. A connection that has bytes already is reported at once.
    epoll_event event{};
    event.events = EPOLLIN | EPOLLRDHUP | EPOLLET;
    event.data.u64 = id;
    if (epoll_ctl(m_epoll, EPOLL_CTL_ADD, SocketOf(entry.socket), &event) != 0) {
        Forget(added, true);
        return;
    }
    if (!fits) {
        RefuseBusy(added);
        return;
    }
    if (turn) {
        MakeTurn(added, now);
        return;
    }
    if (entry.arrival.Ready()) {
        if (entry.arrival.Refused() != RestRequestArrival::Refusal::None) {
            Refuse(added, now);
            return;
        }
        // A worker's connection whose next request is there already, with
        // no room to answer it yet.
        AwaitRoom(added);
    }
    Rank(added);
}

void RestPendingConnections::NextTurn(bool turn) {
    if (turn) --m_turnsServed;
    PassTurnsOn();
}

void RestPendingConnections::PassTurnsOn() {
    // One passer at a time, from the checks to the hand-over: the watch and
    // workers that each found room for one turn would otherwise each pass
    // one, past the turns served at once and their share of the queue. A
    // thread that finds another passing leaves the look to it instead of
    // waiting for the lock: every worker that lets go of a connection asks
    // for a pass, and hundreds of them queued on the lock would serve
    // nothing meanwhile. The passer looks again once it has let go of the
    // lock whenever a pass was asked for while it held it, so no ask is
    // lost between its last look and its letting go.
    m_passAsked.store(true);
    while (m_passAsked.load()) {
        std::unique_lock<std::mutex> passing(m_passLock, std::try_to_lock);
        if (!passing.owns_lock()) return;
        m_passAsked.store(false);
        PassTurnsOnLocked();
    }
}

void RestPendingConnections::PassTurnsOnLocked() {
    // Turns served or on their way to a worker: the turns' bound.
    while (m_turnCount.load() > 0 && m_turnsServed.load() < kTurnWorkers && TurnsHaveRoom()) {
        // Connections handed over with no worker free go first, as the next
        // worker that becomes free takes one of them, unless that worker
        // keeps it: then the turn goes on after kTurnWait all the same.
        const bool queued = QueuedWithoutWorker();
        std::optional<Poco::Net::StreamSocket> ready;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_stopped) return;
            // Those refused or gone since they came back are passed over.
            auto found = m_entries.end();
            while (!m_turns.empty()) {
                found = m_entries.find(m_turns.front());
                if (found != m_entries.end() && found->second.turn) break;
                m_turns.pop_front();
            }
            if (m_turns.empty()) return;
            if (queued && Clock::now() - found->second.begun < kTurnWait) return;
            m_turns.pop_front();
            EndTurn(found->second);
            // The only copy once the lock is free.
            Entry& entry = found->second;
            RestHeldSocketImpl* held = HeldSocketOf(entry.socket);
            PassBytesOn(entry, *held);
            held->MarkTurn();
            ++m_turnsServed;
            ready.emplace(entry.socket);
            Forget(found, false);
        }
        HandOver(ready);
    }
}

bool RestPendingConnections::WaitingForWorkers() {
    return m_turnCount.load() > 0 || QueuedWithoutWorker();
}

bool RestPendingConnections::TurnsHaveRoom() {
    // Most of the time nothing is on its way to a worker at all.
    if (m_waiting.load() <= 0) return true;
    std::shared_lock<std::shared_mutex> dispatch(m_dispatchLock);
    return !m_dispatchStopped && m_queued() < m_limits.turnsQueued();
}

bool RestPendingConnections::QueuedWithoutWorker() {
    // Most of the time nothing is on its way to a worker at all.
    if (m_waiting.load() <= 0) return false;
    // A connection handed to a free worker is on its way to it, not queued.
    std::shared_lock<std::shared_mutex> dispatch(m_dispatchLock);
    return !m_dispatchStopped && m_queued() > 0;
}

void RestPendingConnections::Stop() {
    {
        // A hand-over under way ends first, and none begins after it.
        std::unique_lock<std::shared_mutex> dispatch(m_dispatchLock);
        m_dispatchStopped = true;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopped = true;
    }
    WakeWatch();
    if (m_thread.joinable()) m_thread.join();
    {
        std::lock_guard<std::mutex> giveBack(m_giveBackMutex);
        m_giveBackEnds = true;
    }
    m_giveBackAsked.notify_all();
    if (m_giveBackThread.joinable()) m_giveBackThread.join();
    {
        std::lock_guard<std::mutex> incoming(m_incomingMutex);
        m_incomingClosed = true;
        for (Poco::Net::StreamSocket& socket : m_incoming) Close(socket);
        m_incoming.clear();
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    while (!m_entries.empty()) Forget(m_entries.begin(), true);
    m_readOn.clear();
    m_turns.clear();
}

std::size_t RestPendingConnections::Count() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_entries.size();
}

std::size_t RestPendingConnections::HeldBytes() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::size_t bytes = 0;
    for (const auto& entry : m_entries) bytes += entry.second.arrival.Size();
    return bytes;
}

std::size_t RestPendingConnections::HeldMemory() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_held;
}

void RestPendingConnections::Watch() {
    std::vector<epoll_event> events(kEventsPerWait);
    Clock::time_point nextScan = Clock::now();
    // When memory is to be given back; none due while unset.
    bool giveBackDue = false;
    Clock::time_point giveBackAt = nextScan;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_stopped) return;
        }
        // Connections with bytes left to read need no report to be read on.
        const int tick = ReadOnDue() ? 0 : m_turnCount.load() > 0 ? kTurnTickMs : IdleTickMs();
        const int count = epoll_wait(m_epoll, events.data(), kEventsPerWait, tick);
        TakeIncoming();
        for (int i = 0; i < count; ++i) {
            if (events[i].data.u64 == kIncomingReport) continue;
            // A pass reads hundreds of connections; one accepted meanwhile
            // waits for the look under way, not for the pass.
            TakeIncomingIfAny();
            std::optional<Poco::Net::StreamSocket> ready;
            if (Look(events[i].data.u64, events[i].events, ready)) HandOver(ready);
        }
        for (int i = 0; i < kReadOnPerPass; ++i) {
            TakeIncomingIfAny();
            std::optional<Poco::Net::StreamSocket> ready;
            if (!ReadOn(ready)) break;
            if (ready) HandOver(ready);
        }
        // Turns that no worker passed on, as each that took a connection
        // handed over kept it.
        PassTurnsOn();
        const Clock::time_point now = Clock::now();
        if (now >= nextScan) {
            for (std::optional<Poco::Net::StreamSocket>& ready : ExpireOverdue(now)) {
                HandOver(ready);
            }
            if (HeldFell() && !giveBackDue) {
                giveBackDue = true;
                giveBackAt = now + kGiveBackDelay;
            }
            if (giveBackDue && now >= giveBackAt) {
                {
                    std::lock_guard<std::mutex> giveBack(m_giveBackMutex);
                    m_giveBackDue = true;
                }
                m_giveBackAsked.notify_one();
                giveBackDue = false;
            }
            nextScan = now + std::chrono::milliseconds(kTickMs);
        }
    }
}

void RestPendingConnections::GiveBack() {
    std::unique_lock<std::mutex> lock(m_giveBackMutex);
    for (;;) {
        m_giveBackAsked.wait(lock, [this] { return m_giveBackDue || m_giveBackEnds; });
        if (m_giveBackEnds) return;
        m_giveBackDue = false;
        lock.unlock();
        if (m_limits.giveBack) {
            m_limits.giveBack();
        } else {
            ReturnFreeMemory();
        }
        lock.lock();
    }
}

int RestPendingConnections::IdleTickMs() const {
    return static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(m_limits.idleTick).count());
}

void RestPendingConnections::HandOver(std::optional<Poco::Net::StreamSocket>& ready) {
    // A turn that no worker takes is no longer served.
    const bool turn = HeldSocketOf(*ready)->Turn();
    // Outside the entry lock: the worker pool has locks of its own.
    std::shared_lock<std::shared_mutex> dispatch(m_dispatchLock);
    if (m_dispatchStopped) {
        if (turn) --m_turnsServed;
        Uncount(*ready);
        ready.reset();
        return;
    }
    std::unique_lock<std::mutex> handOver(HeldSocketOf(*ready)->HandOverLock());
    // Counted before a worker can take it (TakeHandOver waits for the lock).
    ++m_waiting;
    bool taken = false;
    try {
        taken = m_dispatch(*ready);
    } catch (...) {
        // Not taken: the connection closes as `ready` goes, and with it the
        // socket's lock.
        --m_waiting;
        if (turn) --m_turnsServed;
        handOver.unlock();
        Uncount(*ready);
        ready.reset();
        return;
    }
    if (!taken) {
        // No worker will take it: the lock is this thread's alone, and goes
        // with the socket.
        --m_waiting;
        if (turn) --m_turnsServed;
        handOver.unlock();
        AnswerBusy(ready);
        return;
    }
    // The worker's copy is the only one left once the lock is free; the
    // worker takes the lock before it uses the connection.
    ready.reset();
}

void RestPendingConnections::AnswerBusy(std::optional<Poco::Net::StreamSocket>& ready) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Its request's bytes go now, answered or not.
    Uncount(*HeldSocketOf(*ready));
    // Refused: the connection closes as `ready` goes.
    if (m_stopped) return;
    // Kept here while it lingers, like one that timed out.
    const auto added = m_entries.emplace(m_nextId++, Entry()).first;
    Entry& entry = added->second;
    entry.socket = std::move(*ready);
    ready.reset();
    epoll_event event{};
    event.events = EPOLLIN | EPOLLRDHUP | EPOLLET;
    event.data.u64 = added->first;
    if (epoll_ctl(m_epoll, EPOLL_CTL_ADD, SocketOf(entry.socket), &event) != 0 ||
        !Answer(added, Clock::now(), m_answers.busy)) {
        Forget(added, true);
    }
}

bool RestPendingConnections::PassOn(std::map<Id, Entry>::iterator found,
                                    std::optional<Poco::Net::StreamSocket>& ready) {
    Entry& entry = found->second;
    const int fd = SocketOf(entry.socket);
    if (RestSendProgress::RoomToWrite(fd)) {
        if (entry.awaitingRoom || entry.keptAlive) {
            // A worker gave it back for room, or it is a kept-alive
            // connection's next request: it goes on as a turn, after the
            // others that wait for one.
            entry.awaitingRoom.reset();
            MakeTurn(found, Clock::now());
            return false;
        }
        PassBytesOn(entry, *HeldSocketOf(entry.socket));
        ready = entry.socket;
        Forget(found, false);
        return true;
    }
    if (!entry.awaitingRoom) AwaitRoom(found);
    return false;
}

void RestPendingConnections::AwaitRoom(std::map<Id, Entry>::iterator found) {
    // Reported once there is room (at once if there is by now) or the
    // connection fails; nothing more is read meanwhile, so a client that
    // sends on and reads nothing is held back by its own connection.
    Entry& entry = found->second;
    const int fd = SocketOf(entry.socket);
    const std::chrono::milliseconds bound = m_limits.writeBound();
    entry.awaitingRoom.emplace(fd, bound);
    const Clock::time_point now = Clock::now();
    entry.deadline = now + bound;
    entry.roomWait = std::chrono::milliseconds(kTickMs);
    entry.roomCheck = now + entry.roomWait;
    Schedule(found);
    epoll_event event{};
    event.events = EPOLLOUT | EPOLLET;
    event.data.u64 = found->first;
    if (epoll_ctl(m_epoll, EPOLL_CTL_MOD, fd, &event) != 0) Forget(found, true);
}

bool RestPendingConnections::Look(Id id, std::uint32_t events,
                                  std::optional<Poco::Net::StreamSocket>& ready) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_entries.find(id);
    if (found == m_entries.end()) return false;
    Entry& entry = found->second;
    if (entry.lingering) {
        if (!Drain(entry)) Forget(found, true);
        return false;
    }
    // Its request is there; what else comes is the worker's to read.
    if (entry.turn) return false;
    if (entry.awaitingRoom) return PassOn(found, ready);
    return ReadRequest(found, (events & EPOLLERR) == 0, ready);
}

bool RestPendingConnections::ReadOnDue() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return !m_readOn.empty();
}

bool RestPendingConnections::ReadOn(std::optional<Poco::Net::StreamSocket>& ready) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_stopped || m_readOn.empty()) return false;
    // The request begun first is read on first, so a request whose bytes
    // are there is read in consecutive passes, not a share per round of
    // every connection with more to read.
    const Id id = m_readOn.begin()->second;
    m_readOn.erase(m_readOn.begin());
    const auto found = m_entries.find(id);
    // Gone since (every entry leaves it as it goes; never reached).
    if (found == m_entries.end()) return true;
    found->second.moreToRead = false;
    if (!found->second.lingering && !found->second.awaitingRoom && !found->second.turn) {
        ReadRequest(found, true, ready);
    } else {
        Rank(found);
    }
    return true;
}

bool RestPendingConnections::ReadRequest(std::map<Id, Entry>::iterator found, bool healthy,
                                         std::optional<Poco::Net::StreamSocket>& ready) {
    Entry& entry = found->second;
    const bool wasBegun = !entry.arrival.Empty();
    bool open = false;
    if (!ReceiveWithinBound(found, open)) return false;
    open = open && healthy;
    // Refused here as soon as the head or the chunk framing decides it: a
    // worker would only answer and linger on the client's further bytes.
    if (entry.arrival.Refused() != RestRequestArrival::Refusal::None) {
        Refuse(found, Clock::now());
        return false;
    }
    if (!open && entry.arrival.Empty()) {
        // The client closed (or reset) with nothing to read.
        Forget(found, true);
        return false;
    }
    if (!open && !entry.arrival.Ready()) {
        // Part of a request followed by the client's end is answered here
        // as a worker would: a head cut short as malformed, a body cut
        // short (or blank lines) not at all. No worker is spent on it.
        if (!entry.arrival.HeadCutShort() || !Answer(found, Clock::now(), m_answers.malformed)) {
            Forget(found, true);
        }
        return false;
    }
    // A worker answers what has arrived.
    if (entry.arrival.Ready()) return PassOn(found, ready);
    // A kept-alive connection's request has begun: it now has the
    // request's time.
    if (!wasBegun && !entry.arrival.Empty() && entry.keptAlive) {
        entry.deadline = Clock::now() + m_limits.requestDeadline;
        Schedule(found);
    }
    return false;
}

bool RestPendingConnections::ReceiveWithinBound(std::map<Id, Entry>::iterator found, bool& open) {
    Entry& entry = found->second;
    std::size_t share = kReadPerLook;
    bool whole = false;
    for (;;) {
        const std::size_t before = entry.arrival.Size();
        const std::size_t room = m_held < m_limits.heldBytes ? m_limits.heldBytes - m_held : 0;
        open = entry.arrival.Receive(SocketOf(entry.socket), share, room);
        const std::size_t read = entry.arrival.Size() - before;
        // A request's time for the bound runs from its first byte.
        if (before == 0 && read > 0) entry.begun = Clock::now();
        Count(entry);
        share -= read;
        if (!open || !entry.arrival.NeedsRoom()) break;
        if (share == 0 && !whole) {
            // A request whose declared rest has all arrived is read whole
            // now: it goes on at once, not after every request begun
            // before it. At most one request's bytes in one look.
            const std::size_t rest = entry.arrival.DeclaredBytesToCome();
            whole = rest > 0 && BytesWaiting(SocketOf(entry.socket)) >= rest;
            if (whole) share = rest;
        }
        if (share == 0) {
            // The rest in a later pass, after the requests begun earlier.
            if (!entry.moreToRead) m_readOn.emplace(entry.begun, found->first);
            entry.moreToRead = true;
            break;
        }
        // Its memory is full and the bound has no room for it to grow.
        if (!MakeRoom(entry.arrival.GrowthStep(), found->first)) {
            RefuseBusy(found);
            return false;
        }
    }
    Rank(found);
    return true;
}

bool RestPendingConnections::MakeRoom(std::size_t need, Id own) {
    while (m_held + need > m_limits.heldBytes) {
        // The request furthest behind the pace gives way; the one that asks
        // for room has its bytes there, so it is not, unless no other
        // request is held.
        auto slowest = m_giveWay.begin();
        if (slowest != m_giveWay.end() && slowest->second == own) ++slowest;
        if (slowest == m_giveWay.end()) return false;
        const auto found = m_entries.find(slowest->second);
        if (found == m_entries.end()) {
            // Every entry leaves its rank as it goes; never reached.
            m_giveWay.erase(slowest);
            continue;
        }
        RefuseBusy(found);
    }
    return true;
}

void RestPendingConnections::Rank(std::map<Id, Entry>::iterator found) {
    Entry& entry = found->second;
    if (entry.ranked) {
        m_giveWay.erase(std::make_pair(entry.rank, found->first));
        entry.ranked = false;
    }
    if (entry.lingering || entry.arrival.Empty()) return;
    // The bytes its client has sent count, those the watch has left unread
    // at this look too: a request sent at once is not behind the pace for
    // the watch's slowness. No request counts for more than one can hold.
    const std::size_t waiting = entry.moreToRead ? BytesWaiting(SocketOf(entry.socket)) : 0;
    const std::size_t sent =
        std::min(entry.arrival.Size() + waiting, RestRequestArrival::kMaxBytes);
    if (sent > entry.progressBytes) {
        entry.progressBytes = sent;
        entry.progress = Clock::now();
    }
    // The time its bytes earn at the pace, but none past its last progress:
    // a client that sent much at once and then stopped is behind from when
    // it stopped, not credited with the time its burst would have taken.
    entry.rank = std::min(entry.begun + PaceTime(sent), entry.progress);
    entry.ranked = true;
    m_giveWay.emplace(entry.rank, found->first);
}

void RestPendingConnections::Schedule(std::map<Id, Entry>::iterator found) {
    Entry& entry = found->second;
    m_due.erase(std::make_pair(entry.due, found->first));
    entry.due = entry.deadline;
    if (entry.awaitingRoom) entry.due = std::min(entry.due, entry.roomCheck);
    m_due.emplace(entry.due, found->first);
}

void RestPendingConnections::MakeTurn(std::map<Id, Entry>::iterator found, Clock::time_point now) {
    // Its request is passed on, or refused, within the request deadline of
    // its coming back.
    Entry& entry = found->second;
    // Read again only if it is refused and lingers.
    epoll_event event{};
    event.events = EPOLLIN | EPOLLRDHUP | EPOLLET;
    event.data.u64 = found->first;
    epoll_ctl(m_epoll, EPOLL_CTL_MOD, SocketOf(entry.socket), &event);
    // Its request is whole (it may have been read whole on a report while
    // due to be read on): its place among those read on goes before its
    // start moves.
    if (entry.moreToRead) {
        m_readOn.erase(std::make_pair(entry.begun, found->first));
        entry.moreToRead = false;
    }
    entry.turn = true;
    entry.begun = now;
    entry.deadline = now + m_limits.requestDeadline;
    Schedule(found);
    m_turns.push_back(found->first);
    // The watch may sleep for the idle tick, chosen while no turn waited: it
    // wakes to look at the turns at their own tick, so a turn that waits
    // kTurnWait goes on one short tick after it, not after the idle one.
    if (m_turnCount.fetch_add(1) == 0) WakeWatch();
    Rank(found);
}

void RestPendingConnections::EndTurn(Entry& entry) {
    if (!entry.turn) return;
    entry.turn = false;
    --m_turnCount;
}

void RestPendingConnections::RefuseBusy(std::map<Id, Entry>::iterator found) {
    // A client that has left earlier answers unread gets none.
    Entry& entry = found->second;
    if (entry.awaitingRoom || !Answer(found, Clock::now(), m_answers.busy)) Forget(found, true);
}

void RestPendingConnections::Refuse(std::map<Id, Entry>::iterator found, Clock::time_point now) {
    const std::string* answer = &m_answers.malformed;
    switch (found->second.arrival.Refused()) {
        case RestRequestArrival::Refusal::TooLarge:
            answer = &m_answers.tooLarge;
            break;
        case RestRequestArrival::Refusal::VersionNotSupported:
            answer = &m_answers.versionNotSupported;
            break;
        default:
            break;
    }
    if (!Answer(found, now, *answer)) Forget(found, true);
}

void RestPendingConnections::Count(Entry& entry) {
    m_held = m_held - entry.counted + entry.arrival.Capacity();
    entry.counted = entry.arrival.Capacity();
    // Every rise counts: a burst may come and go between two looks.
    m_heldPeak = std::max(m_heldPeak, m_held);
}

void RestPendingConnections::PassBytesOn(Entry& entry, RestHeldSocketImpl& held) {
    // Held in front of the socket until a worker takes them, and served by
    // it: they count until it is done with them (Served).
    held.SetCounted(entry.counted);
    entry.counted = 0;
    held.Hold(entry.arrival.Take());
}

void RestPendingConnections::Uncount(RestHeldSocketImpl& held) {
    m_held -= held.Counted();
    held.SetCounted(0);
}

void RestPendingConnections::Uncount(const Poco::Net::StreamSocket& socket) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Uncount(*HeldSocketOf(socket));
}

bool RestPendingConnections::HeldFell() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // A bound smaller than the mark (a test's) gives back at a quarter of it.
    const std::size_t mark = std::min(kHeldToGiveBack, m_limits.heldBytes / 4);
    if (m_heldPeak < mark || m_held > m_heldPeak / 8) return false;
    m_heldPeak = m_held;
    return true;
}

std::vector<std::optional<Poco::Net::StreamSocket>> RestPendingConnections::ExpireOverdue(
    Clock::time_point now) {
    std::vector<std::optional<Poco::Net::StreamSocket>> handOvers;
    std::lock_guard<std::mutex> lock(m_mutex);
    // Only the entries due by now (m_due), looked up one by one: refusing
    // one for room may forget others.
    std::vector<Id> overdue;
    for (auto due = m_due.begin(); due != m_due.end() && due->first <= now; ++due) {
        overdue.push_back(due->second);
    }
    for (const Id id : overdue) {
        const auto current = m_entries.find(id);
        if (current == m_entries.end()) continue;
        std::optional<Poco::Net::StreamSocket> ready;
        if (Expire(current, now, ready)) {
            handOvers.push_back(std::move(ready));
            continue;
        }
        // Due again at its time now (still now for one whose bytes wait
        // to be read: looked at again next time).
        const auto still = m_entries.find(id);
        if (still != m_entries.end()) Schedule(still);
    }
    return handOvers;
}

bool RestPendingConnections::Expire(std::map<Id, Entry>::iterator current, Clock::time_point now,
                                    std::optional<Poco::Net::StreamSocket>& ready) {
    const Id id = current->first;
    // Connections that wait for room to answer are due at each room check
    // too: a client that takes its answers gives room without a report.
    // Each look that finds none waits twice as long for the next (a second
    // at most), so clients that read nothing cost few looks.
    if (current->second.awaitingRoom && current->second.roomCheck <= now) {
        if (PassOn(current, ready)) return true;
        Entry& waiting = current->second;
        if (waiting.awaitingRoom) {
            waiting.roomWait = std::min<Clock::duration>(2 * waiting.roomWait, kRoomWaitMost);
            waiting.roomCheck = now + waiting.roomWait;
        }
    }
    // Given more time since it was due.
    if (current->second.deadline > now) return false;
    // Bytes are there still, to be read in the next passes: its time is
    // looked at once they are.
    if (current->second.moreToRead) return false;
    if (current->second.turn) {
        // No worker took it in its time: busy.
        RefuseBusy(current);
        return false;
    }
    if (!current->second.lingering && !current->second.awaitingRoom) {
        // The watch may come late: what has arrived in time is read first,
        // and a request that is there is served, not timed out.
        if (ReadRequest(current, true, ready)) return true;
        // Still here without its request: unless it has begun one just now
        // (and so has the request's time), its time is up.
        current = m_entries.find(id);
        if (current == m_entries.end() || current->second.awaitingRoom ||
            current->second.moreToRead || current->second.deadline > now) {
            return false;
        }
    }
    Entry& entry = current->second;
    if (entry.awaitingRoom) {
        // No answer can reach a client that takes nothing; one that still
        // takes some may wait on.
        if (entry.awaitingRoom->Stalled(now)) {
            Forget(current, true);
        } else {
            entry.deadline = now + m_limits.writeBound();
        }
        return false;
    }
    // A kept-alive connection that has not begun a request has timed out
    // quietly; so has a linger.
    const bool begun = !entry.arrival.Empty();
    const bool answer = !entry.lingering && (begun || !entry.keptAlive);
    if (!answer || !Answer(current, now, m_answers.timeout)) Forget(current, true);
    return false;
}

bool RestPendingConnections::Answer(std::map<Id, Entry>::iterator found, Clock::time_point now,
                                    const std::string& answer) {
    Entry& entry = found->second;
    const int fd = SocketOf(entry.socket);
    const ssize_t sent = send(fd, answer.data(), answer.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    // The answer is small and goes out whole unless the client has left
    // earlier answers unread; then it gets none.
    if (sent != static_cast<ssize_t>(answer.size())) return false;
    shutdown(fd, SHUT_WR);
    // The request's bytes are of no more use: those still read here, and
    // those a connection refused on its way to a worker (AnswerBusy) holds
    // in its socket, which are no longer counted.
    entry.arrival.Drop();
    Count(entry);
    if (RestHeldSocketImpl* held = HeldSocketOf(entry.socket)) {
        Uncount(*held);
        held->TakeHeld();
    }
    EndTurn(entry);
    entry.lingering = true;
    Rank(found);
    entry.deadline = now + m_limits.lingerTime;
    Schedule(found);
    // Bytes that came before the answer raise no new report.
    return Drain(entry);
}

bool RestPendingConnections::Drain(Entry& entry) {
    const int fd = SocketOf(entry.socket);
    char buffer[4096];
    while (entry.dropped < m_limits.lingerBytes) {
        const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            entry.dropped += static_cast<std::size_t>(n);
            continue;
        }
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
    }
    return false;
}

void RestPendingConnections::Forget(std::map<Id, Entry>::iterator entry, bool close) {
    EndTurn(entry->second);
    if (entry->second.ranked) m_giveWay.erase(std::make_pair(entry->second.rank, entry->first));
    if (entry->second.moreToRead) m_readOn.erase(std::make_pair(entry->second.begun, entry->first));
    m_due.erase(std::make_pair(entry->second.due, entry->first));
    epoll_ctl(m_epoll, EPOLL_CTL_DEL, SocketOf(entry->second.socket), nullptr);
    if (close) Close(entry->second.socket);
    m_held -= entry->second.counted;
    m_entries.erase(entry);
}

}  // namespace Norvek
