// The calibration installation flow on a fake tracker interface: the source
// question, the command line's silent modes, downloads from a server on
// 127.0.0.1, folders, individual files with the side check, and the
// questions after a failure. Boxes and file choices are answered by
// responders; the transfers run behind the real progress window.

// GoogleTest before FLTK: FLTK's headers bring X11 macros that clash with it.
#include "support/GuiTestSupport.h"

#include "shell/CalibrationInstaller.h"

#include <FL/Fl.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Window.H>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "LocalHttpServer.h"
#include "TestSupport.h"
#include "base/ClientFlags.h"
#include "base/FileChoosers.h"
#include "base/MessageBox.h"
#include "shell/ClientUI.h"
#include "support/FakeZAVInterface.h"
#include "support/RecordingConnectionServices.h"

namespace {

using namespace zavclient;

// The fake with what a unit's tracking server does with calibration files:
// it knows which cameras lack a file, reads the uploaded paths in camera
// order and stops at the first it cannot read.
class CalibrationFake : public zavtest::FakeZAVInterface {
public:
    struct Upload {
        std::uint32_t unit = 0;
        std::vector<std::string> paths;
        std::vector<std::string> contents;  // read at the time of the upload
        std::thread::id thread;             // the thread that uploaded
        bool progressShown = false;         // the progress window existed meanwhile
    };

    void SetUncalibrated(std::uint32_t unit, const std::vector<unsigned int>& cameras) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_uncalibrated[unit] = cameras;
    }
    void SetKey(std::uint32_t unit, int camera, const std::string& key) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_keys[{unit, camera}] = key;
    }
    void SetUploadResult(int result) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_uploadResult = result;
    }
    void ClearUploads() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_uploads.clear();
    }
    std::vector<Upload> Uploads() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_uploads;
    }
    std::vector<unsigned int> Uncalibrated(std::uint32_t unit) const {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto found = m_uncalibrated.find(unit);
        return found == m_uncalibrated.end() ? std::vector<unsigned int>() : found->second;
    }

    int GetUncalibratedCameras(std::uint32_t unit, std::vector<unsigned int>& cameras) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        cameras = m_uncalibrated[unit];
        return 0;
    }
    int GetCameraUUID(std::uint32_t unit, int camera, std::string& uuid) override {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            const auto found = m_keys.find({unit, camera});
            if (found != m_keys.end()) {
                uuid = found->second;
                return 0;
            }
        }
        return FakeZAVInterface::GetCameraUUID(unit, camera, uuid);
    }
    int UploadCalibrationFiles(std::uint32_t unit, const std::vector<std::string>& paths) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        Upload upload;
        upload.unit = unit;
        upload.paths = paths;
        upload.thread = std::this_thread::get_id();
        // Written by the main thread before the transfer thread starts and
        // after it ends, so reading it here is no race.
        upload.progressShown = ClientUI::Instance().progressWindow != nullptr;
        for (const std::string& path : paths)
            upload.contents.push_back(path.empty() ? std::string() : zavtest::ReadFile(path));
        m_uploads.push_back(upload);
        if (m_uploadResult != 0) return m_uploadResult;
        std::vector<unsigned int>& missing = m_uncalibrated[unit];
        for (std::size_t camera = 0; camera < paths.size(); ++camera) {
            if (paths[camera].empty() || !std::filesystem::is_regular_file(paths[camera])) return 4;
            missing.erase(std::remove(missing.begin(), missing.end(), camera), missing.end());
        }
        return 0;
    }

private:
    mutable std::mutex m_mutex;
    std::map<std::uint32_t, std::vector<unsigned int>> m_uncalibrated;
    std::map<std::pair<std::uint32_t, int>, std::string> m_keys;
    int m_uploadResult = 0;
    std::vector<Upload> m_uploads;
};

const char* const kQuestion = "Install?";

class CalibrationInstallerTest : public zavtest::GuiTest {
protected:
    void SetUp() override {
        zavtest::GuiTest::SetUp();
        ResetClientFlags();
        SetMessageBoxResponder([this](MessageBoxRequest& box) {
            boxes_.push_back(box);
            if (answers_.empty()) return 0;
            const int answer = answers_.front();
            answers_.pop_front();
            return answer;
        });
        SetFileChooserResponder([this](const FileChooserRequest& request) {
            choices_.push_back(request);
            FileChooserAnswer answer;
            if (!chosen_.empty()) {
                answer.path = chosen_.front();
                chosen_.pop_front();
            }
            return answer;
        });
    }
    void TearDown() override {
        SetMessageBoxResponder(nullptr);
        SetFileChooserResponder(nullptr);
        ResetClientFlags();
    }

