#include "views/GLDraw.h"

#include <FL/glut.H>
#include <GL/glu.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "GLTestWindow.h"
#include "views/EmbeddedAssets.h"
#include "views/JoystickWidget.h"
#include "views/Widget.h"

namespace {

using namespace zavclient;
using viewstest::GLTest;

// Counts of the primitives a drawing call sends, caught in feedback mode.
struct Primitives {
    int polygons = 0;
    int lines = 0;
    int bitmaps = 0;
};

template <class Draw>
Primitives Capture(Draw draw) {
    std::vector<GLfloat> buffer(200000);
    glFeedbackBuffer(static_cast<GLsizei>(buffer.size()), GL_3D, buffer.data());
    glRenderMode(GL_FEEDBACK);
    draw();
    const GLint used = glRenderMode(GL_RENDER);
    Primitives p;
    for (GLint i = 0; i < used;) {
        const int token = static_cast<int>(buffer[static_cast<std::size_t>(i++)]);
        switch (token) {
            case GL_POLYGON_TOKEN: {
                const int n = static_cast<int>(buffer[static_cast<std::size_t>(i++)]);
                ++p.polygons;
                i += n * 3;
                break;
            }
            case GL_LINE_TOKEN:
            case GL_LINE_RESET_TOKEN:
                ++p.lines;
                i += 6;
                break;
            case GL_BITMAP_TOKEN:
            case GL_DRAW_PIXEL_TOKEN:
            case GL_COPY_PIXEL_TOKEN:
                ++p.bitmaps;
                i += 3;
                break;
            case GL_POINT_TOKEN:
                i += 3;
                break;
            case GL_PASS_THROUGH_TOKEN:
                i += 1;
                break;
            default:
                ADD_FAILURE() << "unexpected feedback token " << token;
                return p;
        }
    }
    return p;
}

// A projection in which the whole 0.3 m grid and the text are visible.
void Ortho() {
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(-0.15, 0.15, -0.15, 0.15, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
}

using GLDrawTest = GLTest;

TEST_F(GLDrawTest, TextDrawsOneQuadPerPrintableCharacterAndLeavesLightingOn) {
    Ortho();
    const struct {
        std::string text;
        int quads;
    } cases[] = {
        {"Hello", 5},
        {"A\x01\xc3\xa9 B\t", 3},  // control characters and an accent skipped
        {"", 0},
    };
    for (const auto& c : cases) {
        glDisable(GL_LIGHTING);
        const Primitives p = Capture([&] { DrawText(c.text, 0, 0, 0, 0.001f); });
        // Feedback reports each quad as two triangles.
        EXPECT_EQ(p.polygons, 2 * c.quads) << c.text;
        EXPECT_TRUE(glIsEnabled(GL_LIGHTING)) << c.text;
        EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D)) << c.text;
    }
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(GLDrawTest, GridLineCounts) {
    Ortho();
    const struct { int x, y, lines; } cases[] = {{10, 10, 42}, {0, 0, 2}, {3, 1, 10}};
    for (const auto& c : cases) {
        const Primitives p = Capture([&] { DrawGrid(c.x, c.y); });
        EXPECT_EQ(p.lines, c.lines) << c.x << " x " << c.y;
        EXPECT_FALSE(glIsEnabled(GL_LINE_STIPPLE));
    }
}

TEST_F(GLDrawTest, FontIsBuiltAgainAfterRelease) {
    Ortho();
    DrawText("x", 0, 0, 0, 0.001f);
    ASSERT_TRUE(TextureFontExists());
    const GLuint first = GetTextureFont().Texture();
    EXPECT_TRUE(glIsTexture(first));
    ReleaseTextureFont();
    EXPECT_FALSE(TextureFontExists());
    EXPECT_FALSE(glIsTexture(first));
    const Primitives p = Capture([] { DrawText("ab", 0, 0, 0, 0.001f); });
    EXPECT_EQ(p.polygons, 2 * 2);
    ASSERT_TRUE(TextureFontExists());
    EXPECT_TRUE(glIsTexture(GetTextureFont().Texture()));
}

// A view's context can go without the font being released; the next text
// in another context must not draw with the lost texture (solid quads).
TEST_F(GLDrawTest, FontIsBuiltAgainInAContextThatDoesNotKnowIt) {
    Ortho();
    DrawText("x", 0, 0, 0, 0.001f);
    ASSERT_TRUE(TextureFontExists());
    window_->hide();
    window_.reset();
    Fl::wait(0.05);

    auto second = std::make_unique<viewstest::GLTestWindow>(kWidth, kHeight);
    second->show();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!second->shown() && std::chrono::steady_clock::now() < end) Fl::wait(0.01);
    ASSERT_TRUE(second->shown());
    Fl::wait(0.05);
    second->make_current();
    Ortho();
    DrawText("y", 0, 0, 0, 0.001f);
    // Binding a lost name would make an empty texture of that name: the
    // texture bound must hold the font's 256 x 256 texels.
    GetTextureFont().Bind();
    GLint width = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    EXPECT_EQ(width, 256);
    window_ = std::move(second);  // released and closed by TearDown
}

