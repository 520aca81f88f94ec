// The "Connect to other units" dialog: its widgets (ClientUI) and its run.

#include <FL/Fl.H>
#include <FL/Fl_Check_Button.H>

#include <memory>

#include "ClientUIPageParts.h"
#include "base/Fl_Mac_Button.h"
#include "base/ModalWait.h"
#include "shell/ClientUI.h"
#include "shell/ConnectionDialog.h"
#include "shell/ServiceList.h"

// Builds the modal dialog that lists the units found, and runs it until it is hidden or the wait
// is interrupted. The builder leaves its widgets in ClientUI's fields, through which the run
// presets the check box, polls the list and reads the result. The run owns the window, so those
// fields are valid only until it returns.
Fl_Window* ClientUI::BuildConnectionDialog() {
    auto* dialog = new ConnectionDialog(0, 0, 380, 195, "Searching tracking units");
    dialog->set_modal();
    dialog->size_range(380, 215, 380, 215);
    dialog->callback(ConnectionDialog::CancelCallback);
    auto* connect = new zavclient::Fl_Mac_Button(280, 162, 80, 25, "Connect");
    connect->isDefault = true;
    auto* cancel = new zavclient::Fl_Mac_Button(185, 162, 80, 25, "Cancel");
    cancel->callback(ConnectionDialog::CancelCallback);
    serviceList = new ServiceList(18, 19, 345, 111);
    serviceList->type(FL_MULTI_BROWSER);
    serviceList->textsize(pageparts::kLabelSize);
    serviceList->Refresh();
    // Set only now because the callback takes the list as its argument, and the list is created
    // after the button.
    connect->callback(ConnectionDialog::ConnectCallback, serviceList);
    autoConnectCheck = new Fl_Check_Button(16, 133, 305, 20, "Automatically connect to this unit");
    autoConnectCheck->labelsize(pageparts::kLabelSize);
    dialog->end();
    connectionDialog = dialog;
    return dialog;
}

ConnectionDialogOutcome RunConnectionDialog(bool autoConnect) {
    ClientUI& ui = ClientUI::Instance();
    std::unique_ptr<Fl_Window> window(ui.BuildConnectionDialog());
    ConnectionDialog* dialog = ui.connectionDialog;
    ui.autoConnectCheck->value(autoConnect ? 1 : 0);
    dialog->show();
    // Handles pending events without blocking, before the first wait of the loop.
    Fl::wait(0);
    ConnectionDialogOutcome outcome;
    while (dialog->shown()) {
        // An interrupt cancels the dialog; the quit path follows.
        if (!zavclient::WaitInModalLoop()) {
            dialog->Cancel();
            break;
        }
        // Checked after each wait; a nonzero code ends the loop by hiding the dialog, without
        // calling Cancel().
        if (ui.serviceList->GetDiscoveryError() != 0) {
            outcome.discoveryError = true;
            dialog->hide();
        }
    }
    // Both values must be read before the reset below deletes the dialog and its check box.
    outcome.cancelled = dialog->IsCancelled();
    outcome.autoConnect = ui.autoConnectCheck->value() != 0;
    // The widgets go with the window.
    ui.connectionDialog = nullptr;
    ui.serviceList = nullptr;
    ui.autoConnectCheck = nullptr;
    window.reset();
    return outcome;
}
