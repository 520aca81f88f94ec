// The Targets table end to end: this process is the client, with its own
// tracker pool, against zav-server on the simulated camera with two stored
// models (run under a virtual X server: xvfb-run). What the table writes is
// read back from the server.

// GoogleTest before FLTK: X11's headers define None as a macro.
#include "support/GuiTestSupport.h"

#include <FL/Fl.H>
#include <FL/Fl_Window.H>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "ZavServerTestSupport.h"
#include "base/DeviceView.h"
#include "base/MessageBox.h"
#include "base/UnitSelection.h"
#include "connection/ZavServerProcess.h"
#include "pool/DoroPool.h"
#include "pool/DoroUnitFactory.h"
#include "pool/ZAVInterfaceAccessor.h"
#include "remote/ShmTestSupport.h"
#include "shell/UnitConnection.h"
#include "support/StillScene.h"
#include "tracking/DeviceModelDB.h"

namespace {

struct ServerModel {
    int status = -1;
    int id = -1;
};

ServerModel ReadModel(ZAVInterface& zav, const std::string& name) {
    ServerModel found;
    ExtendedModelList list;
    const std::vector<std::uint32_t> ids = zav.GetUnitIds();
    if (ids.empty() || zav.GetExtendedModelList(ids[0], list) != 0) return found;
    for (std::size_t k = 0; k < list.names.size(); ++k) {
        if (list.names[k] != name) continue;
        found.status = list.statuses.at(k);
        found.id = list.ids.at(k);
    }
    return found;
}

TEST(DeviceViewZavServerTest, TargetsTableWritesStatusAndIdToTheUnit) {
    ASSERT_TRUE(zavtest::OpenDisplay());
    ResetUnitSelection();
    zavtest::ShmNames names;
    zavtest::ZavServerHome home;
    // The still scene's targets as stored models "model1", "model2", ...
    zavtest::StoreStillModels(home);
    zavtest::ZavServerProcess server(home, names.suffix());
    DoroPool pool(std::make_shared<DoroSuffixUnitFactory>(names.suffix()));
    SetZAVInterfaceForTesting(&pool);
    std::vector<std::string> boxes;
    zavclient::SetMessageBoxResponder([&boxes](zavclient::MessageBoxRequest& request) {
        boxes.push_back(request.title + ": " + request.text);
        return 0;
    });
    ASSERT_TRUE(zavtest::ServerReady(names, server));
    ASSERT_TRUE(ConnectUnit(kDefaultUnitName, kDefaultUnitAddress, false, 1, true))
        << server.Output();

    Fl_Window window(260, 240, "Targets against the server");
    auto* table = new DeviceView(10, 10, 210, 199);
    window.end();
    window.show();
    ASSERT_TRUE(zavtest::DrawNow(&window));

    // One row per stored model, with the server's status and ID.
    std::vector<DeviceViewItem*> items = table->Items();
    ASSERT_EQ(stillscene::Scene().size(), items.size());
    DeviceViewItem* first = items[0];
    ASSERT_EQ("model1", first->GetName());
    EXPECT_EQ(1, first->StatusButton()->value());
    EXPECT_EQ(1, first->IdInput()->value());

    // Tracking off for one model, at once.
    zavtest::Click(first->StatusButton());
    EXPECT_EQ(0, ReadModel(pool, "model1").status);
    EXPECT_EQ(1, ReadModel(pool, "model2").status);

    // 150 is written as 99.
    first->IdInput()->input.take_focus();
    first->IdInput()->input.value("");
    zavtest::TypeText(&window, "150");
    zavtest::SendKey(&window, FL_Enter);
    EXPECT_EQ(99, first->IdInput()->value());
    EXPECT_EQ(99, ReadModel(pool, "model1").id);
    EXPECT_EQ(2, ReadModel(pool, "model2").id);

    // A refresh shows what the server holds now.
    table->Refill();
    items = table->Items();
    ASSERT_EQ("model1", items.at(0)->GetName());
    EXPECT_EQ(0, items[0]->StatusButton()->value());
    EXPECT_EQ(99, items[0]->IdInput()->value());
    EXPECT_EQ(std::vector<std::string>{}, boxes);

    window.hide();
    Fl::wait(0);
    // Later tests in this process must not see Enter as the last key.
    Fl::e_keysym = 0;
    pool.DisconnectAll();
    SetZAVInterfaceForTesting(nullptr);
    zavclient::SetMessageBoxResponder(nullptr);
    ResetUnitSelection();
}

}  // namespace
