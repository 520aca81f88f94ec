#pragma once
// Sees every flush of the atomic file write while it lives (through the
// write's test seam): each flush still goes to fsync, and the recorder notes
// whether a folder was flushed and what the watched files held at that
// moment. A test can then tell that a file's new content was in place (its
// rename done) when its folder was flushed, which is what makes a write
// survive a crash of the machine.
//
// One recorder at a time; flushes from every thread are recorded.

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/AtomicFile.h"

namespace zavtest {

class FlushRecorder {
public:
    // One flush of a folder: the folder's identity and what each watched
    // file held when it was flushed ("" for a missing file).
    struct FolderFlush {
        dev_t device = 0;
        ino_t inode = 0;
        std::map<std::string, std::string> watched;
    };

    explicit FlushRecorder(std::vector<std::string> watched) {
        std::lock_guard<std::mutex> lock(Mutex());
        Watched() = std::move(watched);
        Flushes().clear();
        KOA::SetFlushForTesting(&Record);
    }
    ~FlushRecorder() {
        KOA::SetFlushForTesting(nullptr);
        std::lock_guard<std::mutex> lock(Mutex());
        Watched().clear();
        Flushes().clear();
    }
    FlushRecorder(const FlushRecorder&) = delete;
    FlushRecorder& operator=(const FlushRecorder&) = delete;

    // True when the folder of `file` was flushed at a moment when `file`
    // (one of the watched) held `content`.
    bool FolderFlushedHolding(const std::string& file, const std::string& content) const {
        struct stat folder;
        if (::stat(KOA::FolderOfPath(file).c_str(), &folder) != 0) return false;
        std::lock_guard<std::mutex> lock(Mutex());
        for (const FolderFlush& flush : Flushes()) {
            if (flush.device != folder.st_dev || flush.inode != folder.st_ino) continue;
            auto held = flush.watched.find(file);
            if (held != flush.watched.end() && held->second == content) return true;
        }
        return false;
    }

    std::size_t FolderFlushCount() const {
        std::lock_guard<std::mutex> lock(Mutex());
        return Flushes().size();
    }

private:
    static int Record(int fd) {
        const int result = ::fsync(fd);
        struct stat info;
        if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
            FolderFlush flush;
            flush.device = info.st_dev;
            flush.inode = info.st_ino;
            std::lock_guard<std::mutex> lock(Mutex());
            for (const std::string& file : Watched()) flush.watched[file] = Content(file);
            Flushes().push_back(std::move(flush));
        }
        return result;
    }

    static std::string Content(const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    static std::mutex& Mutex() {
        static std::mutex mutex;
        return mutex;
    }
    static std::vector<std::string>& Watched() {
        static std::vector<std::string> watched;
        return watched;
    }
    static std::vector<FolderFlush>& Flushes() {
        static std::vector<FolderFlush> flushes;
        return flushes;
    }
};

}  // namespace zavtest