// One vertex of a polygon caught in feedback mode: its position in the
// model space of an orthographic view of +-kHalf metres, and its colour.
struct FeedbackVertex {
    float p[3];
    float rgba[4];
};

constexpr float kHalf = 0.1f;

std::vector<FeedbackVertex> CaptureVertices(const std::function<void()>& draw) {
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(-kHalf, kHalf, -kHalf, kHalf, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    GLint viewport[4] = {};
    glGetIntegerv(GL_VIEWPORT, viewport);
    const float width = static_cast<float>(viewport[2]), height = static_cast<float>(viewport[3]);
    std::vector<GLfloat> buffer(400000);
    glFeedbackBuffer(static_cast<GLsizei>(buffer.size()), GL_3D_COLOR, buffer.data());
    glRenderMode(GL_FEEDBACK);
    draw();
    const GLint used = glRenderMode(GL_RENDER);
    EXPECT_GT(used, 0) << "feedback buffer too small or nothing drawn";
    std::vector<FeedbackVertex> vertices;
    for (GLint i = 0; i < used;) {
        const int token = static_cast<int>(buffer[static_cast<std::size_t>(i++)]);
        if (token == GL_PASS_THROUGH_TOKEN) {
            ++i;
            continue;
        }
        if (token != GL_POLYGON_TOKEN) {
            ADD_FAILURE() << "unexpected feedback token " << token;
            break;
        }
        const int n = static_cast<int>(buffer[static_cast<std::size_t>(i++)]);
        for (int k = 0; k < n; ++k, i += 7) {
            const GLfloat* v = &buffer[static_cast<std::size_t>(i)];
            FeedbackVertex out;
            out.p[0] = ((v[0] - viewport[0]) / width * 2 - 1) * kHalf;
            out.p[1] = ((v[1] - viewport[1]) / height * 2 - 1) * kHalf;
            out.p[2] = -(v[2] * 2 - 1);
            for (int c = 0; c < 4; ++c) out.rgba[c] = v[3 + c];
            vertices.push_back(out);
        }
    }
    return vertices;
}

// The axes' geometry and colours, measured from what they draw: each arrow a
// shaft of radius 0.001 m to 0.04 m with 8 slices, a cone of base radius
// 0.003 m to 0.045 m with 8 slices, red, green and blue along +X, +Y and +Z,
// and a white cube of 0.005 m in the centre. The light passes the drawing
// colour through unchanged (ambient only, white), so the caught colours are
// those the axes set.
TEST_F(GLDrawTest, AxesArrowsAndCentreCubeHaveTheirSizesAndColours) {
    const GLfloat white[4] = {1, 1, 1, 1};
    const GLfloat black[4] = {0, 0, 0, 1};
    glLightModelfv(GL_LIGHT_MODEL_AMBIENT, black);
    glLightfv(GL_LIGHT0, GL_AMBIENT, white);
    glLightfv(GL_LIGHT0, GL_DIFFUSE, black);
    glLightfv(GL_LIGHT0, GL_SPECULAR, black);
    glEnable(GL_LIGHT0);
    const std::vector<FeedbackVertex> vertices = CaptureVertices([] { DrawAxes(false); });
    ASSERT_FALSE(vertices.empty());
    constexpr float kTolerance = 2e-5f;
    const auto near = [](float a, float b) { return std::fabs(a - b) < kTolerance; };

    int cubeCorners = 0;
    for (const FeedbackVertex& v : vertices) {
        if (!near(std::fabs(v.p[0]), 0.0025f) || !near(std::fabs(v.p[1]), 0.0025f) ||
            !near(std::fabs(v.p[2]), 0.0025f)) {
            continue;
        }
        ++cubeCorners;
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(v.rgba[c], 1.0f, 1e-3) << "centre cube colour";
    }
    EXPECT_GT(cubeCorners, 0) << "no centre cube of 0.005 m";

    const char* names[3] = {"X", "Y", "Z"};
    for (int axis = 0; axis < 3; ++axis) {
        SCOPED_TRACE(names[axis]);
        const int u = (axis + 1) % 3, w = (axis + 2) % 3;
        float tip = 0, baseRadius = 0;
        std::vector<float> rimAngles, shaftAngles;
        const auto addAngle = [](std::vector<float>& angles, float angle) {
            for (float a : angles)
                if (std::fabs(std::remainder(a - angle, 6.2831853f)) < 1e-3f) return;
            angles.push_back(angle);
        };
        for (const FeedbackVertex& v : vertices) {
            // Only this arrow reaches beyond the centre cube along its axis.
            if (v.p[axis] < 0.0035f || std::fabs(v.p[u]) > 0.01f || std::fabs(v.p[w]) > 0.01f)
                continue;
            for (int c = 0; c < 3; ++c) {
                EXPECT_NEAR(v.rgba[c], c == axis ? 1.0f : 0.0f, 1e-3) << "arrow colour";
            }
            tip = std::max(tip, v.p[axis]);
            const float radius = std::hypot(v.p[u], v.p[w]);
            const float angle = std::atan2(v.p[w], v.p[u]);
            if (!near(v.p[axis], 0.04f)) continue;
            baseRadius = std::max(baseRadius, radius);
            if (near(radius, 0.003f)) addAngle(rimAngles, angle);
            if (near(radius, 0.001f)) addAngle(shaftAngles, angle);
        }
        EXPECT_NEAR(tip, 0.045f, kTolerance) << "cone tip";
        EXPECT_NEAR(baseRadius, 0.003f, kTolerance) << "cone base radius";
        EXPECT_EQ(rimAngles.size(), 8u) << "cone slices";
        EXPECT_EQ(shaftAngles.size(), 8u) << "shaft slices";
    }
}

// The axes and the orientation cube draw the same in a context made after
// the first one went, also when that context's own display lists took the
// ids of lists the first one had.
TEST_F(GLDrawTest, AxesAndCubeDrawTheSameInALaterContextWithListsOfItsOwn) {
    const auto axes = [] { DrawAxes(false); };
    const auto cube = [] { DrawOrientationCube(0.07f); };
    const Primitives firstAxes = Capture(axes);
    const Primitives firstCube = Capture(cube);
    ASSERT_GT(firstAxes.polygons, 0);
    window_->hide();
    window_.reset();
    Fl::wait(0.05);

    auto second = std::make_unique<viewstest::GLTestWindow>(kWidth, kHeight);
    second->show();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!second->shown() && std::chrono::steady_clock::now() < end) Fl::wait(0.01);
    ASSERT_TRUE(second->shown());
    Fl::wait(0.05);
    second->make_current();
    // Lists of another kind (one line each), as a view makes for its
    // volumes and markers.
    const GLuint lists = glGenLists(64);
    for (GLuint i = 0; i < 64; ++i) {
        glNewList(lists + i, GL_COMPILE);
        glBegin(GL_LINES);
        glVertex3f(0, 0, 0);
        glVertex3f(0.01f, 0, 0);
        glEnd();
        glEndList();
    }
    const Primitives laterAxes = Capture(axes);
    const Primitives laterCube = Capture(cube);
    EXPECT_EQ(firstAxes.polygons, laterAxes.polygons);
    EXPECT_EQ(firstAxes.lines, laterAxes.lines);
    EXPECT_EQ(firstCube.polygons, laterCube.polygons);
    EXPECT_EQ(firstCube.lines, laterCube.lines);
    glDeleteLists(lists, 64);
    window_ = std::move(second);  // released and closed by TearDown
}

