#pragma once
// The connections of one REST server whose next request has not fully
// arrived, held without a worker thread each. One thread watches them all
// (epoll) and reads what each receives into memory; a connection goes on
// to a worker, with the bytes read, only once its whole request (head and
// body) is there or can be refused from what is there
// (RestRequestArrival), so a client that sends its request slowly, sends
// part of its next request with the last one, or keeps its connection open
// between requests, holds a socket and no worker. However many such clients
// there are, the workers stay free for the requests that have arrived.
//
// Time limits: a new connection's first request must arrive within the
// request deadline of its start; a kept-alive connection's next request
// must begin within the keep-alive time and arrive within the request
// deadline of its first byte. A connection past its limit with a request
// begun (and a new connection with none) gets the timeout answer, its
// sending side is closed, and what the client still sends is read and
// dropped for the linger time before the connection closes, so the answer
// is not lost to a reset; a kept-alive connection that sent nothing is
// closed quietly.
//
// Hand-over: a connection's socket is a RestHeldSocketImpl of the watch
// thread's own (a duplicate of the giver's descriptor), and the watch
// thread lets go of it under the hand-over lock as it passes it to a
// worker; the worker takes that lock once (TakeHandOver) before it uses the
// connection. So no socket object is used by two threads, and the watch
// thread never ends one that a worker has used.
//
// Thread safety: Add*, TakeHandOver and Stop may be called from any thread.
// Lock order: the hand-over lock, then the dispatch's own locks; the entry
// lock is a leaf. The dispatch callback runs on the watch thread without
// the entry lock.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <Poco/Net/StreamSocket.h>

#include "remote/rest/RestRequestArrival.h"

namespace Norvek {

class RestPendingConnections {
public:
    using Clock = std::chrono::steady_clock;
    // Hands a connection whose request has arrived to a worker.
    using Dispatch = std::function<void(const Poco::Net::StreamSocket&)>;

    struct Limits {
        Clock::duration requestDeadline;
        Clock::duration keepAliveIdle;
        Clock::duration lingerTime;
        std::size_t lingerBytes;
    };

    // `timeoutAnswer` is the whole HTTP answer (head and body) sent to a
    // connection whose request did not arrive in time.
    RestPendingConnections(Dispatch dispatch, Limits limits, std::string timeoutAnswer);
    ~RestPendingConnections();
    RestPendingConnections(const RestPendingConnections&) = delete;
    RestPendingConnections& operator=(const RestPendingConnections&) = delete;

    // A connection just accepted.
    void AddNew(const Poco::Net::StreamSocket& socket);
    // A connection kept alive after an answer, with what the server has
    // read of its next request (if anything).
    void AddKeptAlive(const Poco::Net::StreamSocket& socket, std::string received = {});

    // Returns once the watch thread has let go of the connections it has
    // handed over; a worker calls it before it uses one.
    void TakeHandOver() const;

    // Closes every held connection and every one added from now on; no
    // dispatch happens after it returns.
    void Stop();

    // Connections held now.
    std::size_t Count() const;

private:
    using Id = std::uint64_t;
    struct Entry {
        Poco::Net::StreamSocket socket;  // a RestHeldSocketImpl
        RestRequestArrival arrival;
        bool keptAlive = false;
        bool lingering = false;  // answered; reading and dropping until close
        std::size_t dropped = 0;
        Clock::time_point deadline;
    };

    void Add(const Poco::Net::StreamSocket& socket, bool keptAlive, std::string received);
    void Watch();
    // Reads what one connection received after the watch reported it;
    // returns true and sets `ready` (holding the bytes read) when it goes to
    // a worker.
    bool Look(Id id, std::uint32_t events, std::optional<Poco::Net::StreamSocket>& ready);
    // Gives `ready` to a worker and lets go of it.
    void HandOver(std::optional<Poco::Net::StreamSocket>& ready);
    void ExpireOverdue(Clock::time_point now);
    // Sends the timeout answer and starts the linger; false when the
    // connection is to close at once.
    bool Answer(Entry& entry, Clock::time_point now);
    // Reads and drops what the client sent; false when the linger is over.
    bool Drain(Entry& entry);
    void Forget(std::map<Id, Entry>::iterator entry, bool close);

    const Dispatch m_dispatch;
    const Limits m_limits;
    const std::string m_timeoutAnswer;
    const int m_epoll;

    mutable std::mutex m_handOver;
    mutable std::mutex m_mutex;
    std::map<Id, Entry> m_entries;  // guarded by m_mutex
    Id m_nextId = 1;                // guarded by m_mutex
    bool m_stopped = false;         // guarded by m_mutex
    std::thread m_thread;           // started last; joined by Stop
};

}  // namespace Norvek
