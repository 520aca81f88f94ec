/*
 * Builds the Help menu and gives the menu bar the first look at key presses. One callback serves
 * both items and tells them apart by the small integer carried in the user data pointer.
 */
#include "shell/HelpMenu.h"

#include <FL/Fl.H>
#include <FL/Fl_Menu_Bar.H>
#include <FL/Fl_Window.H>

#include <cstdint>

#include "base/MessageBox.h"
#include "shell/AboutWindow.h"
#include "shell/BrowserLauncher.h"
#include "shell/ClientUI.h"

void HelpMenuCallback(Fl_Widget*, void* userData) {
    if (reinterpret_cast<std::intptr_t>(userData) == 1) {
        ShowAboutBox();
        return;
    }
    if (!OpenInBrowser(zavclient::kHomePage))
        zavclient::ShowMessage("Error", "Could not launch web browser");
}

void AddHelpMenu(Fl_Menu_Bar* menu) {
    menu->add("Help/Open Norvek Homepage", 0, HelpMenuCallback, reinterpret_cast<void*>(0));
    menu->add("Help/About ZAV Client", FL_CTRL + 'h', HelpMenuCallback,
              reinterpret_cast<void*>(static_cast<std::intptr_t>(1)));
}

int MenuShortcutsFirst(int event, Fl_Window* window) {
    Fl_Menu_Bar* menu = ClientUI::Instance().menuBar;
    // Only the main window's own keys, while no dialog is modal and no menu
    // is popped up (its window has the grab).
    if (event == FL_KEYBOARD && menu != nullptr && window != nullptr && menu->window() == window &&
        Fl::modal() == nullptr && Fl::grab() == nullptr && menu->visible_r() &&
        menu->menu() != nullptr) {
        // test_shortcut matches the key event being dispatched. Returning 1 reports it as handled,
        // so the focused widget never gets it.
        if (const Fl_Menu_Item* item = menu->menu()->test_shortcut()) {
            menu->picked(item);
            return 1;
        }
    }
    // Fl::handle_ bypasses the installed dispatch function; Fl::handle would call back into this
    // one without end.
    return Fl::handle_(event, window);
}
