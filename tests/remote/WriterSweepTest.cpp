// Every command of the command table and every REST endpoint that writes a
// file, run against a running server with its folder made unwritable, with
// its file made unwritable and on a full file system: none may be answered
// as done unless its file holds the change, a failed one leaves every file
// as it was (all of a command's files or none, no temporary file left), and
// the running tracker agrees with what the files hold. The files are judged
// by their bytes before and after, not by the server's word.
//
// The quick sweep (in the test command) makes the writes fail through the
// atomic write's test seam, which also shows that every file changed
// without a fault was written through it. The real sweep
// (tools/fault-matrix/run-writer-sweep.sh) makes them fail as the system
// does: immutable folders and files, and a tmpfs filled to the last block.

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "remote/WriterSweep.h"
#include "support/WriteFault.h"

namespace {

using sweep::Answer;
using sweep::Server;
using sweep::Snapshot;
using sweep::Writer;
using zavtest::WriteFault;
using Kind = WriteFault::Kind;

// A failure in force while it lives. `available` is false when this machine
// cannot make it (the cell is then skipped).
class Fault {
public:
    virtual ~Fault() = default;
    virtual bool available() const { return true; }
    // Files written through the atomic write meanwhile (seam only).
    virtual std::set<std::string> Seen() const { return {}; }
};

using FaultMaker = std::function<std::unique_ptr<Fault>(Server&, Kind, const std::string& file)>;

class SeamFault : public Fault {
public:
    SeamFault(Server& server, Kind kind, const std::string& file)
        : m_fault(kind, kind == Kind::FileUnwritable
                            ? std::vector<std::string>{file}
                            : std::vector<std::string>{server.folder(), server.downloads()}) {}
    std::set<std::string> Seen() const override { return m_fault.Seen(); }

private:
    WriteFault m_fault;
};

// Sets or clears the immutable flag; false when the file system or the
// caller's rights do not allow it.
bool SetImmutable(const std::string& path, bool on) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return ok;
}

// The system's own failures: immutable folders or files (which stop root
// too), and the server's tmpfs filled with a file outside its folders.
class RealFault : public Fault {
public:
    RealFault(Server& server, Kind kind, const std::string& file) {
        if (kind == Kind::FolderUnwritable) {
            m_immutable = {server.folder(), server.downloads()};
        } else if (kind == Kind::FileUnwritable) {
            m_immutable = {file};
        } else if (kind == Kind::DiskFull) {
            m_filler = server.root() + "/filler";
            Fill();
            return;
        }
        for (const std::string& path : m_immutable) m_available &= SetImmutable(path, true);
    }
    ~RealFault() override {
        for (const std::string& path : m_immutable) SetImmutable(path, false);
        if (!m_filler.empty()) std::remove(m_filler.c_str());
    }
    bool available() const override { return m_available; }

private:
    // Writes until the file system has no block left.
    void Fill() {
        const int fd = ::open(m_filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) {
            m_available = false;
            return;
        }
        std::vector<char> block(1 << 16, 'x');
        for (std::size_t size = block.size(); size > 0;) {
            if (::write(fd, block.data(), size) < 0) {
                if (errno != ENOSPC) break;
                size /= 2;
            }
        }
        ::close(fd);
    }

    std::vector<std::string> m_immutable;
    std::string m_filler;
    bool m_available = true;
};

std::string Changed(const Snapshot& before, const Snapshot& after) {
    std::string changed;
    for (const auto& entry : after) {
        auto old = before.find(entry.first);
        if (old == before.end()) {
            changed += " " + entry.first + " (new)";
        } else if (old->second != entry.second) {
            changed += " " + entry.first + " (changed)";
        }
    }
    for (const auto& entry : before)
        if (after.count(entry.first) == 0) changed += " " + entry.first + " (removed)";
    return changed;
}

bool HoldsTheChange(const Writer& writer, const Snapshot& before, const Snapshot& after) {
    for (const std::string& file : writer.files) {
        auto was = before.find(file);
        auto is = after.find(file);
        if (is == after.end()) return false;
        if (was != before.end() && was->second == is->second) return false;
    }
    return true;
}

