#pragma once
// The "Unit:" choice of the main window: one entry per camera group of the
// selected unit (each group is presented to the user as a unit). It keeps no
// data of its own: it rebuilds its entries from the tracker interface each
// time it is shown and when the main window is refreshed, and a choice sets
// the selected group index at once.

#include <string>
#include <vector>

#include <FL/Fl_Choice.H>

class UnitSelector : public Fl_Choice {
public:
    UnitSelector(int x, int y, int w, int h, const char* label = nullptr);

    // Rebuilds the entries from the selected unit's groups and chooses the
    // selected group index.
    void Refill();
    // Selects group n (-1: none) and asks for a main-window refresh.
    void Select(int n);

    // Refills when shown; every event then goes to the choice.
    int handle(int event) override;

private:
    static void OnChosen(Fl_Widget* widget, void* data);
};

// Replaces the entries of `choice` by one per text, each shown literally
// (menu paths, "&" shortcuts and "_" dividers in a text are not interpreted).
void SetChoiceEntries(Fl_Choice& choice, const std::vector<std::string>& texts);
