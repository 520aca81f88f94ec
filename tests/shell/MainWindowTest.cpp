// The main window's frame, its menu table, the page bar's enabling, the
// titled panels' restacking and a screenshot of every page (run under a
// virtual X server: xvfb-run).

#include "MainWindowFixture.h"

#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Value_Input.H>
#include <FL/x.H>

#include <X11/Xutil.h>

#include <cctype>
#include <cstdint>
#include <set>
#include <string>
#include <tuple>

#include "base/DeviceView.h"
#include "base/Fl_Center_Window.h"
#include "base/Flu_Simple_Group.h"
#include "base/UnitSelector.h"
#include "shell/HelpMenu.h"

namespace {

using mainwintest::MainWindowFixture;

class MainWindowTest : public MainWindowFixture {};

TEST_F(MainWindowTest, FrameHasItsSizeTitlePagesAndViews) {
    EXPECT_EQ(1030, window->w());
    EXPECT_EQ(710, window->h());
    EXPECT_EQ(12, window->labelsize());
    EXPECT_EQ(std::make_tuple(0, 0, 2048, 25),
              std::make_tuple(ui().menuBar->x(), ui().menuBar->y(), ui().menuBar->w(),
                              ui().menuBar->h()));
    zavclient::Fl_Gel_Tabs* tabs = ui().tabs;
    EXPECT_EQ(std::make_tuple(0, 26, 1025, 680),
              std::make_tuple(tabs->x(), tabs->y(), tabs->w(), tabs->h()));
    EXPECT_EQ(tabs, tabs->parent()->resizable());

    struct Page {
        const char* label;
        int w, h;
        Fl_Widget* view;
    };
    const Page expected[] = {{"Tracking options", 1010, 650, ui().trackerView},
                             {"New device model", 1010, 650, ui().trainerView},
                             {"Edit device model", 1010, 654, ui().editView},
                             {"Multi-ZAV setup", 1010, 650, ui().registrationView},
                             {"Reference system", 1010, 650, ui().setupView},
                             {"Interfacing", 1015, 650, nullptr},
                             {"About", 1015, 650, nullptr}};
    ASSERT_EQ(7, tabs->children());
    for (int i = 0; i < 7; ++i) {
        const Page& page = expected[i];
        SCOPED_TRACE(page.label);
        Fl_Widget* child = tabs->child(i);
        EXPECT_EQ(Pages()[i], child);
        EXPECT_STREQ(page.label, child->label());
        EXPECT_EQ(std::make_tuple(5, 50, page.w, page.h),
                  std::make_tuple(child->x(), child->y(), child->w(), child->h()));
        // Only the Tracking options page is shown at build.
        EXPECT_EQ(i == 0, child->visible() != 0);
        Fl_Widget* resizable = child->as_group()->resizable();
        ASSERT_NE(nullptr, resizable);
        if (page.view != nullptr && page.view == ui().editView) {
            // The model editor is a group of four views, itself the page's
            // resizable part.
            EXPECT_EQ(page.view, resizable);
            EXPECT_EQ(
                std::make_tuple(275, 63, 725, 610),
                std::make_tuple(page.view->x(), page.view->y(), page.view->w(), page.view->h()));
            continue;
        }
        if (page.view == nullptr) {
            // The pages without a view resize through a thin edge group.
            EXPECT_EQ(std::make_tuple(1012, 5), std::make_tuple(resizable->x(), resizable->w()));
            continue;
        }
        EXPECT_EQ(std::make_tuple(282, 72, 716, 610),
                  std::make_tuple(page.view->x(), page.view->y(), page.view->w(), page.view->h()));
        Fl_Group* frame = page.view->parent();
        EXPECT_EQ(frame, resizable);
        EXPECT_EQ(child, frame->parent());
        EXPECT_EQ(FL_DOWN_BOX, frame->box());
        EXPECT_EQ(std::make_tuple(280, 70, 720, 614),
                  std::make_tuple(frame->x(), frame->y(), frame->w(), frame->h()));
    }
    EXPECT_EQ(ui().trackingPage, tabs->value());
}

TEST_F(MainWindowTest, WindowManagerGetsTheMinimumSize) {
    ShowWindow();
    XSizeHints hints{};
    long supplied = 0;
    ASSERT_NE(0, XGetWMNormalHints(fl_display, fl_xid(window.get()), &hints, &supplied));
    ASSERT_TRUE(hints.flags & PMinSize);
    EXPECT_EQ(1020, hints.min_width);
    EXPECT_EQ(700, hints.min_height);
    // No maximum: either none is given or it is the largest there is.
    if (hints.flags & PMaxSize) {
        EXPECT_GT(hints.max_width, 4000);
    }
}

TEST_F(MainWindowTest, MenuTableHoldsEveryItemWithItsFlags) {
    struct Item {
        const char* path;
        int shortcut;
        int flags;  // the item's flags that matter, all others clear
    };
    const Item items[] = {
        {"File", 0, FL_SUBMENU},
        {"File/Connect", 0, FL_MENU_INVISIBLE},
        {"File/Reinitialize ZAV", 0, 0},
        {"File/Reset reference device", 0, 0},
        {"File/Exit", FL_CTRL + 'w', 0},
        {"View", 0, FL_SUBMENU},
        {"View/3D points", 0, FL_MENU_TOGGLE},
        {"View/Tracking units", 0, FL_MENU_TOGGLE | FL_MENU_VALUE},
        {"View/Workspace", 0, FL_MENU_TOGGLE | FL_MENU_VALUE | FL_MENU_DIVIDER},
        {"View/Tracking options", 0, 0},
        {"View/New device model", 0, 0},
        {"View/Edit device model", 0, 0},
        {"View/Registration", 0, 0},
        {"View/Reference system", 0, 0},
        {"View/Interfacing", 0, FL_MENU_DIVIDER},
        {"View/Camera images", 0, 0},
    };
    const int mask = FL_SUBMENU | FL_MENU_INVISIBLE | FL_MENU_TOGGLE | FL_MENU_VALUE |
                     FL_MENU_DIVIDER | FL_MENU_INACTIVE;
    int previous = -1;
    for (const Item& item : items) {
        SCOPED_TRACE(item.path);
        const int index = ui().FindMenuIndex(item.path);
        // The table's order, and the same item FLTK finds by its path.
        EXPECT_GT(index, previous);
        previous = index;
        ASSERT_EQ(ui().menuBar->find_index(item.path), index);
        const Fl_Menu_Item& entry = ui().menuBar->menu()[index];
        EXPECT_EQ(11, entry.labelsize());
        EXPECT_EQ(item.shortcut, entry.shortcut());
        EXPECT_EQ(item.flags, entry.flags & mask);
        if (!(item.flags & FL_SUBMENU)) {
            EXPECT_NE(nullptr, entry.callback());
        }
    }
    // Paths that no item has.
    for (const char* path : {"", "Exit", "File/", "File/Nothing", "View/File", "Help"})
        EXPECT_EQ(-1, ui().FindMenuIndex(path)) << path;
    // Items added at start-up are found behind the table's last submenu.
    ui().menuBar->add("Help/About ZAV Client", FL_CTRL + 'h', nullptr);
    EXPECT_EQ(ui().menuBar->find_index("Help/About ZAV Client"),
              ui().FindMenuIndex("Help/About ZAV Client"));
    EXPECT_EQ(ui().menuBar->find_index("Help"), ui().FindMenuIndex("Help"));
}

// A key pressed with Ctrl held, sent through FLTK's event dispatch as the
// display sends it (Ctrl+H types a backspace character).
void SendCtrlKey(Fl_Window* window, char key) {
    static char text[2];
    text[0] = static_cast<char>(key & 0x1f);
    Fl::e_keysym = key;
    Fl::e_text = text;
    Fl::e_length = 1;
    Fl::e_state = FL_CTRL;
    Fl::handle(FL_KEYBOARD, window);
    Fl::handle(FL_KEYUP, window);
    Fl::e_state = 0;
    Fl::e_text = nullptr;
    Fl::e_length = 0;
}

// A suite of its own, so that its test runs in a process of its own: FLTK
// loses the labels that add() gave a copied menu table once a later menu of
// the process adds items too (as MenuTableHoldsEveryItemWithItsFlags does),
// which the leak check would report.
class MainWindowShortcutTest : public MainWindowFixture {};

// Ctrl+H opens the About window also while a Targets ID field has the
// keyboard focus (where it is at start): the field, which takes Ctrl+H as
// backspace, never sees the key, so its ID stays and nothing is written.
TEST_F(MainWindowShortcutTest, AboutWorksWithTheFocusInAnIdField) {
    zavtest::FakeUnitSpec spec;
    spec.models = {zavtest::NamedModel("Tool", 1, 5)};
    const std::uint32_t unit = fake.AddUnit(spec);
    const Fl_Event_Dispatch before = Fl::event_dispatch();
    AddHelpMenu(ui().menuBar);
    Fl::event_dispatch(MenuShortcutsFirst);
    ShowWindow();
    ui().trackedDeviceList->Refill();
    ASSERT_EQ(1u, ui().trackedDeviceList->Items().size());
    Fl_Value_Input* field = ui().trackedDeviceList->Items().at(0)->IdInput();
    field->input.take_focus();
    field->input.position(1);
    fake.ClearCalls();

    bool shown = false;
    auto action = zavtest::WhenShown(zavtest::WindowTitled("About"), [&](Fl_Window* about) {
        shown = true;
        EXPECT_STREQ("5", field->input.value());
        zavtest::SaveScreenshot(about, "about-window-from-id-field");
        Fl_Button* close = zavtest::FindButton(about, "Close");
        ASSERT_NE(nullptr, close);
        zavtest::Click(close);
    });
    SendCtrlKey(window.get(), 'h');
    EXPECT_TRUE(shown);
    EXPECT_TRUE(action->done());
    EXPECT_STREQ("5", field->input.value());
    // Leaving the field afterwards writes nothing either.
    Fl::focus(nullptr);
    EXPECT_EQ(0, fake.CountCalls("SetModelID(")) << testing::PrintToString(fake.Calls());
    ModelData model;
    ASSERT_TRUE(fake.FindModel(unit, "Tool", model));
    EXPECT_EQ(5, model.id);
    Fl::event_dispatch(before);
}

TEST_F(MainWindowTest, ViewTogglesSwitchTheTrackerViewDisplay) {
    TrackerView* view = ui().trackerView;
    PickMenu("View/3D points");
    PickMenu("View/Tracking units");
    PickMenu("View/Workspace");
    EXPECT_TRUE(view->GetShowPoints());
    EXPECT_FALSE(view->GetShowUnits());
    EXPECT_FALSE(view->GetShowVolumes());
    PickMenu("View/Workspace");
    EXPECT_TRUE(view->GetShowVolumes());
}

// The File items that ask before they act; answered with their first
// button ("Cancel"), they change nothing.
TEST_F(MainWindowTest, FileItemsAskTheirQuestions) {
    fake.AddUnit({});
    struct Case {
        const char* path;
        const char* title;
        const char* textStart;
        std::vector<std::string> labels;
    };
    const Case cases[] = {
        {"File/Reinitialize ZAV",
         "ZAV Initialization",
         "Would you like to automatically download reinitialization information from\nthe "
         "Norvek website",
         {"Cancel", "Specify Files", "Specify Location", "Download"}},
        {"File/Reset reference device",
         "Select reference device",
         "Please select the type of reference device you would like to reset to,\neither the "
         "cardboard coordinate reference card or the metal reference triangle.\nChoosing None "
         "will remove the Reference device from the target list.\n\nFor more information on "
         "different types of reference devices,\nplease refer to Section 7.7 of the ZAV "
         "Manual.\n",
         {"Cancel", "None", "Metal", "Cardboard"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        boxes.clear();
        fake.ClearCalls();
        PickMenu(c.path);
        ASSERT_EQ(1u, boxes.size());
        EXPECT_EQ(c.title, boxes[0].title);
        EXPECT_EQ(0u, boxes[0].text.rfind(c.textStart, 0)) << boxes[0].text;
        for (std::size_t i = 0; i < c.labels.size(); ++i)
            EXPECT_EQ(c.labels[i], boxes[0].labels[i]);
        EXPECT_EQ(0, fake.CountCalls("RemoveModel(") + fake.CountCalls("AddModel("));
    }
}

TEST_F(MainWindowTest, ResetReferenceDeviceIsActiveOnlyOnTrackingOptions) {
    EXPECT_TRUE(MenuItemActive("File/Reset reference device"));
    // Every page, then back to the first; the pages here refuse nothing.
    std::vector<Fl_Group*> order = Pages();
    order.push_back(ui().trackingPage);
    for (Fl_Group* page : order) {
        SCOPED_TRACE(page->label());
        ASSERT_TRUE(ui().ShowPage(page));
        EXPECT_EQ(page == ui().trackingPage, MenuItemActive("File/Reset reference device"));
    }
    // A click on a tab takes the same road.
    ShowWindow();
    ClickTab(ui().aboutPage);
    EXPECT_EQ(ui().aboutPage, ui().tabs->value());
    EXPECT_FALSE(MenuItemActive("File/Reset reference device"));
    ClickTab(ui().trackingPage);
    EXPECT_TRUE(MenuItemActive("File/Reset reference device"));
}

TEST_F(MainWindowTest, SetPagesEnabledSwitchesThePageBarAndTheViewMenu) {
    ui().SetPagesEnabled(false);
    EXPECT_FALSE(ui().tabs->active());
    EXPECT_EQ(FL_SUBMENU | FL_MENU_INACTIVE, ui().menuBar->mode(ui().FindMenuIndex("View")));
    ui().SetPagesEnabled(true);
    EXPECT_TRUE(ui().tabs->active());
    EXPECT_EQ(FL_SUBMENU, ui().menuBar->mode(ui().FindMenuIndex("View")));
    // Without a "View" item only the page bar changes.
    ui().menuBar->clear();
    ui().SetPagesEnabled(false);
    EXPECT_FALSE(ui().tabs->active());
    EXPECT_EQ(0, ui().menuBar->size());
}

// A panel with `heights.size()` children of those heights at x 30.
struct PanelFixture {
    std::unique_ptr<Fl_Double_Window> window{new Fl_Double_Window(300, 600)};
    zavclient::Flu_Simple_Group* panel = nullptr;
    std::vector<Fl_Widget*> children;

    explicit PanelFixture(const std::vector<int>& heights) {
        panel = new zavclient::Flu_Simple_Group(10, 40, 240, 500, "Panel:");
        for (int h : heights) children.push_back(new Fl_Box(30, 400, 200, h));
        panel->end();
        window->end();
    }
};

TEST_F(MainWindowTest, StackPanelLaysVisibleChildrenOutTopToBottom) {
    PanelFixture f({25, 15, 20});
    f.children[1]->hide();
    ClientUI::StackPanel(f.panel);
    // From the panel's top + 35, each next one 20 below the one before.
    EXPECT_EQ(std::make_tuple(30, 75), std::make_tuple(f.children[0]->x(), f.children[0]->y()));
    EXPECT_EQ(75 + 25 + 20, f.children[2]->y());
    EXPECT_EQ(std::make_tuple(10, 40, 240, 35 + 25 + 20 + 20 + 20),
              std::make_tuple(f.panel->x(), f.panel->y(), f.panel->w(), f.panel->h()));
    // Sizes are kept.
    EXPECT_EQ(std::make_tuple(200, 20), std::make_tuple(f.children[2]->w(), f.children[2]->h()));

    // Shown again, the hidden one takes its place back.
    f.children[1]->show();
    ClientUI::StackPanel(f.panel);
    EXPECT_EQ(120, f.children[1]->y());
    EXPECT_EQ(155, f.children[2]->y());

    PanelFixture empty({});
    ClientUI::StackPanel(empty.panel);
    EXPECT_EQ(35, empty.panel->h());
    PanelFixture allHidden({25});
    allHidden.children[0]->hide();
    ClientUI::StackPanel(allHidden.panel);
    EXPECT_EQ(35, allHidden.panel->h());
}

// The refresh hides the shutter field and slider (one row) and the intensity
// slider when the unit has no adjustable shutter: the row takes no room.
TEST_F(MainWindowTest, SettingsPanelClosesUpOverHiddenCameraControls) {
    Fl_Group* panel = ui().settingsPanel;
    const int top = panel->y();
    EXPECT_EQ(top + 35, ui().unitChoice->y());
    EXPECT_EQ(top + 35 + 45, ui().framerateChoice->y());
    // The shutter field and slider share a row, the field at the left.
    EXPECT_EQ(ui().shutterInput->y(), ui().shutterSlider->y());
    EXPECT_EQ(ui().shutterInput->x() + ui().shutterInput->w(), ui().shutterSlider->x());
    EXPECT_EQ(top + 35 + 45 + 45, ui().shutterInput->y());
    EXPECT_EQ(top + 35 + 45 + 45 + 35, ui().irIntensitySlider->y());

    ui().shutterSlider->hide();
    ui().shutterInput->hide();
    ui().irIntensitySlider->hide();
    ClientUI::StackPanel(panel);
    EXPECT_EQ(35 + 45 + 45, panel->h());

    ui().framerateChoice->hide();
    ui().shutterSlider->show();
    ui().shutterInput->show();
    ClientUI::StackPanel(panel);
    EXPECT_EQ(top + 35 + 45, ui().shutterInput->y());
    EXPECT_EQ(ui().shutterInput->y(), ui().shutterSlider->y());
    EXPECT_EQ(35 + 45 + 35, panel->h());
}

TEST_F(MainWindowTest, PanelsHoldTheirWidgetsAsBuilt) {
    // Tracking options: the shutter and intensity ranges until the refresh
    // sets the unit's.
    EXPECT_EQ(std::make_tuple(4.0, 32.0, 4.0, 32.0),
              std::make_tuple(ui().shutterSlider->minimum(), ui().shutterSlider->maximum(),
                              ui().shutterSlider->step(), ui().shutterSlider->value()));
    EXPECT_EQ(std::make_tuple(4.0, 32.0, 4.0),
              std::make_tuple(ui().shutterInput->minimum(), ui().shutterInput->maximum(),
                              ui().shutterInput->value()));
    EXPECT_EQ(std::make_tuple(0.0, 15.0, 3.0),
              std::make_tuple(ui().irIntensitySlider->minimum(), ui().irIntensitySlider->maximum(),
                              ui().irIntensitySlider->value()));
    EXPECT_DOUBLE_EQ(0.99, ui().positionFilterSlider->maximum());
    EXPECT_DOUBLE_EQ(0.99, ui().orientationFilterSlider->maximum());
    EXPECT_EQ(0, ui().showTargetNamesCheck->value());
    EXPECT_STREQ("Unit:", ui().unitChoice->label());
    EXPECT_STREQ("Unit:", ui().trainingUnitChoice->label());

    // Multi-ZAV setup: "Register" waits for data; the sync panel for a
    // second unit.
    EXPECT_FALSE(ui().registerButton->active());
    EXPECT_STREQ("Number of usable points: 0", ui().usablePointsText->label());
    EXPECT_STREQ("Error estimate: 0.000", ui().errorEstimateText->label());
    EXPECT_FALSE(ui().syncPanel->visible());
    EXPECT_FALSE(ui().syncPanel->active());
    for (Fl_Box* w : {ui().syncStatusText, ui().syncBroadcastText})
        EXPECT_EQ(ui().syncPanel, w->parent());

    // About: the tracker texts empty, each 125 pixels right of its label.
    for (Fl_Box* text : {ui().trackerNameText, ui().firmwareVersionText, ui().focalLengthText,
                         ui().triggeringText}) {
        EXPECT_EQ(nullptr, text->label());
    }
    EXPECT_STREQ("Triggering:", ui().triggeringLabel->label());
    EXPECT_EQ(ui().triggeringLabel->x() + 125, ui().triggeringText->x());
    EXPECT_EQ(275, ui().triggeringText->w());
    EXPECT_EQ(std::make_tuple(400, 40),
              std::make_tuple(ui().applicationInfoBox->w(), ui().applicationInfoBox->h()));
    // Both About panels are 425 wide, side by side with nothing.
    EXPECT_EQ(425, ui().applicationInfoBox->parent()->w());
    EXPECT_EQ(425, ui().triggeringText->parent()->w());
}

TEST_F(MainWindowTest, ProgressWindowCentresItself) {
    std::unique_ptr<Fl_Window> progress(ui().CreateProgressWindow("Connecting to ZAV..."));
    EXPECT_NE(nullptr, dynamic_cast<zavclient::Fl_Center_Window*>(progress.get()));
    EXPECT_EQ((Fl::w() - 335) / 2, progress->x());
    EXPECT_EQ((Fl::h() - 100) / 2, progress->y());
    EXPECT_STREQ("Connecting...", progress->label());
    EXPECT_STREQ("Connecting to ZAV...", ui().progressText->label());
    progress.reset();
}

std::string FileName(const char* label) {
    std::string name;
    for (const char* c = label; *c != '\0'; ++c)
        name += std::isalnum(static_cast<unsigned char>(*c)) ? static_cast<char>(std::tolower(*c))
                                                             : '-';
    return name;
}

// One screenshot per page; each shows its own tab in the selected (blue)
// look and more than a few colours.
TEST_F(MainWindowTest, ScreenshotOfEveryPage) {
    ShowWindow();
    zavclient::Fl_Gel_Tabs* tabs = ui().tabs;
    // The synchronisation panel is shown by the refresh with two units.
    ui().syncPanel->show();
    ui().syncPanel->activate();
    for (int i = 0; i < tabs->children(); ++i) {
        Fl_Widget* page = tabs->child(i);
        SCOPED_TRACE(page->label());
        tabs->value(page);
        const std::string path = zavtest::SaveScreenshot(
            window.get(), "main-window-" + std::to_string(i) + "-" + FileName(page->label()));
        ASSERT_FALSE(path.empty());
        const std::vector<unsigned char> rgb = zavtest::ReadWindowPixels(window.get());
        ASSERT_EQ(3u * window->w() * window->h(), rgb.size());
        std::set<int> colours;
        for (std::size_t p = 0; p + 2 < rgb.size(); p += 3)
            colours.insert(rgb[p] << 16 | rgb[p + 1] << 8 | rgb[p + 2]);
        EXPECT_GT(colours.size(), 8u);
        const int x = tabs->TabLeft(i) + tabs->TabWidth(i) / 2;
        const int y = tabs->TabRowTop() + 8;
        const unsigned char* tab = &rgb[3u * (y * window->w() + x)];
        EXPECT_GT(tab[2], tab[0] + 40) << "tab not drawn as selected";
    }
}

}  // namespace