    // A unit of two cameras ("cam0", "cam1") with the given cameras lacking a file.
    std::uint32_t AddUnit(const std::vector<unsigned int>& uncalibrated) {
        const std::uint32_t unit = fake_.AddUnit({});
        fake_.SetUncalibrated(unit, uncalibrated);
        return unit;
    }
    // Writes "kesa_<key>.cam" files with the text "file <key>" into the folder.
    static void WriteFiles(const std::string& folder, const std::vector<std::string>& keys) {
        for (const std::string& key : keys)
            zavtest::WriteFile(folder + "/kesa_" + key + ".cam", "file " + key);
    }
    std::vector<std::string> Titles() const {
        std::vector<std::string> titles;
        for (const MessageBoxRequest& box : boxes_) titles.push_back(box.title);
        return titles;
    }
    // Nothing is left in the temporary folder.
    void ExpectStagingGone() const {
        EXPECT_EQ(0u, zavtest::CountEntries(tmp_.path())) << "staging left behind";
    }

    CalibrationFake fake_;
    zavtest::ScopedZAVInterface installed_{&fake_};
    zavtest::RecordingConnectionServices services_;
    zavtest::ScopedConnectionServices servicesInstalled_{&services_};
    zavtest::TempDir tmp_;
    zavtest::ScopedEnv tmpdir_{"TMPDIR", tmp_.path()};
    zavtest::TempDir files_;
    zavtest::LocalHttpServer server_;
    zavtest::ScopedEnv location_{"ZAV_CLIENT_CALIBRATION_URL", server_.Url("/zavsw/calibrations")};
    std::vector<MessageBoxRequest> boxes_;
    std::deque<int> answers_;
    std::vector<FileChooserRequest> choices_;
    std::deque<std::string> chosen_;
};

TEST_F(CalibrationInstallerTest, NothingPendingAsksNothing) {
    AddUnit({});
    EXPECT_TRUE(InitializeCalibration(kQuestion, false));
    EXPECT_TRUE(boxes_.empty());
    EXPECT_TRUE(fake_.Uploads().empty());
    EXPECT_EQ(1, services_.Count("RefreshMainWindow"));
}

