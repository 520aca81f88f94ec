#pragma once
// The titled panel of the main window's pages: a group framed by an etched
// line whose title sits at the top-left, breaking the frame's top edge. The
// children are placed by their creator (or by ClientUI::StackPanel); the
// panel never scales them when it is moved or resized.

#include <FL/Fl_Group.H>

namespace zavclient {

class Flu_Simple_Group : public Fl_Group {
public:
    // The label is the panel's title (not copied, as for any FLTK label).
    Flu_Simple_Group(int x, int y, int w, int h, const char* label = nullptr);

    // Where the frame's top edge runs: through the middle of the title.
    int FrameTop() const;

    void draw() override;

private:
    static constexpr int kTitleIndent = 8;
    static constexpr int kTitlePadding = 2;
};

}  // namespace zavclient
