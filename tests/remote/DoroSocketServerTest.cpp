// The command server over a recording tracker: the handshake and its
// effects, the version exchange and the stream's encoding, raw images in
// chunks, calibration uploads by data and by path, downloads with and
// without acknowledgement, the log download, frames that do not fit the
// stream segment, the thread's life, and the command thread beside the
// processing thread.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

#include <boost/thread/exceptions.hpp>

#include "foundation/TrackerConfig.h"
#include "foundation/ZAVException.h"
#include "remote/CommandServerTestSupport.h"

namespace {

// A user id that is not this process's, for files and objects of another user.
constexpr uid_t kOtherUser = 65534;

using zavtest::Decoded;
using zavtest::Encoded;
using zavtest::Message;

// The tests expect the server to keep this text unchanged as its peer version, suffix included,
// and to pass it on to SerializeData, so the whole string is compared and not just its leading
// number.
constexpr const char* kClientVersion = "5.0.0.0-5e1f0a2";

// The count decides how large the serialized frame gets: up to 30 points is used for frames that
// must pass, 9000 for one that must not fit. Ids equal the index, and positions differ per point,
// so point 2 lies at about (0.323, -0.7, 3.9). The residual 0.75 is exact in binary and therefore
// survives an exact comparison after a round trip.
TrackerData FrameWithPoints(std::size_t count) {
    TrackerData frame;
    frame.timestamp = 12.5;
    frame.seqnumber = 3;
    for (std::size_t i = 0; i < count; ++i) {
        DataPoint point;
        point.position = TVector<float>(0.1f * float(i) + 0.123f, -0.7f, 1.9f + float(i));
        point.id = static_cast<int>(i);
        point.residual = 0.75;
        frame.data_points.push_back(point);
    }
    return frame;
}

// Polls about once a millisecond on the calling thread. The condition usually looks at state the
// server thread changes, so it must go through something that locks, such as the tracker's
// LastCall or Users, or through the file system.
bool WaitFor(const std::function<bool()>& condition,
             std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        // The deadline is looked at only after the condition has failed, so the condition is tried
        // at least once even with a limit of zero.
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Points HOME at a folder of the test's own while it lives.
class ScopedHome {
public:
    // The old value is copied before setenv runs, because the pointer from getenv may no longer be
    // valid once the variable changes. The environment belongs to the whole process, so the tests
    // create this object before they start the server thread.
    ScopedHome() {
        const char* old = std::getenv("HOME");
        if (old != nullptr) m_old = old;
        // Keeps an unset HOME apart from an empty one; m_old is empty in both cases, and the
        // destructor has to restore the right one of them.
        m_had = old != nullptr;
        setenv("HOME", m_dir.path().c_str(), 1);
    }
    // The body runs before the members are destroyed, so HOME has its old value back before m_dir
    // goes.
    ~ScopedHome() {
        if (m_had) {
            setenv("HOME", m_old.c_str(), 1);
        } else {
            unsetenv("HOME");
        }
    }
    // Only spells the path that a download is expected to use and creates nothing: camera 1 gives
    // ".norvektemp/kesa_1.cam" below the home folder.
    std::string TempCopy(int camera) const {
        return m_dir.path() + "/.norvektemp/kesa_" + std::to_string(camera) + ".cam";
    }
    const std::string& Path() const { return m_dir.path(); }

private:
    zavtest::TempDir m_dir;
    std::string m_old;
    bool m_had = false;
};

class DoroSocketServerTest : public zavtest::CommandServerFixture {
protected:
    // Returns false when no frame came within the timeout. Tests that expect silence pass a short
    // timeout, since they always wait for all of it; tests that expect a frame keep the longer
    // default.
    bool ReadFrame(Message& message, double timeout = 0.5) {
        return m_client->ReadRealtimeData(message.type, message.payload, timeout);
    }
    // Sends a command that reads a binary chunk, then the chunk.
    std::vector<Message> ExchangeWithChunk(int id, const std::string& payload,
                                           const std::string& chunkBytes) {
        // The command has to go first, because it is what makes the server read a chunk at all.
        // The system check sent afterwards serves as the marker, so the returned list holds just
        // the replies to the command itself.
        Send(id, payload);
        const BinaryChunk chunk(chunkBytes.data(), static_cast<int32_t>(chunkBytes.size()));
        EXPECT_EQ(m_client->SendBinaryChunk(chunk, false), DoroSharedMem::kChunkDone);
        Send(CMD_SYSTEM_CHECK);
        return ReadUntilMarker();
    }
    std::string ReadChunk() {
        BinaryChunk chunk;
        if (m_client->ReadBinaryChunk(chunk) != DoroSharedMem::kChunkDone) return "<none>";
        return std::string(chunk.Data(), static_cast<std::size_t>(chunk.Length()));
    }
    // The tracker's calibration file, in `dir`, that downloads copy.
    void GiveTheTrackerACalibrationFile(const zavtest::TempDir& dir) {
        // Call this before StartServer: calibrationFile is a plain string that GetCalibrationFile
        // reads on the server's thread without a lock.
        m_tracker->calibrationFile = dir.file("kesa_KEY.cam");
        zavtest::WriteFile(m_tracker->calibrationFile, "camera model\n");
    }
};

TEST_F(DoroSocketServerTest, HandshakeStartsTheTrackerTurnsEventsOnAndResetsTheVersion) {
    zavtest::TempDir folder;
    // Makes server.cfg in the test's own folder the settings file, so that the save caused by the
    // disconnect further down can be seen there.
    TrackerConfig::Inst().Load(folder.file("server.cfg"));
    StartServer();
    TrackerData frame = FrameWithPoints(2);
    Message message;

    // Commands are served before any connect, but nothing is streamed.
    EXPECT_EQ(Exchange(CMD_SET_CLIENT_VERSION, kClientVersion).size(), 1u);
    // The test calls the listener method itself and so plays the tracker's processing thread.
    // Nobody has connected yet, so the frame must not reach the stream.
    m_server->OnTrackerData(frame);
    EXPECT_FALSE(ReadFrame(message, 0.01));

    Connect();
    EXPECT_TRUE(m_server->EventsOn());
    EXPECT_EQ(m_server->PeerVersion(), "1.0");
    // The fake keeps the pointer that was given to Start, which is the listener base of the
    // server. The cast turns the server's pointer into the same base pointer before the two are
    // compared.
    EXPECT_EQ(m_tracker->Users()[0], static_cast<const TrackerListener*>(m_server.get()));
    m_server->OnTrackerData(frame);
    ASSERT_TRUE(ReadFrame(message));
    EXPECT_EQ(message.type, DoroSharedMem::kMessageTrackerData);

    // A second connect is answered again and resets the version again.
    EXPECT_EQ(Exchange(CMD_SET_CLIENT_VERSION, kClientVersion).size(), 1u);
    Connect();
    // The fake adds one entry for each Start and does not merge equal callers, so two entries mean
    // that the second connect started the tracker again.
    EXPECT_EQ(m_tracker->Users().size(), 2u);
    EXPECT_EQ(m_server->PeerVersion(), "1.0");

    // Disconnect: settings saved, tracker paused for this server, events stay.
    SendRaw(DoroSharedMem::kMessageHandshake, "disconnect");
    // The test reads no answer to a disconnect, so it waits for the recorded Pause. The file check
    // right after does not wait, which holds only while the settings are saved before the tracker
    // is paused.
    EXPECT_TRUE(WaitFor([&] { return m_tracker->LastCall("Pause") == "Pause()"; }));
    EXPECT_TRUE(std::filesystem::exists(folder.file("server.cfg")));
    EXPECT_TRUE(m_server->EventsOn());

    // Events off and on again by command.
    EXPECT_EQ(Exchange(CMD_PAUSE_EVENTS)[0].payload, "0");
    // Pausing events stops the stream but not the commands: the resume below is still answered,
    // and the next frame passes again.
    EXPECT_FALSE(m_server->EventsOn());
    m_server->OnTrackerData(frame);
    EXPECT_FALSE(ReadFrame(message, 0.01));
    EXPECT_EQ(Exchange(CMD_RESUME_EVENTS)[0].payload, "0");
    m_server->OnTrackerData(frame);
    EXPECT_TRUE(ReadFrame(message));
}

TEST_F(DoroSocketServerTest, ClientReportOfACommunicationErrorIsLogged) {
    StartServer();
    zavtest::LogCapture log;
    // Of the two status texts only "3" may cause the log line; "004" must leave the log alone.
    SendRaw(DoroSharedMem::kMessageStatus, "3");
    SendRaw(DoroSharedMem::kMessageStatus, "004");
    // The answer to this command shows that the server has passed the two status messages sent
    // before it, so the log can be read now without a sleep.
    EXPECT_EQ(Exchange(CMD_GET_FRAMERATE).size(), 1u);
    const std::string text = log.text();
    EXPECT_NE(text.find("Comm: Communication error detected"), std::string::npos);
    // The first and the last place of the text are the same, so it was logged exactly once.
    EXPECT_EQ(text.find("Comm: Communication error detected"),
              text.rfind("Comm: Communication error detected"));
}

TEST_F(DoroSocketServerTest, VersionExchangeEncodesLaterFramesAndRepliesForTheClient) {
    StartServer();
    Connect();
    TrackerData frame = FrameWithPoints(3);
    Message message;

    // Before 132 the frame is for a "1.0" peer: no residual.
    m_server->OnTrackerData(frame);
    ASSERT_TRUE(ReadFrame(message));
    std::string expected;
    // The expected bytes come from the same serializer with the version the server should assume,
    // so the comparison fails if the server encodes for any other peer version.
    SerializeData(frame, expected, 1, "1.0", 0);
    EXPECT_EQ(message.payload, expected);

    EXPECT_EQ(Exchange(CMD_SET_CLIENT_VERSION, kClientVersion)[0].payload, "0");
    EXPECT_EQ(m_server->PeerVersion(), kClientVersion);
    m_server->OnTrackerData(frame);
    ASSERT_TRUE(ReadFrame(message));
    SerializeData(frame, expected, 1, kClientVersion, 0);
    EXPECT_EQ(message.payload, expected);
    // The client reads it with the server's version and gets the residuals.
    const TrackerData read = Decoded<TrackerData>(message.payload, "6.0.0.0");
    ASSERT_EQ(read.data_points.size(), 3u);
    // Point 2 still carries the 0.75 from FrameWithPoints, which shows that residuals are part of
    // the stream once the client has named its version.
    EXPECT_DOUBLE_EQ(read.data_points[2].residual, 0.75);

    const std::vector<Message> version = Exchange(CMD_SEND_VERSION_INFO);
    ASSERT_EQ(version.size(), 1u);
    EXPECT_EQ(version[0].type, 12);
    EXPECT_EQ(Decoded<std::string>(version[0].payload, "6.0.0.0"), "6.0.0.0-test");
}

TEST_F(DoroSocketServerTest, RawImagesTravelAsCountThenChunks) {
    StartServer();
    struct ImageCase {
        int width;
        int height;
        int cameras;
        std::vector<int> chunkSizes;
    };
    // An image of 640 x 480 is 307200 bytes and fills exactly one chunk. The 1 x 614401 image is
    // two such chunks and one byte more, so its last chunk has length 1. With no cameras the count
    // 0 comes alone.
    const std::vector<ImageCase> cases = {
        {640, 480, 2, {307200, 307200}},
        {1, 614401, 1, {307200, 307200, 1}},
        {4, 4, 0, {}},
    };
    for (const ImageCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        RawImageData images;
        images.width = c.width;
        images.height = c.height;
        for (int camera = 0; camera < c.cameras; ++camera) {
            std::vector<unsigned char> image(std::size_t(c.width) * std::size_t(c.height));
            // The camera number shifts the pattern: camera 0 starts 0, 7, 14 and camera 1 starts
            // 1, 8, 15, so images sent in the wrong order are noticed.
            for (std::size_t i = 0; i < image.size(); ++i) image[i] = (i * 7 + camera) & 0xff;
            images.images.push_back(image);
        }
        // The server is already running here; SetImages takes the fake's lock, unlike the plain
        // value fields.
        m_tracker->SetImages(images);
        Send(CMD_SEND_RAW_IMAGE_DATA);
        const Message count = Read();
        ASSERT_EQ(count.type, 36);
        EXPECT_EQ(Decoded<unsigned int>(count.payload), unsigned(c.cameras));
        std::string received;
        for (int size : c.chunkSizes) {
            const std::string piece = ReadChunk();
            EXPECT_EQ(piece.size(), std::size_t(size));
            received += piece;
        }
        std::string sent;
        for (const auto& image : images.images) sent.append(image.begin(), image.end());
        // A plain truth check keeps a failure from printing both byte strings, which can be over
        // 600000 bytes long.
        EXPECT_TRUE(received == sent);
        Send(CMD_SYSTEM_CHECK);
        // The marker's answer must come next; anything before it would be a reply beyond the count
        // and the chunks.
        EXPECT_TRUE(ReadUntilMarker().empty());
    }
}

TEST_F(DoroSocketServerTest, CalibrationUploadByData) {
    StartServer();
    std::vector<Message> replies =
        ExchangeWithChunk(CMD_CALIBRATION_DATA_UPLOAD, Encoded(1u), "calibration bytes");
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].payload, "0");
    EXPECT_EQ(m_tracker->LastCall("CalibrationDataUpload"),
              "CalibrationDataUpload(1,calibration bytes)");

