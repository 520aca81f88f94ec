// The About window of the Help menu, the first-start agreement window and
// the window icon, on the real widgets under the virtual X server.

#include <gtest/gtest.h>

#include <FL/Fl.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Menu_Bar.H>
#include <FL/Fl_Pixmap.H>
#include <FL/Fl_RGB_Image.H>
#include <FL/Fl_Round_Button.H>
#include <FL/Fl_Text_Buffer.H>
#include <FL/Fl_Text_Display.H>
#include <FL/Fl_Window.H>
#include <FL/x.H>

#include <X11/Xatom.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "base/ClientVersion.h"
#include "shell/AboutTexts.h"
#include "shell/AgreementText.h"
#include "shell/AgreementWindow.h"
#include "shell/ClientUI.h"
#include "shell/HelpMenu.h"
#include "shell/WindowIcon.h"
#include "support/GuiTestSupport.h"

namespace {

using zavtest::FindShownWindow;
using zavtest::WindowTitled;

int ShownWindowsTitled(const std::string& title) {
    int count = 0;
    for (Fl_Window* w = Fl::first_window(); w != nullptr; w = Fl::next_window(w)) {
        if (w->shown() && w->label() != nullptr && title == w->label()) ++count;
    }
    return count;
}

class AboutAndAgreementTest : public zavtest::GuiTest {};

// Help/About shows the window with the version, the notices and the logo;
// a second Ctrl+H while it is open shows no second one; Close ends it.
TEST_F(AboutAndAgreementTest, AboutWindow) {
    Fl_Window main(400, 100, "ZAV (about test)");
    Fl_Menu_Bar menu(0, 0, 400, 25);
    menu.add("Help/About ZAV Client", FL_CTRL + 'h', HelpMenuCallback,
             reinterpret_cast<void*>(static_cast<std::intptr_t>(1)));
    main.end();
    main.show();
    const Fl_Menu_Item* about = menu.find_item("Help/About ZAV Client");
    ASSERT_NE(nullptr, about);

    ClientUI& ui = ClientUI::Instance();
    bool checked = false;
    auto action = zavtest::WhenShown(WindowTitled("About"), [&](Fl_Window* window) {
        EXPECT_EQ(window, ui.aboutWindow);
        EXPECT_TRUE(window->modal());
        EXPECT_EQ(
            std::string("ZAV Client ") + zavclient::kClientVersion + "\n" + zavclient::kMakerNotice,
            ui.aboutTitleBox->label());
        EXPECT_STREQ(zavclient::kLegalNotice, ui.aboutInfoBox->label());
        char* notices = ui.aboutNoticesDisplay->buffer()->text();
        EXPECT_EQ(zavclient::LibraryNotices(), notices);
        free(notices);
        for (const char* library : {"FLTK", "Boost", "POCO", "libpng", "zlib", "TinyXML"})
            EXPECT_NE(zavclient::LibraryNotices().find(library), std::string::npos) << library;

        // The second Ctrl+H, through the menu: it returns at once.
        menu.picked(about);
        EXPECT_EQ(1, ShownWindowsTitled("About"));
        EXPECT_EQ(window, ui.aboutWindow);

        zavtest::SaveScreenshot(window, "about-window");
        Fl_Button* close = zavtest::FindButton(window, "Close");
        ASSERT_NE(nullptr, close);
        zavtest::Click(close);
        checked = true;
    });
    menu.picked(about);
    EXPECT_TRUE(checked);
    EXPECT_TRUE(action->done());
    EXPECT_EQ(nullptr, ui.aboutWindow);
    EXPECT_EQ(0, ShownWindowsTitled("About"));
}

// OK is inactive until the accepting choice is selected and inactive again
// when the refusing one is; OK then returns to the caller.
TEST_F(AboutAndAgreementTest, AgreementChoices) {
    ClientUI& ui = ClientUI::Instance();
    const zavclient::AgreementTexts& texts = zavclient::AgreementWindowTexts();
    bool checked = false;
    auto action = zavtest::WhenShown(WindowTitled(texts.title), [&](Fl_Window* window) {
        EXPECT_EQ(window, ui.agreementWindow);
        char* text = ui.agreementTextDisplay->buffer()->text();
        EXPECT_STREQ(zavclient::AgreementText(), text);
        free(text);
        EXPECT_FALSE(ui.agreementOkButton->active());
        EXPECT_EQ(0, ui.acceptRadio->value());
        EXPECT_EQ(1, ui.declineRadio->value());

        const struct {
            Fl_Round_Button* choice;
            bool okActive;
        } steps[] = {{ui.acceptRadio, true}, {ui.declineRadio, false}, {ui.acceptRadio, true}};
        for (const auto& step : steps) {
            zavtest::Click(step.choice);
            EXPECT_EQ(step.okActive, ui.agreementOkButton->active() != 0) << step.choice->label();
            EXPECT_EQ(step.okActive, ui.acceptRadio->value() != 0);
            EXPECT_NE(ui.acceptRadio->value(), ui.declineRadio->value());
        }
        zavtest::SaveScreenshot(window, "agreement-window");
        zavtest::Click(ui.agreementOkButton);
        checked = true;
    });
    EXPECT_TRUE(AskForAgreement());
    EXPECT_TRUE(checked);
    EXPECT_TRUE(action->done());
    EXPECT_EQ(nullptr, ui.agreementWindow);
}

// Quit declines, also after the accepting choice was selected: the window
// goes and the caller learns it, so that the start-up can take back what it
// made before the program ends.
TEST_F(AboutAndAgreementTest, AgreementQuitDeclines) {
    // A button that ended the process itself would end this program with
    // success in the middle of the test.
    static bool quitting = false;
    static const int registered = std::atexit([] {
        if (quitting) std::_Exit(1);
    });
    (void)registered;
    ClientUI& ui = ClientUI::Instance();
    const zavclient::AgreementTexts& texts = zavclient::AgreementWindowTexts();
    auto action = zavtest::WhenShown(WindowTitled(texts.title), [&](Fl_Window* window) {
        zavtest::Click(ui.acceptRadio);
        Fl_Button* quit = nullptr;
        for (int i = 0; i < window->children(); ++i) {
            auto* button = dynamic_cast<Fl_Button*>(window->child(i));
            if (button != nullptr && button->label() != nullptr &&
                std::string(button->label()) == texts.quit)
                quit = button;
        }
        ASSERT_NE(nullptr, quit);
        quitting = true;
        zavtest::Click(quit);
        quitting = false;
    });
    EXPECT_FALSE(AskForAgreement());
    EXPECT_TRUE(action->done());
    EXPECT_EQ(nullptr, ui.agreementWindow);
    EXPECT_EQ(0, ShownWindowsTitled(texts.title));
}

// The icon reaches the window manager as the window's icon property: 32 x
// 32 pixels of the compiled-in picture.
TEST_F(AboutAndAgreementTest, WindowIcon) {
    Fl_Window window(200, 100, "ZAV (icon test)");
    window.end();
    SetWindowIcon(&window);
    window.show();
    ASSERT_TRUE(zavtest::DrawNow(&window));

    const Atom property = XInternAtom(fl_display, "_NET_WM_ICON", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    ASSERT_EQ(Success, XGetWindowProperty(fl_display, fl_xid(&window), property, 0, 1L << 20, False,
                                          XA_CARDINAL, &type, &format, &count, &after, &data));
    ASSERT_NE(nullptr, data);
    const auto* values = reinterpret_cast<const unsigned long*>(data);
    ASSERT_EQ(2u + 32u * 32u, count);
    EXPECT_EQ(32u, values[0]);
    EXPECT_EQ(32u, values[1]);
    // The corner is transparent, the middle of the picture is not.
    EXPECT_EQ(0u, values[2] >> 24);
    EXPECT_EQ(0xffu, (values[2 + 16 * 32 + 16] >> 24) & 0xff);
    XFree(data);

    // The picture itself: 32 x 32 with 43 colours, one character a pixel.
    int w = 0, h = 0, colours = 0, chars = 0;
    ASSERT_EQ(4, std::sscanf(WindowIconXpm()[0], "%d %d %d %d", &w, &h, &colours, &chars));
    EXPECT_EQ(32, w);
    EXPECT_EQ(32, h);
    EXPECT_EQ(43, colours);
    EXPECT_EQ(1, chars);
    Fl_Pixmap pixmap(WindowIconXpm());
    EXPECT_EQ(32, pixmap.w());

    // A picture of the icon, enlarged, to be looked at.
    Fl_RGB_Image rgb(&pixmap, FL_WHITE);
    std::vector<unsigned char> big(static_cast<size_t>(256 * 256 * 3));
    const auto* pixels = reinterpret_cast<const unsigned char*>(rgb.data()[0]);
    const int depth = rgb.d();
    for (int y = 0; y < 256; ++y) {
        for (int x = 0; x < 256; ++x) {
            const unsigned char* p = pixels + ((y / 8) * 32 + x / 8) * depth;
            const bool opaque = depth < 4 || p[3] != 0;
            for (int k = 0; k < 3; ++k)
                big[static_cast<size_t>((y * 256 + x) * 3 + k)] = opaque ? p[k] : 255;
        }
    }
    EXPECT_TRUE(zavtest::WritePng(zavtest::ScreenshotFolder() + "/window-icon.png", 256, 256, big));
}

}  // namespace
