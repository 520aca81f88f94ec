#include "base/VariableUpdator.h"

#include <FL/Fl.H>
#include <FL/Fl_Widget.H>

#include <mutex>
#include <set>

#include <boost/thread/locks.hpp>

namespace zavclient {

namespace {

// The updaters that exist. A redraw request queued through Fl::awake names
// its updater; the callback runs only for one still listed here.
std::mutex s_liveMutex;
std::set<const VariableUpdator*>& LiveUpdators() {
    static std::set<const VariableUpdator*> live;
    return live;
}

}  // namespace

VariableUpdator::VariableUpdator() {
    // Stopped until the first Start.
    StopThread();
    std::lock_guard<std::mutex> lock(s_liveMutex);
    LiveUpdators().insert(this);
}

VariableUpdator::~VariableUpdator() {
    {
        std::lock_guard<std::mutex> lock(s_liveMutex);
        LiveUpdators().erase(this);
    }
    // Run is this class's: the loop must have ended before the object is
    // taken apart, or the base would call a pure virtual function.
    StopThread();
    Join();
}

void VariableUpdator::Start(Fl_Widget* widget, std::atomic<float>* variable, float step,
                            float minimum, float maximum) {
    {
        boost::lock_guard<boost::mutex> lock(m_mutex);
        m_parameters = Parameters{widget, variable, step, minimum, maximum};
    }
    StartThread();
}

void VariableUpdator::Stop() {
    StopThread();
}

float VariableUpdator::StepValue(float value, float step, float minimum, float maximum) {
    value += step;
    if (minimum > value) value = minimum;
    if (value > maximum) value = maximum;
    return value;
}

VariableUpdator::Parameters VariableUpdator::CurrentParameters() {
    boost::lock_guard<boost::mutex> lock(m_mutex);
    return m_parameters;
}

void VariableUpdator::Run() {
    const Parameters p = CurrentParameters();
    if (p.variable != nullptr) {
        // Only this thread writes the value while the updater runs; a single
        // store keeps readers from ever seeing a value outside the limits.
        p.variable->store(StepValue(p.variable->load(), p.step, p.minimum, p.maximum));
    }
    if (p.widget != nullptr) Fl::awake(&VariableUpdator::RedrawOnMainThread, this);
    Sleep(kStepIntervalMs);
}

void VariableUpdator::RedrawOnMainThread(void* updator) {
    Fl_Widget* widget = nullptr;
    {
        std::lock_guard<std::mutex> lock(s_liveMutex);
        auto* self = static_cast<VariableUpdator*>(updator);
        if (LiveUpdators().count(self) == 0) return;
        widget = self->CurrentParameters().widget;
    }
    if (widget == nullptr) return;
    Fl::focus(widget);
    widget->redraw();
}

}  // namespace zavclient
