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
// Reading: a new connection whose first request is there whole (within
// one look) is read as the watch takes it on, between two of its looks
// (not at the end of a pass that reads hundreds of connections), before the
// reports of the connections it holds: a new client's request does not
// wait behind a burst on the others. Any other
// connection is read as its reports come. The watch reads a bounded share
// of one connection's bytes at a look, or the whole request when its head
// declares its body's length and all of it has arrived (it then goes on at
// once, whatever was begun before it; one request at most per look); a
// connection that has sent more is read on in the next passes, the request
// begun first first, so however much some clients send at once, a pass of
// the watch has a bounded cost and reaches every connection's new bytes,
// and a request whose bytes are there is read in consecutive passes rather
// than a share per round of every connection with more to read.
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
// Refusals from the head: a request that its head or chunk framing refuses
// (RestRequestArrival::Refused: a body past the limit, framing that cannot
// be read exactly, an HTTP version not served) is answered here as soon as
// those bytes are there and lingers here, without a worker; so does a
// connection whose refusal a worker has sent (AddLingering). A client that
// ends its side within a request is answered here too, as a worker would
// (a head cut short as malformed, a body cut short not at all).
//
// Room to answer: a connection goes to a worker only when its answer can be
// written at once and its client has taken all but a few of the answers
// written to it (RestSendProgress::RoomToWrite). One whose client has left
// earlier answers unread waits here for room (without a worker, reading
// nothing more: its later requests stay unread) and is closed once the
// client has taken nothing for the write bound; it is looked at again
// after 50 ms, then twice as long after each look (a second at most).
//
// Turns: a worker that has served a request of a connection and finds the
// next request there gives the connection back (AddKeptAlive with the
// whole request) while other connections wait for a worker
// (WaitingForWorkers): a turn is one request while others wait. A
// kept-alive connection whose next request arrives here whole takes a turn
// too: every request after a connection's first is a turn. Turns wait in
// the order they came, their requests' bytes held like any others (they
// count towards the bound and give way for room by the same rule), and one
// that no worker has taken within the request deadline of its coming gets
// the busy answer; so a request that has arrived whole is passed on or refused
// within that deadline. Every worker that lets go of a connection, for
// whatever reason, passes them on (NextTurn), as does the watch thread,
// while fewer than kTurnWorkers of the connections passed on as turns are
// being served and the workers' queue holds fewer than the turns' share
// (Limits::turnsQueued); one thread at a time passes turns on, so the
// bounds hold however many pass at once. Connections served for their
// first requests (and event streams) do not count: a client that sends
// request after request shares the processors with the others a turn at a
// time, however many connections are busy.
// So the workers' queue chooses thus: it takes connections in the order
// they are handed over; turns (the requests of connections served before,
// and those that waited for room to answer) take at most their share of
// it, one place per connection, and the rest of it is kept for the first
// requests of new connections; a first request that finds the whole queue
// full gets the busy answer. So clients that flood the server on
// connections kept alive, however many, neither fill the queue nor hold
// back another client's first request. A connection whose request has
// just arrived and waits for a worker goes first: a turn waits for it, but
// no longer than kTurnWait, because the worker that takes such a request may
// keep it (an event stream) and nothing else would pass the turn on. So
// clients that send request after request share a bounded number of workers
// a turn at a time, however many such clients there are; a new request waits
// for no more than the next worker that becomes free; and while fewer than
// kTurnWorkers turns are served, a connection back for its turn goes on
// within kTurnWait and one look of the watch (70 ms), whatever the others
// do.
//
// Memory: the memory of the requests held here, by all connections together,
// and of those handed over, until the worker that serves them is done with
// them (Served), stays within a bound (Limits::heldBytes). What a request's
// bytes really take is counted (RestRequestArrival::Capacity), and a refused
// request's memory is given back as it is refused, not when its connection
// closes. A connection whose request needs more once the bound is reached
// makes room, and the room is taken from the slow: the request furthest
// behind the pace it keeps is refused with the busy answer, again until
// there is room. A request's rank is the time at which its bytes would have
// come at 256 KiB a second from its start (the least progress for the bytes
// it sent, or held longest), but no later than its last progress: one that
// sent much at once and then stopped is behind from when it stopped, so a
// burst earns no time that an upload still sending would lose. A request's
// bytes are those it holds and those that wait to be read at its last look
// (the watch is behind them, not the client), up to what a request may hold.
// The one that asks for room, whose bytes are there, is not among those that
// give way; it gives way itself only when no other request is held here
// (those on their way to a worker do not give way). So a request that
// arrives at the speed of the link, or at 256 KiB a second or more, is
// refused only after every request that has made no progress since its own
// last look, whatever their sizes, and it is read on before the requests
// begun after it. The requests are kept ordered by those times (m_giveWay),
// so a refusal costs O(log n) however many are held.
// Once the memory held falls far from a high mark, the memory freed is
// given back to the system, a moment later, when what went on to workers
// or lingered has been freed too; on a thread of its own, as it may take a
// second, in which the watch would read no connection.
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
// Thread safety: Add*, TakeHandOver, Serving, Served, WaitingForWorkers,
// NextTurn and Stop may be called from any thread. Lock order: the lock of
// the passing of turns (one passer at a time checks the turns' bounds and
// hands a turn
// over), then the dispatch lock (shared by the hand-overs, whole for Stop),
// then a connection's hand-over lock, then the dispatch's own locks; the
// entry lock, the lock of the connections just accepted and the give-back
// lock are leaves. A connection just accepted
// waits for no read of the watch: the watch takes it on between two of its looks. The dispatch
// callback runs without the entry lock, on the watch thread or on a worker in NextTurn.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include <Poco/Net/StreamSocket.h>

