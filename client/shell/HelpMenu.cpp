#include "shell/HelpMenu.h"

#include <cstdint>

#include "shell/AboutWindow.h"
#include "shell/BrowserLauncher.h"
#include "shell/MessageBox.h"

void HelpMenuCallback(Fl_Widget*, void* userData) {
    if (reinterpret_cast<std::intptr_t>(userData) == 1) {
        ShowAboutBox();
        return;
    }
    if (!OpenInBrowser(zavclient::kHomePage))
        zavclient::ShowMessage("Error", "Could not launch web browser");
}
