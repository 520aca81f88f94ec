#pragma once
// A call to the tracker interface that may wait long for a unit's answer
// (up to the reply time-out, when the server stopped inside the command),
// made for the main thread without stopping the window: the call runs on a
// worker thread while the main thread goes on drawing and answering the
// window system. Meanwhile input (clicks, keys, closing a window) is held
// back, so that nothing the user does starts another operation in between;
// a modal box that opens meanwhile (from a timer or an Fl::awake callback)
// takes the user's answer as usual (it waits for nothing but the user),
// and the idle tick leaves the units alone (IsLoopKeepingCallRunning): its
// own commands would wait behind this one and stop the loop after all.
//
// Every shown window shows the wait cursor meanwhile.
//
// An interrupt or termination is only recorded meanwhile (the quit path
// runs once the call is back); a quit that asks nothing more (a first
// interrupt with nothing to lose, a second interrupt, a termination) runs
// the caller's `onQuit` once, on the main thread, so that the caller can end
// the unit's wait early. Each first interrupt with work to lose runs the
// caller's `onQuestion`, on the main thread with input let through (its box
// is modal), so that the question the interrupt announces is open while the
// call still waits; one answered so that the program stays leaves the next
// first interrupt its own question.
//
// Main thread only; one call at a time (a call from inside another runs
// directly).

#include <functional>

namespace zavclient {

int CallKeepingLoop(const std::function<int()>& call, const std::function<void()>& onQuit = nullptr,
                    const std::function<void()>& onQuestion = nullptr);

// Whether the main thread is inside CallKeepingLoop.
bool IsLoopKeepingCallRunning();

}  // namespace zavclient