#include "remote/rest/RestRequestArrival.h"
#include "remote/rest/RestSendProgress.h"

namespace Norvek {

class RestHeldSocketImpl;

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
        // The workers' queue (Queued) now at which connections back after
        // their turn are no longer passed on: their share of the queue,
        // so that requests of other connections find room in it.
        std::function<int()> turnsQueued;
        // How long the watch sleeps while nothing wakes it and nothing is
        // due sooner (no turn waits, no bytes are left to read): how late
        // past its deadline a connection may be answered.
        Clock::duration idleTick = std::chrono::milliseconds(50);
        // Gives the memory freed back to the system (ReturnFreeMemory when empty). It
        // may take a second on a fragmented heap, so it runs on a thread of
        // its own, never on the watch.
        std::function<void()> giveBack{};
    };

    // How many connections handed over wait for a worker with none free
    // (the dispatch's queue).
    using Queued = std::function<int()>;

    // The whole HTTP answers (head and body) sent here, without a worker.
    struct Answers {
        // To a connection whose request did not arrive in time.
        std::string timeout;
        // To a connection refused because the bytes held here reached their
        // bound, because the workers' queue has no room for it, or because
        // no worker took it after its turn within the request deadline.
        std::string busy;
        // To requests refused from their head or chunk framing
        // (RestRequestArrival::Refused): a body past the limit, one that
        // cannot be read exactly, an HTTP version not served.
        std::string tooLarge;
        std::string malformed;
        std::string versionNotSupported;
    };

    RestPendingConnections(Dispatch dispatch, Queued queued, Limits limits, Answers answers);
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

    // A connection whose refusal a worker has sent and whose sending side
    // it has closed: what the client still sends is read and dropped here
    // for the linger time before it closes, so the worker does not wait.
    void AddLingering(const Poco::Net::StreamSocket& socket);

    // Returns once the giver has let go of `socket`, a connection handed
    // over; a worker calls it (once) before it uses the connection, and
    // hands what it returns (whether the connection came as a turn) to
    // NextTurn when it lets go.
    bool TakeHandOver(const Poco::Net::StreamSocket& socket);

    // The memory of the request a worker serves on a connection handed
    // over counts towards the bound (Limits::heldBytes) until the worker is
    // done with it. Serving: the worker goes on to a next request of
    // `bytes` that it read itself, which counts in place of the last; false,
    // counting nothing, when the bound has no room for it even once the
    // requests held here have given way. Served: the worker is done with the
    // connection's requests (before it gives the connection back or lets go
    // of it).
    bool Serving(const Poco::Net::StreamSocket& socket, std::size_t bytes);
    void Served(const Poco::Net::StreamSocket& socket);

    // Turns served at once, at most: enough to keep the processors busy
    // with clients that send request after request, few enough that the
    // workers of requests that have just arrived do not share them with
    // hundreds of busy turns. More than the event streams the server keeps
    // (a turn whose next request opens a stream keeps its worker).
    static constexpr int kTurnWorkers = 24;
    // How long a connection back after its turn lets connections handed
    // over with no worker free go first: a moment, as a worker that becomes
    // free takes them at once.
    static constexpr std::chrono::milliseconds kTurnWait{20};

    // Whether connections whose request has arrived wait for a worker: back
    // after their turn, or handed over with no worker free.
    bool WaitingForWorkers();

    // A worker calls it once it has let go of its connection (`turn`: what
    // TakeHandOver returned for it): the connections back after their turn
    // go on (see above).
    void NextTurn(bool turn);

    // Closes every held connection and every one added from now on; no
    // dispatch happens after it returns.
    void Stop();

    // Connections held now.
    std::size_t Count() const;
    // Bytes of requests held now, by all connections here together.
    std::size_t HeldBytes() const;
    // The memory counted towards the bound now (Limits::heldBytes): what
    // the requests held here take, and those handed over that no worker
    // has taken yet or that a worker serves.
    std::size_t HeldMemory() const;

