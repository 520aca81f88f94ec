#pragma once
// The "Searching tracking units" dialog of "Connect to other units": the
// list of discovered units, "Connect" (connects the selected ones) and
// "Cancel". It runs on the FLTK main thread.

#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Widget.H>

class ServiceList;

class ConnectionDialog : public Fl_Double_Window {
public:
    // Ignores x and y: the dialog sits in the middle of the screen.
    ConnectionDialog(int x, int y, int w, int h, const char* label = nullptr);
    ~ConnectionDialog() override = default;

    // "Cancel" and the window's close button: cancelled, hidden.
    void Cancel();
    bool IsCancelled() const { return m_cancelled; }

    // "Connect": connects the selected units of `list` in row order and
    // stops at the first that fails (that message is ConnectUnit's). With at
    // least one unit connected it runs AfterConnect and hides the dialog
    // (not cancelled). An empty list or no selected row is a message and the
    // dialog stays open.
    static void OnConnect(ConnectionDialog* dialog, ServiceList* list);

    // FLTK callbacks: the window's and "Cancel" (any widget of the dialog),
    // and "Connect" (its data is the list).
    static void CancelCallback(Fl_Widget* widget, void* data);
    static void ConnectCallback(Fl_Widget* widget, void* data);

private:
    bool m_cancelled = false;
};
