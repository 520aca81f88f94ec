#pragma once
// The two items of the Help menu.

class Fl_Menu_Bar;
class Fl_Widget;
class Fl_Window;

namespace zavclient {
// The maker's home page, opened by "Help/Open Norvek Homepage".
constexpr const char* kHomePage = "http://www.norvek.com/";
}  // namespace zavclient

// The callback of both Help items: user data 0 opens the maker's home page
// in a browser ("Could not launch web browser" in an "Error" box when none
// starts), 1 shows the About window.
void HelpMenuCallback(Fl_Widget* widget, void* userData);

// Appends "Help/Open Norvek Homepage" and "Help/About ZAV Client" (Ctrl+H)
// to the main menu bar.
void AddHelpMenu(Fl_Menu_Bar* menu);

// FLTK's event dispatch while the client runs (installed at start, removed
// at shut-down): a key pressed in the main window that is a shortcut of the
// main menu bar (ClientUI) picks that item before the focused widget sees
// the key, so that the shortcuts work wherever the keyboard focus is. A text
// field would otherwise take Ctrl+H as backspace: it swallowed the About
// shortcut and erased what the field held (a target's ID, then written to
// the unit). Every other event goes the usual way.
int MenuShortcutsFirst(int event, Fl_Window* window);
