/*
 * Runs an installation from the main thread: it collects the pending cameras, picks a source, has
 * a worker thread transfer the files, and asks again until nothing is pending or the user gives
 * up. The pending map links the steps: a transfer replaces it with the cameras still missing, and
 * an empty map, not the result code, means success. The result code picks the wording of the next
 * question. The worker writes both through references into the waiting caller's stack frame, so
 * they must not be touched before the run behind the progress window has returned.
 */
#include "shell/CalibrationInstaller.h"

#include <FL/Fl.H>

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <iostream>
#include <vector>

#include "base/ClientFlags.h"
#include "base/FileChoosers.h"
#include "base/MessageBox.h"
#include "base/UnitCommand.h"
#include "foundation/Thread.h"
#include "pool/ZAVInterface.h"
#include "pool/ZAVInterfaceAccessor.h"
#include "shell/CalibrationLocation.h"
#include "shell/CalibrationSideCheck.h"
#include "shell/ConnectionServices.h"
#include "shell/FileRetriever.h"
#include "shell/ProgressWindowRun.h"

namespace zavclient {

namespace {

const char* const kTitle = "ZAV Initialization";
const char* const kProgressText = "Installing calibration files\nPlease wait...";
const char* const kAnotherMethod = "Would you like to use another initialization method?";
const char* const kNotFound = "Not all the required initialization information could be found.\n";
const char* const kReadError =
    "An error occurred while trying to read the calibration files. This can have several "
    "reasons:\n- Calibration files for this ZAV unit could not be found in the specified "
    "directory.\n- One or more of the calibration files are empty or corrupt.\nThe ZAV will not "
    "function without those calibration files.";
const char* const kLocationFailed =
    "Not all the required initialization information could be found.\nPlease select a location "
    "that contain this ZAV's calibration files.\nThese files can be downloaded from the urls "
    "listed below.\n";
const char* const kDownloadFailed =
    "Unable to download calibration files. Please check your internet connection or\ntry to "
    "aquire the necessary files from the following locations and use the\n'Select Location' "
    "option to initialize the ZAV.\n";
const char* const kLeftLooksRight =
    "The selected calibration file for the left camera seems to contain a right camera "
    "calibration.\nThe ZAV will most likely not function properly. Do you want to proceed using "
    "this file?";
const char* const kRightLooksLeft =
    "The selected calibration file for the right camera seems to contain a left camera "
    "calibration.\nThe ZAV will most likely not function properly. Do you want to proceed using "
    "this file?";

// Answers of the source question and the method of an attempt.
enum Source { kNoSource = 0, kSourceFiles = 1, kSourceLocation = 2, kSourceDownload = 3 };

// Buttons count from 0 in the order they are passed, so with "No" first and "Yes" second only 1
// means consent; a closed box or any other answer counts as "No".
constexpr int kAnswerYes = 1;

// Runs a job once on its own thread.
class JobThread : public KOA::Thread {
public:
    explicit JobThread(std::function<void()> job) : m_job(std::move(job)) {}
    // Lets through whatever the job throws, so the job has to catch its own exceptions;
    // RunBehindProgress wraps it for that reason.
    void Run() override { m_job(); }

private:
    std::function<void()> m_job;
};

void OnCancelTransfer(Fl_Widget* button, void* data) {
    // `data` is the address of the flag in the frame of the function that started the transfer.
    // Setting it only asks the worker to stop, which it does when it next looks at the flag.
    static_cast<std::atomic<bool>*>(data)->store(true);
    // Shows that the click was taken while the worker is still winding down.
    button->deactivate();
}

// Escape on the progress window cancels as well, instead of hiding the
// window while the transfer goes on.
void OnCancelByWindow(Fl_Widget*, void* data) {
    static_cast<std::atomic<bool>*>(data)->store(true);
}

// Starts the thread; when no thread can be made, runs the job here instead
// (the transfer then blocks the event loop, but it still completes).
void StartOrRunHere(JobThread& thread, const std::function<void()>& job) {
    try {
        thread.StartThread();
    } catch (const std::exception& error) {
        std::cerr << "No thread for the calibration transfer: " << error.what() << std::endl;
        job();
    }
}

// Runs `job` on a worker thread and serves the event loop until it has
// ended, behind the modal progress window whose Cancel button sets `cancel`
// (no window in daemon mode).
void RunBehindProgress(std::atomic<bool>& cancel, const std::function<void()>& job) {
    // Keeps a std::exception from leaving the worker. The job then never assigns its result, so
    // the caller keeps the failure value it preset.
    const std::function<void()> guarded = [&job]() {
        try {
            job();
        } catch (const std::exception& error) {
            std::cerr << "Calibration installation failed: " << error.what() << std::endl;
        }
    };
    // The thread gets a copy of `guarded`, but that copy still refers to `job`, so this function
    // may not return while the thread runs.
    JobThread thread(guarded);
    // Without a window nothing sets `cancel`, so in daemon mode the transfer runs to its own end
    // while the caller blocks in Join.
    if (GetConnectionServices().IsDaemonMode()) {
        StartOrRunHere(thread, guarded);
        thread.Join();
        return;
    }
    ProgressWindowRun run;
    run.text = kProgressText;
    run.start = [&thread, &guarded]() { StartOrRunHere(thread, guarded); };
    run.cancel = OnCancelTransfer;
    run.cancelData = &cancel;
    run.windowCallback = OnCancelByWindow;
    run.windowData = &cancel;
    RunBehindProgressWindow(run, thread);
}

// Runs one transfer from a web or folder location. Without a ZAV interface it reports a failed
// upload and leaves `pending` as it was.
int FetchBehindProgress(const std::string& location, PendingCalibration& pending) {
    ZAVInterface* zav = GetZAVInterface();
    if (zav == nullptr) return kInstallUploadFailed;
    std::atomic<bool> cancel{false};
    // Starts as a failure so that a job that throws before assigning it is not taken for a
    // success.
    int result = kInstallUploadFailed;
    RunBehindProgress(cancel, [&]() {
        // The retriever and the loop over the cameras are given the same flag, so one click
        // reaches both.
        UrlFileRetriever retriever(location, TransferLimits{}, &cancel);
        result = FetchAndUploadCalibration(*zav, retriever, pending, &cancel);
    });
    return result;
}

// Maps each unit to its cameras that need a file. The camera lists may hold repeats when two
// groups share a camera; the transfer drops them.
PendingCalibration CollectPending(ZAVInterface& zav, bool allCameras) {
    PendingCalibration pending;
    const std::vector<std::uint32_t> units = zav.GetUnitIds();
    for (const std::uint32_t unit : units) {
        std::vector<std::uint32_t> cameras;
        if (allCameras) {
            // A request for all cameras drops a source given on the command line, so ChooseSource
            // will ask the user.
            SetInitialisationMode(kInitialiseInteractive);
            std::vector<CameraGroup> groups;
            zav.GetCameraGroups(unit, groups);
            for (const CameraGroup& group : groups)
                cameras.insert(cameras.end(), group.camera_indices.begin(),
                               group.camera_indices.end());
        } else {
            // A command, asked beside a live window.
            std::vector<unsigned int> uncalibrated;
            CallUnit([&] { return zav.GetUncalibratedCameras(unit, uncalibrated); });
            cameras.assign(uncalibrated.begin(), uncalibrated.end());
        }
        // Units with nothing to do get no entry; the callers rely on an empty map meaning that no
        // work is left.
        if (!cameras.empty()) pending[unit] = cameras;
    }
    return pending;
}

// A source set by the initialisation mode is used without a question; otherwise the user chooses.
Source ChooseSource(const std::string& question) {
    switch (GetInitialisationMode()) {
        case kInitialiseFromFolder:
            return kSourceLocation;
        case kInitialiseDownload:
            return kSourceDownload;
        default:
            break;
    }
    // The button order must match the Source enum, because the answer is cast to it: "Cancel" is
    // 0, "Specify Files" 1, "Specify Location" 2 and "Download" 3. The question goes in as an
    // argument, so a "%" in it stays plain text.
    const int answer = ShowChoice(kTitle, "%s", "Cancel", "Specify Files", "Specify Location",
                                  "Download", question.c_str());
    if (answer == kSourceFiles || answer == kSourceLocation || answer == kSourceDownload)
        return static_cast<Source>(answer);
    return kNoSource;
}

// Makes a text fit for both the link text and the double-quoted href. Each input character is
// looked at once, so the "&" of an inserted entity is not escaped again: "a&b" becomes "a&amp;b".
std::string EscapeHtml(const std::string& text) {
    std::string escaped;
    for (const char c : text) {
        switch (c) {
            case '&':
                escaped += "&amp;";
                break;
            case '<':
                escaped += "&lt;";
                break;
            case '>':
                escaped += "&gt;";
                break;
            case '"':
                escaped += "&quot;";
                break;
            default:
                escaped += c;
        }
    }
    return escaped;
}

// The question after a try that left cameras pending; true for "Yes". The
// texts always go in as arguments, never as formats.
bool AskAnotherMethod(int lastResult, bool usedFiles, Source method,
                      const PendingCalibration& pending) {
    // Tested first, so a failed upload gets the read error text whichever source was used.
    if (lastResult == kInstallUploadFailed) {
        const std::string text = std::string(kReadError) + kAnotherMethod;
        return ShowChoice("Failed to load files", "%s", "No", "Yes", nullptr, nullptr,
                          text.c_str()) == kAnswerYes;
    }
    // A cancelled try or one with chosen files gets the short text without links. This also covers
    // the refusal for too many cameras, which only the file source returns.
    if (lastResult == kInstallCancelled || usedFiles) {
        const std::string text = std::string(kNotFound) + kAnotherMethod;
        return ShowChoice(kTitle, "%s", "No", "Yes", nullptr, nullptr, text.c_str()) == kAnswerYes;
    }
    std::string links;
    std::string plain;
    ZAVInterface* zav = GetZAVInterface();
    if (zav != nullptr) {
        // The links point to the download location even after a folder was tried, since that is
        // where the user can get the files. Cameras whose key cannot be read or is not valid are
        // left out of the list.
        for (const std::string& url :
             ListCalibrationUrls(*zav, CalibrationDownloadLocation(), pending)) {
            const std::string shown = EscapeHtml(url);
            links += "<a href=\"" + shown + "\">" + shown + "</a>\n";
            plain += url + "\n";
        }
    }
    const std::string intro = method == kSourceLocation ? kLocationFailed : kDownloadFailed;
    const std::string shown = intro + links + "<p>" + kAnotherMethod + "</p>";
    // The same text without markup, because tags and entities would make the box measure wider
    // than what it shows.
    const std::string sizing = intro + plain + "\n" + kAnotherMethod;
    // "%.0s" prints nothing: the shown text goes to the box, the sizing text
    // to its measure, each as an argument.
    return ShowChoiceMeasured(kTitle, "%s%.0s", "%.0s%s", "No", "Yes", nullptr, nullptr,
                              shown.c_str(), sizing.c_str()) == kAnswerYes;
}

}  // namespace

int DownloadCalibration(PendingCalibration& pending) {
    return FetchBehindProgress(CalibrationDownloadLocation(), pending);
}

int InstallCalibrationFromLocation(PendingCalibration& pending) {
    // The folder from the command line serves the first try only: InitializeCalibration switches
    // to interactive mode after a failure, so the next try opens the chooser.
    const std::string folder =
        GetInitialisationMode() == kInitialiseFromFolder
            ? GetInitialisationFolder()
            : ChooseDirectory("Please select a directory containing calibration data.", ".");
    if (folder.empty()) return kInstallCancelled;
    return FetchBehindProgress(FolderLocation(folder), pending);
}

int InstallCalibrationFromFiles(PendingCalibration& pending) {
    std::size_t cameras = 0;
    for (const auto& entry : pending) cameras += entry.second.size();
    // The sum runs over all units: two units with 2 pending cameras each give 4 and are turned
    // away before any file is asked for.
    if (cameras > 2) {
        ShowMessage("Multiple ZAV detected", "%s",
                    "Specifying individual calibration files only works with one ZAV "
                    "connected.\nPlease only connect the ZAV requiring re-calibration.");
        return kInstallTooManyCameras;
    }
    std::vector<std::string> chosen;
    // The order matters: the position in `chosen` is the camera index used by the transfer, so the
    // left file serves camera 0 and the right file camera 1. Both are asked for even if only
    // camera 1 is pending, because the upload then needs camera 0's file in front of it.
    for (const CameraSide side : {CameraSide::kLeft, CameraSide::kRight}) {
        const bool left = side == CameraSide::kLeft;
        const std::string title =
            std::string("Select ") + (left ? "left" : "right") + " camera calibration";
        const std::string path = ChooseFile(title, {"*.cam"}, std::string(), std::string(), false);
        if (path.empty()) return kInstallCancelled;
        // An unreadable file yields 0.0, which passes as a left file but raises the question for
        // the right side. Only "Yes" keeps a doubtful file; anything else ends the whole try with
        // `pending` unchanged.
        if (SideLooksWrong(side, ReadCalibrationSideValue(path)) &&
            ShowChoice("Possibly incorrect file", "%s", "No", "Yes", nullptr, nullptr,
                       left ? kLeftLooksRight : kRightLooksLeft) != kAnswerYes)
            return kInstallCancelled;
        chosen.push_back(path);
    }
    ZAVInterface* zav = GetZAVInterface();
    if (zav == nullptr) return kInstallUploadFailed;
    std::atomic<bool> cancel{false};
    int result = kInstallUploadFailed;
    RunBehindProgress(
        cancel, [&]() { result = StageAndUploadCalibration(*zav, chosen, pending, &cancel); });
    return result;
}

}  // namespace zavclient