// One run of one writer under one failure; empty when it held, otherwise
// what went wrong.
std::string Judge(Server& server, const Writer& writer, Kind kind, const std::string& file,
                  const FaultMaker& makeFault, std::string& answerText) {
    writer.prepare(server);
    const Snapshot before = server.Take();
    Answer answer;
    std::set<std::string> seen;
    {
        std::unique_ptr<Fault> fault = makeFault(server, kind, file);
        if (!fault->available()) return "skipped";
        answer = writer.request(server);
        seen = fault->Seen();
    }
    const Snapshot after = server.Take();
    answerText = answer.answered ? answer.text : "no answer";
    std::string wrong;
    const std::string changed = Changed(before, after);
    if (kind == Kind::None) {
        if (!answer.done) wrong += "; not done without a fault: " + answerText;
        if (!writer.handedOver && !HoldsTheChange(writer, before, after))
            wrong += "; its files do not hold the change:" + changed;
        for (const auto& entry : after) {
            auto old = before.find(entry.first);
            const bool written = old == before.end() || old->second != entry.second;
            if (written && !seen.empty() && seen.count(entry.first) == 0)
                wrong += "; " + entry.first + " was not written through the atomic write";
        }
    } else if (answer.done) {
        wrong += "; answered done: " + answerText +
                 (writer.handedOver || HoldsTheChange(writer, before, after)
                      ? " (written past the atomic write, which was made to fail)"
                      : " but its files were not changed");
    } else if (!changed.empty()) {
        wrong += "; answered as a failure but the files changed:" + changed;
    }
    if (writer.agrees) {
        const std::string disagreement = writer.agrees(server);
        if (!disagreement.empty())
            wrong += "; the tracker disagrees with the files: " + disagreement;
    }
    return wrong.empty() ? std::string() : wrong.substr(2);
}

// Runs every writer without a fault and under each failure (the file
// failure once for each of its files), prints the table and returns every
// failure found.
std::vector<std::string> Sweep(Server& server, const FaultMaker& makeFault, const char* title) {
    std::vector<std::string> failures;
    std::ostringstream table;
    table << "\n"
          << title << "\n| writer | files | no fault | folder unwritable | file unwritable"
          << " | disk full |\n|---|---|---|---|---|---|\n";
    for (const Writer& writer : server.Writers()) {
        std::string files;
        for (const std::string& f : writer.files)
            files += (files.empty() ? "" : ", ") + std::filesystem::path(f).filename().string();
        table << "| " << writer.name << " | " << files;
        for (Kind kind :
             {Kind::None, Kind::FolderUnwritable, Kind::FileUnwritable, Kind::DiskFull}) {
            std::vector<std::string> targets = {std::string()};
            if (kind == Kind::FileUnwritable)
                targets = writer.handedOver ? std::vector<std::string>{} : writer.files;
            std::string cell;
            for (const std::string& target : targets) {
                std::string answer;
                const std::string wrong = Judge(server, writer, kind, target, makeFault, answer);
                const std::string where =
                    target.empty() ? "" : std::filesystem::path(target).filename().string() + ": ";
                if (wrong == "skipped") {
                    cell += where + "skipped ";
                } else if (wrong.empty()) {
                    cell += where + (kind == Kind::None      ? "done "
                                     : answer == "no answer" ? "unanswered "
                                                             : "refused ");
                } else {
                    cell += where + "FAULT ";
                    failures.push_back(writer.name + " [" + WriteFault::Name(kind) + "] " + where +
                                       wrong);
                }
            }
            table << " | " << (cell.empty() ? "-" : cell);
        }
        table << " |\n";
    }
    std::printf("%s\n", table.str().c_str());
    std::fflush(stdout);
    return failures;
}

void ExpectNoFailures(const std::vector<std::string>& failures) {
    for (const std::string& failure : failures) ADD_FAILURE() << failure;
}

TEST(WriterSweep, EveryWriterIsAnsweredTruthfullyUnderEachFailure) {
    Server server;
    ExpectNoFailures(Sweep(
        server,
        [](Server& s, Kind kind, const std::string& file) -> std::unique_ptr<Fault> {
            return std::make_unique<SeamFault>(s, kind, file);
        },
        "Writers under failures put in through the atomic write's seam"));
}

