/*
 * Shows the model's points flat in one plane and turns mouse drags into edits of the model or
 * changes of the view. A press either picks the point found by the last draw or chooses a drag
 * mode, and a release ends the drag. Rotate and move drags compute one angle or offset from the
 * press and rewrite the model from the saved points, while zoom and pan add up step by step and
 * touch only this view. Each handled drag step redraws the whole editor, because the other views
 * show the same points.
 */
#include "views/EditViewProj.h"

#include <FL/Fl.H>
#include <FL/glut.H>
#include <GL/gl.h>

#include <algorithm>

#include "views/EditModel.h"
#include "views/EditView.h"
#include "views/EditViewPick.h"
#include "views/GLDraw.h"

namespace zavclient {

namespace {

constexpr int kGridLines = 50;  // to each side of each axis, 1 cm apart
// Applies after zooming, so the model depth kept on each side of the view plane is 50 / zoom: 5
// units at zoom 10, about 1.67 at zoom 30.
constexpr double kDepthRange = 50.0;

// The left Control key. FLTK tells the keys apart only through the key
// vector, which a synthetic event does not fill; the state bit with the
// right key up stands for the left one then.
bool LeftControlHeld() {
    if (Fl::event_key(FL_Control_L)) return true;
    return Fl::event_state(FL_CTRL) != 0 && !Fl::event_key(FL_Control_R);
}

void SetUpGL() {
    // Winding, culling and light direction belong together. gluSphere winds its outer faces
    // counter-clockwise, so with clockwise as front the near half of each sphere is culled and the
    // far half is seen, whose normals point along -z towards the light. Changing just one of the
    // three leaves the spheres with ambient light only.
    glFrontFace(GL_CW);
    glEnable(GL_LIGHTING);
    glEnable(GL_LIGHT1);
    const GLfloat ambient[] = {0.2f, 0.2f, 0.2f, 1.0f};
    const GLfloat white[] = {1.0f, 1.0f, 1.0f, 1.0f};
    const GLfloat position[] = {0.0f, 0.0f, -1.0f, 0.0f};
    glLightfv(GL_LIGHT1, GL_AMBIENT, ambient);
    glLightfv(GL_LIGHT1, GL_DIFFUSE, white);
    glLightfv(GL_LIGHT1, GL_SPECULAR, white);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    // OpenGL transforms the position by the current modelview matrix; the identity loaded just
    // before keeps the light fixed to the viewer.
    glLightfv(GL_LIGHT1, GL_POSITION, position);
    glEnable(GL_DEPTH_TEST);
    glShadeModel(GL_SMOOTH);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    // The zoom scales the normals too; without this the brightness would change with the zoom.
    glEnable(GL_NORMALIZE);
    glEnable(GL_CULL_FACE);
    glDisable(GL_BLEND);
    glDrawBuffer(GL_BACK);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

}  // namespace

EditViewProj::EditViewProj(int x, int y, int width, int height, const char* label)
    : Fl_Gl_Window(x, y, width, height, label) {
    // The depth buffer is needed for picking as well as drawing, since UnprojectPointer reads it.
    mode(FL_RGB | FL_DOUBLE | FL_DEPTH);
}

std::vector<TVector<float>>& EditViewProj::SavedPoints() {
    static std::vector<TVector<float>> saved;
    return saved;
}

void EditViewProj::resize(int x, int y, int width, int height) {
    Fl_Gl_Window::resize(x, y, width, height);
    redraw();
}

void EditViewProj::DrawLabels(double extentX, double extentY) {
    static const char* const kHorizontal[] = {"X", "X", "Z"};
    static const char* const kVertical[] = {"Y", "Z", "Y"};
    // SetProjection takes any int, so the index is limited to the tables.
    const int p = std::clamp(m_projection, 0, 2);
    const std::string h = kHorizontal[p], v = kVertical[p];
    glDisable(GL_LIGHTING);
    glEnable(GL_COLOR_MATERIAL);
    glColor3f(1.0f, 1.0f, 1.0f);
    void* font = GLUT_BITMAP_HELVETICA_12;
    const float ex = static_cast<float>(extentX), ey = static_cast<float>(extentY);
    DrawBitmapText(h + v, font, ex - 0.14f, ey - 0.07f, 0.0f);
    // Labels are drawn before the zoom and pan are applied, so the axis position is worked out
    // here: a pan of 0.02 at zoom 10 puts the axis at 0.2 and its label at 0.23.
    DrawBitmapText(h, font, ex - 0.07f, static_cast<float>(0.03 + m_panY * m_zoom), 0.0f);
    DrawBitmapText(v, font, static_cast<float>(0.03 + m_panX * m_zoom), ey - 0.07f, 0.0f);
}

void EditViewProj::draw() {
    if (!shown() || !visible()) return;
    SetUpGL();
    glViewport(0, 0, pixel_w(), pixel_h());
    // The shorter side spans -1 to 1 and the longer one grows with the ratio, so nothing is
    // stretched: 600 x 300 gives ex 2 and ey 1, 300 x 600 gives ex 1 and ey 2.
    const double r = h() > 0 ? static_cast<double>(w()) / h() : 1.0;
    const double ex = r < 1.0 ? 1.0 : r;
    const double ey = r < 1.0 ? 1.0 / r : 1.0;
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(-ex, ex, -ey, ey, -kDepthRange, kDepthRange);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();

    DrawLabels(ex, ey);
    const float zoom = static_cast<float>(m_zoom);
    // Scaling comes before the translation, so the pan is in model units and is magnified with the
    // model.
    glScalef(zoom, zoom, zoom);
    glTranslatef(static_cast<float>(m_panX), static_cast<float>(m_panY), 0.0f);
    DrawGrid(kGridLines, kGridLines);

    glEnable(GL_LIGHTING);
    // Turns only the points, as the grid is already drawn in the screen plane. For XZ model z then
    // points up and y away from the viewer; for ZY z points right and x away.
    if (m_projection == kXZ) glRotatef(-90.0f, 1.0f, 0.0f, 0.0f);
    if (m_projection == kZY) glRotatef(90.0f, 0.0f, 1.0f, 0.0f);
    if (m_editor == nullptr || m_editor->WorkingModel() == nullptr) return;
    DrawEditPoints(*m_editor);
    m_pointerPoint = UnprojectPointer(m_pointerX, m_pointerY);
}

int EditViewProj::handle(int event) {
    const int x = Fl::event_x(), y = Fl::event_y();
    switch (event) {
        case FL_MOVE:
            m_pointerX = x;
            m_pointerY = y;
            redraw();
            return Fl_Gl_Window::handle(event);
        case FL_PUSH:
            return HandlePush(x, y);
        case FL_RELEASE:
            return HandleRelease();
        case FL_DRAG:
            return HandleDrag(x, y);
        default:
            return Fl_Gl_Window::handle(event);
    }
}

// Needs an editor with a working model; HandlePush calls it only after checking for both.
void EditViewProj::TakeSavedPoints() {
    SavedPoints() = m_editor->WorkingModel()->points;
}

int EditViewProj::HandlePush(int x, int y) {
    const int button = Fl::event_button();
    ModelData* model = m_editor != nullptr ? m_editor->WorkingModel() : nullptr;
    if (button == FL_LEFT_MOUSE) {
        const int picked = model != nullptr ? PickPoint(*model, m_pointerPoint.x, m_pointerPoint.y,
                                                        m_pointerPoint.z)
                                            : -1;
        if (picked >= 0) {
            m_editor->SetSelectedPoint(picked);
            m_editor->RedrawEditor();
            // Leaves before a drag mode is set, so the mode stays as the last release left it,
            // normally kDragNone, and dragging from a point does not move the model.
            return 1;
        }
        m_pressTime = EditView::Now();
    }
    // A rotate drag sets only the angle and a move drag only the offsets, so what the previous
    // drag left must be cleared or it would be applied again.
    m_planeAngle = 0.0;
    m_planeU = m_planeV = 0.0;
    if (model != nullptr) {
        bool dragging = true;
        if (button == FL_MIDDLE_MOUSE) {
            TakeSavedPoints();
            m_dragMode = kDragMove;
        } else if (button == FL_RIGHT_MOUSE) {
            m_dragMode = kDragZoom;
        } else if (button == FL_LEFT_MOUSE) {
            if (LeftControlHeld()) {
                m_dragMode = kDragPan;
            } else {
                TakeSavedPoints();
                m_dragMode = kDragRotate;
            }
        } else {
            dragging = false;
        }
        if (dragging) {
            m_dragX = x;
            m_dragY = y;
        }
    }
    return 1;
}

int EditViewProj::HandleRelease() {
    if (m_editor != nullptr && m_editor->GetSelectedPoint() >= 0 &&
        EditView::Now() - m_pressTime < EditView::kQuickClickSeconds) {
        m_editor->SetSelectedPoint(-1);
        m_editor->RedrawEditor();
    }
    m_dragMode = kDragNone;
    return 1;
}

int EditViewProj::HandleDrag(int x, int y) {
    if (m_editor == nullptr || m_editor->WorkingModel() == nullptr) return 1;
    switch (m_dragMode) {
        case kDragRotate:
            // Measured from the press, as m_dragX stays put during this mode: 30 pixels to the
            // right give 10 degrees, and returning to the start gives 0.
            m_planeAngle = (x - m_dragX) / kPixelsPerDegree;
            ApplyPlaneTransform();
            break;
        case kDragMove: {
            // The model follows the pointer on the screen: the sign of each
            // offset depends on which model axis points right and up.
            const double right = (x - m_dragX) * kMovePerPixel;
            const double up = (m_dragY - y) * kMovePerPixel;
            if (m_projection == kXY) {
                m_planeU = right;
                m_planeV = up;
            } else if (m_projection == kXZ) {
                m_planeU = right;
                m_planeV = -up;
            } else {
                m_planeU = -right;
                m_planeV = up;
            }
            ApplyPlaneTransform();
            break;
        }
        case kDragZoom:
            // The reference point moves along with each step, so only new movement is added: 100
            // pixels up raise the zoom by 1. Once a limit is reached, turning back takes effect at
            // once.
            m_zoom = std::clamp(m_zoom + (m_dragY - y) * kZoomPerPixel, kMinZoom, kMaxZoom);
            m_dragX = x;
            m_dragY = y;
            break;
        case kDragPan:
            m_panX += (x - m_dragX) * kPanPerPixel;
            m_panY += (m_dragY - y) * kPanPerPixel;
            m_dragX = x;
            m_dragY = y;
            break;
        default:
            break;
    }
    take_focus();
    m_editor->RedrawEditor();
    return 1;
}

// Always starts from the saved points, never from the current ones, so repeating it with the same
// angle and offsets gives the same model.
void EditViewProj::ApplyPlaneTransform() {
    if (m_editor == nullptr || m_editor->WorkingModel() == nullptr) return;
    std::vector<TVector<float>>& points = m_editor->WorkingModel()->points;
    const std::vector<TVector<float>>& saved = SavedPoints();
    // The saved copy comes from the press; a model that changed size since
    // (another view's edit) is transformed only as far as both reach.
    const std::size_t n = std::min(points.size(), saved.size());
    for (std::size_t i = 0; i < n; ++i)
        points[i] = PlaneTransformPoint(m_projection, m_planeAngle, m_planeU, m_planeV, saved[i]);
}

}  // namespace zavclient
