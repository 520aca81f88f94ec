#include "remote/shm/ChannelClaim.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "foundation/ProcessState.h"
#include "remote/shm/ClaimSocket.h"
#include "remote/shm/DoroSharedMem.h"

namespace {

// A holder killed a moment ago is still taking its leave: the kernel tears
// its memory down before it closes its files, which takes a sanitized
// program some milliseconds. A claim is refused only once the holder has
// kept it this long, so that a client started right after a kill -9 of
// the last one connects; a live holder only delays the refusal by as much.
constexpr std::chrono::milliseconds kHolderLeaveWait{300};
constexpr std::chrono::milliseconds kHolderLeavePause{5};
constexpr std::chrono::milliseconds kOwnLeavePause{1};
// How long a copy of this process's socket in a child forked a moment ago
// is waited for: a child closes it at once, but one started under a
// sanitizer takes its time to get there.
constexpr std::chrono::milliseconds kForkedCopyWait{2000};
// A name that is in use but has nobody listening when asked was let go of
// meanwhile, and is tried again; a few rounds are plenty unless somebody
// binds it without listening on purpose.
constexpr int kClaimRounds = 8;

// The claim's name in the abstract namespace, without its zero byte.
std::string AbstractName(ChannelClaim::End end, const std::string& nameSuffix) {
    return std::string("Global\\") + DoroSharedMem::kRequestSegmentName + nameSuffix +
           (end == ChannelClaim::End::Client ? ".client" : ".server");
}

std::string Unusable(const std::string& shownName, int error) {
    if (error == ENAMETOOLONG)
        return "claim " + shownName + " is longer than " + std::to_string(ClaimSocket::kMaxName) +
               " bytes";
    return "claim " + shownName + " cannot be made: " + std::strerror(error);
}

}  // namespace

ChannelClaim::ChannelClaim(End end, const std::string& nameSuffix)
    : m_end(end), m_suffix(nameSuffix) {
    const std::string name = AbstractName(end, nameSuffix);
    auto deadline = std::chrono::steady_clock::now() + kHolderLeaveWait;
    int letGo = 0;
    bool ownCopy = false;
    for (;;) {
        int error = 0;
        m_held = ClaimSocket::Hold(name, error);
        if (m_held) return;
        // Another thread of this process is letting its claim go: this
        // process is never refused by itself, however long that takes.
        if (error == EALREADY) {
            std::this_thread::sleep_for(kOwnLeavePause);
            continue;
        }
        if (error != EADDRINUSE) {
            m_problem = Unusable(Name(), error);
            return;
        }
        if (std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(kHolderLeavePause);
            continue;
        }
        // Asked only now: every ask is a connection the holder has to take.
        const ClaimSocket::Holder holder = ClaimSocket::AskHolder(name);
        if (!holder.listening && ++letGo < kClaimRounds) continue;
        // A socket this process made but no longer holds is a copy that a
        // child forked a moment ago has not closed yet (its fork handler
        // closes it): the name is free once it has, and a process is never
        // refused by its own claim. Asked once: the copy answers nobody.
        if (holder.pid == getpid() && !ownCopy) {
            ownCopy = true;
            deadline = std::chrono::steady_clock::now() + kForkedCopyWait;
            continue;
        }
        m_inUse = true;
        m_holder = holder.pid;
        return;
    }
}

std::string ChannelClaim::Describe(const std::string& subject) const {
    if (Held()) return std::string();
    if (!m_inUse) return subject + " cannot be claimed: " + m_problem;
    const std::string holder = m_holder > 0 ? " (process " + std::to_string(m_holder) + ")" : "";
    // A stopped holder keeps the channel until it goes on, and a plain
    // kill waits for that too: the user is told which it is.
    const std::string stopped = ProcessStopped(m_holder) ? ", which is stopped" : "";
    return subject +
           (m_end == End::Client ? " is in use by another client"
                                 : " is served by another tracking server") +
           holder + stopped;
}

std::string ChannelClaim::Refusal() const {
    return Describe("the shared-memory channel " + ChannelName(m_suffix));
}

std::string ChannelClaim::ChannelName(const std::string& nameSuffix) {
    return "ZAVSHMEM" + nameSuffix;
}

std::string ChannelClaim::ShownName(End end, const std::string& nameSuffix) {
    return "@" + AbstractName(end, nameSuffix);
}
