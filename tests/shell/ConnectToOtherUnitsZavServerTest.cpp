// "Connect to other units" against zav-server on the simulated camera, with
// the client's own unit discovery: the dialog lists the local unit and a
// scripted one, connects the selected one, runs AfterConnect and stores the
// auto-connect choice; a discovery error during a later run gives its
// message.

// GoogleTest before FLTK: X11's headers define None as a macro.
#include "support/GuiTestSupport.h"

#include <FL/Fl.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Menu_Bar.H>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <utility>

#include "TestSupport.h"
#include "ZavServerTestSupport.h"
#include "base/UnitSelection.h"
#include "connection/ZavServerProcess.h"
#include "pool/DoroPool.h"
#include "pool/DoroUnitFactory.h"
#include "pool/UnitDiscovery.h"
#include "remote/ShmTestSupport.h"
#include "shell/ClientUI.h"
#include "shell/ServiceList.h"
#include "shell/UnitConnection.h"
#include "support/FakeZAVInterface.h"
#include "support/RecordingConnectionServices.h"

namespace {

// Recording services whose dialog is the real one.
class RealDialogServices : public zavtest::RecordingConnectionServices {
public:
    DialogOutcome RunConnectionDialog(bool autoConnectChecked) override {
        return ConnectionServices::RunConnectionDialog(autoConnectChecked);
    }
};

// Whether the pool has told a listener of the unit.
class FoundListener : public IDoroClientListener {
public:
    void OnUnitDiscovered(const std::string& name, const std::string&, bool found) override {
        if (found && name == "ZAV") localFound = true;
    }
    std::atomic<bool> localFound{false};
};

TEST(ConnectToOtherUnitsZavServerTest, ListsConnectsSetsUpAndReportsADiscoveryError) {
    ASSERT_TRUE(zavtest::OpenDisplayForGL());
    ResetConnectionFlags();
    ResetUnitSelection();

    zavtest::ShmNames names;
    zavtest::ZavServerHome home;
    zavtest::ZavServerProcess server(home, names.suffix());
    DoroPool pool(std::make_shared<DoroSuffixUnitFactory>(names.suffix()));
    zavtest::ScopedZAVInterface installed(&pool);
    FoundListener found;
    pool.AddListener(&found);
    auto scripted = std::make_shared<ScriptedDiscoverySource>();
    scripted->SetUnits({{"Lab unit", "192.168.10.21"}});
    UnitDiscovery discovery(pool, {std::make_shared<LocalServerSource>(names.suffix()), scripted},
                            std::chrono::milliseconds(50));
    discovery.Start();
    ASSERT_TRUE(zavtest::PollUntil([&] { return found.localFound.load(); }, 30.0))
        << server.Output();

    RealDialogServices ui;
    zavtest::ScopedConnectionServices installedUi(&ui);
    ui.usedReferenceDevice = 0;
    ClientUI& client = ClientUI::Instance();
    std::unique_ptr<Fl_Double_Window> window(client.BuildMainWindow());
    window->label("ZAV (connect test)");

    // The hidden File menu item, as the menu would pick it.
    const int index = client.FindMenuIndex("File/Connect");
    ASSERT_GE(index, 0);
    const Fl_Menu_Item* item = &client.menuBar->menu()[index];
    EXPECT_FALSE(item->visible());
    std::string rows;
    auto choose = zavtest::WhenShown(
        zavtest::WindowTitled("Searching tracking units"), [&](Fl_Window* dialog) {
            ServiceList* list = client.serviceList;
            for (int line = 1; line <= list->size(); ++line) {
                rows += std::string(list->text(line)) + "\n";
                list->select(line, list->RowName(line) == "ZAV" ? 1 : 0);
            }
            client.autoConnectCheck->value(1);
            zavtest::SaveScreenshot(dialog, "connection-dialog-zav-server");
            zavtest::Click(zavtest::FindButton(dialog, "Connect"));
        });
    testing::internal::CaptureStdout();
    client.menuBar->picked(item);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(choose->done());
    EXPECT_EQ("Lab unit\t192.168.10.21:27536\nZAV\tlocal:27536\n", rows);
    EXPECT_TRUE(ui.messages.empty()) << ui.messages[0].text;
    EXPECT_EQ(1u, pool.GetNumUnits());
    EXPECT_TRUE(pool.IsStarted());
    EXPECT_EQ(1, ui.Count("InitializeCalibration(0)"));
    EXPECT_EQ(1, ui.autoConnect.value_or(-1));
    EXPECT_EQ(std::make_pair(std::string("ZAV"), std::string("local")), ui.remembered[0]);
    EXPECT_EQ(0u, ui.remembered.count(1));

    // Again: "Yes" to leaving the units, then discovery fails while the
    // dialog is open.
    ui.choiceAnswers = {1};
    auto fail = zavtest::WhenShown(zavtest::WindowTitled("Searching tracking units"),
                                   [&](Fl_Window*) { scripted->SetFailing(true); });
    EXPECT_FALSE(ConnectToOtherUnits(client));
    EXPECT_TRUE(fail->done());
    ASSERT_EQ(1u, ui.messages.size());
    EXPECT_EQ("Service discovery error", ui.messages[0].title);
    EXPECT_EQ(0u, pool.GetNumUnits());

    discovery.Stop();
    pool.RemoveListener(&found);
    pool.DisconnectAll();
    window.reset();
    client.ForgetMainWindow();
    ResetConnectionFlags();
    ResetUnitSelection();
}

}  // namespace
