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
// Reading: the watch reads a bounded share of one connection's bytes at a
// look; a connection that has sent more is read on in the next passes, in
// turn with the others that have, so however much some clients send at
// once, a pass of the watch has a bounded cost and reaches every
// connection's new bytes.
//
// Time limits: a new connection's first request must arrive within the
// request deadline of its start; a kept-alive connection's next request
// must begin within the keep-alive time and arrive within the request
// deadline of its first byte. A connection past its limit with a request
// begun (and a new connection with none) gets the timeout answer, its
// sending side is closed, and what the client still sends is read and
// dropped for the linger time before the connection closes, so the answer
// is not lost to a reset; a kept-alive connection that sent nothing is
// closed quietly. A connection is read once more when its time is up, so a
// request that came whole is served however late the watch gets to it. A
// connection whose request has arrived and that the workers' queue has no
// room for gets the busy answer the same way.
//
// Room to answer: a connection goes to a worker only when its answer can be
// written at once. One whose client has left earlier answers unread waits
// here for room (without a worker, reading nothing more) and is closed once
// the client has taken nothing for the write bound.
//
// Turns: a worker that has served a connection for its turn and finds the
// next request there gives the connection back (AddKeptAlive with the
// whole request) while other connections wait for a worker
// (WaitingForWorkers). Such connections wait in the order they came back,
// and every worker that lets go of a connection, for whatever reason, passes
// them on (NextTurn), as does the watch thread, while fewer than
// kTurnWorkers connections are being served. A connection whose request has
// just arrived and waits for a worker goes first: a turn waits for it, but
// no longer than kTurnWait, because the worker that takes such a request may
// keep it (an event stream) and nothing else would pass the turn on. So
// clients that send request after request share a bounded number of workers
// a turn at a time, however many such clients there are; a new request waits
// for no more than the next worker that becomes free; and while fewer than
// kTurnWorkers connections are served, a connection back for its turn goes
// on within kTurnWait and one look of the watch (70 ms), whatever the
// others do.
//
// Memory: the bytes of requests held here, by all connections together,
// stay within a bound (Limits::heldBytes). A connection whose request needs
// more once the bound is reached makes room: the largest request held (the
// newest of equals) is refused with the busy answer, or this one when it
// is the largest. Once the bytes held fall far from a high mark, the memory
// freed is given back to the system, a moment later, when what went on
// to workers or lingered has been freed too.
//
// Hand-over: a connection's socket is a RestHeldSocketImpl of the waiting
// set's own (a duplicate of the giver's descriptor), and the thread that
// passes it to a worker (the watch thread, or a worker in NextTurn) lets go
// of it under the connection's hand-over lock; the worker takes
// that lock once (TakeHandOver) before it uses the connection. So no socket
// object is used by two threads, and the giver never ends one that a
// worker has used; hand-overs of different connections never wait for
// each other.
//
// Thread safety: Add*, TakeHandOver, WaitingForWorkers, NextTurn and Stop
// may be called from any thread. Lock order: the dispatch lock (shared by
// the hand-overs, whole for Stop), then a connection's hand-over lock, then
// the dispatch's own locks; the entry lock and the lock of the connections
// just accepted are leaves. A connection just accepted waits for no read of
// the watch: the watch takes it on at its next pass. The dispatch callback
// runs without the entry lock, on the watch thread or on a worker in
// NextTurn.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include <Poco/Net/StreamSocket.h>

#include "remote/rest/RestRequestArrival.h"
#include "remote/rest/RestSendProgress.h"

namespace Norvek {

class RestPendingConnections {
public:
    using Clock = std::chrono::steady_clock;
    // Hands a connection whose request has arrived to a worker: false when
    // the workers' queue is full (the connection gets the busy answer),
    // throws when it cannot (the connection closes).
    using Dispatch = std::function<bool(const Poco::Net::StreamSocket&)>;

    struct Limits {
        Clock::duration requestDeadline;
        Clock::duration keepAliveIdle;
        Clock::duration lingerTime;
        std::size_t lingerBytes;
        // The write bound now: how long a client may take nothing of its
        // answers while a connection waits for room.
        std::function<std::chrono::milliseconds()> writeBound;
        // The most bytes of requests that all connections here hold
        // together; at least RestRequestArrival::kMaxBytes.
        std::size_t heldBytes;
    };

