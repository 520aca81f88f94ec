#pragma once
// The connections of one REST server whose next request has not fully
// arrived, held without a worker thread each. One thread watches them all
// (epoll) and looks at what each has received without taking it off the
// socket; a connection goes on to a worker only once a whole request head
// is there, so a client that sends its head slowly, or keeps its connection
// open between requests, holds a socket and no worker. However many such
// clients there are, the workers stay free for the requests that have
// arrived.
//
// Time limits: a new connection's first request head must arrive within
// the request deadline of its start; a kept-alive connection's next request
// must begin within the keep-alive time and its head arrive within the
// request deadline of its first byte. A connection past its limit with a
// request begun (and a new connection with none) gets the timeout answer,
// its sending side is closed, and what the client still sends is read and
// dropped for the linger time before the connection closes, so the answer
// is not lost to a reset; a kept-alive connection that sent nothing is
// closed quietly.
//
// Thread safety: Add* and Stop may be called from any thread. The lock is
// a leaf; the dispatch callback runs on the watch thread with no lock held.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include <Poco/Net/StreamSocket.h>

namespace Norvek {

class RestPendingConnections {
public:
    using Clock = std::chrono::steady_clock;
    // Hands a connection whose request head has arrived to a worker.
    using Dispatch = std::function<void(const Poco::Net::StreamSocket&)>;

    struct Limits {
        Clock::duration requestDeadline;
        Clock::duration keepAliveIdle;
        Clock::duration lingerTime;
        std::size_t lingerBytes;
    };

    // What a peek at a connection's unread bytes shows.
    enum class Head {
        Nothing,  // no byte yet
        Waiting,  // part of a head
        Arrived,  // a whole head, or more than a head may hold: a worker reads it
        Partial,  // part of a head and then the client's end
        Ended,    // the client closed (or reset) with nothing to read
    };

    // `timeoutAnswer` is the whole HTTP answer (head and body) sent to a
    // connection whose request did not arrive in time.
    RestPendingConnections(Dispatch dispatch, Limits limits, std::string timeoutAnswer);
    ~RestPendingConnections();
    RestPendingConnections(const RestPendingConnections&) = delete;
    RestPendingConnections& operator=(const RestPendingConnections&) = delete;

    // A connection just accepted.
    void AddNew(const Poco::Net::StreamSocket& socket);
    // A connection kept alive after an answer, with nothing of its next
    // request read yet.
    void AddKeptAlive(const Poco::Net::StreamSocket& socket);

    // Closes every held connection and every one added from now on; no
    // dispatch happens after it returns.
    void Stop();

    // Connections held now.
    std::size_t Count() const;

    // Looks at the socket's unread bytes without taking them.
    static Head PeekHead(const Poco::Net::StreamSocket& socket);
    // Whether `data` holds a whole request head: leading blank lines (which
    // the HTTP reader skips) and then the empty line that ends the head.
    static bool HeadComplete(const char* data, std::size_t size);

private:
    using Id = std::uint64_t;
    struct Entry {
        Poco::Net::StreamSocket socket;
        bool keptAlive = false;
        bool begun = false;      // a byte of the request has arrived
        bool lingering = false;  // answered; reading and dropping until close
        std::size_t dropped = 0;
        Clock::time_point deadline;
    };

    void Add(const Poco::Net::StreamSocket& socket, bool keptAlive);
    void Watch();
    // Looks at one connection after the watch reported it; returns true and
    // sets `ready` when it goes to a worker.
    bool Look(Id id, std::uint32_t events, Poco::Net::StreamSocket& ready);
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

    mutable std::mutex m_mutex;
    std::map<Id, Entry> m_entries;  // guarded by m_mutex
    Id m_nextId = 1;                // guarded by m_mutex
    bool m_stopped = false;         // guarded by m_mutex
    std::thread m_thread;           // started last; joined by Stop
};

}  // namespace Norvek
