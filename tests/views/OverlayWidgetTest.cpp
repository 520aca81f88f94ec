/*
 * Checks the overlay widgets and their image helpers without a GL context, which works because no
 * widget here gets a picture it can decode. The mouse tests feed window coordinates to
 * HandleMouse, which hit-tests the point, moves the state machine on and tells the listeners; the
 * state and a log of events are compared after each step. State carries over from step to step, so
 * the step tables must stay in order. The other tests cover padding to power-of-two sizes, XPM
 * decoding and the embedded PNG icons.
 */
#include <FL/Fl_PNG_Image.H>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "views/EmbeddedAssets.h"
#include "views/JoystickWidget.h"
#include "views/RGBTexture.h"
#include "views/Widget.h"

namespace {

using namespace zavclient;

// Records every event in order, with the listener's own tag.
struct RecordingListener : IWidgetListener {
    // The log is borrowed, so it must outlive the listener. Several listeners can share one log,
    // which makes the order of their calls visible.
    RecordingListener(std::vector<std::string>* log, std::string tag) : log(log), tag(tag) {}
    void OnWidgetPressed(WidgetBase*, int value) override {
        log->push_back(tag + " pressed " + std::to_string(value));
    }
    void OnWidgetReleased(WidgetBase*, int value) override {
        log->push_back(tag + " released " + std::to_string(value));
    }
    std::vector<std::string>* log;
    std::string tag;
};

// Widgets without pictures: the state machines need no GL context.
Widget MakeButton(int x, int y, int w, int h) {
    // The cast chooses the constructor for encoded image bytes; a bare nullptr would fit the XPM
    // one as well.
    return Widget(x, y, w, h, static_cast<const unsigned char* const*>(nullptr), nullptr);
}

TEST(OverlayWidgetTest, ButtonHitTestIncludesItsBorders) {
    // Both borders count, so a width of 23 accepts the 24 values 0 to 23, and -1 and 24 are the
    // first misses.
    Widget button = MakeButton(0, 0, 23, 23);
    const struct {
        int x, y;
        bool hit;
    } cases[] = {{0, 0, true},   {23, 23, true}, {11, 11, true}, {-1, 5, false},
                 {24, 5, false}, {5, -1, false}, {5, 24, false}};
    for (const auto& c : cases) EXPECT_EQ(button.HitTest(c.x, c.y), c.hit) << c.x << "," << c.y;
}

TEST(OverlayWidgetTest, RollRingHitsOnlyItsRing) {
    // 100 x 100, ring width 0.45: hits for 0.55 < d < 1 with d relative to 50.
    RollWidget ring(0, 0, 100, 100, static_cast<const unsigned char* const*>(nullptr), nullptr,
                    0.45f);
    // d is the squared distance from the centre over the squared radius: (50, 87) gives (37 /
    // 50)^2 = 0.5476 and misses, (50, 88) gives 0.5776 and hits. The inner edge thus lies at
    // sqrt(0.55), about 0.74 of the radius or 37 pixels out. Both limits are exclusive, so d = 1
    // misses.
    const struct {
        int x, y;
        bool hit;
        const char* what;
    } cases[] = {
        {50, 50, false, "centre"},
        {50, 87, false, "d = 0.5476, inner disc"},
        {50, 88, true, "d = 0.5776, on the ring"},
        {95, 50, true, "d = 0.81"},
        {100, 50, false, "d = 1, outer edge"},
        {0, 0, false, "corner of the box, d = 2"},
        {-20, 50, false, "outside the box"},
        {85, 85, true, "diagonal, d = 0.98"},
    };
    for (const auto& c : cases) EXPECT_EQ(ring.HitTest(c.x, c.y), c.hit) << c.what;
}

TEST(OverlayWidgetTest, ButtonStateMachineAndEvents) {
    std::vector<std::string> log;
    RecordingListener first(&log, "a"), second(&log, "b");
    Widget button = MakeButton(100, 50, 20, 20);
    button.AddListener(&first);
    button.AddListener(&second);
    button.AddListener(&first);  // listed once
    EXPECT_EQ(button.State(), Widget::kNormal);

    // Window coordinates: the widget covers 100..120 x 50..70.
    const struct {
        // States are 0 normal, 1 highlighted and 2 pressed. A release ends in 1 over the widget
        // and in 0 off it.
        int x, y, kind, state;
        std::vector<std::string> events;
    } steps[] = {
        {110, 60, WidgetBase::kMove, 1, {}},
        {10, 10, WidgetBase::kMove, 0, {}},
        {10, 10, WidgetBase::kPress, 0, {}},  // off the widget: nothing
        {105, 55, WidgetBase::kPress, 2, {"a pressed 0", "b pressed 0"}},
        {105, 55, WidgetBase::kRelease, 1, {"a released 0", "b released 0"}},
        {105, 55, WidgetBase::kPress, 2, {"a pressed 0", "b pressed 0"}},
        // Released off the widget: still a released event, so auto-repeat stops.
        {300, 300, WidgetBase::kRelease, 0, {"a released 0", "b released 0"}},
        // A release without a press is sent as well.
        {300, 300, WidgetBase::kRelease, 0, {"a released 0", "b released 0"}},
    };
    for (const auto& s : steps) {
        // Cleared so that only this step's events are compared; an empty list then also proves
        // that a move sends nothing.
        log.clear();
        button.HandleMouse(s.x, s.y, s.kind);
        EXPECT_EQ(button.State(), s.state) << s.x << "," << s.y << " kind " << s.kind;
        EXPECT_EQ(log, s.events) << s.x << "," << s.y << " kind " << s.kind;
        EXPECT_EQ(button.IsPressed(), s.state == 2);
        // The two flags exclude each other: a pressed button is not highlighted, although the
        // pointer is on it.
        EXPECT_EQ(button.IsHighlighted(), s.state == 1);
    }
}

TEST(OverlayWidgetTest, JoystickZonesAndSharedBorders) {
    // 55 x 55: thirds 18 and 36.
    JoystickWidget pad(0, 0, 55, 55, static_cast<const unsigned char* const*>(nullptr), nullptr);
    // y grows upwards, so up is the zone near y = 55. Zones include their borders, so (18, 36)
    // lies both in left (x <= 18, 18 <= y <= 36) and in up (y >= 36, 18 <= x <= 36). Left and
    // right win such ties over up and down, and the corners belong to no zone.
    const struct {
        int x, y;
        int direction;  // -1: no zone
        const char* what;
    } cases[] = {
        {5, 27, 0, "left"},
        {50, 27, 1, "right"},
        {27, 50, 2, "up"},
        {27, 5, 3, "down"},
        {27, 27, -1, "centre"},
        {5, 5, -1, "lower-left corner"},
        {50, 50, -1, "upper-right corner"},
        {18, 36, 0, "left/up border: left wins"},
        {18, 18, 0, "left/down border: left wins"},
        {36, 36, 1, "right/up border: right wins"},
        {36, 18, 1, "right/down border: right wins"},
        {0, 18, 0, "left zone edge"},
        {55, 36, 1, "right zone edge"},
        {27, 55, 2, "top edge"},
        {27, 0, 3, "bottom edge"},
        {56, 27, -1, "outside"},
        {-1, 27, -1, "outside left"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pad.HitTest(c.x, c.y), c.direction >= 0) << c.what;
        // HitTest stores the direction it finds, so it has to run before Direction(). After a miss
        // the direction of an earlier hit can still be there, so it is not compared.
        if (c.direction >= 0) {
            EXPECT_EQ(pad.Direction(), c.direction) << c.what;
        }
    }
    // A pad one pixel high: up (0 <= y <= 1) and down (y = 0) share y = 0,
    // where up, tested first, wins.
    JoystickWidget flat(0, 0, 9, 1, static_cast<const unsigned char* const*>(nullptr), nullptr);
    // The thirds of width 9 are 3 and 6, so x = 4 keeps clear of left and right and leaves just
    // the tie of up and down.
    ASSERT_TRUE(flat.HitTest(4, 0));
    EXPECT_EQ(flat.Direction(), JoystickWidget::kUp);
}

TEST(OverlayWidgetTest, JoystickStateMachineAndEvents) {
    std::vector<std::string> log;
    RecordingListener listener(&log, "v");
    JoystickWidget pad(10, 10, 55, 55, static_cast<const unsigned char* const*>(nullptr), nullptr);
    pad.AddListener(&listener);
    // Window coordinates = widget coordinates + 10.
    const struct {
        // A highlighted state is 1 + direction and a pressed one 5 + direction: right is direction
        // 1, so its press gives 6 and the release over it 2. The event value is the direction
        // itself.
        int x, y, kind, state;
        std::vector<std::string> events;
    } steps[] = {
        {15, 37, WidgetBase::kMove, 1, {}},                // left lit
        {37, 60, WidgetBase::kMove, 3, {}},                // up lit
        {37, 37, WidgetBase::kMove, 0, {}},                // centre
        {37, 37, WidgetBase::kPress, 0, {}},               // centre press: nothing
        {15, 15, WidgetBase::kPress, 0, {}},               // corner press: nothing
        {60, 37, WidgetBase::kPress, 6, {"v pressed 1"}},  // right pressed
        {60, 37, WidgetBase::kRelease, 2, {"v released 1"}},
        {37, 15, WidgetBase::kPress, 8, {"v pressed 3"}},  // down pressed
        // Dragged off and released: the last direction hit is sent.
        {200, 200, WidgetBase::kRelease, 0, {"v released 3"}},
    };
    for (const auto& s : steps) {
        log.clear();
        pad.HandleMouse(s.x, s.y, s.kind);
        EXPECT_EQ(pad.State(), s.state) << s.x << "," << s.y << " kind " << s.kind;
        EXPECT_EQ(log, s.events) << s.x << "," << s.y << " kind " << s.kind;
        EXPECT_EQ(pad.IsPressed(), s.state >= 5);
        EXPECT_EQ(pad.IsHighlighted(), s.state >= 1 && s.state <= 4);
    }
}

TEST(OverlayWidgetTest, PowerOfTwoPadding) {
    // Exact powers stay as they are (64 to 64), and one more than a power doubles it (129 to 256).
    const struct {
        int size, padded;
    } sizes[] = {{1, 1}, {2, 2}, {3, 4}, {23, 32}, {55, 64}, {64, 64}, {72, 128}, {129, 256}};
    for (const auto& c : sizes) EXPECT_EQ(PowerOfTwoAtLeast(c.size), c.padded) << c.size;

    // Each row lands at the start of a padded row; the rest is zero.
    std::vector<unsigned char> picture(3 * 2 * 4);
    // Counting from 1 leaves no zero byte in the picture, so padding cannot be mistaken for it.
    for (std::size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<unsigned char>(i + 1);
    const PaddedPixels padded = PadToPowerOfTwo(picture.data(), 3, 2);
    ASSERT_EQ(padded.width, 4);
    ASSERT_EQ(padded.height, 2);
    // s and t are the parts of the padded image that the picture covers: 3 / 4 across and 2 / 2
    // down.
    EXPECT_FLOAT_EQ(padded.s, 0.75f);
    EXPECT_FLOAT_EQ(padded.t, 1.0f);
    for (int row = 0; row < 2; ++row) {
        for (int b = 0; b < 16; ++b) {
            // A row takes 3 * 4 = 12 bytes in the picture and 4 * 4 = 16 in the padded copy, so
            // bytes 12 to 15 are padding.
            const unsigned char expected = b < 12 ? picture[row * 12 + b] : 0;
            EXPECT_EQ(padded.pixels[row * 16 + b], expected) << row << "," << b;
        }
    }
    std::vector<unsigned char> icon(72 * 72 * 4, 7);
    const PaddedPixels big = PadToPowerOfTwo(icon.data(), 72, 72);
    EXPECT_EQ(big.width, 128);
    EXPECT_FLOAT_EQ(big.s, 0.5625f);
    EXPECT_FLOAT_EQ(big.t, 0.5625f);
}

TEST(OverlayWidgetTest, XpmColoursAndRows) {
    const char* const xpm[] = {
        "4 2 5 1",  "a c #f00",           "b c #00ff00", "c c #00000000ffff",
        "d c None", "e s x c #123456789", "abcd",        "edca",
    };
    int w = 0, h = 0;
    // Eight strings: the header, five colours and two rows. The fifth colour has an s entry before
    // its c entry, which must be skipped.
    const std::vector<unsigned char> px = DecodeXpm(xpm, 8, &w, &h);
    ASSERT_EQ(w, 4);
    ASSERT_EQ(h, 2);
    // One digit per channel widens to the full range (#f00 gives 255), longer channels keep their
    // top two digits (#123456789 gives 0x12, 0x45, 0x78), and None becomes four zero bytes.
    const std::vector<unsigned char> expected = {
        255,  0,    0,    255, 0, 255, 0, 255, 0, 0, 255, 255, 0,   0, 0, 0,
        0x12, 0x45, 0x78, 255, 0, 0,   0, 0,   0, 0, 255, 255, 255, 0, 0, 255,
    };
    EXPECT_EQ(px, expected);

    // With two characters per pixel the row splits into "#a", black, and "..", white. A key may
    // itself contain #, so the first # of a line need not start its colour.
    const char* const twoChars[] = {"2 1 2 2", ".. c #ffffff", "#a c #000000", "#a.."};
    const std::vector<unsigned char> px2 = DecodeXpm(twoChars, 4, &w, &h);
    EXPECT_EQ(px2, (std::vector<unsigned char>{0, 0, 0, 255, 255, 255, 255, 255}));

    // Malformed data gives no pixels.
    const char* const shortHeader[] = {"4 2 1"};
    const char* const zeroWidth[] = {"0 1 1 1", "a c #fff", ""};
    const char* const threeChars[] = {"1 1 1 3", "abc c #fff", "abc"};
    // Two rows are declared, so four strings would be needed and three are there.
    const char* const missingRow[] = {"1 2 1 1", "a c #fff", "a"};
    const char* const shortRow[] = {"3 1 1 1", "a c #fff", "aa"};
    const struct {
        const char* const* data;
        int lines;
        const char* what;
    } bad[] = {{shortHeader, 1, "three numbers"},
               {zeroWidth, 3, "width 0"},
               {threeChars, 3, "three characters per pixel"},
               {missingRow, 3, "a row missing"},
               {shortRow, 3, "a short row"},
               {nullptr, 0, "no data"}};
    for (const auto& c : bad) {
        EXPECT_TRUE(DecodeXpm(c.data, c.lines, &w, &h).empty()) << c.what;
        // w still holds 2 from the decode above when the first case runs, so 0 shows that a
        // failure resets it.
        EXPECT_EQ(w, 0) << c.what;
    }
}

// The embedded icons: the count of each widget's set, and every image an
// RGBA PNG of the widget's size.
TEST(OverlayWidgetTest, EmbeddedIconsDecodeToRgbaOfTheirSize) {
    const struct {
        IconSet set;
        // One image per state: three for a button, nine for a pad (normal, four highlighted, four
        // pressed).
        int count, size;
    } sets[] = {{IconSet::RollRing, 3, 72},
                {IconSet::ZoomIn, 3, 23},
                {IconSet::ZoomOut, 3, 23},
                {IconSet::RotationPad, 9, 55},
                {IconSet::PanPad, 9, 55},
                {IconSet::StyleAxes, 3, 55},
                {IconSet::StyleCube, 3, 55}};
    for (const auto& s : sets) {
        int count = 0;
        const EmbeddedImage* images = IconImages(s.set, &count);
        ASSERT_EQ(count, s.count);
        for (int i = 0; i < count; ++i) {
            // Without a name the image stays out of FLTK's list of shared images.
            Fl_PNG_Image png(nullptr, images[i].data, static_cast<int>(images[i].size));
            EXPECT_EQ(png.w(), s.size);
            EXPECT_EQ(png.h(), s.size);
            // d() is the number of bytes per pixel; 4 means that the alpha channel is there.
            EXPECT_EQ(png.d(), 4);
        }
    }
}

// An image that decodes to nothing leaves its slot empty; the others load.
TEST(OverlayWidgetTest, UndecodableImageLeavesItsSlotEmpty) {
    const unsigned char garbage[] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Two ways of having no image: bytes without a PNG signature, and a null pointer of size 0.
    const unsigned char* images[] = {garbage, nullptr, garbage};
    const int sizes[] = {sizeof garbage, 0, sizeof garbage};
    Widget button(0, 0, 10, 10, images, sizes);
    // Empty slots still count, so an index keeps matching its state. The slot itself is null here,
    // unlike that of a refused XPM picture, so TextureAt() needs a null check before use.
    EXPECT_EQ(button.TextureCount(), 3);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(button.TextureAt(i), nullptr);
    EXPECT_EQ(button.State(), 0);
}

}  // namespace
