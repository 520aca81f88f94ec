#pragma once
// Makes the atomic file writes of chosen files fail while it lives, as the
// system fails them, through the write's test seam: also for root, whom
// permissions do not stop. Three failures, each at the step where the system
// gives it:
//   - FolderUnwritable: no file can be made in the folder (an immutable
//     folder, or one without write permission): creating the temporary file
//     fails with EACCES;
//   - FileUnwritable: the file itself cannot be replaced (an immutable
//     file): the rename over it fails with EPERM;
//   - DiskFull: the file system has no free block: writing the temporary
//     file fails with ENOSPC.
// FolderUnwritable and DiskFull hit every file in the given folder,
// FileUnwritable only the given files. Every write seen meanwhile, failed or
// let through, is recorded by its file, so a test can also tell that a file
// it found changed was written through the seam.
//
// One at a time; writes from every thread are seen.

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "foundation/AtomicFile.h"

namespace zavtest {

class WriteFault {
public:
    enum class Kind { None, FolderUnwritable, FileUnwritable, DiskFull };

    // `where`: the folder (FolderUnwritable, DiskFull) or the files
    // (FileUnwritable) whose writes fail.
    WriteFault(Kind kind, std::vector<std::string> where) {
        std::lock_guard<std::mutex> lock(State().mutex);
        State().kind = kind;
        State().where = std::move(where);
        State().seen.clear();
        KOA::SetWriteFaultForTesting(&Inject);
    }
    ~WriteFault() {
        KOA::SetWriteFaultForTesting(nullptr);
        std::lock_guard<std::mutex> lock(State().mutex);
        State().kind = Kind::None;
        State().where.clear();
        State().seen.clear();
    }
    WriteFault(const WriteFault&) = delete;
    WriteFault& operator=(const WriteFault&) = delete;

    // Every file whose write was seen, failed or not.
    std::set<std::string> Seen() const {
        std::lock_guard<std::mutex> lock(State().mutex);
        return State().seen;
    }

    static const char* Name(Kind kind) {
        switch (kind) {
            case Kind::None:
                return "none";
            case Kind::FolderUnwritable:
                return "folder unwritable";
            case Kind::FileUnwritable:
                return "file unwritable";
            case Kind::DiskFull:
                return "disk full";
        }
        return "";
    }

private:
    struct Shared {
        std::mutex mutex;
        Kind kind = Kind::None;
        std::vector<std::string> where;
        std::set<std::string> seen;
    };
    static Shared& State() {
        static Shared state;
        return state;
    }

    static bool Hits(const Shared& state, const std::string& target) {
        const auto& where = state.where;
        const std::string& match =
            state.kind == Kind::FileUnwritable ? target : KOA::FolderOfPath(target);
        return std::find(where.begin(), where.end(), match) != where.end();
    }

    static int Inject(const std::string& target, KOA::AtomicWriteStep step) {
        std::lock_guard<std::mutex> lock(State().mutex);
        State().seen.insert(target);
        if (!Hits(State(), target)) return 0;
        switch (State().kind) {
            case Kind::FolderUnwritable:
                return step == KOA::AtomicWriteStep::Create ? EACCES : 0;
            case Kind::FileUnwritable:
                return step == KOA::AtomicWriteStep::Rename ? EPERM : 0;
            case Kind::DiskFull:
                return step == KOA::AtomicWriteStep::Write ? ENOSPC : 0;
            case Kind::None:
                break;
        }
        return 0;
    }
};

}  // namespace zavtest