TEST_F(GLDrawTest, BitmapTextDrawsEveryCharacter) {
    Ortho();
    const Primitives p = Capture([] { DrawBitmapText("abc", GLUT_BITMAP_HELVETICA_12, 0, 0, 0); });
    EXPECT_EQ(p.bitmaps, 3);
    EXPECT_EQ(Capture([] { DrawBitmapText("abc", nullptr, 0, 0, 0); }).bitmaps, 0);
}

// A space moves the raster position on like any other character, so words
// stay apart.
TEST_F(GLDrawTest, BitmapTextAdvancesOverSpaces) {
    Ortho();
    auto end = [](const char* text) {
        DrawBitmapText(text, GLUT_BITMAP_HELVETICA_12, 0, 0, 0);
        GLfloat position[4] = {};
        glGetFloatv(GL_CURRENT_RASTER_POSITION, position);
        return position[0];
    };
    const float joined = end("ab");
    EXPECT_GT(end("a b"), joined + 1.0f);
    EXPECT_GT(end("ab "), joined + 1.0f);
}

// The whole set of primitives and the overlay widgets in one picture, saved
// for a look, with a few pixels checked.
TEST_F(GLDrawTest, SceneAndWidgetsScreenshot) {
    glClearColor(1, 1, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_LIGHT0);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    gluPerspective(40, static_cast<double>(kWidth) / kHeight, 0.01, 10);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    gluLookAt(0.25, -0.3, 0.25, 0, 0, 0, 0, 0, 1);
    DrawGrid(10, 10);
    DrawAxes(true);
    glPushMatrix();
    glTranslatef(0.06f, 0.06f, 0.04f);
    DrawOrientationCube(0.07f);
    glPopMatrix();
    glColor3f(0.1f, 0.1f, 0.6f);
    DrawTextAligned("Target 1", kTextAbove, -0.1f, 0.05f, 0.0f, 0.0008f);
    glDisable(GL_LIGHTING);
    glColor3f(0, 0, 0);
    DrawBitmapText("bitmap text", GLUT_BITMAP_HELVETICA_12, -0.1f, -0.05f, 0.0f);
    // FLTK's bitmap fonts build their display lists on first use, which can
    // leave a GL error behind under the software rasterizer; the checks
    // below are about the widgets.
    (void)glGetError();

    // The widgets, each set in one of its states.
    auto images = [](IconSet set, std::vector<const unsigned char*>& data,
                     std::vector<int>& sizes) {
        int count = 0;
        const EmbeddedImage* list = IconImages(set, &count);
        for (int i = 0; i < count; ++i) {
            data.push_back(list[i].data);
            sizes.push_back(static_cast<int>(list[i].size));
        }
    };
    std::map<IconSet, std::pair<std::vector<const unsigned char*>, std::vector<int>>> sets;
    for (IconSet s : {IconSet::RollRing, IconSet::ZoomIn, IconSet::ZoomOut, IconSet::RotationPad,
                      IconSet::PanPad}) {
        images(s, sets[s].first, sets[s].second);
    }
    RollWidget ring(10, 10, 72, 72, sets[IconSet::RollRing].first.data(),
                    sets[IconSet::RollRing].second.data(), 0.45f);
    Widget zoomIn(90, 10, 23, 23, sets[IconSet::ZoomIn].first.data(),
                  sets[IconSet::ZoomIn].second.data());
    Widget zoomOut(90, 40, 23, 23, sets[IconSet::ZoomOut].first.data(),
                   sets[IconSet::ZoomOut].second.data());
    JoystickWidget rotate(120, 10, 55, 55, sets[IconSet::RotationPad].first.data(),
                          sets[IconSet::RotationPad].second.data());
    JoystickWidget pan(180, 10, 55, 55, sets[IconSet::PanPad].first.data(),
                       sets[IconSet::PanPad].second.data());
    for (int i = 0; i < 3; ++i) ASSERT_NE(ring.TextureAt(i), nullptr);
    for (int i = 0; i < 9; ++i) ASSERT_NE(pan.TextureAt(i), nullptr);
    ring.HandleMouse(10 + 36, 10 + 68, WidgetBase::kMove);  // on the ring: highlighted
    zoomIn.HandleMouse(100, 20, WidgetBase::kPress);        // pressed
    rotate.HandleMouse(125, 37, WidgetBase::kPress);        // left zone pressed
    pan.HandleMouse(207, 60, WidgetBase::kMove);            // up zone lit
    EXPECT_EQ(ring.State(), 1);
    EXPECT_EQ(zoomIn.State(), 2);
    EXPECT_EQ(rotate.State(), 5);
    EXPECT_EQ(pan.State(), 3);
    ring.SetAngle(20);
    for (const WidgetBase* w :
         std::vector<const WidgetBase*>{&ring, &zoomIn, &zoomOut, &rotate, &pan}) {
        w->Draw(kWidth, kHeight);
    }
    // Widget drawing leaves depth testing on and texturing, blending off.
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

    const std::vector<unsigned char> shot = Screenshot("gl-draw-scene");
    // The ring's centre is see-through (white background), its band is
    // coloured; the pressed zoom button is blue.
    const unsigned char* centre = PixelAt(shot, 46, 46);
    EXPECT_GT(centre[0], 240);
    EXPECT_GT(centre[2], 240);
    const unsigned char* band = PixelAt(shot, 46, 10 + 4);
    EXPECT_LT(band[0], band[2]) << "light blue band, highlighted";
    const unsigned char* button = PixelAt(shot, 90 + 4, 10 + 11);
    EXPECT_LT(button[0], 120);
    EXPECT_GT(button[2], 180);
}

}  // namespace
