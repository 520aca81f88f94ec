// FLTK's lock taken for other threads, as the client takes it at start, and
// a wake-up call asked for from another thread.

// The test support (GoogleTest) comes before the FLTK headers: these pull in
// X11's macros (None, Bool), which clash with GoogleTest's names.
#include "support/GuiTestSupport.h"

#include <FL/Fl.H>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "TestSupport.h"
#include "base/FltkLock.h"

namespace {

void MarkRan(void* flag) {
    static_cast<std::atomic<bool>*>(flag)->store(true);
}

// In a child process of its own, where the lock is taken first: another
// thread asks for a wake-up call only after the main thread's event wait
// has looked at FLTK's queue of them, with nothing that orders the two
// threads. FLTK makes the queue's lock at the queue's first use; made by
// the main thread's wait, the other thread would use a lock whose making
// it cannot have seen (the thread checker reports it). The call reaches
// the main thread either way.
void AskFromAnotherThreadAfterTheMainThreadWaited() {
    alarm(60);
    CHILD_CHECK(zavtest::OpenDisplay());
    CHILD_CHECK(zavclient::LockFltkForThreads());
    std::atomic<bool> go{false};
    std::atomic<bool> ran{false};
    std::thread other([&] {
        // Relaxed: the start orders nothing between the threads.
        while (!go.load(std::memory_order_relaxed)) std::this_thread::yield();
        Fl::awake(MarkRan, &ran);
    });
    // A plain wake-up: the main thread's wait reads it and then looks at
    // the queue of wake-up calls.
    Fl::awake(static_cast<void*>(nullptr));
    Fl::wait(0.5);
    go.store(true, std::memory_order_relaxed);
    const bool reached = zavtest::RunUntil([&] { return ran.load(); }, 10.0);
    other.join();
    CHILD_CHECK(reached);
    std::_Exit(0);
}

TEST(FltkLockThreadTest, AWakeUpCallFromAnotherThreadUsesAQueueMadeBeforeItStarted) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(AskFromAnotherThreadAfterTheMainThreadWaited(), testing::ExitedWithCode(0), "");
}

}  // namespace
