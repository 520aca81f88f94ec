#include "pool/ZAVInterfaceAccessor.h"

#include "pool/DoroPool.h"

ZAVInterface* GetZAVInterface() {
    // A function-local static is made exactly once even when two threads ask
    // at the same time.
    static ZAVInterface* const pool = DoroPool::Create();
    return pool;
}