    // How many connections handed over wait for a worker with none free
    // (the dispatch's queue).
    using Queued = std::function<int()>;

    // `timeoutAnswer` is the whole HTTP answer (head and body) sent to a
    // connection whose request did not arrive in time, `busyAnswer` the one
    // sent to a connection refused because the bytes held here reached
    // their bound or because the workers' queue has no room for it,
    // `tooLargeAnswer` the one sent, without a worker, to a request whose
    // chunked body passed what it may take.
    RestPendingConnections(Dispatch dispatch, Queued queued, Limits limits,
                           std::string timeoutAnswer, std::string busyAnswer,
                           std::string tooLargeAnswer);
    ~RestPendingConnections();
    RestPendingConnections(const RestPendingConnections&) = delete;
    RestPendingConnections& operator=(const RestPendingConnections&) = delete;

    // A connection just accepted.
    void AddNew(const Poco::Net::StreamSocket& socket);
    // A connection kept alive after an answer, with what the server has
    // read of its next request (if anything; a whole request is passed on
    // as soon as there is room to answer it).
    void AddKeptAlive(const Poco::Net::StreamSocket& socket,
                      RestRequestArrival next = RestRequestArrival());

    // Returns once the giver has let go of `socket`, a connection handed
    // over; a worker calls it (once) before it uses the connection.
    void TakeHandOver(const Poco::Net::StreamSocket& socket);

    // Connections served at once, at most, when one that came back after
    // its turn is passed on: more than the clients and event streams a lab
    // keeps busy at once (64 clients beside 14 streams pass without
    // turns), few enough that a new request does not share the processors
    // with hundreds of busy workers.
    static constexpr int kTurnWorkers = 96;
    // How long a connection back after its turn lets connections handed
    // over with no worker free go first: a moment, as a worker that becomes
    // free takes them at once.
    static constexpr std::chrono::milliseconds kTurnWait{20};

    // Whether connections whose request has arrived wait for a worker: back
    // after their turn, or handed over with no worker free.
    bool WaitingForWorkers();

    // A worker calls it once it has let go of its connection: the
    // connections back after their turn go on (see above).
    void NextTurn();

    // Closes every held connection and every one added from now on; no
    // dispatch happens after it returns.
    void Stop();

    // Connections held now.
    std::size_t Count() const;
    // Bytes of requests held now, by all connections together.
    std::size_t HeldBytes() const;

private:
    using Id = std::uint64_t;
    struct Entry {
        Poco::Net::StreamSocket socket;  // a RestHeldSocketImpl
        RestRequestArrival arrival;
        bool keptAlive = false;
        bool lingering = false;  // answered; reading and dropping until close
        // The request has arrived; waiting for room to answer it.
        std::optional<RestSendProgress> awaitingRoom;
        std::size_t dropped = 0;
        Clock::time_point deadline;
        // Bytes were left unread at its last look (in m_readOn).
        bool moreToRead = false;
    };

