#pragma once
// Ramps one value by a fixed step every 10 ms, within limits, while it runs,
// and has a widget redrawn after every step. The 3D views run one while an
// overlay control (rotate, pan, zoom) is held down.
//
// Threads: Start and Stop are called on the FLTK main thread; Run executes on
// the updater's own thread. The ramped value is an atomic float owned by the
// caller, so the main thread may read it while drawing. The updater thread
// never touches a widget: it asks the main thread, through Fl::awake, to give
// the target widget the focus and redraw it. The awake callback checks that
// the updater still exists, so a callback still queued when the updater goes
// does nothing. The target widget must outlive the updater (or be replaced by
// a later Start). The destructor stops and joins the thread; joining on the
// main thread cannot deadlock, as a pass only sleeps and queues the awake
// request (FLTK's awake queue has a lock of its own, not the FLTK lock).
// Fl::awake is safe from other threads once the main thread has called
// Fl::lock(), which the client does at start.
//
// Lock order: the set of existing updaters (in the source file) before
// m_mutex (the step parameters); no callback runs under either.

#include <atomic>

#include "foundation/LoopingThread.h"

class Fl_Widget;

namespace zavclient {

class VariableUpdator : public KOA::LoopingThread {
public:
    // Milliseconds between two steps.
    static constexpr float kStepIntervalMs = 10.0f;

    VariableUpdator();
    // Stops the thread and waits for its last pass to end.
    ~VariableUpdator() override;

    // Stores the values and starts the thread unless it runs already; while
    // it runs, the loop uses the new values from its next pass on. A null
    // variable makes the passes do nothing but wait; a null widget means no
    // redraw.
    void Start(Fl_Widget* widget, std::atomic<float>* variable, float step, float minimum,
               float maximum);
    // Ends the loop after the pass in progress; does not wait for it.
    void Stop();

    // One pass: step, clamp, request the redraw, sleep 10 ms.
    void Run() override;

    // The step of one pass on a value: value + step, raised to minimum, then
    // lowered to maximum (with minimum > maximum the maximum wins).
    static float StepValue(float value, float step, float minimum, float maximum);

private:
    struct Parameters {
        Fl_Widget* widget = nullptr;
        std::atomic<float>* variable = nullptr;
        float step = 0.0f;
        float minimum = 0.0f;
        float maximum = 0.0f;
    };

    Parameters CurrentParameters();
    // Runs on the FLTK main thread: focus and redraw of the current target.
    static void RedrawOnMainThread(void* updator);

    Parameters m_parameters;  // guarded by m_mutex (the base's subclass mutex)
};

}  // namespace zavclient
