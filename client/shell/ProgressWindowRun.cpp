#include "shell/ProgressWindowRun.h"

#include <FL/Fl.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Window.H>

#include <chrono>
#include <thread>

#include "foundation/Thread.h"
#include "shell/ClientUI.h"
#include "shell/QuitPath.h"

namespace zavclient {

void RunBehindProgressWindow(const ProgressWindowRun& run, KOA::Thread& thread) {
    ClientUI& ui = ClientUI::Instance();
    Fl_Window* window = ui.CreateProgressWindow(run.text);
    ui.progressCancelButton->callback(run.cancel, run.cancelData);
    ui.progressCancelButton->show();
    if (run.windowCallback != nullptr) window->callback(run.windowCallback, run.windowData);
    window->show();
    Fl::flush();
    if (run.settleBeforeStart) {
        Fl::wait(0);
        Fl::flush();
    }

    run.start();
    bool interrupted = false;
    while (thread.IsRunning()) {
        Fl::wait(0);
        // A SIGINT presses Cancel once; the quit path runs after the wait.
        if (!interrupted && IsInterruptRequested()) {
            interrupted = true;
            if (run.cancel != nullptr) run.cancel(ui.progressCancelButton, run.cancelData);
        }
        // The thread's end wakes no event loop: a short pause instead of
        // spinning on the processor the thread needs.
        if (thread.IsRunning()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    thread.Join();

    window->hide();
    delete window;
    ui.progressWindow = nullptr;
    ui.progressText = nullptr;
    ui.progressCancelButton = nullptr;
}

}  // namespace zavclient
