#pragma once
// A tiling group whose dividers cannot be dragged: it resizes its children as
// a tile does, and hands every event to the plain group.

#include <FL/Fl_Group.H>

namespace zavclient {

class Fl_Fixed_Tile : public Fl_Group {
public:
    Fl_Fixed_Tile(int x, int y, int w, int h, const char* label = nullptr);

    void resize(int x, int y, int w, int h) override;
    int handle(int event) override;
};

}  // namespace zavclient
