#include "views/GLDraw.h"

#include <FL/glut.H>
#include <GL/gl.h>
#include <GL/glu.h>

namespace zavclient {

namespace {

// The colour-coded cube with corners (+-1, +-1, +-1), outward normals and
// counter-clockwise faces seen from outside. Turns colour material on.
void CubeBody() {
    glEnable(GL_COLOR_MATERIAL);
    glBegin(GL_QUADS);
    glColor3f(1, 0, 0);
    glNormal3f(1, 0, 0);
    glVertex3f(1, -1, -1), glVertex3f(1, 1, -1), glVertex3f(1, 1, 1), glVertex3f(1, -1, 1);
    glNormal3f(-1, 0, 0);
    glVertex3f(-1, -1, -1), glVertex3f(-1, -1, 1), glVertex3f(-1, 1, 1), glVertex3f(-1, 1, -1);
    glColor3f(0, 1, 0);
    glNormal3f(0, 1, 0);
    glVertex3f(-1, 1, -1), glVertex3f(-1, 1, 1), glVertex3f(1, 1, 1), glVertex3f(1, 1, -1);
    glNormal3f(0, -1, 0);
    glVertex3f(-1, -1, -1), glVertex3f(1, -1, -1), glVertex3f(1, -1, 1), glVertex3f(-1, -1, 1);
    glColor3f(0, 0, 1);
    glNormal3f(0, 0, 1);
    glVertex3f(-1, -1, 1), glVertex3f(1, -1, 1), glVertex3f(1, 1, 1), glVertex3f(-1, 1, 1);
    glNormal3f(0, 0, -1);
    glVertex3f(-1, -1, -1), glVertex3f(-1, 1, -1), glVertex3f(1, 1, -1), glVertex3f(1, -1, -1);
    glEnd();
}

// The axes in their own units (DrawAxes scales them by 0.1): a white centre
// cube, and per axis a shaft with a cone on its end.
constexpr GLdouble kCentreCubeEdge = 0.05;
constexpr GLdouble kShaftRadius = 0.01;
constexpr GLdouble kShaftLength = 0.4;
constexpr GLint kShaftSlices = 8;
constexpr GLdouble kConeRadius = 0.03;
constexpr GLdouble kConeHeight = 0.05;
constexpr GLint kConeSlices = 8;
constexpr GLint kConeStacks = 8;

// One arrow along +Z: the shaft to 0.4, the cone from there to 0.45.
void Arrow(GLUquadric* q) {
    gluCylinder(q, kShaftRadius, kShaftRadius, kShaftLength, kShaftSlices, 1);
    glPushMatrix();
    glTranslated(0, 0, kShaftLength);
    glutSolidCone(kConeRadius, kConeHeight, kConeSlices, kConeStacks);
    glPopMatrix();
}

void AxesBody() {
    glEnable(GL_COLOR_MATERIAL);
    glColor4f(1, 1, 1, 1);
    glutSolidCube(kCentreCubeEdge);
    GLUquadric* q = gluNewQuadric();
    glColor3f(0, 0, 1);
    Arrow(q);
    glColor3f(0, 1, 0);
    glPushMatrix();
    glRotatef(-90, 1, 0, 0);
    Arrow(q);
    glPopMatrix();
    glColor3f(1, 0, 0);
    glPushMatrix();
    glRotatef(90, 0, 1, 0);
    Arrow(q);
    glPopMatrix();
    gluDeleteQuadric(q);
}

// The axes and the cube are drawn directly, not kept as display lists: a
// list id kept from one GL context may name another list (a volume, a
// sphere) in a context made later or in one that does not share its lists,
// and that list was then drawn in the axes' place.

void Line(float x0, float y0, float x1, float y1) {
    glVertex3f(x0, y0, 0);
    glVertex3f(x1, y1, 0);
}

}  // namespace

std::vector<TextQuad> LayoutText(const TextureFont& font, const std::string& text, int flags,
                                 float scale) {
    const float size = static_cast<float>(font.Size());
    float dx = 0, dy = 0;
    if (flags & kTextCentreH) dx = -font.TextWidth(text) / 2.0f;
    if (flags & kTextAbove) {
        dy = static_cast<float>(font.LineHeight());
    } else if (flags & kTextCentreV) {
        dy = font.LineHeight() / 2.0f;
    }
    std::vector<TextQuad> quads;
    float pen = 0;
    for (char c : text) {
        const FontGlyph* g = font.Glyph(static_cast<unsigned char>(c));
        if (g == nullptr) continue;
        const float w = g->width * size * scale;
        const float h = g->height * size * scale;
        const float ox = dx * scale, oy = dy * scale;
        quads.push_back(TextQuad{ox + pen, oy, ox + pen + w, oy - h, g->u, g->v, g->u + g->width,
                                 g->v + g->height});
        pen += w;
    }
    return quads;
}

void DrawGrid(int linesX, int linesY) {
    const float extentX = 0.01f * linesX;
    const float extentY = 0.01f * linesY;
    glPushMatrix();
    glEnable(GL_LINE_STIPPLE);
    glLineStipple(2, 0xAAAA);
    glColor3f(0, 0.5f, 0);
    glBegin(GL_LINES);
    for (int i = -linesX; i <= linesX; ++i) {
        if (i != 0) Line(-extentX, 0.01f * i, extentX, 0.01f * i);
    }
    for (int j = -linesY; j <= linesY; ++j) {
        if (j != 0) Line(0.01f * j, -extentY, 0.01f * j, extentY);
    }
    glEnd();
    glDisable(GL_LINE_STIPPLE);
    glColor3f(0, 1, 0);
    glBegin(GL_LINES);
    Line(-extentX, 0, extentX, 0);
    Line(0, -extentY, 0, extentY);
    glEnd();
    glPopMatrix();
}

void DrawAxes(bool labels) {
    GLfloat m[16];
    glGetFloatv(GL_MODELVIEW_MATRIX, m);
    glPushMatrix();
    glEnable(GL_LIGHTING);
    glScalef(0.1f, 0.1f, 0.1f);
    AxesBody();
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    if (labels) {
        // M x p with w = 1 (column-major storage).
        auto apply = [&m](float x, float y, float z, float out[3]) {
            for (int r = 0; r < 3; ++r) out[r] = m[r] * x + m[4 + r] * y + m[8 + r] * z + m[12 + r];
        };
        float px[3], py[3], pz[3];
        apply(0.55f, 0, 0, px);
        apply(0, 0.55f, 0.03f, py);
        apply(0, 0, 0.55f, pz);
        // A billboard: no rotation, the entry matrix's translation.
        const GLfloat billboard[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, m[12], m[13], m[14], 1};
        glPushMatrix();
        glLoadMatrixf(billboard);
        glColor3f(0, 0, 0);
        glScalef(0.1f, 0.1f, 0.1f);
        DrawText("X", px[0], px[1], px[2], 0.004f);
        DrawText("Y", py[0], py[1], py[2], 0.004f);
        DrawText("Z", pz[0], pz[1], pz[2], 0.004f);
        glPopMatrix();
    }
    glPopMatrix();
}

void DrawOrientationCube(float size) {
    glPushAttrib(GL_ENABLE_BIT);
    glPushMatrix();
    glScalef(size / 2, size / 2, size / 2);
    CubeBody();
    glPopMatrix();
    glPopAttrib();

    glEnable(GL_COLOR_MATERIAL);
    glColor3f(0, 0, 0);
    const float s = size + 0.0001f;
    glScalef(s, s, s);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    struct Label {
        const char* text;
        float tx, ty, tz, angle, ax, ay, az;
        bool turnFirst;
    };
    static const Label kLabels[] = {
        {"+X", 0.5f, 0, 0, 90, 0, 1, 0, false},  {"-X", -0.5f, 0, 0, -90, 0, 1, 0, false},
        {"+Y", 0, 0.5f, 0, -90, 1, 0, 0, false}, {"-Y", 0, -0.5f, 0, 90, 1, 0, 0, false},
        {"+Z", 0, 0, 0.5f, 0, 0, 0, 1, false},   {"-Z", 0, 0, 0.5f, 180, 0, 1, 0, true},
    };
    for (const Label& l : kLabels) {
        glPushMatrix();
        if (l.turnFirst) glRotatef(l.angle, l.ax, l.ay, l.az);
        glTranslatef(l.tx, l.ty, l.tz);
        if (!l.turnFirst && l.angle != 0) glRotatef(l.angle, l.ax, l.ay, l.az);
        DrawText(l.text, 0, 0, 0, 0.018f);
        glPopMatrix();
    }
}

void DrawText(const std::string& text, float x, float y, float z, float scale) {
    DrawTextAligned(text, kTextCentreH | kTextCentreV, x, y, z, scale);
}

void DrawTextAligned(const std::string& text, int flags, float x, float y, float z, float scale) {
    TextureFont& font = GetTextureFont();
    glPushAttrib(GL_ENABLE_BIT);
    glEnable(GL_TEXTURE_2D);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glDisable(GL_LIGHTING);
    glPushMatrix();
    glTranslatef(x, y, z);
    font.Bind();
    glBegin(GL_QUADS);
    for (const TextQuad& q : LayoutText(font, text, flags, scale)) {
        glTexCoord2f(q.u0, q.v0);
        glVertex2f(q.x0, q.y0);
        glTexCoord2f(q.u0, q.v1);
        glVertex2f(q.x0, q.y1);
        glTexCoord2f(q.u1, q.v1);
        glVertex2f(q.x1, q.y1);
        glTexCoord2f(q.u1, q.v0);
        glVertex2f(q.x1, q.y0);
    }
    glEnd();
    glPopMatrix();
    glDisable(GL_TEXTURE_2D);
    glPopAttrib();
    // The views expect lighting on after text, whatever it was before.
    glEnable(GL_LIGHTING);
}

void DrawBitmapText(const std::string& text, void* bitmapFont, float x, float y, float z) {
    if (bitmapFont == nullptr) return;
    glRasterPos3f(x, y, z);
    for (char c : text) {
        // FLTK's GLUT emulation draws a space as nothing and leaves the
        // raster position where it was: move it on by the space's width.
        if (c == ' ') {
            const int width = glutBitmapWidth(bitmapFont, ' ');
            glBitmap(0, 0, 0, 0, static_cast<GLfloat>(width), 0, nullptr);
            continue;
        }
        glutBitmapCharacter(bitmapFont, static_cast<unsigned char>(c));
    }
}

}  // namespace zavclient
