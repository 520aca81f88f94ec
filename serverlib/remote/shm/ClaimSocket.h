#pragma once
// A listening Unix socket bound to a name in the kernel's abstract socket
// namespace, which holds the name for as long as the socket is open. No file
// stands for the name, so nobody can remove it from under its holder, and
// the kernel frees it when the socket's last descriptor closes, however the
// process ends (quit, crash, kill -9, a stopped process that is killed).
//
// Another process learns who holds a name by connecting to it (AskHolder):
// the kernel hands the connecting side the credentials of the process that
// made the socket listen. A thread of the holder accepts and closes such
// connections at once, so that askers never fill the socket's queue.
//
// A process holds a name once: every Hold of a name that the process holds
// shares its socket, which is closed when the last share goes.
//
// The socket is its process's alone: it is closed on exec, and a forked
// child closes its copy at once (a fork handler), so that a child never
// keeps the name after its parent has let it go or ended.
//
// Thread-safe: the process's sockets are kept under one leaf mutex, which
// the fork handler holds across a fork.

#include <pthread.h>
#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <string>

class ClaimSocket {
public:
    // Longest name, without the leading zero byte that marks it abstract.
    static const std::size_t kMaxName;

    // A share of this process's socket on `name` (without the zero byte):
    // the one it holds, or a new one bound to the name and listening. Null
    // with `error` set when the name cannot be had: EADDRINUSE when another
    // socket holds it, EALREADY when this process is closing its socket on
    // it at this moment (ask again), ENAMETOOLONG when it is longer than
    // kMaxName.
    static std::shared_ptr<ClaimSocket> Hold(const std::string& name, int& error);

    struct Holder {
        // Whether a socket listens on the name.
        bool listening = false;
        // The process that made it listen, as seen from this process's pid
        // namespace; 0 when it is outside it or not known.
        pid_t pid = 0;
    };
    static Holder AskHolder(const std::string& name);

    ClaimSocket(const ClaimSocket&) = delete;
    ClaimSocket& operator=(const ClaimSocket&) = delete;

    // The fork handler's step in the child: closes the child's copies of
    // every socket of the process. Not for other callers.
    static void CloseInForkedChild();

private:
    ClaimSocket(const std::string& name, int listening, int wake);
    // Closes the socket, which frees the name, once its thread has ended.
    // In a forked child's copy there is neither: it does nothing.
    ~ClaimSocket();
    // The deleter of every share: lets go under the process's lock.
    static void Release(ClaimSocket* socket);
    static int Bind(const std::string& name, ClaimSocket*& socket);
    static void* Answer(void* self);

    const std::string m_name;
    const int m_listening;
    // Written by the destructor to end the thread.
    const int m_wake;
    const pid_t m_owner;
    // A plain thread handle rather than a thread object: a forked child's
    // copy of this object is destroyed without the thread it names.
    pthread_t m_answerer{};
    bool m_answering = false;
};
