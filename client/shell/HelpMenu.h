#pragma once
// The two items of the Help menu.

class Fl_Widget;

namespace zavclient {
// The maker's home page, opened by "Help/Open Norvek Homepage".
constexpr const char* kHomePage = "http://www.norvek.com/";
}  // namespace zavclient

// The callback of both Help items: user data 0 opens the maker's home page
// in a browser ("Could not launch web browser" in an "Error" box when none
// starts), 1 shows the About window.
void HelpMenuCallback(Fl_Widget* widget, void* userData);