    replies = ExchangeWithChunk(CMD_CALIBRATION_DATA_UPLOAD_CAMERA_1, "", "x");
    EXPECT_EQ(m_tracker->LastCall("CalibrationDataUpload"), "CalibrationDataUpload(1,x)");
    replies = ExchangeWithChunk(CMD_CALIBRATION_DATA_UPLOAD_CAMERA_0, "", "y");
    EXPECT_EQ(m_tracker->LastCall("CalibrationDataUpload"), "CalibrationDataUpload(0,y)");

    // Data the tracker refuses, and a chunk that never comes.
    m_tracker->Script("CalibrationDataUpload", [](Norvek::DoroSignal*) {
        throw Norvek::InvalidDataException("not a calibration");
    });
    replies = ExchangeWithChunk(CMD_CALIBRATION_DATA_UPLOAD_CAMERA_0, "", "junk");
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].payload, "4");
    // Only the command is sent, without a chunk behind it. The server must give up waiting and
    // still send exactly one status, so that the replies stay in step with the commands.
    replies = Exchange(CMD_CALIBRATION_DATA_UPLOAD_CAMERA_0);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].payload, "4");
}

TEST_F(DoroSocketServerTest, CalibrationUploadByPathReadsOnlyBoundedRegularFiles) {
    StartServer();
    zavtest::TempDir dir;
    const std::string good = dir.file("camera.cam");
    zavtest::WriteFile(good, "calibration text\n");
    const std::string big = dir.file("big.cam");
    // One byte over the limit, the smallest size that must be refused.
    zavtest::WriteFile(big,
                       std::string(Norvek::DoroSocketServer::kMaxCalibrationFileBytes + 1, 'x'));
    const std::string fifo = dir.file("fifo.cam");
    // Nobody opens this pipe for writing, so a plain blocking open for reading would hold the
    // command thread for good. The case passes only if the server refuses the pipe without waiting
    // on it.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

    // The path travels as the chunk, while payload holds the camera number for the command that
    // needs one. An empty call means that the tracker must not have been called at all.
    struct PathCase {
        int id;
        std::string payload;
        std::string path;
        std::string status;
        std::string call;
    };
    const std::vector<PathCase> cases = {
        {CMD_CALIBRATION_FILE_UPLOAD, Encoded(1u), good, "0",
         "CalibrationDataUpload(1,calibration text\n)"},
        {CMD_CALIBRATION_FILE_UPLOAD_CAMERA_0, "", good, "0",
         "CalibrationDataUpload(0,calibration text\n)"},
        {CMD_CALIBRATION_FILE_UPLOAD_CAMERA_1, "", good, "0",
         "CalibrationDataUpload(1,calibration text\n)"},
        {CMD_CALIBRATION_FILE_UPLOAD_CAMERA_0, "", fifo, "4", ""},
        {CMD_CALIBRATION_FILE_UPLOAD_CAMERA_0, "", dir.path(), "4", ""},
        {CMD_CALIBRATION_FILE_UPLOAD_CAMERA_0, "", "/dev/zero", "4", ""},
        {CMD_CALIBRATION_FILE_UPLOAD_CAMERA_0, "", big, "4", ""},
        {CMD_CALIBRATION_FILE_UPLOAD_CAMERA_0, "", dir.file("missing.cam"), "4", ""},
    };
    for (const PathCase& c : cases) {
        SCOPED_TRACE(c.path);
        // Without this a call left from an earlier case could be found by LastCall, and the cases
        // that expect no call would fail.
        m_tracker->ClearCalls();
        const std::vector<Message> replies = ExchangeWithChunk(c.id, c.payload, c.path);
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_EQ(replies[0].payload, c.status);
        // The short prefix finds CalibrationFileUpload as well as CalibrationDataUpload. The
        // expected text holds the file's contents, so the server must read the file itself and not
        // hand its path to the tracker.
        EXPECT_EQ(m_tracker->LastCall("Calibration"), c.call);
    }
}

