/*
 * Draws lines of text in window pixels by swapping in a pixel projection and putting the caller's
 * state back afterwards.
 */
#include "views/WindowText.h"

#include <FL/glut.H>
#include <GL/gl.h>

#include "views/GLDraw.h"

namespace zavclient {

void DrawWindowText(int width, int height, const std::vector<WindowTextLine>& lines) {
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    glOrtho(0, width, 0, height, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    glPushAttrib(GL_ENABLE_BIT | GL_CURRENT_BIT);
    glDisable(GL_LIGHTING);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    for (const WindowTextLine& line : lines) {
        // Set before the text is drawn because OpenGL fixes a bitmap's colour when the raster
        // position is set.
        glColor3f(line.colour.r, line.colour.g, line.colour.b);
        DrawBitmapText(line.text, GLUT_BITMAP_HELVETICA_12, line.x, line.y, 0.0f);
    }
    // Restores the enables and the colour only; the two matrices need their own pops.
    glPopAttrib();
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
}

void DrawWindowText(int width, int height, const WindowTextLine& line) {
    DrawWindowText(width, height, std::vector<WindowTextLine>{line});
}

}  // namespace zavclient
