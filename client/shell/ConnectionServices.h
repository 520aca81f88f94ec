#pragma once
// What the unit connection code needs of the rest of the client: the boxes
// and the progress window it shows, the event loop and the clock it waits
// on, the settings it reads and writes, and the main-window actions it
// triggers. The defaults are the client's own; tests put a subclass in
// place (SetConnectionServices) to answer boxes, press Cancel, shorten
// pauses and record what was triggered.
//
// Everything here runs on the FLTK main thread.

#include <string>
#include <utility>
#include <vector>

class ConnectionServices {
public:
    virtual ~ConnectionServices() = default;

    // Command-line flags.
    virtual bool IsDaemonMode();
    // Whether a SIGINT waits for the quit path: waits end, no box is shown.
    virtual bool InterruptRequested();
    // Whether the waiting request forces the quit (SIGTERM, a second
    // interrupt): no page may keep the client any more.
    virtual bool QuitForced();
    virtual bool IsReprojectionEnabled();

    // Boxes: the text is shown literally. ShowChoice answers the index of the
    // button pressed (0 when the box is closed).
    virtual void ShowMessage(const std::string& title, const std::string& text);
    virtual int ShowChoice(const std::string& title, const std::string& text,
                           const std::vector<std::string>& labels);

    // The progress window: at most one at a time. `cancelButton` shows its
    // Cancel button, which then calls CancelConnectionCallback.
    virtual void OpenProgress(const std::string& text, bool cancelButton);
    virtual void SetProgressText(const std::string& text);
    virtual void CloseProgress();
    // Processes pending events once without waiting (Fl::wait(0)).
    virtual void ProcessEvents();
    virtual void Sleep(double seconds);
    // Seconds on the steady clock, for the bound of a connection.
    virtual double Now();

    // Settings ("zavclient.ini"); a getter leaves the value alone and answers
    // false when the key is missing.
    virtual bool GetAutoConnect(int& value);
    virtual void SetAutoConnect(int value);
    virtual bool GetLastConnectedUnit(int index, std::string& name, std::string& address);
    virtual void SetLastConnectedUnit(int index, const std::string& name,
                                      const std::string& address);
    virtual void ForgetLastConnectedUnit(int index);
    virtual bool GetBroadcastAddress(std::string& address);
    virtual bool GetUsedReferenceDevice(int& device);
    // Stores the device and saves the settings file at once.
    virtual void SaveUsedReferenceDevice(int device);

    // Main window and its controller.
    virtual bool MayLeaveCurrentTab();
    virtual void SaveAndStop(bool save);
    // Drops the work the current page would not let go (a trained model not
    // saved, a recording under way) and names it on standard error: the
    // client ends without a unit, and the page's answer cannot keep it.
    virtual void DropUnsavedWork();
    // Names on standard error the changes the unit took without answering
    // (a save, a removal, an import not confirmed yet): the client ends
    // without a unit to ask, and leaves them as the unit holds them.
    virtual void NameUnconfirmedWork();
    // Ends the loops of the windows that wait for the user (a box a page
    // opened before the unit was lost), as a termination request does, so
    // that a client that has stopped does not wait for their answers.
    virtual void EndWaitingWindows();
    virtual void RefreshMainWindow();
    virtual void RequestUIRefresh();
    virtual void ShowMainWindow();
    virtual void CloseCameraWindow();
    virtual void ClearUnitCache();
    // The connection code's own disconnections are no lost connections: the
    // tracker view drops the report of a lost unit that the pool gave it for
    // them, so that the idle tick does not reconnect on its own.
    virtual void ForgetLostUnitReport();
    virtual void ReleaseGrab();
    virtual void RestoreGrab();
    virtual bool InitializeCalibration(const std::string& question, bool allCameras);

    // The "Connect to other units" dialog, shown with its auto-connect box
    // preset and run until it is closed.
    struct DialogOutcome {
        bool cancelled = true;
        bool discoveryError = false;
        bool autoConnect = false;
    };
    virtual DialogOutcome RunConnectionDialog(bool autoConnect);

    // One discovery pass of `seconds`: the (name, address) pairs found and
    // the discovery error value (0 when none).
    virtual std::vector<std::pair<std::string, std::string>> DiscoverUnits(int seconds, int& error);

    // The folder of the Reach Baton model files.
    virtual std::string ReachBatonFolder();

    // The output block's connected word.
    virtual void SetTrackerConnectedFlag(int value);

private:
    // The grab taken away by ReleaseGrab, for RestoreGrab.
    void* m_releasedGrab = nullptr;
};

// The services in use: the client's own unless a test put others in place.
ConnectionServices& GetConnectionServices();
// Puts `services` in place (not owned); null goes back to the client's own.
void SetConnectionServices(ConnectionServices* services);
