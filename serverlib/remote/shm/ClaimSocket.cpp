#include "remote/shm/ClaimSocket.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

const std::size_t ClaimSocket::kMaxName = sizeof(sockaddr_un::sun_path) - 1;

namespace {

// Connections waiting for the thread to take them. Askers come one at a
// time; a burst beyond this is refused by the kernel (the asker then names
// no holder) rather than queued.
constexpr int kQueue = 16;
// The thread's pause when it cannot take a connection (out of descriptors).
constexpr int kRetryPauseMs = 100;

// The process's sockets by name, under a leaf lock. A socket is also let go
// under it, so that the process never binds the name anew while its last
// share is closing it, and a fork waits until it is closed. Not recursive:
// the child of a fork gives the lock back in its fork handler, and the C
// library lets only the thread that took a recursive lock give it back, by
// a thread id that is new in the child. Never destroyed: a claim held by a
// static object (an application's command server) is let go during the
// static destruction at exit, in an order across files that nobody
// chooses.
std::mutex& HeldMutex() {
    static auto* mutex = new std::mutex();
    return *mutex;
}
struct Held {
    std::weak_ptr<ClaimSocket> share;
    // The same socket, to tell it from a later one of the same name.
    ClaimSocket* socket;
};
std::map<std::string, Held>& HeldSockets() {
    static auto* held = new std::map<std::string, Held>();
    return *held;
}
// Every socket of the process that is open, for the fork handler: also one
// whose last share is gone and that waits for the lock to be closed, which
// the map no longer lists once a claim of its name has looked.
std::vector<ClaimSocket*>& OpenSockets() {
    static auto* open = new std::vector<ClaimSocket*>();
    return *open;
}

// The abstract address of `name`: a zero byte, then the name, with no
// terminator (the length says where it ends).
socklen_t Address(const std::string& name, sockaddr_un& address) {
    address = sockaddr_un{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
}

int NewSocket() {
    return socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
}

void LockBeforeFork() {
    HeldMutex().lock();
}
void UnlockAfterFork() {
    HeldMutex().unlock();
}
void CloseInChildAfterFork() {
    ClaimSocket::CloseInForkedChild();
    HeldMutex().unlock();
}

}  // namespace

ClaimSocket::ClaimSocket(const std::string& name, int listening, int wake)
    : m_name(name), m_listening(listening), m_wake(wake), m_owner(getpid()) {}

std::shared_ptr<ClaimSocket> ClaimSocket::Hold(const std::string& name, int& error) {
    static std::once_flag forkHandler;
    std::call_once(forkHandler, [] {
        pthread_atfork(&LockBeforeFork, &UnlockAfterFork, &CloseInChildAfterFork);
    });
    error = 0;
    // A forked child's share of its parent's socket (closed at the fork),
    // let go only after the lock, which letting go takes.
    std::shared_ptr<ClaimSocket> parents;
    const std::lock_guard<std::mutex> guard(HeldMutex());
    const auto known = HeldSockets().find(name);
    if (known != HeldSockets().end()) {
        std::shared_ptr<ClaimSocket> share = known->second.share.lock();
        if (share && share->m_owner == getpid()) return share;
        // This process's socket whose last share is gone waits for this
        // lock to be closed: the name is free again in a moment.
        if (!share && known->second.socket->m_owner == getpid()) {
            error = EALREADY;
            return nullptr;
        }
        parents = std::move(share);
        HeldSockets().erase(known);
    }
    ClaimSocket* made = nullptr;
    error = Bind(name, made);
    if (made == nullptr) return nullptr;
    std::shared_ptr<ClaimSocket> share(made, &ClaimSocket::Release);
    HeldSockets()[name] = Held{share, made};
    return share;
}

int ClaimSocket::Bind(const std::string& name, ClaimSocket*& socket) {
    if (name.size() > kMaxName) return ENAMETOOLONG;
    const int listening = NewSocket();
    if (listening < 0) return errno;
    sockaddr_un address;
    const socklen_t length = Address(name, address);
    if (bind(listening, reinterpret_cast<const sockaddr*>(&address), length) != 0 ||
        listen(listening, kQueue) != 0) {
        const int error = errno;
        close(listening);
        return error;
    }
    const int wake = eventfd(0, EFD_CLOEXEC);
    if (wake < 0) {
        const int error = errno;
        close(listening);
        return error;
    }
    auto* made = new ClaimSocket(name, listening, wake);
    const int error = pthread_create(&made->m_answerer, nullptr, &ClaimSocket::Answer, made);
    if (error != 0) {
        delete made;
        return error;
    }
    made->m_answering = true;
    OpenSockets().push_back(made);
    socket = made;
    return 0;
}

void ClaimSocket::Release(ClaimSocket* socket) {
    const std::lock_guard<std::mutex> guard(HeldMutex());
    const auto known = HeldSockets().find(socket->m_name);
    if (known != HeldSockets().end() && known->second.socket == socket) HeldSockets().erase(known);
    delete socket;
}

ClaimSocket::~ClaimSocket() {
    if (getpid() != m_owner) return;
    if (m_answering) {
        eventfd_write(m_wake, 1);
        pthread_join(m_answerer, nullptr);
        std::vector<ClaimSocket*>& open = OpenSockets();
        open.erase(std::remove(open.begin(), open.end(), this), open.end());
    }
    // Only once the thread has ended: it polls this descriptor, and the
    // number could be given to another file the moment it is closed.
    close(m_listening);
    close(m_wake);
}

void ClaimSocket::CloseInForkedChild() {
    // In the child, with the lock held since before the fork; the copies
    // are left to their shares, which see that they are not this process's.
    for (const ClaimSocket* socket : OpenSockets()) {
        close(socket->m_listening);
        close(socket->m_wake);
    }
    OpenSockets().clear();
}

void* ClaimSocket::Answer(void* self) {
    const auto* socket = static_cast<const ClaimSocket*>(self);
    pollfd watched[2] = {{socket->m_listening, POLLIN, 0}, {socket->m_wake, POLLIN, 0}};
    for (;;) {
        if (poll(watched, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return nullptr;
        }
        if (watched[1].revents != 0) return nullptr;
        // A socket in error has nobody left to answer.
        if ((watched[0].revents & POLLIN) == 0) return nullptr;
        // The asker has what it came for (the holder's id) once connected.
        int asker;
        while ((asker = accept4(socket->m_listening, nullptr, nullptr, SOCK_CLOEXEC)) >= 0)
            close(asker);
        // Out of descriptors or memory: the connection stays queued and the
        // socket readable, so wait a little (or for the end) before the
        // next try instead of spinning.
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED)
            poll(&watched[1], 1, kRetryPauseMs);
    }
}

ClaimSocket::Holder ClaimSocket::AskHolder(const std::string& name) {
    Holder holder;
    if (name.size() > kMaxName) return holder;
    const int asker = NewSocket();
    if (asker < 0) return holder;
    sockaddr_un address;
    const socklen_t length = Address(name, address);
    if (connect(asker, reinterpret_cast<const sockaddr*>(&address), length) == 0) {
        holder.listening = true;
        ucred credentials{};
        socklen_t size = sizeof credentials;
        if (getsockopt(asker, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0)
            holder.pid = credentials.pid;
    } else {
        // A full queue is a listener all the same.
        holder.listening = errno == EAGAIN;
    }
    close(asker);
    return holder;
}
