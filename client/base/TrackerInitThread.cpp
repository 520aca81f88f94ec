/*
 * Starts the tracker interface, or ends at once when there is none.
 */
#include "base/TrackerInitThread.h"

#include "pool/ZAVInterfaceAccessor.h"

void TrackerInitThread::Run() {
    ZAVInterface* zav = GetZAVInterface();
    if (zav != nullptr) zav->Start();
}