// The writer list is complete: every other command of the command table,
// run with a payload it decodes, and every other REST endpoint write no
// file (none through the atomic write, none past it), whatever they are
// answered.
TEST(WriterSweep, NoOtherCommandOrEndpointWritesAFile) {
    Server server;
    std::set<int> writers;
    for (const Writer& writer : server.Writers())
        if (writer.name.rfind("shm ", 0) == 0) writers.insert(std::stoi(writer.name.substr(4)));
    std::ostringstream table;
    table << "\nCommands and endpoints that write no file\n| command | answer |\n|---|---|\n";
    for (const auto& entry : Norvek::DoroSocketServer::CommandTable()) {
        const int id = entry.first;
        if (writers.count(id) != 0) continue;
        SCOPED_TRACE(id);
        const std::string payload = server.PayloadFor(id);
        const Snapshot before = server.Take();
        Answer answer;
        std::set<std::string> seen;
        {
            WriteFault watch(Kind::None, {});
            answer = server.CommandThenMark(id, payload);
            seen = watch.Seen();
        }
        EXPECT_TRUE(seen.empty()) << "command " << id << " wrote " << *seen.begin();
        EXPECT_EQ(Changed(before, server.Take()), "") << "command " << id;
        std::string text = answer.answered ? answer.text : "no answer";
        if (text.size() > 40) text = text.substr(0, 40) + "...";
        for (char& c : text)
            if (c == '|' || !std::isprint(static_cast<unsigned char>(c))) c = ' ';
        table << "| " << id << " | " << text << " |\n";
    }
    // The REST endpoints that are no writer (the event streams aside, which
    // stay open), with the bodies and queries they read.
    const std::pair<const char*, const char*> posts[] = {
        {"Start", ""},
        {"DisableImageTransfer", ""},
        {"EnableImageTransfer", ""},
        {"DisableTremorFilter", ""},
        {"EnableTremorFilter", ""},
        {"SetPositionFilter", "{\"PositionFilter\": 0.5}"},
        {"SetOrientationFilter", "{\"OrientationFilter\": 0.5}"},
        {"EnableFiltering", ""},
        {"DisableFiltering", ""},
        {"CloseImageStream", ""},
        {"CloseDataStream", ""},
        {"CloseStreams", ""},
        {"Pause", ""},
    };
    const char* const gets[] = {
        "GetExposure",
        "GetExposureRange",
        "GetFramerate",
        "GetPositionFilter",
        "GetOrientationFilter",
        "SystemCheck",
        "GetTargetStatus?model1",
        "GetTargetList",
        "GetTargetListExtended",
        "GetSupportedFramerates",
        "GetTargetMarkers?model1",
        "GetSingleMeasurement",
        "GetVersionInfo",
        "GetTargetInfo?model1",
        "SendModelID?model1",
        "GetMeasuredFramerate",
        "GetReference",
        "GetUncalibratedCameraUrls",
    };
    std::vector<std::pair<std::string, std::function<Answer()>>> requests;
    for (const auto& post : posts)
        requests.push_back({std::string("POST ") + post.first,
                            [&server, post] { return server.Post(post.first, post.second); }});
    for (const char* get : gets)
        requests.push_back({std::string("GET ") + get, [&server, get] { return server.Get(get); }});
    for (const auto& request : requests) {
        SCOPED_TRACE(request.first);
        const Snapshot before = server.Take();
        std::set<std::string> seen;
        Answer answer;
        {
            WriteFault watch(Kind::None, {});
            answer = request.second();
            seen = watch.Seen();
        }
        EXPECT_TRUE(seen.empty()) << request.first << " wrote " << *seen.begin();
        EXPECT_EQ(Changed(before, server.Take()), "") << request.first;
        table << "| " << request.first << " | " << answer.text << " |\n";
    }
    std::printf("%s\n", table.str().c_str());
    std::fflush(stdout);
}

// The same sweep with the system's own failures. Long, and it needs root
// (immutable flags, a tmpfs): run by tools/fault-matrix/run-writer-sweep.sh.
TEST(WriterSweep, RealFailures) {
    if (std::getenv("ZAV_WRITER_SWEEP_REAL") == nullptr)
        GTEST_SKIP() << "set ZAV_WRITER_SWEEP_REAL=1 (tools/fault-matrix/run-writer-sweep.sh)";
    std::unique_ptr<Server> server;
    try {
        server = std::make_unique<Server>(true);
    } catch (const std::runtime_error& e) {
        GTEST_SKIP() << e.what();
    }
    ExpectNoFailures(Sweep(
        *server,
        [](Server& s, Kind kind, const std::string& file) -> std::unique_ptr<Fault> {
            return std::make_unique<RealFault>(s, kind, file);
        },
        "Writers under the system's own failures (immutable folder and file, full tmpfs)"));
}

}  // namespace
