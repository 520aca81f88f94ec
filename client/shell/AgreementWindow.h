#pragma once
// First-start agreement, window icon and the Help menu's callback, in their
// minimal form until the About window and the browser launcher are built.

class Fl_Widget;
class Fl_Window;

// Returns only when the user accepted; otherwise ends the process with 0.
void ShowAgreementWindow();
// Gives a window the program's icon (no icon picture yet: does nothing).
void SetWindowIcon(Fl_Window* window);
// The two Help items: 0 opens the maker's home page, 1 the About box.
void HelpMenuCallback(Fl_Widget* widget, void* userData);
