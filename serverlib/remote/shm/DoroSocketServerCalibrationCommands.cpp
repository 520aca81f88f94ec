// Handlers of the calibration commands: uploads of calibration data or of a
// calibration file named by path, downloads through a temporary copy that
// the client reads, the default calibration and the cameras without one.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "foundation/AppData.h"
#include "foundation/AtomicFile.h"
#include "foundation/FileUtils.h"
#include "foundation/Logger.h"
#include "foundation/ZAVException.h"
#include "remote/shm/DoroSocketServer.h"

namespace Norvek {

namespace {

// Reads the file at `path` into `content` when it is a regular file of at
// most `limit` bytes. Opened without blocking and checked on the open
// descriptor, so a FIFO, a device or a directory is never read, and a file
// swapped in after a check cannot slip through. Returns why the file was not
// read, an empty text on success.
std::string ReadBoundedRegularFile(const std::string& path, std::int64_t limit,
                                   std::string& content) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return std::strerror(errno);
    struct stat status {};
    std::string why;
    if (::fstat(fd, &status) != 0) {
        why = std::strerror(errno);
    } else if (!S_ISREG(status.st_mode)) {
        why = "not a regular file";
    } else if (status.st_size > limit) {
        why = "larger than " + std::to_string(limit) + " bytes";
    } else {
        content.resize(static_cast<std::size_t>(status.st_size));
        std::size_t done = 0;
        while (done < content.size()) {
            const ssize_t got = ::read(fd, &content[done], content.size() - done);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            done += static_cast<std::size_t>(got);
        }
        // A file that shrank while it was read is taken as it now is.
        content.resize(done);
    }
    ::close(fd);
    return why;
}

}  // namespace

int DoroSocketServer::CameraIndexOf(const DoroCommandData& command) const {
    switch (command.id) {
        case CMD_CALIBRATION_DATA_UPLOAD_CAMERA_0:
        case CMD_CALIBRATION_DATA_DOWNLOAD_CAMERA_0:
        case CMD_CALIBRATION_FILE_UPLOAD_CAMERA_0:
            return 0;
        case CMD_CALIBRATION_DATA_UPLOAD_CAMERA_1:
        case CMD_CALIBRATION_DATA_DOWNLOAD_CAMERA_1:
        case CMD_CALIBRATION_FILE_UPLOAD_CAMERA_1:
            return 1;
        default: {
            unsigned int index = 0;
            Decode(index, command.payload);
            return static_cast<int>(index);
        }
    }
}

void DoroSocketServer::HandleCalibrationDataUpload(const DoroCommandData& command) {
    const int camera = CameraIndexOf(command);
    BinaryChunk chunk;
    if (m_channel->ReadBinaryChunk(chunk) != DoroSharedMem::kChunkDone) {
        SendMessage(kStatusFailed);
        return;
    }
    InstallCalibration(camera, chunk.Data(), static_cast<std::size_t>(chunk.Length()));
}

void DoroSocketServer::HandleCalibrationFileUpload(const DoroCommandData& command) {
    const int camera = CameraIndexOf(command);
    BinaryChunk chunk;
    if (m_channel->ReadBinaryChunk(chunk) != DoroSharedMem::kChunkDone) {
        SendMessage(kStatusFailed);
        return;
    }
    const std::string path(chunk.Data(), static_cast<std::size_t>(chunk.Length()));
    // The server reads the file here and installs its bytes, so that only a
    // regular file of bounded size is ever read for a client.
    std::string content;
    const std::string why = ReadBoundedRegularFile(path, kMaxCalibrationFileBytes, content);
    if (!why.empty()) {
        LOG << "Calibration file " << path << " not read: " << why << std::endl;
        SendMessage(kStatusFailed);
        return;
    }
    InstallCalibration(camera, content.data(), content.size());
}

