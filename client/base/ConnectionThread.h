#pragma once
// The worker thread that connects one tracking unit to the tracker
// interface, so that the main thread keeps processing events (and the
// Cancel button) meanwhile.

#include <atomic>
#include <string>

#include "foundation/Thread.h"

// The user's text for an error code of ZAVInterface::Connect; empty for 0
// and for codes above 11.
std::string ConnectionErrorText(int code);

class ConnectionThread : public KOA::Thread {
public:
    // `cancel` is the caller's cancel flag; it must outlive the thread.
    ConnectionThread(const std::string& address, const std::atomic<int>* cancel);

    // Connects through GetZAVInterface; sets the result and the error text.
    void Run() override;

    // Read only after the thread has ended.
    // The new unit's id, 0 when the connection failed, -1 before Run.
    long long GetResult() const { return m_result; }
    const std::string& GetErrorText() const { return m_errorText; }

private:
    const std::string m_address;
    const std::atomic<int>* const m_cancel;
    std::string m_errorText;
    long long m_result = -1;
};
