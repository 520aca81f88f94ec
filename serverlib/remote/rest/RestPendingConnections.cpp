#include "remote/rest/RestPendingConnections.h"

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "foundation/ZAVException.h"
#include "remote/rest/RestHeldSocket.h"

namespace Norvek {

namespace {

// How often the watch looks at the deadlines, and so how late past its
// deadline a connection may be answered.
constexpr int kTickMs = 50;
// How often it looks while connections wait after their turn.
constexpr int kTurnTickMs = 5;
constexpr int kEventsPerWait = 256;

int SocketOf(const Poco::Net::StreamSocket& socket) {
    return static_cast<int>(socket.impl()->sockfd());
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
                                               std::string timeoutAnswer, std::string busyAnswer)
    : m_dispatch(std::move(dispatch)),
      m_queued(std::move(queued)),
      m_limits(limits),
      m_timeoutAnswer(std::move(timeoutAnswer)),
      m_busyAnswer(std::move(busyAnswer)),
      m_epoll(epoll_create1(EPOLL_CLOEXEC)) {
    if (m_epoll < 0) {
        const std::string text = "Cannot watch connections: " + std::string(strerror(errno));
        throw HttpException("RestPendingConnections", __LINE__, text.c_str());
    }
    m_thread = std::thread([this] { Watch(); });
}

RestPendingConnections::~RestPendingConnections() {
    Stop();
    close(m_epoll);
}

void RestPendingConnections::AddNew(const Poco::Net::StreamSocket& socket) {
    Add(socket, false, RestRequestArrival());
}

void RestPendingConnections::AddKeptAlive(const Poco::Net::StreamSocket& socket,
                                          RestRequestArrival next) {
    Add(socket, true, std::move(next));
}

void RestPendingConnections::TakeHandOver(const Poco::Net::StreamSocket& socket) {
    RestHeldSocketImpl* held = HeldSocketOf(socket);
    if (held != nullptr) {
        std::lock_guard<std::mutex> lock(held->HandOverLock());
    }
    ++m_running;
    --m_waiting;
}

void RestPendingConnections::Add(const Poco::Net::StreamSocket& socket, bool keptAlive,
                                 RestRequestArrival arrival) {
    // A request begun has the request's time.
    const bool begun = !arrival.Empty();
    std::lock_guard<std::mutex> lock(m_mutex);
    // Refused: the giver's socket closes the connection when it ends.
    if (m_stopped) return;
    if (arrival.Ready() && RestSendProgress::RoomToWrite(SocketOf(socket))) {
        // A worker's connection whose next request is there, with room to
        // answer, after its turn: behind the others that had theirs. Made
        // in its place under the lock, like an entry's socket.
        m_turns.push_back(Turn{TakeOver(socket), Clock::now()});
        if (!m_turns.back().socket.impl()->initialized()) {
            m_turns.pop_back();
            return;
        }
        HeldSocketOf(m_turns.back().socket)->Hold(arrival.Take());
        m_turnCount = static_cast<int>(m_turns.size());
        return;
    }
    const Id id = m_nextId++;
    // Made in its place under the lock: no other reference to the new
    // socket object outlives the lock.
    const auto added = m_entries.emplace(id, Entry()).first;
    Entry& entry = added->second;
    entry.socket = TakeOver(socket);
    if (!entry.socket.impl()->initialized()) {
        m_entries.erase(added);
        return;
    }
    entry.keptAlive = keptAlive;
    entry.arrival = std::move(arrival);
    entry.deadline =
        Clock::now() + (keptAlive && !begun ? m_limits.keepAliveIdle : m_limits.requestDeadline);
    // Edge-triggered: the watch hears of every arrival once and reads all
    // there is. A connection that has bytes already is reported at once.
    epoll_event event{};
    event.events = EPOLLIN | EPOLLRDHUP | EPOLLET;
    event.data.u64 = id;
    if (epoll_ctl(m_epoll, EPOLL_CTL_ADD, SocketOf(entry.socket), &event) != 0) {
        Forget(added, true);
        return;
    }
    // A worker's connection whose next request is there already, with no
    // room to answer it yet.
    if (entry.arrival.Ready()) AwaitRoom(added);
}

void RestPendingConnections::NextTurn() {
    --m_running;
    PassTurnsOn();
}

void RestPendingConnections::PassTurnsOn() {
    // Served or on their way to a worker: the turns' bound.
    while (m_turnCount.load() > 0 && m_running.load() + m_waiting.load() < kTurnWorkers) {
        // Connections handed over with no worker free go first, as the next
        // worker that becomes free takes one of them, unless that worker
        // keeps it: then the turn goes on after kTurnWait all the same.
        const bool queued = QueuedWithoutWorker();
        std::optional<Poco::Net::StreamSocket> ready;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_stopped || m_turns.empty()) return;
            if (queued && Clock::now() - m_turns.front().since < kTurnWait) return;
            // The only copy once the lock is free.
            ready.emplace(std::move(m_turns.front().socket));
            m_turns.pop_front();
            m_turnCount = static_cast<int>(m_turns.size());
        }
        HandOver(ready);
    }
}

