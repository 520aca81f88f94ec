/*
 * Finds through /proc which other processes hold the same object open as this process, and later
 * whether they still do or are stopped. Find takes the object's device and inode from one of this
 * process's own descriptors and records the descriptors elsewhere that lead to it. The queries use
 * that record under the mutex; StillHeld and AllStopped check recorded holders against /proc
 * again, but do not discover new ones.
 */
#include "connection/ChannelPeers.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "foundation/ProcessState.h"

namespace {

std::string FdPath(const std::string& process, const std::string& fd) {
    return "/proc/" + process + "/fd/" + fd;
}

// Where a descriptor leads, as the kernel names it; empty when unreadable.
std::string LinkTarget(const std::string& fdPath) {
    char buffer[512];
    // readlink adds no terminator, so the string is built from the returned length.
    const ssize_t length = readlink(fdPath.c_str(), buffer, sizeof(buffer) - 1);
    if (length <= 0) return std::string();
    return std::string(buffer, static_cast<std::size_t>(length));
}

// Whether the descriptor leads to the object (device and inode).
bool LeadsTo(const std::string& fdPath, dev_t device, ino_t inode) {
    struct stat status {};
    // stat follows the /proc link to the open object itself, so this works even after its name was
    // unlinked.
    return stat(fdPath.c_str(), &status) == 0 && status.st_dev == device && status.st_ino == inode;
}

bool IsNumber(const char* name) {
    if (*name == '\0') return false;
    for (const char* c = name; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9') return false;
    }
    return true;
}

// Whether a descriptor's link names `path` (an unlinked object's name
// carries " (deleted)").
bool Names(const std::string& target, const std::string& path) {
    return target == path || target == path + " (deleted)";
}

// Calls `visit(fd name, fd path)` for every descriptor of a process whose
// link names `path`.
template <typename Visit>
void ForEachDescriptorOf(const std::string& process, const std::string& path, Visit visit) {
    DIR* folder = opendir(("/proc/" + process + "/fd").c_str());
    if (folder == nullptr) return;
    while (const dirent* entry = readdir(folder)) {
        // Skips the "." and ".." entries.
        if (!IsNumber(entry->d_name)) continue;
        const std::string fdPath = FdPath(process, entry->d_name);
        if (!Names(LinkTarget(fdPath), path)) continue;
        visit(entry->d_name, fdPath);
    }
    closedir(folder);
}

}  // namespace

void ChannelPeers::Find(const std::string& path) {
    std::vector<Holder> holders;
    struct stat own {};
    bool found = false;
    ForEachDescriptorOf("self", path, [&](const char*, const std::string& fdPath) {
        // The first descriptor that can be examined fixes the identity; a different object under
        // the same name is not counted below.
        if (!found) found = stat(fdPath.c_str(), &own) == 0;
    });
    int ownDescriptors = 0;
    if (found) {
        ForEachDescriptorOf("self", path, [&](const char*, const std::string& fdPath) {
            if (LeadsTo(fdPath, own.st_dev, own.st_ino)) ++ownDescriptors;
        });
    }
    const std::string self = std::to_string(getpid());
    // Without a descriptor of its own the process has nothing to compare with: /proc is not
    // searched, and m_looked becomes false.
    DIR* processes = found ? opendir("/proc") : nullptr;
    const bool looked = processes != nullptr;
    if (processes != nullptr) {
        while (const dirent* entry = readdir(processes)) {
            if (!IsNumber(entry->d_name) || self == entry->d_name) continue;
            const pid_t pid = static_cast<pid_t>(std::atol(entry->d_name));
            ForEachDescriptorOf(entry->d_name, path, [&](const char* fd, const std::string& at) {
                if (LeadsTo(at, own.st_dev, own.st_ino)) holders.push_back({pid, std::atoi(fd)});
            });
        }
        closedir(processes);
    }
    // The search runs without the lock; its results are stored together, so a query never sees
    // half of them.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_holders = holders;
    m_device = own.st_dev;
    m_inode = own.st_ino;
    m_looked = looked;
    m_ownDescriptors = ownDescriptors;
}

void ChannelPeers::Forget() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_holders.clear();
    m_looked = false;
    m_ownDescriptors = 0;
}

bool ChannelPeers::NobodyHolds() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    // An empty list counts only after a search, and a second descriptor in this process also makes
    // the answer false.
    return m_looked && m_holders.empty() && m_ownDescriptors == 1;
}

bool ChannelPeers::Holds(const Holder& holder) const {
    // Takes no lock itself: its callers already hold m_mutex, which cannot be locked twice by one
    // thread.
    return LeadsTo(FdPath(std::to_string(holder.pid), std::to_string(holder.fd)), m_device,
                   m_inode);
}

bool ChannelPeers::StillHeld() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    // With no holder recorded, none can have left, so the answer stays true.
    if (m_holders.empty()) return true;
    for (const Holder& holder : m_holders) {
        if (Holds(holder)) return true;
    }
    return false;
}

bool ChannelPeers::AllStopped() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    bool stopped = false;
    for (const Holder& holder : m_holders) {
        // Holders that let go are passed over: with one gone and one stopped the result is true,
        // with all gone it is false.
        if (!Holds(holder)) continue;
        if (!ProcessStopped(holder.pid)) return false;
        stopped = true;
    }
    return stopped;
}
