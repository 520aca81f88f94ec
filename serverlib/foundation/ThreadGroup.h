#pragma once
// A set of threads, kept in insertion order without duplicates. The group
// does not own its threads, except that DeleteAll destroys them. Every
// operation holds the group's mutex, also while JoinAll waits, so a thread of
// the group must not call the group while JoinAll runs.

#include <vector>

#include <boost/thread/mutex.hpp>

namespace KOA {

class Thread;

class ThreadGroup {
public:
    ThreadGroup() = default;
    ~ThreadGroup() = default;
    ThreadGroup(const ThreadGroup&) = delete;
    ThreadGroup& operator=(const ThreadGroup&) = delete;

    // Appends the thread unless it is already in the group.
    void AddThread(Thread* thread);
    // Removes the thread from the group, if it is there; does not destroy it.
    void RemoveThread(Thread* thread);
    // StartThread() on every thread, in order.
    void StartAll();
    // Join() on every thread, in order.
    void JoinAll();
    // Destroys every thread of the group and empties it.
    void DeleteAll();

private:
    std::vector<Thread*> m_threads;
    boost::mutex m_mutex;
};

}  // namespace KOA