TEST_F(DoroSocketServerTest, CalibrationDownloadWithAcknowledgementRemovesTheCopy) {
    ScopedHome home;
    zavtest::TempDir dir;
    GiveTheTrackerACalibrationFile(dir);
    StartServer();

    // The order on the wire is the status, then the path of the copy as a chunk, then the client's
    // own status message. The copy must stay until that last message, because the client opens it
    // by path.
    Send(CMD_CALIBRATION_DATA_DOWNLOAD_CAMERA_0);
    EXPECT_EQ(Read().payload, "0");
    const std::string path = ReadChunk();
    EXPECT_EQ(path, home.TempCopy(0));
    EXPECT_EQ(zavtest::ReadFile(path), "camera model\n");
    SendRaw(DoroSharedMem::kMessageStatus, "0");
    EXPECT_TRUE(WaitFor([&] { return !std::filesystem::exists(path); }));
    EXPECT_EQ(m_tracker->LastCall("GetCalibrationFile"), "GetCalibrationFile(0)");
}

TEST_F(DoroSocketServerTest, UnacknowledgedDownloadCopiesGoAtTheNextDownloadAndAtShutDown) {
    ScopedHome home;
    zavtest::TempDir dir;
    GiveTheTrackerACalibrationFile(dir);
    StartServer();

    Send(CMD_CALIBRATION_DATA_DOWNLOAD, Encoded(1u));
    EXPECT_EQ(Read().payload, "0");
    EXPECT_EQ(ReadChunk(), home.TempCopy(1));
    // Leaves the download unanswered for a while. The copy must not vanish just because time has
    // passed, since a slow client may still want to read it.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(std::filesystem::exists(home.TempCopy(1)));

    Send(CMD_CALIBRATION_DATA_DOWNLOAD_CAMERA_0);
    EXPECT_EQ(Read().payload, "0");
    EXPECT_EQ(ReadChunk(), home.TempCopy(0));
    // The removal is not tied to the reply and the chunk already read, so the test polls for it
    // instead of checking once.
    EXPECT_TRUE(zavtest::PollUntil([&] { return !std::filesystem::exists(home.TempCopy(1)); }));
    EXPECT_TRUE(std::filesystem::exists(home.TempCopy(0)));

    // Destroying the server must remove the last copy before the destructor returns, because the
    // check below does not wait.
    m_server.reset();
    EXPECT_FALSE(std::filesystem::exists(home.TempCopy(0)));
}

