/*
 * Runs a tracker on simulated cameras in a temporary folder and drives it through shared memory
 * and REST so that it rewrites its files on disk. The Server constructor lays out the folder and
 * starts the tracker, the command server with its client, and the REST server; the request methods
 * then turn replies into an Answer. Writers() pairs requests with the files they write, a
 * preparation and a check that sets the tracker's state against the file, while Take() captures
 * the contents of both watched folders. Shared memory replies are matched to requests by order
 * alone, so a reply left unread would be taken for the next request's.
 */
#include "remote/WriterSweep.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include <sys/mount.h>
#include <filesystem>
#include <sstream>

#include "cameras/CalibrationFile.h"
#include "cameras/ReferenceSystem.h"
#include "foundation/TrackerConfig.h"
#include "foundation/ZAVException.h"
#include "protocol/Serialization.h"
#include "remote/rest/DoroRestServer.h"
#include "rest/RestTestClient.h"
#include "server/DoroCommand.h"
#include "simcam/RigFixture.h"
#include "simcam/SimCamFixture.h"
#include "simcam/SimCameraUnit.h"
#include "support/StillScene.h"
#include "tracking/DeviceModelDB.h"

namespace sweep {

namespace {

using Norvek::Protocol::kClientSide;
using Norvek::Protocol::kPortableBinaryArchive;

// The message type of the version text (command 130).
constexpr int kVersionReply = 12;

// Serialises as a client does, with the archive format, the version "1.0" and the client side
// fixed here, so that every shared memory payload in the sweep is encoded alike.
template <typename T>
std::string Encoded(const T& value) {
    std::string out;
    SerializeData(value, out, kPortableBinaryArchive, "1.0", kClientSide);
    return out;
}

// A translation of `metres` along x.
TMatrix<float> Shift(float metres) {
    TMatrix<float> m = TMatrix<float>::Identity();
    m(0, 3) = metres;
    return m;
}

// Writes the 16 values in the order in which the matrix stores them, without transposing, as a
// flat JSON array. The stream's default precision of six significant digits applies, so
// Shift(0.002f) gives 0.002 for its translation.
std::string MatrixJson(const TMatrix<float>& m) {
    std::ostringstream text;
    text << "[";
    for (int i = 0; i < 16; ++i) text << (i > 0 ? "," : "") << m.m[i];
    text << "]";
    return text.str();
}

// Returns an empty text when the matrices agree, which is how all the checks here report success.
// Otherwise it names the first element that is more than 1e-4 apart: 0.002 against 0.0005 is
// reported, 0.002 against 0.00195 is not.
std::string Differs(const TMatrix<float>& running, const TMatrix<float>& stored,
                    const std::string& what) {
    for (int i = 0; i < 16; ++i) {
        if (std::fabs(running.m[i] - stored.m[i]) > 1e-4f) {
            std::ostringstream text;
            text << what << ": the tracker has " << running.m[i] << " at " << i << ", the file "
                 << stored.m[i];
            return text.str();
        }
    }
    return std::string();
}

// The tracker's camera poses against those in the calibration files.
std::string CalibrationAgrees(Server& server) {
    const ExtrinsicParameters running = server.tracker().GetExtrinsicParameters();
    // The loop below indexes the running poses by camera number, so the count has to be settled
    // first.
    if (running.matrices.size() != 2) return "the tracker has no two cameras";
    for (int i = 0; i < 2; ++i) {
        const std::string path = server.file("kesa_cam" + std::to_string(i) + ".cam");
        KOA_CAMERA camera{};
        koa_init_camera(&camera, i);
        if (koa_readcam(path.c_str(), &camera) == 0) return path + " cannot be read";
        // Only the pose is compared, so the map is released at once, before the return for a
        // mismatch can skip it. Freeing a null pointer does nothing.
        std::free(camera.dist2cormap);
        // The camera record keeps its pose in column-major order; it is converted so that Differs
        // compares the same element on both sides.
        const std::string d = Differs(running.matrices[static_cast<std::size_t>(i)],
                                      TMatrix<float>::FromColumnMajor(camera.cam2world), path);
        if (!d.empty()) return d;
    }
    return std::string();
}

// The tracker's reference system against the one in its file.
std::string ReferenceAgrees(Server& server) {
    // The matrix starts as the identity, so if the read leaves it untouched, the tracker is
    // expected to have no shift or rotation either.
    TMatrix<float> stored = TMatrix<float>::Identity();
    ReadReferenceFile(server.folder(), stored);
    return Differs(server.tracker().GetReference(), stored, "derovazo.ref");
}

// The stored models as models.db holds them: name, id and active flag of
// each record (version 2), or an empty text when the file cannot be read.
std::string ModelsInFile(const std::string& path) {
    const std::string bytes = zavtest::ReadFile(path);
    // Reading starts behind the four bytes of the "NRM2" mark, which is compared separately below.
    std::size_t at = 4;
    // Cuts the next n bytes and moves on. A piece that would run past the end comes back empty,
    // but the position still advances, so a file cut short in the middle of a record ends the loop
    // instead of repeating the same bytes.
    const auto take = [&](std::size_t n) {
        const std::string piece = at + n <= bytes.size() ? bytes.substr(at, n) : std::string();
        at += n;
        return piece;
    };
    // Reads a four-byte integer in the machine's own byte order, or 0 when fewer than four bytes
    // are left.
    const auto number = [&] {
        std::int32_t value = 0;
        const std::string piece = take(4);
        if (piece.size() == 4) std::memcpy(&value, piece.data(), 4);
        return value;
    };
    std::ostringstream models;
    // A comparison from position 0 is valid even on an empty text, so an empty or very short file
    // ends here with an empty result and no exception.
    if (bytes.compare(0, 4, "NRM2") != 0) return std::string();
    while (at < bytes.size()) {
        // The inner call reads the length and moves past it before the outer call takes that many
        // bytes. The fields must be read strictly in file order, including those whose values are
        // dropped, or every later field shifts.
        const std::string name = take(static_cast<std::size_t>(number()));
        take(static_cast<std::size_t>(number()));       // UUID
        take(12 * static_cast<std::size_t>(number()));  // points
        const auto order = static_cast<std::size_t>(number());
        // The table is square with four bytes for each entry, and the points above take 12 bytes
        // each. With 4 points and an order of 4, the two blocks are 48 and 64 bytes long.
        take(4 * order * order);  // edge table
        const std::int32_t id = number();
        number();  // points to match
        // The flag is the last byte of the record, and every value but zero counts as on. The line
        // has the format that ModelsAgree builds, for example "model1 id 7 on; ", so the two must
        // be changed together.
        models << name << " id " << id << (take(1) != std::string(1, '\0') ? " on" : " off")
               << "; ";
    }
    return models.str();
}

// The tracker's stored models against those in models.db.
std::string ModelsAgree(Server& server) {
    // The running models are written as one text and compared whole with the text from the file.
    // The order therefore counts too: the tracker must list its models in the order of the
    // records. An unreadable file gives an empty text, which matches only a tracker without
    // models.
    std::ostringstream running;
    for (const std::string& name : server.tracker().GetModelList().names) {
        running << name << " id " << server.tracker().GetModelID(name)
                << (server.tracker().GetModelStatus(name) != 0 ? " on" : " off") << "; ";
    }
    const std::string stored = ModelsInFile(server.file("models.db"));
    if (running.str() == stored) return std::string();
    return "the tracker has " + running.str() + "models.db " + stored;
}

// A calibration of camera `camera` that differs from every earlier one: the
// rig's camera moved by `step` tenths of a millimetre.
std::string Calibration(int camera, int step) {
    // Each call starts from a fresh rig, so moves do not add up and only the step tells two
    // results apart: step 7 puts the camera 0.7 mm from its place in the rig. Element 12 is the x
    // translation in column-major order.
    KOA_CAMERA record = rigfixture::MakeStereoRig()[static_cast<std::size_t>(camera)];
    // The record is written without a distortion map, so the pointer and the flag are cleared
    // together.
    record.dist2cormap = nullptr;
    record.storedmap = 0;
    record.cam2world[12] += 0.0001f * static_cast<float>(step);
    return koa_camfile_content(&record);
}

// The poses of both cameras moved by `step` tenths of a millimetre.
ExtrinsicParameters MovedPoses(Norvek::TrackerInterface& tracker, int step) {
    // Unlike Calibration, this starts from the poses the tracker has now, so repeated calls add
    // up: two rounds with step 1 end 0.2 mm along y from the start.
    ExtrinsicParameters poses = tracker.GetExtrinsicParameters();
    for (TMatrix<float>& pose : poses.matrices) pose(1, 3) += 0.0001f * static_cast<float>(step);
    return poses;
}

}  // namespace

// The initialisers build on one another, so the class must declare m_dir, m_root, m_folder and
// m_home so that m_dir comes first and m_root precedes the two paths below it. The body must keep
// its order as well: file system, HOME, input files, tracker, and the two servers last, since both
// are handed the running tracker.
Server::Server(bool smallFileSystem)
    : m_root(m_dir.file("fs")), m_folder(m_root + "/unit"), m_home(m_root + "/home") {
    std::filesystem::create_directories(m_root);
    if (smallFileSystem) {
        // The small file system has room for 16 MB, so a caller can fill it without touching the
        // real disk. Mounting needs the matching privilege. On failure the constructor throws, and
        // as no destructor runs then, it matters that HOME has not been changed yet.
        m_mounted = ::mount("tmpfs", m_root.c_str(), "tmpfs", 0, "size=16m,mode=0700") == 0;
        if (!m_mounted)
            throw std::runtime_error("cannot mount a tmpfs: " + std::string(std::strerror(errno)));
    }
    // These folders are made after the mount, because a mount hides whatever its mount point held
    // before.
    std::filesystem::create_directories(m_folder);
    std::filesystem::create_directories(downloads());
    // Calibration copies for clients go below HOME.
    if (const char* home = std::getenv("HOME")) {
        // The destructor needs to know whether HOME was set at all: an unset variable has to be
        // unset again, not set to an empty text.
        m_hadHome = true;
        m_oldHome = home;
    }
    ::setenv("HOME", m_home.c_str(), 1);

    const std::vector<std::string> keys =
        simfixture::WriteCalibrations(rigfixture::MakeStereoRig(), m_folder);
    // Each calibration file gets a twin ending in .fd with the same contents. The upload commands
    // in Writers() list both files as their output, so both exist before the first upload.
    for (const std::string& key : keys) {
        const std::string cam = file("kesa_" + key + ".cam");
        std::filesystem::copy_file(cam, cam + ".fd");
    }
    simfixture::WriteFile(file("simgrabber.xml"),
                          simfixture::PluginList({simfixture::CameraSettings(keys, m_folder) +
                                                  stillscene::SceneXml()}));
    // The settings and the model database are single objects for the whole process, so they may
    // still carry the state of an earlier Server. Both are pointed at this folder's files before
    // the tracker is created.
    TrackerConfig& settings = TrackerConfig::Inst();
    settings.Load(file("server.cfg"));
    // The rate starts below 100, so the first framerate request of the sweep asks for 250 and is a
    // real change.
    settings.SetTriggerFrequency(60.0f);
    settings.Save();
    DeviceModelDB* db = DeviceModelDB::Inst();
    // The database may still be open on another folder's file, so it is closed before it is opened
    // here. Models already listed are removed, which leaves just those of the still scene, named
    // "model" and the target's id.
    db->Close();
    db->Open(file("models.db"));
    for (const std::string& name : db->GetModelList()) db->RemoveModel(name);
    for (const stillscene::StillTarget& t : stillscene::Scene())
        db->AddModel(simunit::MakeModel("model" + std::to_string(t.id), t.markers));
    // Closed again so that the tracker loads the models from the file through LoadModelDB below.
    db->Close();

    // The configuration and the models are loaded before Init, so the tracker starts with the
    // files prepared above.
    m_tracker = m_creator.Create(m_folder, "simgrabber");
    m_tracker->LoadTrackerConfig(file("server.cfg"));
    m_tracker->LoadModelDB(file("models.db"));
    m_tracker->Init();

    // The command server and the client get the same name suffix; with different ones they would
    // not meet in the same shared memory.
    m_commands = std::make_unique<Norvek::DoroSocketServer>(m_tracker, "", 0, m_names.suffix());
    m_client = std::make_unique<DoroSharedMem>(DoroSharedMem::CLIENT, m_names.suffix());
    m_commands->StartThread();
    // The handshake starts the tracker for the command server, as a client's
    // connection does.
    m_client->SendData(m_client->RequestSegment(), DoroSharedMem::kMessageHandshake, "connect",
                       30.0, false);
    // The handshake's reply is read and dropped. Left in the segment, it would be taken for the
    // answer to the first command.
    int type = 0;
    std::string payload;
    m_client->ReadData(m_client->ReplySegment(), type, payload, 30.0);

    // The listener feeds m_training.points, which the trainer entry in Writers() waits on.
    m_tracker->AddTrackerListener(&m_training);
    // Port 0 lets the system pick a free port, so several runs can share a machine. The number is
    // known only after the start, which is why Port() is asked last.
    m_rest = std::make_unique<Norvek::DoroRestServer>("127.0.0.1", "0", "ZAVapi", m_tracker);
    m_rest->start();
    m_port = m_rest->Port();
}

// Takes things down from the outside in: both servers go before the tracker they were given, and
// the listener is removed while m_training and the tracker both still exist. The database is
// closed before its file system is unmounted.
Server::~Server() {
    m_rest.reset();
    m_commands.reset();
    m_client.reset();
    if (m_tracker) {
        m_tracker->RemoveTrackerListener(&m_training);
        m_tracker->DestroyServer();
    }
    m_tracker.reset();
    DeviceModelDB::Inst()->Close();
    // The lazy unmount takes the file system out of the tree even if a file on it is still open.
    // Members are destroyed after this body, so the mount is gone by the time m_dir is.
    if (m_mounted) ::umount2(m_root.c_str(), MNT_DETACH);
    if (m_hadHome) {
        ::setenv("HOME", m_oldHome.c_str(), 1);
    } else {
        ::unsetenv("HOME");
    }
}

std::string Server::downloads() const {
    return m_home + "/.norvektemp";
}

// Sends one command, with an optional binary chunk behind it, and waits up to `wait` seconds for
// one reply. The Answer stays as constructed when the command could not be written or no reply
// came in time, so `answered` tells silence from a refusal.
Answer Server::Command(int id, const std::string& payload, const std::string* chunk, double wait) {
    DoroCommandData command;
    command.id = id;
    command.payload = payload;
    Answer answer;
    if (m_client->SendData(m_client->RequestSegment(), DoroSharedMem::kMessageCommand,
                           Encoded(command), 30.0, false) != DoroSharedMem::SendResult::Written)
        return answer;
    if (chunk != nullptr) {
        // The chunk belongs to the command just sent, so it must follow before the reply is
        // awaited.
        const BinaryChunk bytes(chunk->data(), static_cast<std::int32_t>(chunk->size()));
        m_client->SendBinaryChunk(bytes, false);
    }
    int type = 0;
    std::string reply;
    if (!m_client->ReadData(m_client->ReplySegment(), type, reply, wait)) return answer;
    answer.answered = true;
    answer.text = reply;
    // A status reply means success only when its text is "0". A reply of any other type carries
    // the requested data and counts as done.
    answer.done = type != DoroSharedMem::kMessageStatus || reply == "0";
    return answer;
}

// Runs a command that answers with a status and then a chunk. The chunk holds the path of a file,
// not its contents, so the calibration is read from disk into `copy`, which stays empty if any
// step before that fails.
Answer Server::Download(int id, const std::string& payload, std::string& copy) {
    copy.clear();
    Answer answer = Command(id, payload);
    if (!answer.done) return answer;
    // The chunk is read only after a successful reply; after a refusal the wait for it would be in
    // vain.
    BinaryChunk path;
    if (m_client->ReadBinaryChunk(path) != DoroSharedMem::kChunkDone || path.Data() == nullptr) {
        answer.done = false;
        answer.text += " (no path followed)";
        return answer;
    }
    const std::string name(path.Data(), static_cast<std::size_t>(path.Length()));
    copy = zavtest::ReadFile(name);
    // Done with the copy: the server removes it.
    m_client->SendData(m_client->RequestSegment(), DoroSharedMem::kMessageStatus, "0", 30.0, false);
    // The copy has to be read before the status above is sent, as the file may vanish at any
    // moment after it. Waiting until it is gone, for 30 seconds at most, keeps a late removal from
    // falling into the next request.
    zavtest::PollUntil([&] { return !std::filesystem::exists(name); }, 30.0);
    return answer;
}

// Detects a command that gets no reply without relying on a timeout. A version request is sent
// right behind the command, and since requests are answered in order, the arrival of the version
// proves that the command has been dealt with. If nothing came before it, `answered` stays unset.
Answer Server::CommandThenMark(int id, const std::string& payload) {
    Answer answer;
    DoroCommandData command;
    command.id = id;
    command.payload = payload;
    m_client->SendData(m_client->RequestSegment(), DoroSharedMem::kMessageCommand, Encoded(command),
                       30.0, false);
    DoroCommandData mark;
    mark.id = CMD_SEND_VERSION_INFO;
    m_client->SendData(m_client->RequestSegment(), DoroSharedMem::kMessageCommand, Encoded(mark),
                       30.0, false);
    // The version request itself is answered with a version first.
    int marks = id == CMD_SEND_VERSION_INFO ? 2 : 1;
    for (;;) {
        int type = 0;
        std::string reply;
        if (!m_client->ReadData(m_client->ReplySegment(), type, reply, 30.0)) return answer;
        if (type == kVersionReply && --marks == 0) return answer;
        // Only the first reply is kept as the answer. Further ones are read and dropped, so that
        // the segment is empty for the next request.
        if (answer.answered) continue;
        answer.answered = true;
        const bool status = type == DoroSharedMem::kMessageStatus;
        answer.text = status ? "status " + reply : "typed reply " + std::to_string(type);
        answer.done = !status || reply == "0";
    }
}

// Gives a payload in the form each command expects, or an empty text for commands without one. The
// external model is a copy of model1 under its own name and UUID, so "model1" must exist when this
// is called.
std::string Server::PayloadFor(int id) {
    ModelData external = tracker().GetModelData("model1");
    external.name = "external";
    external.uuid = "sweep-external";
    // The requests for external models address the model by UUID, so the name fields below carry
    // the UUID and not "external".
    ModelStatusData status;
    status.name = external.uuid;
    status.status = 1;
    ModelIDData identity;
    identity.name = external.uuid;
    identity.id = 9;
    ModelModificationData change;
    change.name = external.uuid;
    change.model = external;
    switch (id) {
        case CMD_SAVE_TRAINER_MODEL:
            return "trained";
        case CMD_SEND_MODEL_DATA:
        case CMD_SEND_MODEL_STATUS:
        case CMD_SEND_MODEL_UUID:
        case CMD_SEND_MODEL_ID:
            return "model1";
        case CMD_SET_POSITION_FILTER:
        case CMD_SET_ORIENTATION_FILTER:
            return Encoded(0.5);
        case CMD_ADD_EXT_MODEL:
            return Encoded(external);
        case CMD_REMOVE_EXT_MODEL:
            return external.uuid;
        case CMD_SET_EXT_MODEL_STATUS:
            return Encoded(status);
        case CMD_SET_EXT_MODEL_ID:
            return Encoded(identity);
        case CMD_SET_EXT_MODEL_DATA:
            return Encoded(change);
        case CMD_SET_MULTIPLE_EXT_MODELS_STATUS:
            // The command takes a list, so even a single status is encoded as a vector.
            return Encoded(std::vector<ModelStatusData>{status});
        case CMD_SET_EXT_DATA:
            return Encoded(true);
        case CMD_SET_IMAGE_TRANSFER:
            return Encoded(CameraImageTransferData{});
        case CMD_SET_GROUP_TRANSFER:
            return Encoded(GroupImageTransferData{});
        case CMD_GET_CAMERA_UUID:
            return Encoded(0u);
        case CMD_SET_CLIENT_VERSION:
            return "1.0";
        default:
            return std::string();
    }
}

Answer Server::Post(const std::string& endpoint, const std::string& body) {
    const resttest::Reply reply = resttest::Post(m_port, "/ZAVapi/" + endpoint, body);
    Answer answer;
    // The test client reports status 0 when no HTTP reply came at all. Any other status counts as
    // answered, but only 200 as done, so a refusal such as 400 is answered and not done.
    answer.answered = reply.status != 0;
    answer.done = reply.status == 200;
    answer.text = std::to_string(reply.status) + " " + reply.Message();
    return answer;
}

Answer Server::Get(const std::string& endpoint) {
    const resttest::Reply reply = resttest::Get(m_port, "/ZAVapi/" + endpoint);
    Answer answer;
    answer.answered = reply.status != 0;
    answer.done = reply.status == 200;
    answer.text = std::to_string(reply.status);
    return answer;
}

// Maps each path directly inside the unit folder and the download folder to its contents, so two
// snapshots show which files appeared, vanished or changed. Subfolders are not entered.
Snapshot Server::Take() const {
    Snapshot files;
    for (const std::string& folder : {m_folder, downloads()}) {
        // Iterating over a folder that does not exist would throw, so a missing one simply adds
        // nothing.
        if (!std::filesystem::exists(folder)) continue;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            const std::string path = entry.path().string();
            // Entries that are not regular files are recorded with an empty text, so that their
            // presence still shows.
            files[path] = entry.is_regular_file() ? zavtest::ReadFile(path) : std::string();
        }
    }
    return files;
}

