#include "shell/ConnectionDialog.h"

#include <FL/Fl.H>

#include <string>
#include <utility>
#include <vector>

#include "shell/ConnectionServices.h"
#include "shell/ServiceList.h"
#include "shell/UnitConnection.h"

namespace {

ConnectionDialog* DialogOf(Fl_Widget* widget) {
    Fl_Window* window = widget->as_window() != nullptr ? widget->as_window() : widget->window();
    return dynamic_cast<ConnectionDialog*>(window);
}

}  // namespace

ConnectionDialog::ConnectionDialog(int /*x*/, int /*y*/, int w, int h, const char* label)
    : Fl_Double_Window((Fl::w() - w) / 2, (Fl::h() - h - 20) / 2, w, h, label) {}

void ConnectionDialog::Cancel() {
    m_cancelled = true;
    hide();
}

void ConnectionDialog::OnConnect(ConnectionDialog* dialog, ServiceList* list) {
    ConnectionServices& services = GetConnectionServices();
    if (list->size() == 0) {
        services.ShowMessage(
            "Connection error",
            "No tracking units have been discovered.\nPlease check all connections and try again");
        return;
    }
    // The selected rows are copied first: connecting runs the event loop,
    // where discovery reports may change the list.
    std::vector<std::pair<std::string, std::string>> selected;
    for (int line = 1; line <= list->size(); ++line) {
        if (list->selected(line))
            selected.emplace_back(list->RowName(line), list->RowAddress(line));
    }
    if (selected.empty()) {
        services.ShowMessage("Connection error", "Please select a unit to connect to\n");
        return;
    }
    for (const auto& unit : selected) {
        // A failed unit ends the loop (ConnectUnit has shown why); the units
        // connected before it stay connected.
        if (!ConnectUnit(unit.first, unit.second, false, 1, false)) return;
    }
    AfterConnect();
    dialog->hide();
}

void ConnectionDialog::CancelCallback(Fl_Widget* widget, void* /*data*/) {
    if (ConnectionDialog* dialog = DialogOf(widget)) dialog->Cancel();
}

void ConnectionDialog::ConnectCallback(Fl_Widget* widget, void* data) {
    ConnectionDialog* dialog = DialogOf(widget);
    if (dialog != nullptr && data != nullptr) OnConnect(dialog, static_cast<ServiceList*>(data));
}
