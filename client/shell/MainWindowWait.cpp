#include "shell/MainWindowWait.h"

#include <FL/Fl.H>
#include <FL/Fl_Window.H>
#include <FL/fl_draw.H>

#include <algorithm>
#include <utility>
#include <vector>

#include "base/LoopKeepingCall.h"
#include "shell/ClientUI.h"

namespace {

// The items that only change what the window shows, and the quit.
const char* const kRunDuringAWait[] = {
    "File/Exit",
    "View/3D points",
    "View/Tracking units",
    "View/Workspace",
    "Help/Open Norvek Homepage",
    "Help/About ZAV Client",
};

// The items the current hold greyed (their indexes); main thread only.
std::vector<int> g_greyed;

// Greys every active item that must not run during the wait (held), or
// gives the greyed ones back (not held).
void HoldMenus(bool held) {
    ClientUI& ui = ClientUI::Instance();
    Fl_Menu_Bar* bar = ui.menuBar;
    if (bar == nullptr) return;
    if (!held) {
        for (const int index : g_greyed)
            if (index < bar->size()) bar->mode(index, bar->mode(index) & ~FL_MENU_INACTIVE);
        g_greyed.clear();
        bar->redraw();
        return;
    }
    std::vector<int> kept;
    for (const char* path : kRunDuringAWait) kept.push_back(ui.FindMenuIndex(path));
    for (int index = 0; index < bar->size(); ++index) {
        const Fl_Menu_Item& item = bar->menu()[index];
        if (item.label() == nullptr || item.submenu() || !item.active()) continue;
        bool keep = false;
        for (const int k : kept) keep = keep || k == index;
        if (keep) continue;
        bar->mode(index, bar->mode(index) | FL_MENU_INACTIVE);
        g_greyed.push_back(index);
    }
    bar->redraw();
}

void ShowSign(bool shown) {
    if (auto* bar = dynamic_cast<WaitingMenuBar*>(ClientUI::Instance().menuBar))
        bar->SetSign(shown ? kWaitingSign : "");
}

}  // namespace

void WaitingMenuBar::SetSign(const std::string& text) {
    if (text == m_sign) return;
    m_sign = text;
    redraw();
}

void WaitingMenuBar::draw() {
    Fl_Menu_Bar::draw();
    if (m_sign.empty()) return;
    // The bar is wider than the window: the sign goes at the window's right
    // edge.
    const int right = window() != nullptr ? std::min(x() + w(), window()->w()) : x() + w();
    fl_font(FL_HELVETICA_BOLD, textsize() + 1);
    fl_color(FL_DARK_RED);
    fl_draw(m_sign.c_str(), x(), y(), right - x() - 10, h(), FL_ALIGN_RIGHT | FL_ALIGN_INSIDE);
}

void TakePartInWaits(ClientUI& ui) {
    zavclient::WaitWindow wait;
    if (ui.mainWindow != nullptr) {
        wait.window = ui.mainWindow;
        wait.hold = HoldMenus;
        wait.sign = ShowSign;
    }
    g_greyed.clear();
    zavclient::SetWaitWindow(std::move(wait));
}