// Builds the table of the sweep. An entry holds the request's name, the files it writes, a
// preparation, the request itself and a check that returns an empty text on agreement. The
// functions get their Server as an argument and count s.m_step up where a repeated request would
// otherwise send the same value again, since rewriting equal contents would not show in a
// snapshot.
std::vector<Writer> Server::Writers() {
    const std::string models = file("models.db");
    const std::string reference = file("derovazo.ref");
    const std::string settings = file("server.cfg");
    const std::string cam0 = file("kesa_cam0.cam");
    const std::string cam1 = file("kesa_cam1.cam");
    const std::string sync = file("RR_settings.ini");
    // The empty functions fill the places of entries that need no preparation or whose file is not
    // compared with the tracker.
    const auto none = [](Server&) {};
    const auto noCheck = [](Server&) { return std::string(); };
    std::vector<Writer> writers;

    // Model database.
    const auto flipStatus = [](Server& s) {
        // The status is read when the request runs and then reversed, so every run changes the
        // file: an active model is switched off, and the next run switches it on again.
        ModelStatusData status;
        status.name = "model1";
        status.status = s.tracker().GetModelStatus("model1") != 0 ? 0 : 1;
        return status;
    };
    // The lambdas capture by value because they are called after this function has returned and
    // its locals are gone.
    writers.push_back(
        {"shm 10 CMD_SET_MODEL_STATUS",
         {models},
         none,
         [=](Server& s) { return s.Command(CMD_SET_MODEL_STATUS, Encoded(flipStatus(s))); },
         ModelsAgree});
    writers.push_back({"shm 82 CMD_SET_MULTIPLE_MODELS_STATUS",
                       {models},
                       none,
                       [=](Server& s) {
                           const std::vector<ModelStatusData> list = {flipStatus(s)};
                           return s.Command(CMD_SET_MULTIPLE_MODELS_STATUS, Encoded(list));
                       },
                       ModelsAgree});
    writers.push_back({"shm 11 CMD_SET_MODEL_DATA",
                       {models},
                       none,
                       [](Server& s) {
                           ModelModificationData change;
                           change.name = "model2";
                           change.model = s.tracker().GetModelData("model2");
                           // The ids sent for model2 count from 200 and those for model1 from 100,
                           // so both stay recognisable: a step that goes from 4 to 5 gives 205
                           // here.
                           change.model.id = 200 + ++s.m_step;
                           return s.Command(CMD_SET_MODEL_DATA, Encoded(change));
                       },
                       ModelsAgree});
    writers.push_back({"shm 12 CMD_ADD_MODEL",
                       {models},
                       none,
                       [](Server& s) {
                           ModelData model = s.tracker().GetModelData("model2");
                           // The name must be new each time, so it carries the step; the rest is
                           // copied from model2.
                           model.name = "added" + std::to_string(++s.m_step);
                           return s.Command(CMD_ADD_MODEL, Encoded(model));
                       },
                       ModelsAgree});
    writers.push_back({"shm 13 CMD_REMOVE_MODEL",
                       {models},
                       [](Server& s) {
                           ModelData model = s.tracker().GetModelData("model2");
                           model.name = "removed";
                           // The model to remove has to exist before the command runs. A removal
                           // that failed earlier leaves it in place, and then it is not added a
                           // second time.
                           const std::vector<std::string> names = s.tracker().GetModelList().names;
                           if (std::find(names.begin(), names.end(), "removed") == names.end())
                               s.tracker().AddModel(model);
                       },
                       [](Server& s) { return s.Command(CMD_REMOVE_MODEL, "removed"); },
                       ModelsAgree});
    writers.push_back({"shm 28 CMD_SET_MODEL_ID",
                       {models},
                       none,
                       [](Server& s) {
                           ModelIDData id;
                           id.name = "model1";
                           id.id = 100 + ++s.m_step;
                           return s.Command(CMD_SET_MODEL_ID, Encoded(id));
                       },
                       ModelsAgree});
    writers.push_back({"shm 2 CMD_SAVE_TRAINER_MODEL",
                       {models},
                       [](Server& s) {
                           // The trainer learns the scene's markers until its
                           // model has points enough to be saved.
                           s.m_training.points.store(0);
                           s.Command(CMD_START_TRAINING);
                           zavtest::PollUntil([&s] { return s.m_training.points.load() >= 3; },
                                              60.0);
                       },
                       [](Server& s) {
                           // The trainer's model is saved while the training still runs. The stop
                           // command follows in any case, and its own reply is not looked at: the
                           // result to report is that of the save.
                           const Answer answer = s.Command(CMD_SAVE_TRAINER_MODEL,
                                                           "trained" + std::to_string(++s.m_step));
                           s.Command(CMD_STOP_TRAINING);
                           return answer;
                       },
                       ModelsAgree});
    writers.push_back({"REST SetTargetStatus",
                       {models},
                       none,
                       [=](Server& s) {
                           const ModelStatusData status = flipStatus(s);
                           return s.Post("SetTargetStatus",
                                         "{\"name\": \"model1\", \"status\": " +
                                             std::string(status.status ? "true" : "false") + "}");
                       },
                       ModelsAgree});
    writers.push_back({"REST SetTargetId",
                       {models},
                       none,
                       [](Server& s) {
                           return s.Post("SetTargetId", "{\"name\": \"model1\", \"id\": " +
                                                            std::to_string(100 + ++s.m_step) + "}");
                       },
                       ModelsAgree});

    // Reference system.
    const auto moveReference = [](Server& s) {
        // Used before the requests for the default reference. Without a shift away from the
        // default, setting it would leave the file's contents as they were.
        s.tracker().SetReferenceAbsolute(Shift(0.001f * static_cast<float>(++s.m_step)));
    };
    writers.push_back(
        {"shm 14 CMD_SET_REFERENCE",
         {reference},
         none,
         [](Server& s) { return s.Command(CMD_SET_REFERENCE, Encoded(Shift(0.002f))); },
         ReferenceAgrees});
    writers.push_back({"shm 15 CMD_SET_REFERENCE_ABSOLUTE",
                       {reference},
                       none,
                       [](Server& s) {
                           // Each run sends another position: step 5 gives a shift of 5 mm, step 6
                           // one of 6 mm.
                           const float x = 0.001f * static_cast<float>(++s.m_step);
                           return s.Command(CMD_SET_REFERENCE_ABSOLUTE, Encoded(Shift(x)));
                       },
                       ReferenceAgrees});
    writers.push_back({"shm 16 CMD_SET_REFERENCE_DEFAULT",
                       {reference},
                       moveReference,
                       [](Server& s) { return s.Command(CMD_SET_REFERENCE_DEFAULT); },
                       ReferenceAgrees});
    writers.push_back({"REST SetRelativeReference",
                       {reference},
                       none,
                       [](Server& s) {
                           return s.Post(
                               "SetRelativeReference",
                               "{\"TransformationMatrix\": " + MatrixJson(Shift(0.002f)) + "}");
                       },
                       ReferenceAgrees});
    writers.push_back({"REST SetReference",
                       {reference},
                       none,
                       [](Server& s) {
                           const float x = 0.001f * static_cast<float>(++s.m_step);
                           return s.Post("SetReference",
                                         "{\"ReferenceMatrix\": " + MatrixJson(Shift(x)) + "}");
                       },
                       ReferenceAgrees});
    writers.push_back({"REST SetDefaultReference",
                       {reference},
                       moveReference,
                       [](Server& s) { return s.Post("SetDefaultReference", ""); },
                       ReferenceAgrees});

    // Calibration.
    writers.push_back({"shm 25 CMD_SET_EXTRINSIC_PARAMETERS",
                       {cam0, cam1},
                       none,
                       [](Server& s) {
                           // The move is relative to the poses in force, so no step is needed for
                           // the payload to differ from them.
                           const ExtrinsicParameters poses = MovedPoses(s.tracker(), 1);
                           return s.Command(CMD_SET_EXTRINSIC_PARAMETERS, Encoded(poses));
                       },
                       CalibrationAgrees});
    // The preparation moves both cameras by 0.5 mm, so that going back to the default has
    // something to change.
    writers.push_back(
        {"shm 47 CMD_SET_CALIBRATION_DEFAULT",
         {cam0, cam1},
         [](Server& s) { s.tracker().SetExtrinsicParameters(MovedPoses(s.tracker(), 5)); },
         [](Server& s) { return s.Command(CMD_SET_CALIBRATION_DEFAULT); },
         CalibrationAgrees});
    // Describes the six upload commands, which differ in two ways: whether the camera is fixed by
    // the command or sent as a number, and whether the chunk holds the calibration or the path of
    // a file with it.
    struct Upload {
        int id;
        const char* name;
        int camera;
        bool byPath;
    };
    const Upload uploads[] = {
        {CMD_CALIBRATION_DATA_UPLOAD_CAMERA_0, "37 CMD_CALIBRATION_DATA_UPLOAD_CAMERA_0", 0, false},
        {CMD_CALIBRATION_DATA_UPLOAD_CAMERA_1, "38 CMD_CALIBRATION_DATA_UPLOAD_CAMERA_1", 1, false},
        {CMD_CALIBRATION_DATA_UPLOAD, "72 CMD_CALIBRATION_DATA_UPLOAD", 1, false},
        {CMD_CALIBRATION_FILE_UPLOAD, "79 CMD_CALIBRATION_FILE_UPLOAD", 0, true},
        {CMD_CALIBRATION_FILE_UPLOAD_CAMERA_0, "80 CMD_CALIBRATION_FILE_UPLOAD_CAMERA_0", 0, true},
        {CMD_CALIBRATION_FILE_UPLOAD_CAMERA_1, "81 CMD_CALIBRATION_FILE_UPLOAD_CAMERA_1", 1, true},
    };
    for (const Upload& u : uploads) {
        const std::string cam = u.camera == 0 ? cam0 : cam1;
        const bool indexed =
            u.id == CMD_CALIBRATION_DATA_UPLOAD || u.id == CMD_CALIBRATION_FILE_UPLOAD;
        // Capturing by value copies the Upload record itself although u is a reference, so the
        // function does not depend on the local array. The name in it points to a string literal,
        // which lives as long as the program.
        writers.push_back({std::string("shm ") + u.name,
                           {cam, cam + ".fd"},
                           none,
                           [=](Server& s) {
                               std::string chunk = Calibration(u.camera, ++s.m_step);
                               if (u.byPath) {
                                   // The upload file lies beside the file system root, not below
                                   // it. It therefore stays out of the snapshots, and it can be
                                   // written even when the small file system is full.
                                   const std::string path = s.m_dir.file("upload.cam");
                                   zavtest::WriteFile(path, chunk);
                                   chunk = path;
                               }
                               const std::string payload =
                                   indexed ? Encoded(static_cast<unsigned int>(u.camera))
                                           : std::string();
                               return s.Command(u.id, payload, &chunk);
                           },
                           CalibrationAgrees});
    }
    // Inside this function the struct's name hides the method of the same name. The call
    // s.Download below still finds the method, because it is looked up in the class.
    struct Download {
        int id;
        const char* name;
        int camera;
    };
    const Download downloads[] = {
        {CMD_CALIBRATION_DATA_DOWNLOAD_CAMERA_0, "39 CMD_CALIBRATION_DATA_DOWNLOAD_CAMERA_0", 0},
        {CMD_CALIBRATION_DATA_DOWNLOAD_CAMERA_1, "40 CMD_CALIBRATION_DATA_DOWNLOAD_CAMERA_1", 1},
        {CMD_CALIBRATION_DATA_DOWNLOAD, "73 CMD_CALIBRATION_DATA_DOWNLOAD", 1},
    };
    for (const Download& d : downloads) {
        // The local array hides the method downloads(), so the call needs this->. The copy is
        // named kesa_0.cam, while the calibration itself is kesa_cam0.cam.
        const std::string copy = this->downloads() + "/kesa_" + std::to_string(d.camera) + ".cam";
        writers.push_back({std::string("shm ") + d.name,
                           {copy},
                           none,
                           [=](Server& s) {
                               const std::string payload =
                                   d.id == CMD_CALIBRATION_DATA_DOWNLOAD
                                       ? Encoded(static_cast<unsigned int>(d.camera))
                                       : std::string();
                               std::string handed;
                               Answer answer = s.Download(d.id, payload, handed);
                               // The copy is the file the command writes: done means the
                               // client could read the calibration there.
                               const std::string calibration = zavtest::ReadFile(
                                   s.file("kesa_cam" + std::to_string(d.camera) + ".cam"));
                               // A copy that differs from the calibration on disk is reported as
                               // neither answered nor done, so a damaged download is not mistaken
                               // for a proper refusal by the server.
                               if (answer.done && handed != calibration) {
                                   answer.text += " but the copy does not hold the calibration";
                                   answer.done = false;
                                   answer.answered = false;
                               }
                               return answer;
                           },
                           noCheck,
                           true});
    }

    // Synchronisation settings.
    writers.push_back({"shm 48 CMD_WRITE_SYNC_CONFIG",
                       {sync},
                       none,
                       [](Server& s) {
                           // The protocol leaves a failure unanswered: the
                           // mark behind the command tells it, however
                           // busy the machine.
                           return s.CommandThenMark(
                               CMD_WRITE_SYNC_CONFIG,
                               "[Sync]\nOffset=" + std::to_string(++s.m_step) + "\n");
                       },
                       noCheck});

    // Tracker settings.
    const auto shutter = [](Server& s) {
        // Picks a shutter inside the camera's range that differs from the one of the step before.
        // The factor runs from 1/9 to 7/9 and so never reaches either limit: with a range of 0 to
        // 900, step 7 gives 100, step 8 gives 200 and step 13 gives 700.
        const CameraConfiguration camera = s.tracker().GetCameraConfiguration();
        const float low = camera.shutter_range.x;
        const float high = camera.shutter_range.y;
        return low + (high - low) * static_cast<float>(++s.m_step % 7 + 1) / 9.0f;
    };
    const auto otherRate = [](Server& s) {
        // Switches between two rates on either side of 100, so the request always differs from the
        // rate in force: 60 leads to 250, and 250 leads back to 60.
        return s.tracker().GetFramerate() < 100 ? 250.0 : 60.0;
    };
    writers.push_back({"shm 49 CMD_SET_SHUTTER",
                       {settings},
                       none,
                       [=](Server& s) { return s.Command(CMD_SET_SHUTTER, Encoded(shutter(s))); },
                       noCheck});
    writers.push_back({"shm 64 CMD_SET_CAMERA_CONFIGURATION",
                       {settings},
                       none,
                       [=](Server& s) {
                           // The command replaces the whole configuration, so the current one is
                           // fetched first and only the shutter is changed in it.
                           CameraConfiguration camera = s.tracker().GetCameraConfiguration();
                           camera.shutter = shutter(s);
                           return s.Command(CMD_SET_CAMERA_CONFIGURATION, Encoded(camera));
                       },
                       noCheck});
    writers.push_back(
        {"shm 68 CMD_SET_FRAMERATE",
         {settings},
         none,
         [=](Server& s) { return s.Command(CMD_SET_FRAMERATE, Encoded(otherRate(s))); },
         noCheck});
    writers.push_back({"shm 62 CMD_SET_ALGORITHM_CONFIGURATION",
                       {settings},
                       none,
                       [](Server& s) {
                           TrackerConfiguration algorithm = s.tracker().GetAlgorithmConfiguration();
                           // The limit grows with the step, 201 at step 1, so that each run writes
                           // a value not sent before.
                           algorithm.max_blobs = 200 + static_cast<unsigned>(++s.m_step);
                           return s.Command(CMD_SET_ALGORITHM_CONFIGURATION, Encoded(algorithm));
                       },
                       noCheck});
    writers.push_back({"REST SetExposure",
                       {settings},
                       none,
                       [=](Server& s) {
                           std::ostringstream body;
                           // The stream writes the number as short decimal text, which is valid
                           // JSON without quotes.
                           body << "{\"Exposure\": " << shutter(s) << "}";
                           return s.Post("SetExposure", body.str());
                       },
                       noCheck});
    writers.push_back({"REST SetFramerate",
                       {settings},
                       none,
                       [=](Server& s) {
                           std::ostringstream body;
                           body << "{\"Framerate\": " << otherRate(s) << "}";
                           return s.Post("SetFramerate", body.str());
                       },
                       noCheck});
    return writers;
}

}  // namespace sweep