bool InitializeCalibration(const std::string& question, bool allCameras) {
    using namespace zavclient;
    PendingCalibration pending;
    // Without an interface the map stays empty, the loop is skipped and the function returns true.
    if (ZAVInterface* zav = GetZAVInterface()) pending = CollectPending(*zav, allCameras);
    int lastResult = kInstallDone;
    while (!pending.empty()) {
        const Source source = ChooseSource(question);
        if (source == kNoSource) return false;
        // Every attempt's own result decides the wording of what follows.
        if (source == kSourceFiles) {
            lastResult = InstallCalibrationFromFiles(pending);
        } else if (source == kSourceLocation) {
            lastResult = InstallCalibrationFromLocation(pending);
        } else {
            lastResult = DownloadCalibration(pending);
        }
        // The map decides, not `lastResult`: a download that misses one camera's file can return
        // kInstallDone and still leave that camera pending.
        if (pending.empty()) {
            const InitialisationMode mode = GetInitialisationMode();
            // A source set on the command line finishes without a message box.
            if (mode != kInitialiseDownload && mode != kInitialiseFromFolder)
                ShowMessage(kTitle, "%s", "The ZAV was successfully initialized.");
            break;
        }
        const bool again = AskAnotherMethod(lastResult, source == kSourceFiles, source, pending);
        // Without this reset a command-line source would be picked again on every round without
        // asking. It comes before the return, so the mode is interactive after a "No" as well.
        SetInitialisationMode(kInitialiseInteractive);
        if (!again) return false;
    }
    ConnectionServices& services = GetConnectionServices();
    // Cleared before the refresh, so that the window is not redrawn from entries cached before the
    // installation. This also runs when nothing was pending.
    services.ClearUnitCache();
    services.RefreshMainWindow();
    return true;
}
