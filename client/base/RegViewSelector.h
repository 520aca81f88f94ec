#pragma once
// The registration page's choice of the camera group the registration view
// shows: one entry per camera group of the selected unit, then "All". It
// rebuilds its entries each time it is shown.

#include <FL/Fl_Choice.H>

class RegViewSelector : public Fl_Choice {
public:
    RegViewSelector(int x, int y, int w, int h, const char* label = nullptr);

    // Rebuilds the entries and chooses "All"; the registration view's group
    // itself is left as it is.
    void Refill();
    // Shows group n, or all groups when n is not a group of the selected unit
    // (the "All" entry); then asks for a main-window refresh.
    void Select(int n);

    // Refills when shown; every event then goes to the choice.
    int handle(int event) override;

private:
    static void OnChosen(Fl_Widget* widget, void* data);
};
