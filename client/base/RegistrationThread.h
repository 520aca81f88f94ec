#pragma once
// The worker thread that runs the registration of several units, so that the
// main thread keeps processing events (and the Cancel button) meanwhile.

#include "foundation/Thread.h"

class ZAVInterface;

class RegistrationThread : public KOA::Thread {
public:
    static constexpr int kDone = 0;
    static constexpr int kFailed = 1;
    static constexpr int kCancelled = 2;

    explicit RegistrationThread(ZAVInterface* zav);

    // Runs ZAVInterface::Register and maps its answer to the result.
    void Run() override;

    // -1 before Run; then kDone, kFailed or kCancelled. Read only after the
    // thread has ended.
    int GetResult() const { return m_result; }

private:
    ZAVInterface* const m_zav;
    int m_result = -1;
};
