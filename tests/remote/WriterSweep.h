#pragma once
// The writers of a running tracking server, as its clients reach them: a
// tracker on the simulated camera over a configuration folder of its own,
// its command server on test segments with a client end in this process, and
// its REST server on a free port. Every command of the command table that
// writes a file and every REST endpoint that does is one Writer: how to ask
// for a change, which files the change lands in, and what must agree with
// them afterwards. The sweep runs each writer without a fault and then under
// each failure, and judges the files themselves: their bytes before and
// after, and that no temporary file is left.

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "remote/ShmTestSupport.h"
#include "remote/shm/DoroSocketServer.h"
#include "server/TrackerInterfaceCreator.h"
#include "server/TrackerListener.h"

namespace Norvek {
class DoroRestServer;
}

namespace sweep {

// What a client was told.
struct Answer {
    bool answered = false;  // no answer at all is no "done" either
    bool done = false;
    std::string text;  // the status with its reason, or the REST message
};

// The bytes of every regular file in the folders, by path; folders below
// are listed by name with an empty content.
using Snapshot = std::map<std::string, std::string>;

class Server;

struct Writer {
    std::string name;                // "shm 47 CMD_SET_CALIBRATION_DEFAULT", "REST SetExposure"
    std::vector<std::string> files;  // the files its change lands in
    // Brings the tracker to a state from which the next request changes the
    // files (outside any fault).
    std::function<void(Server&)> prepare;
    // Sends the request; the answer.
    std::function<Answer(Server&)> request;
    // Empty when the running tracker agrees with the files; otherwise what
    // disagrees.
    std::function<std::string(Server&)> agrees;
    // The file is handed to the client and removed once it has read it:
    // the request itself checks what it held.
    bool handedOver = false;
};

// The number of points of the model being trained, as the trainer's
// frames report it.
struct TrainingWatch : TrackerListener {
    void OnTrainerData(TrainerData& data) override { points.store(data.model.points.size()); }
    std::atomic<std::size_t> points{0};
};

class Server {
public:
    // With `smallFileSystem`, the folders live on a tmpfs of their own
    // (mounted here, which needs the right to mount), so that the test can
    // fill it.
    explicit Server(bool smallFileSystem = false);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    const std::string& folder() const { return m_folder; }
    // The file system's root folder; a file there is in neither snapshot.
    const std::string& root() const { return m_root; }
    std::string file(const std::string& name) const { return m_folder + "/" + name; }
    // The folder of the calibration copies handed to clients.
    std::string downloads() const;
    Norvek::TrackerInterface& tracker() { return *m_tracker; }

    // A command over the shared-memory channel: the status it is answered
    // with (a typed reply counts as done). `chunk` goes after the command
    // when the command reads one.
    Answer Command(int id, const std::string& payload = std::string(),
                   const std::string* chunk = nullptr, double wait = 30.0);
    // A calibration download: the status, and the bytes of the copy the
    // server handed over (read before the client says it is done with it).
    Answer Download(int id, const std::string& payload, std::string& copy);
    // A command followed by a version request, whose typed reply marks the
    // end of everything the command was answered with: the first of those
    // answers (none when the command got no answer).
    Answer CommandThenMark(int id, const std::string& payload);
    // A payload that the command decodes, for the commands that are no
    // writer: names of the scene's models, a filter strength, a record.
    std::string PayloadFor(int id);
    // A POST to the REST endpoint.
    Answer Post(const std::string& endpoint, const std::string& body);
    // A GET of the REST endpoint (with its query, if any).
    Answer Get(const std::string& endpoint);

    Snapshot Take() const;

    // Every writer of the server.
    std::vector<Writer> Writers();

private:
    zavtest::TempDir m_dir;
    std::string m_root;
    bool m_mounted = false;
    std::string m_folder;
    std::string m_home;
    std::string m_oldHome;
    bool m_hadHome = false;
    zavtest::ShmNames m_names;
    Norvek::TrackerInterfaceCreator m_creator;
    std::shared_ptr<Norvek::TrackerInterface> m_tracker;
    std::unique_ptr<Norvek::DoroSocketServer> m_commands;
    std::unique_ptr<DoroSharedMem> m_client;
    std::unique_ptr<Norvek::DoroRestServer> m_rest;
    unsigned short m_port = 0;
    int m_step = 0;  // makes every request ask for something new
    TrainingWatch m_training;
};

}  // namespace sweep
