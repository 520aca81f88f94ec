#pragma once
// One process's claim of one end, client or server, of a shared-memory
// channel. The channel carries one client process's commands, replies and
// frames: a second client would split the frames and read the first one's
// replies, and a second server on the same segments would take them from
// under the first. So each end is claimed before any segment is opened, and
// a process whose end is claimed by another live process is refused.
//
// The claim is a name in the kernel's abstract socket namespace, held by a
// listening socket (ClaimSocket): "Global\" + request segment's base name +
// suffix + ".client" or ".server" (for the product's channel
// "@Global\ZAVSHMEM_CMD1.client", the "@" standing for the zero byte that
// makes a name abstract). No file stands for it, so nothing removed from
// /tmp lets a second process in, and the kernel frees the name with its
// holder, however that ends (quit, crash, kill -9, a stopped process
// killed), so a claim never outlives its process, whoever's it was. The
// holder's id that the refusal names is the kernel's own (seen from this
// process's pid namespace; a holder outside it is named without an id).
// Abstract names are the machine's (its network namespace's), as the
// segments' names are: a live process of another user on the same channel
// refuses this one's claim as its segments would.
//
// The claim belongs to the process: every ChannelClaim of one end and
// suffix in a process shares one socket, held while any of them lives, so a
// process that connects again (a new channel made before the old one goes)
// is never refused by its own earlier claim. A forked child holds nothing of
// its parent's.
//
// Thread-safe: the process's sockets are ClaimSocket's, under its lock.

#include <sys/types.h>

#include <memory>
#include <string>

class ClaimSocket;

class ChannelClaim {
public:
    enum class End { Client, Server };

    // Claims `end` of the channel whose segment names carry `nameSuffix`
    // (empty in the product), or shares this process's claim of it. Never
    // throws; Held tells the outcome. A claim held by another process is
    // refused once that process has kept it for a few hundred milliseconds
    // more: one killed a moment ago is still taking its leave.
    ChannelClaim(End end, const std::string& nameSuffix);

    bool Held() const { return m_held != nullptr; }
    // Refused because another live process holds the end (rather than
    // because the claim cannot be made at all).
    bool InUse() const { return m_inUse; }
    // The holder's process id when InUse and the holder is visible from
    // this process; 0 otherwise.
    pid_t Holder() const { return m_holder; }
    // Why the claim was refused, with `subject` first: "<subject> is in use
    // by another client (process 4711)", "<subject> is served by another
    // tracking server (process 4711)", each followed by ", which is stopped"
    // while that holder is stopped (a signal, a debugger), or "<subject>
    // cannot be claimed: claim @... <why>". Empty when held.
    std::string Describe(const std::string& subject) const;
    // Describe with the channel as the subject ("the shared-memory channel
    // ZAVSHMEM...").
    std::string Refusal() const;

    // The channel's name as users see it: the segments' common base
    // "ZAVSHMEM" with the suffix.
    static std::string ChannelName(const std::string& nameSuffix);
    // This claim's name as tools show it (with "@" for the zero byte).
    std::string Name() const { return ShownName(m_end, m_suffix); }
    static std::string ShownName(End end, const std::string& nameSuffix);

private:
    End m_end;
    std::string m_suffix;
    std::shared_ptr<ClaimSocket> m_held;
    bool m_inUse = false;
    pid_t m_holder = 0;
    // Why the claim cannot be made, when it cannot.
    std::string m_problem;
};