// The client is done with the copy once it answers, whether it took the
// copy (0) or refused it (4), also when the answer comes after the wait for
// it: nothing stays in the temporary folder.
TEST_F(DoroSocketServerTest, AnyAnswerToADownloadRemovesTheCopy) {
    ScopedHome home;
    zavtest::TempDir dir;
    GiveTheTrackerACalibrationFile(dir);
    StartServer();
    // Four downloads run on one server: each answer at once and late. All use the same camera and
    // therefore the same path, so a copy or an answer left from one round would disturb the next.
    for (const char* answer : {"4", "0"}) {
        for (const bool late : {false, true}) {
            SCOPED_TRACE(std::string(answer) + (late ? " late" : " at once"));
            Send(CMD_CALIBRATION_DATA_DOWNLOAD_CAMERA_0);
            EXPECT_EQ(Read().payload, "0");
            const std::string path = ReadChunk();
            ASSERT_EQ(path, home.TempCopy(0));
            if (late) {
                // Long enough that the late answer finds the server no longer waiting for it; the
                // copy has to be there until then.
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                EXPECT_TRUE(std::filesystem::exists(path));
            }
            SendRaw(DoroSharedMem::kMessageStatus, answer);
            EXPECT_TRUE(WaitFor([&] { return !std::filesystem::exists(path); }));
        }
    }
}

