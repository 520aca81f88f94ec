/*
 * Walks a list of raw thread pointers under one mutex, held for the whole call, so the list cannot
 * change during a walk; a null entry does no harm.
 */
#include "foundation/ThreadGroup.h"

#include <algorithm>

#include <boost/thread/locks.hpp>

#include "foundation/Thread.h"

namespace KOA {

void ThreadGroup::AddThread(Thread* thread) {
    boost::lock_guard<boost::mutex> lock(m_mutex);
    if (std::find(m_threads.begin(), m_threads.end(), thread) == m_threads.end()) {
        m_threads.push_back(thread);
    }
}

void ThreadGroup::RemoveThread(Thread* thread) {
    boost::lock_guard<boost::mutex> lock(m_mutex);
    auto found = std::find(m_threads.begin(), m_threads.end(), thread);
    if (found != m_threads.end()) m_threads.erase(found);
}

void ThreadGroup::StartAll() {
    boost::lock_guard<boost::mutex> lock(m_mutex);
    // An exception from StartThread ends the walk, and the threads after that one are not started
    // by this call.
    for (Thread* thread : m_threads) {
        if (thread != nullptr) thread->StartThread();
    }
}

void ThreadGroup::JoinAll() {
    boost::lock_guard<boost::mutex> lock(m_mutex);
    for (Thread* thread : m_threads) {
        if (thread != nullptr) thread->Join();
    }
}

void ThreadGroup::DeleteAll() {
    boost::lock_guard<boost::mutex> lock(m_mutex);
    // Thread's destructor detaches without waiting, so join a running body first.
    for (Thread* thread : m_threads) delete thread;
    m_threads.clear();
}

}  // namespace KOA
