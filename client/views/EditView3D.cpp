/*
 * Draws the model's edges and points within the workspace scene and turns clicks into selection
 * changes. Picking spans two steps: a mouse move stores the pointer and asks for a redraw, the
 * draw turns it into model coordinates while matrices and depth buffer are current, and the next
 * press picks with that result. Events not consumed here go on to the workspace view.
 */
#include "views/EditView3D.h"

#include <FL/Fl.H>
#include <GL/gl.h>

#include <algorithm>

#include "views/EditModel.h"
#include "views/EditView.h"
#include "views/EditViewPick.h"
#include "views/GLDraw.h"

namespace zavclient {

namespace {

constexpr GLint kStippleFactor = 2;
// Alternating bits, each stretched by the factor 2, give dashes of two pixels with gaps of two.
constexpr GLushort kStipplePattern = 0xAAAA;

}  // namespace

EditView3D::EditView3D(int x, int y, int width, int height, const char* label)
    : WorkspaceView(x, y, width, height, label) {
    m_distance = kInitialDistance;
}

void EditView3D::DrawEdges() {
    const ModelData& model = *m_editor->WorkingModel();
    // Stays enabled after this method: the spheres DrawEditPoints draws next are lit, and take
    // their glColor through it.
    glEnable(GL_COLOR_MATERIAL);
    glDisable(GL_LIGHTING);
    glLineWidth(1.0f);
    glEnable(GL_LINE_STIPPLE);
    glLineStipple(kStippleFactor, kStipplePattern);
    glColor3f(0.3f, 0.3f, 0.3f);
    glBegin(GL_LINES);
    // Only entries with a point at both ends: a matrix from a file may be
    // larger than the point list or have short rows.
    const std::size_t n = std::min(model.points.size(), model.edges.size());
    for (std::size_t j = 0; j < n; ++j) {
        const std::vector<float>& row = model.edges[j];
        const std::size_t m = std::min(model.points.size(), row.size());
        for (std::size_t k = 0; k < m; ++k) {
            // Written as a negation so that a NaN entry is skipped along with zero and negative
            // ones.
            if (!(row[k] > 0.0f)) continue;
            const TVector<float>& a = model.points[j];
            const TVector<float>& b = model.points[k];
            glVertex3f(a.x, a.y, a.z);
            glVertex3f(b.x, b.y, b.z);
        }
    }
    glEnd();
    glDisable(GL_LINE_STIPPLE);
    glEnable(GL_LIGHTING);
    glColor3f(0.0f, 0.0f, 0.0f);
}

void EditView3D::draw() {
    if (!shown() || !visible()) return;
    WorkspaceView::draw();
    if (m_editor == nullptr || m_editor->WorkingModel() == nullptr) {
        DrawAxes(true);
        return;
    }
    DrawEdges();
    DrawEditPoints(*m_editor);
    // The scene's matrices are current only until the overlay is drawn.
    m_pointerPoint = UnprojectPointer(m_pointerX, m_pointerY);
    DrawAxes(true);
    DrawWidgets();
}

int EditView3D::handle(int event) {
    const int x = Fl::event_x(), y = Fl::event_y();
    if (event == FL_MOVE) {
        m_pointerX = x;
        m_pointerY = y;
        redraw();
    } else if (event == FL_PUSH && Fl::event_button() == FL_LEFT_MOUSE) {
        const ModelData* model = m_editor != nullptr ? m_editor->WorkingModel() : nullptr;
        const int picked = model != nullptr ? PickPoint(*model, m_pointerPoint.x, m_pointerPoint.y,
                                                        m_pointerPoint.z)
                                            : -1;
        if (picked >= 0) {
            m_editor->SetSelectedPoint(picked);
            m_editor->RedrawEditor();
            return 1;
        }
        // Stamped only when a left press picked nothing, so the release after a pick is measured
        // against an older press and normally keeps the new selection.
        m_pressTime = EditView::Now();
    } else if (event == FL_RELEASE && m_editor != nullptr && m_editor->GetSelectedPoint() >= 0 &&
               EditView::Now() - m_pressTime < EditView::kQuickClickSeconds) {
        m_editor->SetSelectedPoint(-1);
        m_editor->RedrawEditor();
    }
    return WorkspaceView::handle(event);
}

}  // namespace zavclient
