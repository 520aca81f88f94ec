#include "pool/ZAVInterfaceAccessor.h"

#include <atomic>
#include <mutex>

#include "pool/DoroPool.h"

namespace {

// Guards the making, replacing and deleting of the interface, and the two
// flags below. The current pointer is also atomic so that the common call
// (the interface exists) takes no lock.
std::mutex g_interfaceMutex;
std::atomic<ZAVInterface*> g_interface{nullptr};
// Whether g_interface was made here (and so is deleted here).
bool g_owned = false;
// Set by DestroyZAVInterface: no new pool is made afterwards.
bool g_destroyed = false;

// Takes the current interface away; returns it when it is ours to delete.
// The caller holds g_interfaceMutex.
ZAVInterface* TakeCurrentLocked() {
    ZAVInterface* previous = g_interface.exchange(nullptr);
    ZAVInterface* owned = g_owned ? previous : nullptr;
    g_owned = false;
    return owned;
}

}  // namespace

ZAVInterface* GetZAVInterface() {
    ZAVInterface* current = g_interface.load();
    if (current != nullptr) return current;
    std::lock_guard<std::mutex> lock(g_interfaceMutex);
    current = g_interface.load();
    if (current != nullptr || g_destroyed) return current;
    current = DoroPool::Create();
    g_owned = true;
    g_interface.store(current);
    return current;
}

void DestroyZAVInterface() {
    ZAVInterface* owned = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_interfaceMutex);
        owned = TakeCurrentLocked();
        g_destroyed = true;
    }
    // Deleted outside the lock: the pool's destructor ends its threads, and
    // a listener they call must not find the lock held.
    delete owned;
}

void SetZAVInterfaceForTesting(ZAVInterface* iface) {
    ZAVInterface* owned = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_interfaceMutex);
        owned = TakeCurrentLocked();
        g_destroyed = false;
        g_interface.store(iface);
    }
    delete owned;
}
