#pragma once
// Serving the event loop behind the modal progress window while a worker
// thread runs.

#include <FL/Fl_Widget.H>

#include <functional>
#include <string>

namespace KOA {
class Thread;
}

namespace zavclient {

// How one run behind the progress window goes.
struct ProgressWindowRun {
    // The window's message.
    std::string text;
    // Starts the thread (it may also run the job here when no thread can be
    // made; the loop then finds the thread ended at once).
    std::function<void()> start;
    // The Cancel button's callback and its data.
    Fl_Callback* cancel = nullptr;
    void* cancelData = nullptr;
    // The window's own callback (Escape, closing), with its data; null
    // keeps FLTK's default.
    Fl_Callback* windowCallback = nullptr;
    void* windowData = nullptr;
    // Whether to serve pending events once more before starting, so that
    // the window is fully drawn before the thread takes the processor.
    bool settleBeforeStart = false;
};

// Shows the progress window, starts the thread, serves the event loop until
// the thread has ended, joins it and deletes the window. A SIGINT during the
// wait calls the Cancel callback once, so that the thread ends soon and the
// quit path can run. Main thread only.
void RunBehindProgressWindow(const ProgressWindowRun& run, KOA::Thread& thread);

}  // namespace zavclient
