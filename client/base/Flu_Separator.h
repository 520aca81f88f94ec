#pragma once
// A thin horizontal etched line that divides the rows of a list: a dark line
// with a light line below it, centred in the widget's height. It draws no
// box, so the background of its group shows around the lines.

#include <FL/Fl_Widget.H>

namespace zavclient {

class Flu_Separator : public Fl_Widget {
public:
    Flu_Separator(int x, int y, int w, int h);

    void draw() override;
};

}  // namespace zavclient