// The client has a working folder (and maybe a HOME) of its own: the copy's
// path is absolute also when the server's HOME is given relative.
TEST_F(DoroSocketServerTest, DownloadCopyPathIsAbsoluteUnderARelativeHome) {
    ScopedHome home;
    zavtest::TempDir work;
    zavtest::TempDir dir;
    GiveTheTrackerACalibrationFile(dir);
    std::filesystem::create_directory(work.file("relative-home"));
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(work.path());
    // Replaces the value that ScopedHome has set. Its destructor still restores the HOME from
    // before the test, since it saved that one.
    setenv("HOME", "relative-home", 1);
    StartServer();
    Send(CMD_CALIBRATION_DATA_DOWNLOAD_CAMERA_1);
    EXPECT_EQ(Read().payload, "0");
    const std::string path = ReadChunk();
    SendRaw(DoroSharedMem::kMessageStatus, "0");
    EXPECT_TRUE(WaitFor([&] { return !std::filesystem::exists(path); }));
    // The server goes before the working folder changes back, because a relative HOME would mean
    // another place afterwards.
    m_server.reset();
    std::filesystem::current_path(previous);
    // Checked last and with EXPECT, so that a wrong path cannot leave the whole process in the
    // test's working folder.
    EXPECT_EQ(path, work.file("relative-home/.norvektemp/kesa_1.cam"));
}

// A temporary folder that is a symbolic link to one elsewhere keeps its own
// name in the path, by which the client knows the server's folder; the copy
// is made in the folder the link leads to and goes after the answer.
TEST_F(DoroSocketServerTest, DownloadCopyPathKeepsTheNameOfALinkedFolder) {
    ScopedHome home;
    zavtest::TempDir elsewhere;
    zavtest::TempDir dir;
    GiveTheTrackerACalibrationFile(dir);
    const std::string target = elsewhere.file("copies");
    std::filesystem::create_directory(target);
    // The link has to be in place before the first download, so that the server finds the
    // temporary folder already there and has no reason to make one.
    ASSERT_EQ(symlink(target.c_str(), (home.Path() + "/.norvektemp").c_str()), 0);
    StartServer();
    Send(CMD_CALIBRATION_DATA_DOWNLOAD_CAMERA_1);
    const std::string status = Read().payload;
    const std::string path = ReadChunk();
    // Looked up before the client answers, because the answer makes the server remove the copy.
    const bool copied = std::filesystem::exists(target + "/kesa_1.cam");
    SendRaw(DoroSharedMem::kMessageStatus, "0");
    EXPECT_TRUE(WaitFor([&] { return !std::filesystem::exists(target + "/kesa_1.cam"); }));
    m_server.reset();
    EXPECT_EQ(status, "0");
    EXPECT_TRUE(copied);
    // Only the home part is resolved, as the temporary folder itself may lie behind a link. The
    // last folder keeps the name ".norvektemp" and must not turn into "copies".
    EXPECT_EQ(path, std::filesystem::canonical(home.Path()).string() + "/.norvektemp/kesa_1.cam");
}

