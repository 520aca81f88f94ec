#pragma once
// Connection services for tests: the boxes answer from a script and are
// recorded, the progress window is a list of events, pauses are recorded and
// not waited, settings live in memory, and the main-window actions are
// written into a log. Put it in place with ScopedConnectionServices.
//
//   zavtest::RecordingConnectionServices ui;
//   zavtest::ScopedConnectionServices installed(&ui);
//   ui.choiceAnswers = {2};                       // the first question answers "Metal"
//   ui.onProcessEvents = [] { CancelConnectionCallback(); };  // press Cancel at once
//
// Needs the zav_client_shell library.

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "pool/QueryTrackers.h"
#include "pool/ZAVInterfaceAccessor.h"
#include "shell/ConnectionServices.h"

namespace zavtest {

class RecordingConnectionServices : public ConnectionServices {
public:
    struct Box {
        std::string title;
        std::string text;
    };

    // ---- Script
    bool daemon = false;
    bool reprojection = true;
    // A SIGINT waits for the quit path (set it from onProcessEvents to have
    // one arrive during a wait).
    bool interrupt = false;
    bool quitForced = false;
    // Answers of ShowChoice in order; 0 (first button, as a closed box) when used up.
    std::deque<int> choiceAnswers;
    // Called by every ProcessEvents (the main thread's event pass), and by
    // every pause below a second (a wait's poll pacing).
    std::function<void()> onProcessEvents;
    // Runs at every RequestUIRefresh (a failed status check asks for one).
    std::function<void()> onRefreshRequest;
    std::function<void()> onShortPause;
    bool mayLeave = true;
    bool calibrationOk = true;
    DialogOutcome dialogOutcome;
    // Settings; a missing optional or map entry is a missing key.
    std::optional<int> autoConnect;
    std::map<int, std::pair<std::string, std::string>> remembered;
    std::optional<std::string> broadcastAddress;
    std::optional<int> usedReferenceDevice;
    // Folder of the Reach Baton model files.
    std::string reachBatonFolder = "Reach Baton";

    // ---- Record
    std::vector<Box> messages;
    std::vector<Box> choices;
    // "open:<text>", "open+cancel:<text>", "text:<text>", "close".
    std::vector<std::string> progress;
    // Pauses of a second or more, in seconds (shorter ones are poll pacing).
    std::vector<double> pauses;
    // The clock Now() reads; it moves only when the test moves it.
    double now = 0.0;
    int shortPauses = 0;
    // "SaveAndStop(1)", "RefreshMainWindow", "MayLeaveCurrentTab", ...
    std::vector<std::string> actions;
    std::vector<int> connectedFlags;
    std::vector<int> discoverySeconds;
    int savedReferenceDevices = 0;

    int Count(const std::string& action) const {
        int count = 0;
        for (const auto& entry : actions) count += entry == action ? 1 : 0;
        return count;
    }