private:
    using Id = std::uint64_t;
    struct Entry {
        Poco::Net::StreamSocket socket;  // a RestHeldSocketImpl
        RestRequestArrival arrival;
        // The memory of its request counted in m_held.
        std::size_t counted = 0;
        bool keptAlive = false;
        bool lingering = false;  // answered; reading and dropping until close
        // The request has arrived; waiting for room to answer it, looked at
        // again at roomCheck, roomWait after the last look.
        std::optional<RestSendProgress> awaitingRoom;
        Clock::time_point roomCheck;
        Clock::duration roomWait{};
        std::size_t dropped = 0;
        Clock::time_point deadline;
        // Bytes were left unread at its last look (in m_readOn).
        bool moreToRead = false;
        // When its request began here (its first byte, or its coming back).
        Clock::time_point begun;
        // Back after its turn with its whole request (in m_turns).
        bool turn = false;
        // Its place in m_giveWay, while it is there.
        bool ranked = false;
        Clock::time_point rank;
        // The most bytes of its request seen at a look (held or waiting to
        // be read), and when they were first seen: its last progress.
        std::size_t progressBytes = 0;
        Clock::time_point progress;
        // Its place in m_due: the deadline, or the room check if earlier.
        Clock::time_point due;
    };

    void Add(const Poco::Net::StreamSocket& socket, bool keptAlive, RestRequestArrival arrival);
    // Ends the watch's sleep: connections accepted, a turn that came while
    // none waited, or the stop.
    void WakeWatch();
    // The watch's sleep while nothing is due sooner (Limits::idleTick).
    int IdleTickMs() const;
    // Takes on the connections accepted since the last look.
    void TakeIncoming();
    // The same, between two looks of a pass: without a lock when none was
    // accepted.
    void TakeIncomingIfAny();
    // Holds `own` (a RestHeldSocketImpl, none when its descriptor could not
    // be had) with what has arrived of its request, refusing it as busy
    // unless it `fits` within the bound, as a `turn` when its request is
    // there to be passed on; under m_mutex.
    void Enter(const Poco::Net::StreamSocket& own, bool keptAlive, RestRequestArrival arrival,
               bool fits, bool turn = false);
    void Watch();
    // Reads what one connection received after the watch reported it;
    // returns true and sets `ready` (holding the bytes read) when it goes to
    // a worker.
    bool Look(Id id, std::uint32_t events, std::optional<Poco::Net::StreamSocket>& ready);
    // Reads what has arrived of a connection's request, as Look; the
    // connection is forgotten when it ended with nothing, or refused.
    bool ReadRequest(std::map<Id, Entry>::iterator entry, bool healthy,
                     std::optional<Poco::Net::StreamSocket>& ready);
    // Reads on the connection whose request began first of those with
    // bytes left unread, as Look; false when none has.
    bool ReadOn(std::optional<Poco::Net::StreamSocket>& ready);
    bool ReadOnDue();
    // Reads what has arrived within the bound on the bytes held, making
    // room when needed, and a share of it at most (the rest is read on
    // later) unless the rest of a request of declared length is all there;
    // false when the connection was refused instead.
    bool ReceiveWithinBound(std::map<Id, Entry>::iterator entry, bool& open);
    // Refuses the requests furthest behind the pace (m_giveWay), other than
    // the entry `own`, until `need` bytes more fit within the bound; false
    // when no other is there to give way, and `own` is to itself. Each
    // refusal costs a look at the front.
    bool MakeRoom(std::size_t need, Id own);
    // Puts the entry in its place in m_giveWay, or takes it out when it
    // holds no request bytes or lingers.
    void Rank(std::map<Id, Entry>::iterator entry);
    // The entry, whose whole request is there, waits for its turn.
    void MakeTurn(std::map<Id, Entry>::iterator entry, Clock::time_point now);
    // The entry is no longer a turn.
    void EndTurn(Entry& entry);
    // Answers that the server is busy and starts the linger, or closes.
    void RefuseBusy(std::map<Id, Entry>::iterator entry);
    // Answers the refusal its request's head or framing decided and starts
    // the linger, or closes.
    void Refuse(std::map<Id, Entry>::iterator entry, Clock::time_point now);
    // Counts the memory of the entry's request as it is now, and the high
    // mark.
    void Count(Entry& entry);
    // Moves the entry's request, and its count, to the socket that goes to
    // a worker.
    void PassBytesOn(Entry& entry, RestHeldSocketImpl& held);
    // The request a socket took to a worker counts no more; the first
    // under m_mutex.
    void Uncount(RestHeldSocketImpl& held);
    void Uncount(const Poco::Net::StreamSocket& socket);
    // Whether the bytes held have fallen far from their high mark since
    // memory was last given back: memory to give back soon.
    bool HeldFell();
    // The thread that gives memory back when the watch asks it to.
    void GiveBack();
    // Sets `ready` to the connection (holding the bytes read) and forgets
    // it when its answer can be written now; otherwise it waits for room.
    bool PassOn(std::map<Id, Entry>::iterator entry, std::optional<Poco::Net::StreamSocket>& ready);
    // Waits for room to answer the request that has arrived.
    void AwaitRoom(std::map<Id, Entry>::iterator entry);
    // Whether connections handed over wait with no worker free.
    bool QueuedWithoutWorker();
    // Whether the workers' queue has room for a turn (Limits::turnsQueued).
    bool TurnsHaveRoom();
    // Passes on the connections back after their turn, oldest first, while
    // fewer than kTurnWorkers are served and the workers' queue is within
    // the turns' share: at once unless connections handed over wait with
    // no worker free, otherwise once waited kTurnWait. Never waits for
    // another thread that passes turns on: that one looks again for it.
    void PassTurnsOn();
    // The look and the hand-overs of PassTurnsOn, under m_passLock.
    void PassTurnsOnLocked();
    // Gives `ready` to a worker and lets go of it.
    void HandOver(std::optional<Poco::Net::StreamSocket>& ready);
    // Answers the connections past their time, or forgets them; returns
    // those whose request had arrived after all, to go to a worker. Costs
    // a look at each connection due, not at every one held.
    std::vector<std::optional<Poco::Net::StreamSocket>> ExpireOverdue(Clock::time_point now);
    // Does what is due for one connection, as ExpireOverdue; true and sets
    // `ready` when it goes to a worker.
    bool Expire(std::map<Id, Entry>::iterator entry, Clock::time_point now,
                std::optional<Poco::Net::StreamSocket>& ready);
    // Puts the entry in its place in m_due, after its deadline or room
    // check changed.
    void Schedule(std::map<Id, Entry>::iterator entry);
    // Sends `answer` (a refusal), drops the request's bytes and starts the
    // linger; false when the connection is to close at once.
    bool Answer(std::map<Id, Entry>::iterator entry, Clock::time_point now,
                const std::string& answer);
    // Answers `ready`, a connection whose request found the workers' queue
    // full, that the server is busy, and lingers before it closes.
    void AnswerBusy(std::optional<Poco::Net::StreamSocket>& ready);
    // Reads and drops what the client sent; false when the linger is over.
    bool Drain(Entry& entry);
    void Forget(std::map<Id, Entry>::iterator entry, bool close);

    const Dispatch m_dispatch;
    const Queued m_queued;
    const Limits m_limits;
    const Answers m_answers;
    const int m_epoll;
    // Wakes the watch (an eventfd in m_epoll): connections in m_incoming,
    // a turn, the stop.
    const int m_incomingReport;

    // Held by the one thread passing turns on (PassTurnsOn), from its look
    // at the turns served and the queue to the hand-over; taken only by
    // try_lock.
    std::mutex m_passLock;
    // A pass asked for since the passer's last look began.
    std::atomic<bool> m_passAsked{false};
    std::shared_mutex m_dispatchLock;
    bool m_dispatchStopped = false;  // guarded by m_dispatchLock
    // Connections handed over that no worker has taken yet (some may be
    // on their way to a free one).
    std::atomic<int> m_waiting{0};
    // Connections passed on as turns, from PassTurnsOn until their worker
    // lets go (NextTurn) or no worker takes them.
    std::atomic<int> m_turnsServed{0};
    // Connections accepted that the watch has not taken on yet, and whether
    // Stop has refused any more; guarded by m_incomingMutex, held only to
    // add or take them.
    std::mutex m_incomingMutex;
    std::vector<Poco::Net::StreamSocket> m_incoming;
    bool m_incomingClosed = false;
    // Set while m_incoming holds connections: the watch takes them on
    // between two looks, without the lock when there are none.
    std::atomic<bool> m_incomingWaiting{false};
    mutable std::mutex m_mutex;
    std::map<Id, Entry> m_entries;  // guarded by m_mutex
    // Connections back after their turn (entries), first come first, with
    // those refused or gone since among them until they reach the front;
    // guarded by m_mutex. The count of turns is readable without it.
    std::deque<Id> m_turns;
    std::atomic<int> m_turnCount{0};
    // The entries holding request bytes, by the time at which their bytes
    // would have come at the pace (when each began, plus its bytes held and
    // waiting at kPaceBytesPerSecond), or their last progress if earlier,
    // first the one furthest behind; guarded by m_mutex.
    std::set<std::pair<Clock::time_point, Id>> m_giveWay;
    // Every entry, by when it is next due (Entry::due), first the earliest:
    // the deadlines' pass looks only at those due; guarded by m_mutex.
    std::set<std::pair<Clock::time_point, Id>> m_due;
    // Connections whose last look left bytes unread, by when their request
    // began, first the earliest; guarded by m_mutex, used by the watch
    // thread alone.
    std::set<std::pair<Clock::time_point, Id>> m_readOn;
    // Memory of requests held by the entries and the turns, and by the
    // connections handed over until their worker is done with them, within
    // m_limits.heldBytes, and its high mark since memory was last given
    // back; guarded by m_mutex.
    std::size_t m_held = 0;
    std::size_t m_heldPeak = 0;
    Id m_nextId = 1;         // guarded by m_mutex
    bool m_stopped = false;  // guarded by m_mutex
    // The watch asks the give-back thread to give memory back; a leaf lock.
    std::mutex m_giveBackMutex;
    std::condition_variable m_giveBackAsked;
    bool m_giveBackDue = false;    // guarded by m_giveBackMutex
    bool m_giveBackEnds = false;   // guarded by m_giveBackMutex
    std::thread m_giveBackThread;  // joined by Stop
    std::thread m_thread;          // started last; joined by Stop
};

}  // namespace Norvek