TEST_F(DoroSocketServerTest, MissingCalibrationGivesNineWithoutChunkOrCopy) {
    ScopedHome home;
    // The fake would otherwise return its calibrationFile text. The script throws before that,
    // which is how the test stands for a camera without a calibration; the exception must become
    // status 9.
    m_tracker->Script("GetCalibrationFile", [](Norvek::DoroSignal*) {
        throw Norvek::NotFoundException("Calibration file x could not be found.\n");
    });
    StartServer();
    const std::vector<Message> replies = Exchange(CMD_CALIBRATION_DATA_DOWNLOAD_CAMERA_1);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].payload, "9");
    EXPECT_FALSE(std::filesystem::exists(home.TempCopy(1)));
}

TEST_F(DoroSocketServerTest, LogDownloadEndsEveryLogWithItsMarker) {
    zavtest::TempDir dir;
    // Only the path is set here. The file is written later in the test, so the first download
    // meets a missing previous log.
    m_tracker->previousLog = dir.file("zavtrack.log-");
    m_tracker->currentLog = dir.file("zavtrack.log");
    zavtest::WriteFile(m_tracker->currentLog, "first line\nsecond line\n");
    StartServer();

    // Runs one whole download and returns its texts in order. Each message carries a single line,
    // and the end marker arrives as a message of the same type.
    auto lines = [this] {
        std::vector<std::string> texts;
        for (const Message& message : Exchange(CMD_GET_LOG)) {
            EXPECT_EQ(message.type, 28);
            texts.push_back(Decoded<std::string>(message.payload));
        }
        return texts;
    };
    // The previous log is missing: its end marker still comes.
    EXPECT_EQ(lines(), (std::vector<std::string>{"<<EOF", "first line", "second line", "<<EOF"}));
    zavtest::WriteFile(m_tracker->previousLog, "old\n");
    EXPECT_EQ(lines(),
              (std::vector<std::string>{"old", "<<EOF", "first line", "second line", "<<EOF"}));
}

// A client that left in the middle of a long log download (it died, or gave
// up) and a new client that connects: the download ends, and the answer to
// the new handshake comes next, with nothing of the old download behind it.
TEST_F(DoroSocketServerTest, ConnectEndsALogDownloadAndClearsLeftReplies) {
    zavtest::TempDir dir;
    m_tracker->previousLog = dir.file("zavtrack.log-");
    m_tracker->currentLog = dir.file("zavtrack.log");
    std::string log;
    // Two logs of 3000 lines each are far more than the test reads, so the download is certainly
    // still running when the connect arrives. Both are long, so stopping only the first would also
    // be noticed.
    for (int i = 0; i < 3000; ++i) log += "line " + std::to_string(i) + "\n";
    zavtest::WriteFile(m_tracker->previousLog, log);
    zavtest::WriteFile(m_tracker->currentLog, log);
    StartServer();

    Send(CMD_GET_LOG);
    for (int i = 0; i < 10; ++i) ASSERT_EQ(Read().type, 28) << i;
    SendRaw(DoroSharedMem::kMessageHandshake, "connect");
    // At most the line that was in the segment when the server looked last.
    int passedOver = 0;
    Message answer = Read();
    // The limit of 5 ends the loop when the download goes on, so the test fails at the checks
    // below instead of reading thousands of lines.
    while (answer.type == 28 && passedOver < 5) {
        ++passedOver;
        answer = Read();
    }
    EXPECT_LE(passedOver, 2);
    EXPECT_EQ(answer.type, DoroSharedMem::kMessageHandshake);
    EXPECT_EQ(answer.payload, "accept");
    EXPECT_EQ(Read(0.3).type, -1) << "the download goes on";

    // Replies that a client never read are gone when the next one connects.
    Send(CMD_GET_FRAMERATE);
    // The recorded call shows only that the command has run. The reply is written after it, so the
    // next wait makes sure that an unread reply really lies in the segment before the new connect.
    ASSERT_TRUE(WaitFor([this] { return !m_tracker->LastCall("GetFramerate").empty(); }));
    ASSERT_TRUE(WaitFor([this] {
        int type = 0;
        return m_client->ReplySegment()->peekType(type);
    }));
    // The new client reads only once the server has acted on its "connect".
    const std::size_t users = m_tracker->Users().size();
    SendRaw(DoroSharedMem::kMessageHandshake, "connect");
    ASSERT_TRUE(WaitFor([&] { return m_tracker->Users().size() > users; }));
    answer = Read();
    EXPECT_EQ(answer.type, DoroSharedMem::kMessageHandshake);
    EXPECT_EQ(answer.payload, "accept");
    EXPECT_EQ(Read(0.2).type, -1);
}