bool RestPendingConnections::WaitingForWorkers() {
    return m_turnCount.load() > 0 || QueuedWithoutWorker();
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
    if (m_thread.joinable()) m_thread.join();
    std::lock_guard<std::mutex> lock(m_mutex);
    while (!m_entries.empty()) Forget(m_entries.begin(), true);
    for (Turn& turn : m_turns) Close(turn.socket);
    m_turns.clear();
    m_turnCount = 0;
}

std::size_t RestPendingConnections::Count() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_entries.size();
}

void RestPendingConnections::Watch() {
    std::vector<epoll_event> events(kEventsPerWait);
    Clock::time_point nextScan = Clock::now();
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_stopped) return;
        }
        const int tick = m_turnCount.load() > 0 ? kTurnTickMs : kTickMs;
        const int count = epoll_wait(m_epoll, events.data(), kEventsPerWait, tick);
        for (int i = 0; i < count; ++i) {
            std::optional<Poco::Net::StreamSocket> ready;
            if (Look(events[i].data.u64, events[i].events, ready)) HandOver(ready);
        }
        // Turns that no worker passed on, as each that took a connection
        // handed over kept it.
        PassTurnsOn();
        const Clock::time_point now = Clock::now();
        if (now >= nextScan) {
            ExpireOverdue(now);
            nextScan = now + std::chrono::milliseconds(kTickMs);
        }
    }
}

void RestPendingConnections::HandOver(std::optional<Poco::Net::StreamSocket>& ready) {
    // Outside the entry lock: the worker pool has locks of its own.
    std::shared_lock<std::shared_mutex> dispatch(m_dispatchLock);
    if (m_dispatchStopped) {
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
        handOver.unlock();
        ready.reset();
        return;
    }
    if (!taken) {
        // No worker will take it: the lock is this thread's alone, and goes
        // with the socket.
        --m_waiting;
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
        !Answer(entry, Clock::now(), &m_busyAnswer)) {
        Forget(added, true);
    }
}

bool RestPendingConnections::PassOn(std::map<Id, Entry>::iterator found,
                                    std::optional<Poco::Net::StreamSocket>& ready) {
    Entry& entry = found->second;
    const int fd = SocketOf(entry.socket);
    if (RestSendProgress::RoomToWrite(fd)) {
        HeldSocketOf(entry.socket)->Hold(entry.arrival.Take());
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
    entry.deadline = Clock::now() + bound;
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
    if (entry.awaitingRoom) return PassOn(found, ready);
    const bool wasBegun = !entry.arrival.Empty();
    const bool open = entry.arrival.Receive(SocketOf(entry.socket)) && (events & EPOLLERR) == 0;
    if (!open && entry.arrival.Empty()) {
        // The client closed (or reset) with nothing to read.
        Forget(found, true);
        return false;
    }
    // A worker answers what has arrived; part of a request followed by the
    // client's end is answered as a broken one.
    if (!open || entry.arrival.Ready()) return PassOn(found, ready);
    // A kept-alive connection's request has begun: it now has the
    // request's time.
    if (!wasBegun && !entry.arrival.Empty() && entry.keptAlive) {
        entry.deadline = Clock::now() + m_limits.requestDeadline;
    }
    return false;
}

void RestPendingConnections::ExpireOverdue(Clock::time_point now) {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        const auto current = it++;
        Entry& entry = current->second;
        if (entry.deadline > now) continue;
        if (entry.awaitingRoom) {
            // No answer can reach a client that takes nothing; one that
            // still takes some may wait on.
            if (entry.awaitingRoom->Stalled(now)) {
                Forget(current, true);
            } else {
                entry.deadline = now + m_limits.writeBound();
            }
            continue;
        }
        // A kept-alive connection that has not begun a request has timed
        // out quietly; so has a linger.
        const bool begun = !entry.arrival.Empty();
        const bool answer = !entry.lingering && (begun || !entry.keptAlive);
        if (!answer || !Answer(entry, now)) Forget(current, true);
    }
}

bool RestPendingConnections::Answer(Entry& entry, Clock::time_point now,
                                    const std::string* answer) {
    const std::string& text = answer != nullptr ? *answer : m_timeoutAnswer;
    const int fd = SocketOf(entry.socket);
    const ssize_t sent = send(fd, text.data(), text.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    // The answer is small and goes out whole unless the client has left
    // earlier answers unread; then it gets none.
    if (sent != static_cast<ssize_t>(text.size())) return false;
    shutdown(fd, SHUT_WR);
    entry.lingering = true;
    entry.deadline = now + m_limits.lingerTime;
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
    epoll_ctl(m_epoll, EPOLL_CTL_DEL, SocketOf(entry->second.socket), nullptr);
    if (close) Close(entry->second.socket);
    m_entries.erase(entry);
}

}  // namespace Norvek
