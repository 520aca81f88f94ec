#include "base/FltkLock.h"

#include <FL/Fl.H>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <set>

namespace {

// The descriptors of this process that are reading ends of pipes.
std::set<int> PipeReadingEnds() {
    std::set<int> ends;
    DIR* folder = opendir("/proc/self/fd");
    if (folder == nullptr) return ends;
    const int own = dirfd(folder);
    while (const dirent* entry = readdir(folder)) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || fd == own) continue;
        struct stat info {};
        if (fstat(static_cast<int>(fd), &info) != 0 || !S_ISFIFO(info.st_mode)) continue;
        const int flags = fcntl(static_cast<int>(fd), F_GETFL);
        if (flags >= 0 && (flags & O_ACCMODE) == O_RDONLY) ends.insert(static_cast<int>(fd));
    }
    closedir(folder);
    return ends;
}

}  // namespace

namespace {

void NoWork(void*) {}

bool LockOnce() {
    const std::set<int> before = PipeReadingEnds();
    Fl::lock();
    bool found = false;
    for (int fd : PipeReadingEnds()) {
        if (before.count(fd) != 0) continue;
        const int flags = fcntl(fd, F_GETFL);
        found = flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
    }
    // FLTK makes the lock of its queue of wake-up calls at the queue's first
    // use, by whichever thread comes first, and hands it to the others
    // through a plain pointer: made by the main thread's event wait while
    // another thread asks for a wake-up, it is used by that thread before
    // the making is done as far as it can tell. Asked for once here, the
    // queue is made before any other thread starts.
    Fl::awake(NoWork, nullptr);
    return found;
}

}  // namespace

bool zavclient::LockFltkForThreads() {
    static const bool found = LockOnce();
    return found;
}