void DoroSocketServer::InstallCalibration(int camera, const char* data, std::size_t length) {
    try {
        m_tracker->CalibrationDataUpload(camera, data, static_cast<unsigned int>(length));
    } catch (const NotFoundException&) {
        Answer(kStatusFailed);
        return;
    } catch (const InvalidDataException&) {
        Answer(kStatusFailed);
        return;
    }
    SendMessage(kStatusDone);
}

void DoroSocketServer::HandleCalibrationDataDownload(const DoroCommandData& command) {
    const int camera = CameraIndexOf(command);
    // Copies that earlier clients never acknowledged go now.
    RemovePendingDownloads();
    std::string source;
    try {
        source = m_tracker->GetCalibrationFile(camera);
    } catch (const NotFoundException&) {
        Answer(kStatusCalibrationNotFound);
        return;
    }
    const std::string copy = CalibrationCopyPath(camera);
    // Remembered before the copy, so that a partial copy goes as well.
    if (!copy.empty()) m_pendingDownloads.insert(copy);
    const std::string why = WriteCalibrationCopy(source, copy);
    if (!why.empty()) {
        // A path to a file that is not there, or to an old copy, would be
        // worse than no answer: report the failure, with its reason.
        const std::string reason = "Calibration file " + source + " could not be copied to " +
                                   (copy.empty() ? std::string("the temporary folder") : copy) +
                                   ": " + why;
        LOG << reason << std::endl;
        SendReply(kReplyStatus, StatusWithReason(kStatusFailed, reason));
        return;
    }
    SendMessage(kStatusDone);
    ++m_repliesSent;
    const BinaryChunk chunk(copy.data(), static_cast<std::int32_t>(copy.size()));
    if (m_channel->SendBinaryChunk(chunk, false) != DoroSharedMem::kChunkDone) return;
    // The client answers 0 once it has read the copy, 4 when it could not
    // take it; either way it is done with it.
    if (ReadMessage()) {
        KOA::DeleteFile(copy);
        m_pendingDownloads.erase(copy);
    }
}

std::string DoroSocketServer::WriteCalibrationCopy(const std::string& source,
                                                   const std::string& copy) {
    if (copy.empty()) return "the temporary folder cannot be found";
    // A new file each time: the client takes only a copy written for its
    // request, and one with a single link. It is written as every file the
    // server writes, so that a copy announced is whole and on disk.
    if (::unlink(copy.c_str()) != 0 && errno != ENOENT)
        return "the old copy cannot be removed: " + std::string(std::strerror(errno));
    std::string content;
    if (!KOA::ReadWholeFile(source, content)) return "the calibration file cannot be read";
    std::string why;
    return KOA::WriteFileAtomically(copy, content, &why) ? std::string() : why;
}

std::string DoroSocketServer::CalibrationCopyPath(int camera) {
    const std::string folder = GetCommonAppdataDirectory("Norvek", "Temp", "norvektemp");
    // The client runs elsewhere, with a working folder and maybe a HOME of
    // its own: the path it is handed must lead to the copy from anywhere, so
    // the folder's parent is made absolute. The folder keeps its own name,
    // by which the client knows it, also when it is a symbolic link to a
    // folder elsewhere; the client follows that link and checks the folder
    // it leads to.
    const std::size_t slash = folder.rfind('/');
    const std::string parent = slash == std::string::npos ? std::string(".")
                               : slash == 0               ? std::string("/")
                                                          : folder.substr(0, slash);
    char* absolute = ::realpath(parent.c_str(), nullptr);
    if (absolute == nullptr) return std::string();
    std::string path(absolute);
    std::free(absolute);
    if (path != "/") path += '/';
    return path + folder.substr(slash + 1) + "/kesa_" + std::to_string(camera) + ".cam";
}

void DoroSocketServer::HandleSetCalibrationDefault(const DoroCommandData&) {
    m_tracker->SetCalibrationDefault();
    SendMessage(kStatusDone);
}

void DoroSocketServer::HandleGetUncalibratedCameras(const DoroCommandData&) {
    std::vector<unsigned int> cameras;
    m_tracker->GetUncalibratedCameras(cameras);
    SendTypedReply(cameras);
}

}  // namespace Norvek