// The modes of the command line: 0 asks, 1 downloads and 2 reads the folder
// (given relative to the working folder), both without any box; the mode
// stays as it was after a success.
TEST_F(CalibrationInstallerTest, ModesAskDownloadOrReadTheFolderSilently) {
    WriteFiles(files_.path(), {"cam0", "cam1"});
    server_.Put("/zavsw/calibrations/kesa_cam0.cam", "file cam0");
    server_.Put("/zavsw/calibrations/kesa_cam1.cam", "file cam1");
    const std::string relative =
        std::filesystem::relative(files_.path(), std::filesystem::current_path()).string();
    ASSERT_NE('/', relative[0]);
    const struct {
        InitialisationMode mode;
        std::deque<int> answers;  // 3: "Download"
        std::vector<std::string> titles;
        std::size_t requests;
    } cases[] = {
        {kInitialiseInteractive, {3}, {"ZAV Initialization", "ZAV Initialization"}, 2},
        {kInitialiseDownload, {}, {}, 2},
        {kInitialiseFromFolder, {}, {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        boxes_.clear();
        answers_ = c.answers;
        fake_.ClearUploads();
        const std::size_t requestsBefore = server_.Requests().size();
        const std::uint32_t unit = AddUnit({0, 1});
        SetInitialisationMode(c.mode);
        SetInitialisationFolder(relative);

        EXPECT_TRUE(InitializeCalibration(kQuestion, false));
        EXPECT_EQ(c.titles, Titles());
        EXPECT_EQ(c.mode, GetInitialisationMode());
        ASSERT_EQ(1u, fake_.Uploads().size());
        const CalibrationFake::Upload upload = fake_.Uploads().back();
        EXPECT_EQ(unit, upload.unit);
        EXPECT_EQ((std::vector<std::string>{"file cam0", "file cam1"}), upload.contents);
        EXPECT_TRUE(fake_.Uncalibrated(unit).empty());
        EXPECT_EQ(c.requests, server_.Requests().size() - requestsBefore);
        ExpectStagingGone();
        fake_.DropUnit(unit);
    }
    // The interactive run downloaded both files.
    const std::vector<std::string> requests = server_.Requests();
    ASSERT_EQ(4u, requests.size());
    EXPECT_EQ("/zavsw/calibrations/kesa_cam0.cam", requests[0]);
    EXPECT_EQ("/zavsw/calibrations/kesa_cam1.cam", requests[1]);
}

TEST_F(CalibrationInstallerTest, SourceQuestionCancelEndsTheFlow) {
    AddUnit({0, 1});
    answers_ = {0};
    EXPECT_FALSE(InitializeCalibration(kQuestion, false));
    ASSERT_EQ(1u, boxes_.size());
    EXPECT_EQ("ZAV Initialization", boxes_[0].title);
    EXPECT_EQ(kQuestion, boxes_[0].text);
    EXPECT_EQ(
        (std::array<std::string, 4>{"Cancel", "Specify Files", "Specify Location", "Download"}),
        boxes_[0].labels);
    EXPECT_TRUE(fake_.Uploads().empty());
    EXPECT_EQ(0, services_.Count("RefreshMainWindow"));
}

// A download that fails for one camera (404): the camera in front of it is
// installed, the failed one stays pending, and the question lists one link
// for it alone, shown literally although the location holds a "%"; "Yes"
// asks for the source again.
TEST_F(CalibrationInstallerTest, FailedDownloadListsOnlyTheMissingCamera) {
    const std::string location = server_.Url("/cal%25s%n");
    zavtest::ScopedEnv percent("ZAV_CLIENT_CALIBRATION_URL", location);
    server_.Put("/cal%25s%n/kesa_cam0.cam", "file cam0");
    const std::uint32_t unit = AddUnit({0, 1});
    answers_ = {3, 1, 0};  // "Download", "Yes", then "Cancel"
    EXPECT_FALSE(InitializeCalibration(kQuestion, false));

    EXPECT_EQ((std::vector<std::string>{"ZAV Initialization", "ZAV Initialization",
                                        "ZAV Initialization"}),
              Titles());
    ASSERT_EQ(3u, boxes_.size());
    const std::string url = location + "/kesa_cam1.cam";
    const std::string& text = boxes_[1].text;
    EXPECT_EQ(0u, text.find("Unable to download calibration files.")) << text;
    EXPECT_NE(std::string::npos, text.find("<a href=\"" + url + "\">" + url + "</a>\n")) << text;
    EXPECT_EQ(std::string::npos, text.find("kesa_cam0")) << text;
    EXPECT_NE(std::string::npos,
              text.find("<p>Would you like to use another initialization method?</p>"));
    EXPECT_EQ((std::array<std::string, 4>{"No", "Yes", "", ""}), boxes_[1].labels);
    EXPECT_EQ(kQuestion, boxes_[2].text);
    EXPECT_EQ((std::vector<unsigned int>{1}), fake_.Uncalibrated(unit));
    ASSERT_EQ(1u, fake_.Uploads().size());
    EXPECT_EQ((std::vector<std::string>{"file cam0"}), fake_.Uploads()[0].contents);
    ExpectStagingGone();
}

// A key that is not [A-Za-z0-9_-]+ names no file and no URL: the camera
// stays pending, and nothing is asked of the server for it.
TEST_F(CalibrationInstallerTest, KeyWithSlashIsRefused) {
    server_.Put("/zavsw/calibrations/kesa_cam0.cam", "file cam0");
    const std::uint32_t unit = AddUnit({0, 1});
    fake_.SetKey(unit, 1, "../../x");
    SetInitialisationMode(kInitialiseDownload);
    answers_ = {0};  // "No" to the failure question
    EXPECT_FALSE(InitializeCalibration(kQuestion, false));
    EXPECT_EQ((std::vector<std::string>{"/zavsw/calibrations/kesa_cam0.cam"}), server_.Requests());
    ASSERT_EQ(1u, boxes_.size());
    EXPECT_EQ(std::string::npos, boxes_[0].text.find("<a href")) << boxes_[0].text;
    EXPECT_EQ((std::vector<unsigned int>{1}), fake_.Uncalibrated(unit));
    EXPECT_EQ(kInitialiseInteractive, GetInitialisationMode());
    ExpectStagingGone();
}

// A refused upload leaves the unit's whole list pending and gives the
// "Failed to load files" question, after a folder and after a download
// alike: each attempt's own result decides the wording.
TEST_F(CalibrationInstallerTest, UploadFailureMarksTheUnit) {
    WriteFiles(files_.path(), {"cam0", "cam1"});
    server_.Put("/zavsw/calibrations/kesa_cam0.cam", "file cam0");
    server_.Put("/zavsw/calibrations/kesa_cam1.cam", "file cam1");
    fake_.SetUploadResult(4);
    const std::uint32_t unit = AddUnit({0, 1});
    chosen_ = {files_.path()};
    answers_ = {2, 1, 3, 0};  // "Specify Location", "Yes", "Download", "No"
    EXPECT_FALSE(InitializeCalibration(kQuestion, false));
    EXPECT_EQ((std::vector<std::string>{"ZAV Initialization", "Failed to load files",
                                        "ZAV Initialization", "Failed to load files"}),
              Titles());
    EXPECT_EQ(0u, boxes_[1].text.find("An error occurred while trying to read the calibration "
                                      "files."));
    EXPECT_EQ(2u, fake_.Uploads().size());
    EXPECT_EQ((std::vector<unsigned int>{0, 1}), fake_.Uncalibrated(unit));
    ASSERT_EQ(1u, choices_.size());
    EXPECT_TRUE(choices_[0].directory);
    ExpectStagingGone();
}

// A cancelled attempt followed by a download that misses a file: the
// download's own result (files missing) gives the list of links, not the
// short question the cancelled attempt would.
TEST_F(CalibrationInstallerTest, DownloadResultDecidesTheWording) {
    server_.Put("/zavsw/calibrations/kesa_cam0.cam", "file cam0");
    AddUnit({0, 1});
    chosen_ = {""};           // the folder choice cancelled
    answers_ = {2, 1, 3, 0};  // "Specify Location", "Yes", "Download", "No"
    EXPECT_FALSE(InitializeCalibration(kQuestion, false));
    ASSERT_EQ(4u, boxes_.size());
    EXPECT_EQ(
        "Not all the required initialization information could be found.\nWould you like to "
        "use another initialization method?",
        boxes_[1].text);
    EXPECT_EQ(0u, boxes_[3].text.find("Unable to download calibration files.")) << boxes_[3].text;
}

// Individual files: the left file is asked first; the 18th number of each
// file decides whether it looks like the other side's, and "No" ends the
// attempt. The chosen files are copied, never moved or removed, also when
// one lies in the temporary folder itself.
TEST_F(CalibrationInstallerTest, SpecifyFilesChecksTheSides) {
    const std::string left = files_.file("left.cam");
    const std::string right = tmp_.file("right.cam");  // the user's file in the temporary folder
    zavtest::WriteFile(left, "1 2 3 4 5 6 7 8 1 0 0 0 1 0 0 0 1 -0.1 0 0\n");
    zavtest::WriteFile(right, "1 2 3 4 5 6 7 8 1 0 0 0 1 0 0 0 1 0.1 0 0\n");
    const std::uint32_t unit = AddUnit({0, 1});
    const struct {
        const char* name;
        std::deque<std::string> chosen;
        std::deque<int> answers;
        std::vector<std::string> titles;
        bool installed;
    } cases[] = {
        {"left file given for the right camera, No",
         {right},
         {1, 0, 0},
         {"ZAV Initialization", "Possibly incorrect file", "ZAV Initialization"},
         false},
        {"right file given for the left camera, No",
         {left, left},
         {1, 0, 0},
         {"ZAV Initialization", "Possibly incorrect file", "ZAV Initialization"},
         false},
        {"both sides swapped, Yes to both",
         {right, left},
         {1, 1, 1},
         {"ZAV Initialization", "Possibly incorrect file", "Possibly incorrect file",
          "ZAV Initialization"},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        boxes_.clear();
        choices_.clear();
        chosen_ = c.chosen;
        answers_ = c.answers;
        EXPECT_EQ(c.installed, InitializeCalibration(kQuestion, false));
        EXPECT_EQ(c.titles, Titles());
        ASSERT_FALSE(choices_.empty());
        EXPECT_EQ("Select left camera calibration", choices_[0].title);
        EXPECT_EQ(std::vector<std::string>{"*.cam"}, choices_[0].patterns);
        if (choices_.size() > 1) {
            EXPECT_EQ("Select right camera calibration", choices_[1].title);
        }
    }
    EXPECT_NE(std::string::npos,
              boxes_[1].text.find("for the left camera seems to contain a right"));
    EXPECT_NE(std::string::npos,
              boxes_[2].text.find("for the right camera seems to contain a left"));
    ASSERT_EQ(1u, fake_.Uploads().size());
    EXPECT_EQ(zavtest::ReadFile(right), fake_.Uploads()[0].contents[0]);
    EXPECT_EQ(zavtest::ReadFile(left), fake_.Uploads()[0].contents[1]);
    EXPECT_TRUE(fake_.Uncalibrated(unit).empty());
    // The user's files are still there; the staging folder is gone.
    EXPECT_TRUE(std::filesystem::exists(left));
    EXPECT_TRUE(std::filesystem::exists(right));
    EXPECT_EQ(1u, zavtest::CountEntries(tmp_.path()));
}

TEST_F(CalibrationInstallerTest, MoreThanTwoCamerasGiveMultipleZav) {
    AddUnit({0, 1});
    AddUnit({0, 1});
    answers_ = {1, 0};  // "Specify Files", then "No"
    EXPECT_FALSE(InitializeCalibration(kQuestion, false));
    EXPECT_EQ((std::vector<std::string>{"ZAV Initialization", "Multiple ZAV detected",
                                        "ZAV Initialization"}),
              Titles());
    EXPECT_EQ(0u, boxes_[2].text.find("Not all the required initialization information"));
    EXPECT_TRUE(choices_.empty());
}

// Only the second camera lacks its file: the staging list has an entry per
// camera of the unit, so camera 1's file goes into entry 1. With individual
// files the left file fills entry 0, and the upload reaches camera 1.
TEST_F(CalibrationInstallerTest, PendingSecondCameraOnly) {
    const std::string left = files_.file("left.cam");
    const std::string right = files_.file("right.cam");
    zavtest::WriteFile(left, "1 2 3 4 5 6 7 8 1 0 0 0 1 0 0 0 1 -0.1 0 0\n");
    zavtest::WriteFile(right, "1 2 3 4 5 6 7 8 1 0 0 0 1 0 0 0 1 0.1 0 0\n");
    server_.Put("/zavsw/calibrations/kesa_cam1.cam", "file cam1");
    const std::uint32_t unit = AddUnit({1});
    // A download fetches camera 1's file only; camera 0 keeps its own
    // calibration, so the upload cannot reach camera 1 and it stays pending.
    answers_ = {3, 1, 1, 0};  // "Download", "Yes", "Specify Files", then the success box
    chosen_ = {left, right};
    EXPECT_TRUE(InitializeCalibration(kQuestion, false));
    EXPECT_EQ((std::vector<std::string>{"/zavsw/calibrations/kesa_cam1.cam"}), server_.Requests());
    ASSERT_GE(boxes_.size(), 2u);
    EXPECT_NE(std::string::npos, boxes_[1].text.find("kesa_cam1.cam</a>")) << boxes_[1].text;
    ASSERT_EQ(1u, fake_.Uploads().size());
    EXPECT_EQ(2u, fake_.Uploads()[0].paths.size());
    EXPECT_EQ(zavtest::ReadFile(right), fake_.Uploads()[0].contents[1]);
    EXPECT_TRUE(fake_.Uncalibrated(unit).empty());
    EXPECT_EQ("The ZAV was successfully initialized.", boxes_.back().text);
    ExpectStagingGone();
}

// A transfer that hangs is left by the progress window's Cancel: the flow
// goes on with the short question instead of waiting for the time-out.
TEST_F(CalibrationInstallerTest, ProgressWindowCancelEndsAHangingDownloadThread) {
    server_.SetSilent(true);
    const std::uint32_t unit = AddUnit({0, 1});
    const struct {
        const char* name;
        std::function<void(Fl_Window*)> cancel;
    } cases[] = {
        {"Cancel button",
         [](Fl_Window* w) {
             Fl_Button* button = zavtest::FindButton(w, "Cancel");
             ASSERT_NE(nullptr, button);
             zavtest::Click(button);
         }},
        // Escape, like closing the window, runs the window's callback.
        {"Escape", [](Fl_Window* w) { w->do_callback(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        boxes_.clear();
        SetInitialisationMode(kInitialiseDownload);
        answers_ = {0};
        auto cancel = zavtest::WhenShown(
            [](Fl_Window* w) { return w == ClientUI::Instance().progressWindow && w->shown(); },
            c.cancel);
        EXPECT_FALSE(InitializeCalibration(kQuestion, false));
        ASSERT_EQ(1u, boxes_.size());
        EXPECT_EQ(
            "Not all the required initialization information could be found.\nWould you like to "
            "use another initialization method?",
            boxes_[0].text);
        EXPECT_TRUE(fake_.Uploads().empty());
        EXPECT_EQ((std::vector<unsigned int>{0, 1}), fake_.Uncalibrated(unit));
        EXPECT_EQ(nullptr, ClientUI::Instance().progressWindow);
        ExpectStagingGone();
    }
}

// "Reinitialize ZAV": every camera of every group of every unit, asked
// interactively even when the command line chose a source. A camera that
// belongs to two groups is fetched and staged once.
TEST_F(CalibrationInstallerTest, AllCamerasReinstallsEveryCamera) {
    server_.Put("/zavsw/calibrations/kesa_cam0.cam", "file cam0");
    server_.Put("/zavsw/calibrations/kesa_cam1.cam", "file cam1");
    const std::uint32_t first = AddUnit({});
    zavtest::FakeUnitSpec overlapping;
    CameraGroup pair;
    pair.camera_indices = {0, 1};
    CameraGroup right;
    right.camera_indices = {1};
    overlapping.groups = {pair, right};
    const std::uint32_t second = fake_.AddUnit(overlapping);
    SetInitialisationMode(kInitialiseDownload);
    answers_ = {3, 1};
    EXPECT_TRUE(InitializeCalibration(kQuestion, true));
    EXPECT_EQ((std::vector<std::string>{"ZAV Initialization", "ZAV Initialization"}), Titles());
    EXPECT_EQ(kInitialiseInteractive, GetInitialisationMode());
    const std::vector<CalibrationFake::Upload> uploads = fake_.Uploads();
    ASSERT_EQ(2u, uploads.size());
    EXPECT_EQ(first, uploads[0].unit);
    EXPECT_EQ(second, uploads[1].unit);
    for (const CalibrationFake::Upload& upload : uploads)
        EXPECT_EQ((std::vector<std::string>{"file cam0", "file cam1"}), upload.contents);
    EXPECT_EQ(4u, server_.Requests().size());
    ExpectStagingGone();
}

// Transfers run on a thread of their own behind the progress window; in
// daemon mode no window is shown.
TEST_F(CalibrationInstallerTest, TransferRunsOnItsOwnThread) {
    WriteFiles(files_.path(), {"cam0", "cam1"});
    SetInitialisationMode(kInitialiseFromFolder);
    SetInitialisationFolder(files_.path());
    for (const bool daemon : {false, true}) {
        SCOPED_TRACE(daemon);
        services_.daemon = daemon;
        fake_.ClearUploads();
        const std::uint32_t unit = AddUnit({0, 1});
        EXPECT_TRUE(InitializeCalibration(kQuestion, false));
        ASSERT_EQ(1u, fake_.Uploads().size());
        EXPECT_NE(std::this_thread::get_id(), fake_.Uploads()[0].thread);
        EXPECT_EQ(!daemon, fake_.Uploads()[0].progressShown);
        EXPECT_EQ(nullptr, ClientUI::Instance().progressWindow);
        fake_.DropUnit(unit);
    }
}

// The real boxes: the progress window while a download waits, and the
// download question with its links. Both are saved as screenshots.
TEST_F(CalibrationInstallerTest, LinkQuestionAndProgressWindowAsShown) {
    server_.Put("/zavsw/calibrations/kesa_cam0.cam", "file cam0");
    server_.SetSilent(true);
    AddUnit({0, 1});
    SetInitialisationMode(kInitialiseDownload);
    std::string progressShot;
    answers_ = {0};  // "No" to the question after the cancel
    {
        // The action ends before the progress window is deleted: the flow
        // answers its question without an event loop and returns.
        auto progress = zavtest::WhenShown(
            [](Fl_Window* w) { return w == ClientUI::Instance().progressWindow && w->shown(); },
            [&progressShot](Fl_Window* w) {
                progressShot = zavtest::SaveScreenshot(w, "calibration-progress");
                zavtest::Click(zavtest::FindButton(w, "Cancel"));
            });
        EXPECT_FALSE(InitializeCalibration(kQuestion, false));
    }
    EXPECT_NE("", progressShot);

    // With the server answering: the real question lists camera 1's link.
    server_.SetSilent(false);
    SetMessageBoxResponder(nullptr);
    SetInitialisationMode(kInitialiseDownload);
    std::string questionShot;
    auto question = zavtest::WhenShown(
        zavtest::WindowTitled("ZAV Initialization"), [&questionShot](Fl_Window* w) {
            questionShot = zavtest::SaveScreenshot(w, "calibration-download-question");
            zavtest::Click(zavtest::FindButton(w, "No"));
        });
    EXPECT_FALSE(InitializeCalibration(kQuestion, false));
    EXPECT_NE("", questionShot);
}

}  // namespace
