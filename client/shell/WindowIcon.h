#pragma once
// The program's window icon, compiled into the program as XPM data.

class Fl_Window;

// Gives a window the program's icon; call it before the window is shown.
// The window manager gets it as the window's icon property.
void SetWindowIcon(Fl_Window* window);

// The icon's XPM data (for tests and the screenshot of the icon).
const char* const* WindowIconXpm();