    void Add(const Poco::Net::StreamSocket& socket, bool keptAlive, RestRequestArrival arrival);
    // Takes on the connections accepted since the last pass.
    void TakeIncoming();
    // Holds `own` (a RestHeldSocketImpl, none when its descriptor could not
    // be had) with what has arrived of its request, refusing it as busy
    // unless it `fits` within the bound; under m_mutex.
    void Enter(const Poco::Net::StreamSocket& own, bool keptAlive, RestRequestArrival arrival,
               bool fits);
    void Watch();
    // Reads what one connection received after the watch reported it;
    // returns true and sets `ready` (holding the bytes read) when it goes to
    // a worker.
    bool Look(Id id, std::uint32_t events, std::optional<Poco::Net::StreamSocket>& ready);
    // Reads what has arrived of a connection's request, as Look; the
    // connection is forgotten when it ended with nothing, or refused.
    bool ReadRequest(std::map<Id, Entry>::iterator entry, bool healthy,
                     std::optional<Poco::Net::StreamSocket>& ready);
    // Reads on the connection that has waited longest with bytes left
    // unread, as Look; false when none has.
    bool ReadOn(std::optional<Poco::Net::StreamSocket>& ready);
    bool ReadOnDue();
    // Reads what has arrived within the bound on the bytes held, making
    // room when needed, and a share of it at most (the rest is read on
    // later); false when the connection was refused instead.
    bool ReceiveWithinBound(std::map<Id, Entry>::iterator entry, bool& open);
    // Refuses the largest requests held (other than the entry `own`, whose
    // request holds `ownSize`) until `need` bytes more fit within the
    // bound; false when the request of `own` is the largest, or none is
    // larger than it, and it is to give way itself.
    bool MakeRoom(std::size_t need, std::size_t ownSize, Id own);
    // Answers that the server is busy and starts the linger, or closes.
    void RefuseBusy(std::map<Id, Entry>::iterator entry);
    // Counts `bytes` more held, and the high mark.
    void Hold(std::size_t bytes);
    // Whether the bytes held have fallen far from their high mark since
    // memory was last given back: memory to give back soon.
    bool HeldFell();
    // Sets `ready` to the connection (holding the bytes read) and forgets
    // it when its answer can be written now; otherwise it waits for room.
    bool PassOn(std::map<Id, Entry>::iterator entry, std::optional<Poco::Net::StreamSocket>& ready);
    // Waits for room to answer the request that has arrived.
    void AwaitRoom(std::map<Id, Entry>::iterator entry);
    // Whether connections handed over wait with no worker free.
    bool QueuedWithoutWorker();
    // Passes on the connections back after their turn, oldest first, while
    // fewer than kTurnWorkers are served: at once unless connections handed
    // over wait with no worker free, otherwise once waited kTurnWait.
    void PassTurnsOn();
    // Gives `ready` to a worker and lets go of it.
    void HandOver(std::optional<Poco::Net::StreamSocket>& ready);
    // Answers the connections past their time, or forgets them; returns
    // those whose request had arrived after all, to go to a worker.
    std::vector<std::optional<Poco::Net::StreamSocket>> ExpireOverdue(Clock::time_point now);
    // Sends `answer` (a refusal), drops the request's bytes and starts the
    // linger; false when the connection is to close at once.
    bool Answer(Entry& entry, Clock::time_point now, const std::string& answer);
    // Answers `ready`, a connection whose request found the workers' queue
    // full, that the server is busy, and lingers before it closes.
    void AnswerBusy(std::optional<Poco::Net::StreamSocket>& ready);
    // Reads and drops what the client sent; false when the linger is over.
    bool Drain(Entry& entry);
    void Forget(std::map<Id, Entry>::iterator entry, bool close);

    const Dispatch m_dispatch;
    const Queued m_queued;
    const Limits m_limits;
    const std::string m_timeoutAnswer;
    const std::string m_busyAnswer;
    const std::string m_tooLargeAnswer;
    const int m_epoll;
    // Reports connections in m_incoming to the watch (an eventfd in m_epoll).
    const int m_incomingReport;

    std::shared_mutex m_dispatchLock;
    bool m_dispatchStopped = false;  // guarded by m_dispatchLock
    // Connections handed over that no worker has taken yet (some may be
    // on their way to a free one).
    std::atomic<int> m_waiting{0};
    // Connections that workers serve now (from TakeHandOver to NextTurn).
    std::atomic<int> m_running{0};
    // Connections accepted that the watch has not taken on yet, and whether
    // Stop has refused any more; guarded by m_incomingMutex, held only to
    // add or take them.
    std::mutex m_incomingMutex;
    std::vector<Poco::Net::StreamSocket> m_incoming;
    bool m_incomingClosed = false;
    mutable std::mutex m_mutex;
    std::map<Id, Entry> m_entries;  // guarded by m_mutex
    struct Turn {
        Poco::Net::StreamSocket socket;  // a RestHeldSocketImpl
        Clock::time_point since;         // when it came back
    };
    // Connections back after their turn, first come first; guarded by
    // m_mutex, their count readable without it.
    std::deque<Turn> m_turns;
    std::atomic<int> m_turnCount{0};
    // Connections whose last look left bytes unread, first come first;
    // guarded by m_mutex, used by the watch thread alone.
    std::deque<Id> m_readOn;
    // Bytes of requests held by the entries and the turns, within
    // m_limits.heldBytes, and their high mark since memory was last given
    // back; guarded by m_mutex.
    std::size_t m_held = 0;
    std::size_t m_heldPeak = 0;
    Id m_nextId = 1;         // guarded by m_mutex
    bool m_stopped = false;  // guarded by m_mutex
    std::thread m_thread;    // started last; joined by Stop
};

}  // namespace Norvek
