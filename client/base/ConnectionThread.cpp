/*
 * Connects one tracking unit on a worker thread and turns the outcome into a unit id and a text
 * for the user. Run hands the address and the cancel flag to the tracker interface, stores the id
 * that comes back and maps the error code through ConnectionErrorText. After a failure, a reason
 * kept by the pool replaces the mapped text. The results are plain members with no lock, which is
 * why they must not be read while the thread runs.
 */
#include "base/ConnectionThread.h"

#include <cstdint>

#include "pool/UnitRefusalReason.h"
#include "pool/ZAVInterfaceAccessor.h"

std::string ConnectionErrorText(int code) {
    switch (code) {
        case 1:
            return "Cannot reach tracking unit";
        case 2:
            return "Cannot read data from tracking unit";
        case 3:
            return "Cannot create output connection";
        case 4:
            return "Cannot create input connection, please check your firewall settings";
        case 5:
            return "Unable to synchronize with the tracking unit";
        case 6:
            return "The tracking unit is already connected to another client";
        case 7:
            return "The tracking unit runs an older software version that this client cannot "
                   "work with.\nPlease install the software that came with the tracking unit "
                   "from its installation medium\nand then connect again.";
        case 8:
            return "The tracking unit and client PC have different IP ranges.\nPlease make sure "
                   "the tracking unit and client PC are on the same local network.";
        case 9:
            return "You tried to connect a near field ZAV to another ZAV. \nThe near field ZAV "
                   "cannot be connected to other trackers. \nPlease connect to this ZAV only, "
                   "or select multiple wide field \nZAVs to connect to.";
        case 10:
            return "You tried to connect two ZAVs with different framerates.\nPlease connect ZAV "
                   "with identical framerates only. You can\nchange the framerate of a unit by "
                   "connecting to the individual\nunit and changing the framerate manually.";
        case 11:
            return "Unable to connect to the ZAV Server.\nPlease make sure that you have a ZAV "
                   "connected to your system\nand that the ZAV Server is running before "
                   "starting the ZAV Client.\n";
        default:
            return "";
    }
}

ConnectionThread::ConnectionThread(const std::string& address, const std::atomic<int>* cancel)
    : m_address(address), m_cancel(cancel) {}

void ConnectionThread::Run() {
    m_errorText.clear();
    int error = 0;
    ZAVInterface* zav = GetZAVInterface();
    // Without an interface the id and the error both stay 0, so the run ends as failed with an
    // empty text unless the pool supplies a reason.
    const std::uint32_t id = zav != nullptr ? zav->Connect(m_address, m_cancel, &error) : 0;
    // The signed 64-bit result holds any 32-bit id unchanged and leaves -1 free to mean "not run
    // yet".
    m_result = static_cast<long long>(id);
    m_errorText = ConnectionErrorText(error);
    // The pool's own words, when it has them, say which unit and who holds
    // it.
    const std::string reason = id == 0 ? TakeUnitRefusalReason(kNoUnit) : std::string();
    if (!reason.empty()) m_errorText = reason;
}
