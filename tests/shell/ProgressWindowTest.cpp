// The connection's real progress window and its Cancel button (run under a
// virtual X server: xvfb-run).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Window.H>

#include "base/UnitSelection.h"
#include "shell/ClientUI.h"
#include "shell/ConnectionServices.h"
#include "shell/UnitConnection.h"
#include "support/FakeZAVInterface.h"
#include "support/GuiTestSupport.h"
#include "support/RecordingConnectionServices.h"

namespace {

// The client's own progress window and event loop; the test presses the
// window's Cancel button as soon as the window is up.
class PressCancelServices : public ConnectionServices {
public:
    void ProcessEvents() override {
        // The real event handling goes first, so the window is examined in the state the user
        // would see after this pass.
        ConnectionServices::ProcessEvents();
        ClientUI& ui = ClientUI::Instance();
        // There is no window before the connection opens it and none after it is closed; such
        // passes record nothing.
        if (ui.progressWindow == nullptr || !ui.progressWindow->shown()) return;
        texts.push_back(ui.progressText->label());
        if (texts.size() == 1) zavtest::SaveScreenshot(ui.progressWindow, "connect-progress");
        // Overwritten on each pass, so it keeps the state from the last pass that saw the window.
        cancelShown = ui.progressCancelButton->visible() != 0;
        if (!pressed) {
            // Set before the callback runs, so the button is pressed only once even if the
            // callback handles events itself.
            pressed = true;
            ui.progressCancelButton->do_callback();
        }
    }
    bool IsDaemonMode() override { return false; }
    void ShowMessage(const std::string& /*title*/, const std::string& text) override {
        messages.push_back(text);
    }
    void SetTrackerConnectedFlag(int value) override { flags.push_back(value); }

    std::vector<std::string> texts;
    std::vector<std::string> messages;
    std::vector<int> flags;
    bool pressed = false;
    bool cancelShown = false;
};

}  // namespace

TEST(ProgressWindowTest, CancelButtonStopsTheConnection) {
    ASSERT_TRUE(zavtest::OpenDisplay());
    zavtest::FakeZAVInterface fake;
    zavtest::ScopedZAVInterface installed(&fake);
    PressCancelServices services;
    zavtest::ScopedConnectionServices servicesInstalled(&services);
    ResetConnectionFlags();
    ResetUnitSelection();
    zavtest::ConnectScript slow;
    // A join of 30 seconds leaves the connection waiting when the button is pressed, so the cancel
    // ends it and not a finished join.
    slow.joinDelayMs = 30000;
    fake.ScriptConnect(slow);

    EXPECT_FALSE(ConnectUnit("ZAV", "local", false, 1, false));

    EXPECT_TRUE(services.pressed);
    EXPECT_TRUE(services.cancelShown);
    // Must stop the test here, because front() and back() are undefined on an empty vector.
    ASSERT_FALSE(services.texts.empty());
    EXPECT_EQ("Connecting to \"ZAV\"", services.texts.front());
    // The label is read before the press in each pass, so this text proves that the window stayed
    // up for at least one more pass after the cancel.
    EXPECT_EQ("Cancelling connection...", services.texts.back());
    EXPECT_EQ(0u, fake.GetNumUnits());
    EXPECT_TRUE(services.messages.empty());
    // A cancel is the user's own choice: no message is raised and the connected flag is never
    // touched, not even set to 0.
    EXPECT_TRUE(services.flags.empty());
    // The window is closed and deleted.
    EXPECT_EQ(nullptr, ClientUI::Instance().progressWindow);
    ResetConnectionFlags();
}