// The channel's names are open to every local user: a segment or a lock file
// that another user planted (or a link in place of a lock file) makes the
// channel unusable, and the server says so instead of running deaf.
TEST(DoroSocketServerChannel, ChannelThatIsNotOursIsAnError) {
    if (geteuid() != 0) GTEST_SKIP() << "needs to act as another user";
    // Each case plants one foreign object under the channel's names before the server is made. The
    // reason must appear both in the exception and in the log.
    struct Case {
        const char* what;
        std::function<void(zavtest::ShmNames&, const std::string&)> plant;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"lock file is a link",
         [](zavtest::ShmNames& names, const std::string& dir) {
             // The link's target does not exist. An open that followed the link and created the
             // file would make it, which the last check of the loop would notice.
             ASSERT_EQ(symlink((dir + "/target").c_str(),
                               names.lockFile(DoroSharedMem::kReplySegmentName).c_str()),
                       0);
         },
         "is a symbolic link"},
        {"lock file of another user",
         [](zavtest::ShmNames& names, const std::string&) {
             const std::string file = names.lockFile(DoroSharedMem::kStreamSegmentName);
             zavtest::WriteFile(file, "");
             ASSERT_EQ(chown(file.c_str(), kOtherUser, kOtherUser), 0);
         },
         "belongs to another user"},
        {"segment of another user",
         [](zavtest::ShmNames& names, const std::string&) {
             const std::string object = "/" + names.fullName(DoroSharedMem::kRequestSegmentName);
             // Creates the request segment's object first, so the server meets an existing one
             // whose owner fchown has changed.
             const int fd = shm_open(object.c_str(), O_RDWR | O_CREAT, 0600);
             ASSERT_GE(fd, 0);
             ASSERT_EQ(fchown(fd, kOtherUser, kOtherUser), 0);
             close(fd);
         },
         "belongs to another user"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // New names for each case keep what one case planted from affecting the next.
        zavtest::ShmNames names;
        zavtest::TempDir dir;
        c.plant(names, dir.path());
        zavtest::LogCapture log;
        auto tracker = std::make_shared<zavtest::FakeTracker>();
        try {
            Norvek::DoroSocketServer server(tracker, "", 0, names.suffix());
            ADD_FAILURE() << "the server was made";
        } catch (const Norvek::IOException& e) {
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
        }
        EXPECT_NE(log.text().find(c.reason), std::string::npos) << log.text();
        EXPECT_FALSE(std::filesystem::exists(dir.path() + "/target")) << "made through the link";
    }
}

TEST_F(DoroSocketServerTest, FramesThatCannotFitAreDroppedWithOneLogLine) {
    StartServer();
    Connect();
    zavtest::LogCapture log;
    Message message;
    TrackerData huge = FrameWithPoints(9000);
    // Two equal frames that are too large: neither may arrive, and the text "Stream:" may appear
    // once only, so a tracker that keeps sending such frames does not fill the log.
    m_server->OnTrackerData(huge);
    m_server->OnTrackerData(huge);
    EXPECT_FALSE(ReadFrame(message, 0.05));
    const std::string text = log.text();
    EXPECT_NE(text.find("tracking frame of"), std::string::npos);
    EXPECT_EQ(text.find("Stream:"), text.rfind("Stream:"));

    // The segment still works for a normal frame.
    TrackerData normal = FrameWithPoints(20);
    m_server->OnTrackerData(normal);
    ASSERT_TRUE(ReadFrame(message));
    EXPECT_EQ(Decoded<TrackerData>(message.payload).data_points.size(), 20u);
}

TEST_F(DoroSocketServerTest, ImageModeFramesAreCappedToFit) {
    StartServer();
    Connect();
    zavtest::LogCapture log;
    ImageData frame;
    frame.seqnumber = 5;
    frame.image_points.resize(2);
    // Gives 5000 points to each of two cameras, more than the limit for one frame. Each camera
    // must keep half of the limit, so the first one cannot use up the room of the second.
    for (int i = 0; i < 5000; ++i) {
        frame.image_points[0].push_back(TPoint<float>(1000.123f + i, 700.456f + i));
        frame.image_points[1].push_back(TPoint<float>(2000.5f - i, 100.25f + i));
    }
    m_server->OnImageData(frame);
    Message message;
    ASSERT_TRUE(ReadFrame(message));
    EXPECT_EQ(message.type, DoroSharedMem::kMessageImageData);
    const ImageData read = Decoded<ImageData>(message.payload);
    ASSERT_EQ(read.image_points.size(), 2u);
    EXPECT_EQ(read.image_points[0].size(), Norvek::DoroSocketServer::kMaxImageBlobsPerFrame / 2);
    EXPECT_EQ(read.image_points[1].size(), Norvek::DoroSocketServer::kMaxImageBlobsPerFrame / 2);
    EXPECT_EQ(read.seqnumber, 5);
    EXPECT_NE(log.text().find("cut to"), std::string::npos);

    // A normal frame goes as it is.
    frame.image_points[0].resize(40);
    frame.image_points[1].resize(12);
    m_server->OnImageData(frame);
    ASSERT_TRUE(ReadFrame(message));
    EXPECT_EQ(Decoded<ImageData>(message.payload).image_points[1].size(), 12u);
}

