/*
 * Keeps one reason text per thread, which needs no lock: noting a reason overwrites it, taking it
 * empties it.
 */
#include "connection/AnsweredRefusal.h"

namespace Norvek {
namespace Client {

namespace {
thread_local std::string t_reason;
}  // namespace

void NoteAnsweredRefusal(const std::string& reason) {
    if (!reason.empty()) t_reason = reason;
}

std::string TakeAnsweredRefusal() {
    std::string reason;
    reason.swap(t_reason);
    return reason;
}

}  // namespace Client
}  // namespace Norvek