    // ---- ConnectionServices
    bool IsDaemonMode() override { return daemon; }
    bool InterruptRequested() override { return interrupt; }
    bool QuitForced() override { return quitForced; }
    bool IsReprojectionEnabled() override { return reprojection; }
    void ShowMessage(const std::string& title, const std::string& text) override {
        messages.push_back({title, text});
    }
    int ShowChoice(const std::string& title, const std::string& text,
                   const std::vector<std::string>& /*labels*/) override {
        choices.push_back({title, text});
        if (choiceAnswers.empty()) return 0;
        const int answer = choiceAnswers.front();
        choiceAnswers.pop_front();
        return answer;
    }
    void OpenProgress(const std::string& text, bool cancelButton) override {
        progress.push_back((cancelButton ? "open+cancel:" : "open:") + text);
    }
    void SetProgressText(const std::string& text) override { progress.push_back("text:" + text); }
    void CloseProgress() override { progress.push_back("close"); }
    void ProcessEvents() override {
        if (onProcessEvents) onProcessEvents();
    }
    double Now() override { return now; }
    void Sleep(double seconds) override {
        if (seconds >= 1.0) {
            pauses.push_back(seconds);
        } else {
            ++shortPauses;
            if (onShortPause) onShortPause();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
    bool GetAutoConnect(int& value) override {
        if (!autoConnect) return false;
        value = *autoConnect;
        return true;
    }
    void SetAutoConnect(int value) override { autoConnect = value; }
    bool GetLastConnectedUnit(int index, std::string& name, std::string& address) override {
        const auto found = remembered.find(index);
        if (found == remembered.end() || found->second.first.empty() ||
            found->second.second.empty()) {
            return false;
        }
        name = found->second.first;
        address = found->second.second;
        return true;
    }
    void SetLastConnectedUnit(int index, const std::string& name,
                              const std::string& address) override {
        remembered[index] = {name, address};
    }
    void ForgetLastConnectedUnit(int index) override { remembered.erase(index); }
    bool GetBroadcastAddress(std::string& address) override {
        if (!broadcastAddress) return false;
        address = *broadcastAddress;
        return !address.empty();
    }
    bool GetUsedReferenceDevice(int& device) override {
        if (!usedReferenceDevice) return false;
        device = *usedReferenceDevice;
        return true;
    }
    void SaveUsedReferenceDevice(int device) override {
        usedReferenceDevice = device;
        ++savedReferenceDevices;
    }
    bool MayLeaveCurrentTab() override {
        actions.push_back("MayLeaveCurrentTab");
        return mayLeave;
    }
    void SaveAndStop(bool save) override {
        actions.push_back(std::string("SaveAndStop(") + (save ? "1" : "0") + ")");
    }
    void DropUnsavedWork() override { actions.push_back("DropUnsavedWork"); }
    void NameUnconfirmedWork() override { actions.push_back("NameUnconfirmedWork"); }
    void EndWaitingWindows() override { actions.push_back("EndWaitingWindows"); }
    void RefreshMainWindow() override { actions.push_back("RefreshMainWindow"); }
    void RequestUIRefresh() override {
        actions.push_back("RequestUIRefresh");
        if (onRefreshRequest) onRefreshRequest();
    }
    void ShowMainWindow() override { actions.push_back("ShowMainWindow"); }
    void CloseCameraWindow() override { actions.push_back("CloseCameraWindow"); }
    void ClearUnitCache() override { actions.push_back("ClearUnitCache"); }
    void ForgetLostUnitReport() override { actions.push_back("ForgetLostUnitReport"); }
    void ReleaseGrab() override { actions.push_back("ReleaseGrab"); }
    void RestoreGrab() override { actions.push_back("RestoreGrab"); }
    bool InitializeCalibration(const std::string& /*question*/, bool allCameras) override {
        actions.push_back(std::string("InitializeCalibration(") + (allCameras ? "1" : "0") + ")");
        return calibrationOk;
    }
    DialogOutcome RunConnectionDialog(bool autoConnectChecked) override {
        actions.push_back(std::string("RunConnectionDialog(") + (autoConnectChecked ? "1" : "0") +
                          ")");
        return dialogOutcome;
    }
    std::vector<std::pair<std::string, std::string>> DiscoverUnits(int seconds,
                                                                   int& error) override {
        // The real query, without its wait: the tracker interface replays the
        // units it knows as soon as the query registers.
        discoverySeconds.push_back(seconds);
        QueryTrackers query(0, GetZAVInterface());
        error = query.GetError();
        return query.GetUnits();
    }
    std::string ReachBatonFolder() override { return reachBatonFolder; }
    void SetTrackerConnectedFlag(int value) override { connectedFlags.push_back(value); }
};

// Puts connection services in place for the life of the object.
class ScopedConnectionServices {
public:
    explicit ScopedConnectionServices(ConnectionServices* services) {
        SetConnectionServices(services);
    }
    ~ScopedConnectionServices() { SetConnectionServices(nullptr); }
    ScopedConnectionServices(const ScopedConnectionServices&) = delete;
    ScopedConnectionServices& operator=(const ScopedConnectionServices&) = delete;
};

}  // namespace zavtest