TEST_F(DoroSocketServerTest, ThreadEndsAtOnceWhenTheTrackerIsNotInitialized) {
    // Set before the thread starts, because the thread is expected to look at it first and end
    // without registering as a listener. The command sent below then finds nobody to answer it.
    m_tracker->initialized = false;
    m_server->StartThread();
    EXPECT_TRUE(m_server->TryJoinFor(5000));
    EXPECT_TRUE(m_tracker->Listeners().empty());
    Send(CMD_GET_FRAMERATE);
    EXPECT_EQ(Read(0.1).type, -1);
}

TEST_F(DoroSocketServerTest, TryJoinForWaitsForTheThreadAndRefusesItsOwnThread) {
    // No thread was started yet, so there is nothing to wait for and the call reports success at
    // once.
    EXPECT_TRUE(m_server->TryJoinFor(0));
    StartServer();
    EXPECT_FALSE(m_server->TryJoinFor(20));
    std::atomic<bool> refused{false};
    // The script runs on the server's command thread, so TryJoinFor is asked there to wait for its
    // own thread. It must throw instead of waiting, and the script catches that so the command
    // still answers 0. The flag is atomic because it is set on one thread and read on another.
    m_tracker->Script("SetReferenceDefault", [&](Norvek::DoroSignal*) {
        try {
            m_server->TryJoinFor(10);
        } catch (const boost::thread_resource_error&) {
            refused = true;
        }
    });
    EXPECT_EQ(Exchange(CMD_SET_REFERENCE_DEFAULT)[0].payload, "0");
    EXPECT_TRUE(refused.load());
    m_server->StopThread();
    EXPECT_TRUE(m_server->TryJoinFor(5000));
    // A finished join must mean that the thread has already taken the server off the listener list
    // and paused the tracker; neither check waits.
    EXPECT_TRUE(m_tracker->Listeners().empty());
    EXPECT_EQ(m_tracker->LastCall("Pause"), "Pause()");
}

// The processing thread streams frames while the command thread replaces the
// peer version (command 132 and connects) and answers commands.
TEST_F(DoroSocketServerTest, StreamBesideVersionChangesConcurrent) {
    StartServer();
    Connect();
    std::atomic<bool> done{false};
    std::atomic<int> framesRead{0};
    // The frames live inside the thread that sends them, so the server's own state is what this
    // thread shares with the command thread.
    std::thread processing([&] {
        TrackerData frame = FrameWithPoints(30);
        ImageData image;
        image.image_points.assign(2, std::vector<TPoint<float>>(50, TPoint<float>(1.0f, 2.0f)));
        TrainerData training;
        while (!done.load()) {
            m_server->OnTrackerData(frame);
            m_server->OnImageData(image);
            m_server->OnTrainerData(training);
        }
    });
    std::thread reader([&] {
        // This thread has its own client object, since the main thread uses m_client for commands
        // at the same time.
        DoroSharedMem client(DoroSharedMem::CLIENT, m_names.suffix());
        Message message;
        while (!done.load()) {
            if (client.ReadRealtimeData(message.type, message.payload, 0.01)) ++framesRead;
        }
    });
    // Even rounds set "2.1", odd rounds the longer version. Rounds 0, 5, 10 and 15 also connect,
    // which sets the version back to "1.0", so the text changes in value and length while frames
    // are being encoded.
    for (int round = 0; round < 20; ++round) {
        EXPECT_EQ(Exchange(CMD_SET_CLIENT_VERSION, round % 2 ? kClientVersion : "2.1")[0].payload,
                  "0");
        EXPECT_EQ(Exchange(CMD_GET_NUM_CAMERAS).size(), 1u);
        if (round % 5 == 0) Connect();
    }
    // Must come before the joins, as both loops run until they see it.
    done = true;
    processing.join();
    reader.join();
    // Checks only that frames kept coming; which version each one was encoded for depends on the
    // timing.
    EXPECT_GT(framesRead.load(), 0);
}

}  // namespace
