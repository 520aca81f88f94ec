/*
 * Draws the model's points as spheres and reads back which model position lies under a pixel. The
 * views call the two in that order: the second needs the depths the spheres have just written and
 * the same matrices they were drawn with.
 */
#include "views/EditViewPick.h"

#include <GL/gl.h>
#include <GL/glu.h>

#include "views/EditView.h"

namespace zavclient {

namespace {

constexpr double kSelectedRadius = 0.007;
constexpr double kPointRadius = 0.005;
constexpr int kSphereDivisions = 8;

void Sphere(GLUquadric* quadric, const TVector<float>& p, double radius) {
    glPushMatrix();
    glTranslatef(p.x, p.y, p.z);
    gluSphere(quadric, radius, kSphereDivisions, kSphereDivisions);
    glPopMatrix();
}

}  // namespace

void DrawEditPoints(const EditView& editor) {
    const ModelData* model = editor.WorkingModel();
    if (model == nullptr || model->points.empty()) return;
    GLUquadric* quadric = gluNewQuadric();
    if (quadric == nullptr) return;
    // An index that is no longer a point comes back as -1, which matches no i, so no sphere turns
    // red.
    const int selected = editor.GetSelectedPoint();
    for (std::size_t i = 0; i < model->points.size(); ++i) {
        if (static_cast<int>(i) == selected) {
            glColor3f(1.0f, 0.0f, 0.0f);
            Sphere(quadric, model->points[i], kSelectedRadius);
        } else {
            const ColourRGBA& c = editor.PointColour(i);
            glColor4f(c.r, c.g, c.b, c.a);
            Sphere(quadric, model->points[i], kPointRadius);
        }
    }
    gluDeleteQuadric(quadric);
}

TVector<double> UnprojectPointer(int x, int y) {
    GLdouble modelView[16], projection[16];
    GLint viewport[4];
    glGetDoublev(GL_MODELVIEW_MATRIX, modelView);
    glGetDoublev(GL_PROJECTION_MATRIX, projection);
    glGetIntegerv(GL_VIEWPORT, viewport);
    const GLint windowY = viewport[3] - y;
    // Also the depth of a cleared pixel: over empty background the result lies on the far plane.
    // Over a sphere it lies on the drawn surface, about a radius from the point itself.
    GLfloat depth = 1.0f;
    glReadPixels(x, windowY, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &depth);
    GLdouble px = 0.0, py = 0.0, pz = 0.0;
    // Fails when the combined matrices cannot be inverted.
    if (gluUnProject(x, windowY, depth, modelView, projection, viewport, &px, &py, &pz) != GL_TRUE)
        return TVector<double>(0.0, 0.0, 0.0, 1.0);
    return TVector<double>(px, py, pz, 1.0);
}

}  // namespace zavclient
