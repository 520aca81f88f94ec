/*
 * Draws overlay buttons and the orientation cube in a GL window and checks the pixels and GL state
 * they leave. A button is built from XPM data, put into a state by HandleMouse or left in its
 * first one, drawn over a cleared frame and read back with Screenshot and PixelAt. The state picks
 * the picture, so the colour at the button's centre tells which state was drawn.
 */
#include <GL/gl.h>

#include <vector>

#include "GLTestWindow.h"
#include "views/GLDraw.h"
#include "views/Widget.h"

namespace {

using namespace zavclient;
using OverlayWidgetGLTest = viewstest::GLTest;

// A 4 x 4 XPM button picture per state: red, green, blue.
const char* const kRed[] = {"4 4 1 1", "r c #ff0000", "rrrr", "rrrr", "rrrr", "rrrr"};
const char* const kGreen[] = {"4 4 1 1", "g c #00ff00", "gggg", "gggg", "gggg", "gggg"};
const char* const kBlue[] = {"4 4 1 1", "b c #0000ff", "bbbb", "bbbb", "bbbb", "bbbb"};

TEST_F(OverlayWidgetGLTest, XpmButtonDrawsThePictureOfItsState) {
    const char* const* xpm[] = {kRed, kGreen, kBlue};
    // Strings per picture: one header, one colour and four pixel rows.
    const int lines[] = {6, 6, 6};
    Widget button(40, 30, 20, 20, xpm, lines);
    for (int i = 0; i < 3; ++i) {
        ASSERT_NE(button.TextureAt(i), nullptr);
        EXPECT_TRUE(button.TextureAt(i)->HasPicture());
        EXPECT_EQ(button.TextureAt(i)->Width(), 4);
    }
    const struct {
        int kind, x, y;
        int channel;                                // the bright channel of the state's picture
    } steps[] = {{WidgetBase::kRelease, 0, 0, 0},   // normal: red
                 {WidgetBase::kMove, 50, 40, 1},    // highlighted: green
                 {WidgetBase::kPress, 50, 40, 2}};  // pressed: blue
    // The steps build on each other: the press lands on a button that the move has already
    // highlighted.
    for (const auto& s : steps) {
        button.HandleMouse(s.x, s.y, s.kind);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        button.Draw(kWidth, kHeight);
        const std::vector<unsigned char> shot = Screenshot("gl-widget-state");
        const unsigned char* inside = PixelAt(shot, 50, 40);
        for (int c = 0; c < 3; ++c) EXPECT_EQ(inside[c], c == s.channel ? 255 : 0) << s.kind;
        // The button spans x 40 to 60, so x = 70 must keep the black of the clear.
        const unsigned char* outside = PixelAt(shot, 70, 40);
        EXPECT_EQ(outside[s.channel], 0);
    }
}

// A state without a picture draws nothing (and touches no texture).
TEST_F(OverlayWidgetGLTest, StateWithoutPictureDrawsNothing) {
    // Asks for three characters per pixel, which DecodeXpm refuses. The slot then holds a texture
    // object without a picture, not a null pointer.
    const char* const bad[] = {"4 4 1 3", "rrr c #ff0000", "rrrrrrrrrrrr"};
    const char* const* xpm[] = {bad, kGreen, kBlue};
    const int lines[] = {3, 6, 6};
    Widget button(40, 30, 20, 20, xpm, lines);
    ASSERT_NE(button.TextureAt(0), nullptr);
    EXPECT_FALSE(button.TextureAt(0)->HasPicture());
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    button.Draw(kWidth, kHeight);
    const std::vector<unsigned char> shot = Screenshot("gl-widget-missing");
    const unsigned char* inside = PixelAt(shot, 50, 40);
    EXPECT_EQ(inside[0] + inside[1] + inside[2], 0);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// The cube leaves its label scale on the caller's matrix, colour material on
// and lighting on (after its text).
TEST_F(OverlayWidgetGLTest, OrientationCubeLeavesItsScaleOnTheMatrix) {
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    // Switched off first, so that finding it on afterwards shows that the cube did it.
    glDisable(GL_COLOR_MATERIAL);
    DrawOrientationCube(0.07f);
    GLfloat m[16];
    glGetFloatv(GL_MODELVIEW_MATRIX, m);
    // With the identity loaded before, the diagonal is the scale itself: 0.0701 for an argument of
    // 0.07, and the tolerance of 1e-6 tells the two apart.
    EXPECT_NEAR(m[0], 0.0701f, 1e-6f);
    EXPECT_NEAR(m[5], 0.0701f, 1e-6f);
    EXPECT_NEAR(m[10], 0.0701f, 1e-6f);
    EXPECT_TRUE(glIsEnabled(GL_COLOR_MATERIAL));
    EXPECT_TRUE(glIsEnabled(GL_LIGHTING));
    GLint depth = 0;
    glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &depth);
    // A depth of 1 is the bottom of the stack: each push has been popped.
    EXPECT_EQ(depth, 1);
}

}  // namespace
