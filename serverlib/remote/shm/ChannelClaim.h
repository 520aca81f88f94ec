#pragma once
// One process's claim of one end, client or server, of a shared-memory
// channel. The channel carries one client process's commands, replies and
// frames: a second client would split the frames and read the first one's
// replies, and a second server on the same segments would take them from
// under the first. So each end is claimed before any segment is opened, and
// a process whose end is claimed by another live process is refused.
//
// The claim is a write lock (fcntl F_SETLK) on the first byte of the claim
// file "/tmp/" + request segment's full name + ".client" or ".server" (for
// the product's channel "/tmp/Global\ZAVSHMEM_CMD1.client"), beside the
// segments' lock files. The kernel drops the lock with its holder, however
// that ends (quit, crash, kill -9, a stopped process killed), so a claim
// never outlives its process, and the holder's id that the refusal names is
// the kernel's own (seen from this process's pid namespace; a holder
// outside it is named without an id). The holder removes the file when it
// lets go; a file left by a killed holder is taken over.
//
// The claim belongs to the process: every ChannelClaim of one end and
// suffix in a process shares one lock, held while any of them lives, so a
// process that connects again (a new channel made before the old one goes)
// is never refused by its own earlier claim. fcntl locks are per process,
// so the file is opened once per process (closing any other descriptor of
// it would drop the lock); a forked child holds nothing of its parent's.
//
// Thread-safe: the process's claims are kept under one leaf mutex.

#include <sys/types.h>

#include <memory>
#include <string>

class ChannelClaim {
public:
    enum class End { Client, Server };

    // Claims `end` of the channel whose segment names carry `nameSuffix`
    // (empty in the product), or shares this process's claim of it. Never
    // throws; Held tells the outcome. A claim held by another process is
    // refused once that process has kept it for a few hundred milliseconds
    // more: one killed a moment ago is still taking its leave.
    ChannelClaim(End end, const std::string& nameSuffix);

    bool Held() const { return m_file != nullptr; }
    // Refused because another live process holds the end (rather than
    // because the claim file is not usable).
    bool InUse() const { return m_inUse; }
    // The holder's process id when InUse and the holder is visible from
    // this process; 0 otherwise.
    pid_t Holder() const { return m_holder; }
    // Why the claim was refused, with `subject` first: "<subject> is in use
    // by another client (process 4711)", "<subject> is served by another
    // tracking server (process 4711)", each followed by ", which is stopped"
    // while that holder is stopped (a signal, a debugger), or "<subject>
    // cannot be claimed: claim file ... <why>". Empty when held.
    std::string Describe(const std::string& subject) const;
    // Describe with the channel as the subject ("the shared-memory channel
    // ZAVSHMEM...").
    std::string Refusal() const;

    // The channel's name as users see it: the segments' common base
    // "ZAVSHMEM" with the suffix.
    static std::string ChannelName(const std::string& nameSuffix);
    // This claim's file (FilePath of its end and suffix).
    std::string Path() const { return FilePath(m_end, m_suffix); }
    static std::string FilePath(End end, const std::string& nameSuffix);

    struct File;

private:
    End m_end;
    std::string m_suffix;
    std::shared_ptr<File> m_file;
    bool m_inUse = false;
    pid_t m_holder = 0;
    // Why the claim file is not usable, when it is not.
    std::string m_problem;
};
