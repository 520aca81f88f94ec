#pragma once
// The camera window's background thread: it keeps image transfer switched
// on for the selected camera group of the selected unit (and off for the
// unit's other groups), fetches the unit's raw images about every 2 ms and
// hands a pair to the left and right view. When its loop ends it switches
// off the transfer it switched on, so that a closed window leaves no images
// flowing.
//
// Threads: the selection is plain main-thread state (base/UnitSelection.h),
// so the thread reads a copy that the main thread keeps in step
// (CamThreadSelection, atomics only). The tracker interface may be called
// from any thread. The views take images from any thread. The thread takes
// no lock of its own.

#include <atomic>
#include <cstdint>

#include "foundation/LoopingThread.h"
#include "pool/IDoroClientListener.h"

namespace zavclient {

class CameraView;

// The main thread's selection as the camera thread sees it.
struct CamThreadSelection {
    std::atomic<std::uint32_t> unitId{0};  // 0: no unit
    std::atomic<int> groupIndex{-1};       // -1: no group
    std::atomic<int> groupCount{0};        // camera groups of the selected unit
};

// Never registered as a listener: the images are fetched, not pushed.
class CamThread : public KOA::LoopingThread, public IDoroClientListener {
public:
    // Pause after each pass; without a selected unit a pass has nothing to
    // do, and the longer pause keeps the idle thread's processor use low.
    static constexpr float kPassPauseMs = 2.0f;
    static constexpr float kIdlePauseMs = 20.0f;

    // The views and the selection must outlive the thread.
    CamThread(CameraView* left, CameraView* right, const CamThreadSelection& selection);
    // Stops the loop and waits for it (with its Shutdown) to end.
    ~CamThread() override;
    CamThread(const CamThread&) = delete;
    CamThread& operator=(const CamThread&) = delete;

    // One pass: switch transfer when the selection changed, fetch, hand
    // over, pause. Every pass pauses, with or without a selected unit.
    void Run() override;
    // Switches off the group this thread switched on.
    void Shutdown() override;

    // Passes run so far, and the processor time this thread has used, in
    // seconds (read by tests and the benchmark).
    std::uint64_t PassCount() const { return m_passes.load(); }
    double ProcessorSeconds() const { return m_processorSeconds.load(); }

private:
    void SwitchTransfer(std::uint32_t unitId, int groupIndex);
    void TransferOff();

    CameraView* m_left;
    CameraView* m_right;
    const CamThreadSelection& m_selection;
    // The unit and group this thread last switched transfer on for (thread
    // only).
    std::uint32_t m_switchedUnit = 0;
    int m_switchedGroup = -1;
    std::atomic<std::uint64_t> m_passes{0};
    std::atomic<double> m_processorSeconds{0.0};
};

}  // namespace zavclient
