#include "views/WorkspaceView.h"

#include <FL/Fl.H>
#include <GL/gl.h>
#include <GL/glu.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "views/EmbeddedAssets.h"
#include "views/GLDraw.h"
#include "views/TextureFont.h"

namespace zavclient {

namespace {

constexpr float kPi = 3.1415927f;
constexpr float kFieldOfView = 30.0f;  // vertical, degrees
constexpr double kNearPlane = 0.01;
constexpr double kFarPlane = 100.0;
constexpr int kGridLines = 10;

// Pointer steps.
constexpr float kPanPerPixelPerMetre = 0.0005f;  // middle drag, times the eye distance
constexpr float kZoomPerPixel = 1.0f / 300.0f;   // right drag, metres
constexpr float kZoomPerWheelStep = 0.04f;       // metres

// Auto-repeat steps per 10 ms.
constexpr float kRotateStep = 1.0f;  // degrees
constexpr float kPanStep = 0.002f;   // metres
constexpr float kZoomStep = 0.02f;   // metres

// Overlay sizes (pixels).
constexpr int kRingSize = 75;
constexpr int kPadSize = 55;
constexpr int kButtonSize = 23;

// The icons of one widget as the widget constructors take them.
struct IconArrays {
    std::vector<const unsigned char*> images;
    std::vector<int> sizes;
};

IconArrays Icons(IconSet set) {
    int count = 0;
    const EmbeddedImage* images = IconImages(set, &count);
    IconArrays out;
    for (int i = 0; i < count && images != nullptr; ++i) {
        out.images.push_back(images[i].data);
        out.sizes.push_back(static_cast<int>(images[i].size));
    }
    // The constructors read a fixed number of slots (3 or 9); missing ones
    // stay empty.
    out.images.resize(JoystickWidget::kStates, nullptr);
    out.sizes.resize(JoystickWidget::kStates, 0);
    return out;
}

}  // namespace

WorkspaceView::WorkspaceView(int x, int y, int width, int height, const char* label)
    : Fl_Gl_Window(x, y, width, height, label) {}

WorkspaceView::~WorkspaceView() {
    // The auto-repeat thread writes this view's camera values: it must have
    // ended before any of them goes.
    m_autoRepeat.Stop();
    m_autoRepeat.Join();
    // The widgets' textures and the font live in this view's GL context:
    // they are freed there, never in whatever context is current.
    if (MakeOwnContextCurrent()) ReleaseTextureFont();
    DeleteWidgets();
}

bool WorkspaceView::MakeOwnContextCurrent() {
    if (!shown() || context() == nullptr) return false;
    make_current();
    return true;
}

void WorkspaceView::hide() {
    // FLTK deletes the context with the window; the GL objects made in it
    // are freed first, while it is current, and made again by the next draw
    // in the context the window gets when shown again.
    if (MakeOwnContextCurrent()) DestroyWidgets();
    Fl_Gl_Window::hide();
}

float WorkspaceView::RollRingAngle() const {
    return m_rollRing ? m_rollRing->Angle() : 0.0f;
}

void WorkspaceView::SetCamera(float rotationX, float rotationY, float rotationZ, float distance) {
    m_rotationX.store(rotationX);
    m_rotationY.store(rotationY);
    m_rotationZ.store(rotationZ);
    m_distance.store(distance);
}

void WorkspaceView::SetPan(float x, float y, float z) {
    m_pan[0].store(x);
    m_pan[1].store(y);
    m_pan[2].store(z);
}

void WorkspaceView::AddTo(std::atomic<float>& value, float delta, float minimum) {
    // A compare-and-swap, so that a step of the auto-repeat thread that
    // lands in between is not overwritten.
    float old = value.load();
    float next;
    do {
        next = std::max(minimum, old + delta);
    } while (!value.compare_exchange_weak(old, next));
}

void WorkspaceView::draw() {
    InitGL();

    glDrawBuffer(GL_BACK);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

    const int width = w(), height = h();
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    gluPerspective(kFieldOfView,
                   static_cast<float>(width) / static_cast<float>(height > 0 ? height : 1),
                   kNearPlane, kFarPlane);
    glViewport(0, 0, width, height);

    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    gluLookAt(0, 0, m_distance.load(), 0, 0, 0, 0, 1, 0);
    glTranslatef(m_pan[0].load(), m_pan[1].load(), m_pan[2].load());
    glRotatef(m_rotationX.load(), 1, 0, 0);
    glRotatef(m_rotationY.load(), 0, 1, 0);
    glRotatef(m_rotationZ.load(), 0, 0, 1);

    glDisable(GL_LIGHTING);
    glColor3f(0, 0, 0);
    DrawGrid(kGridLines, kGridLines);
    glEnable(GL_LIGHTING);
}

void WorkspaceView::InitGL() {
    glFrontFace(GL_CCW);
    glEnable(GL_LIGHTING);
    glEnable(GL_LIGHT1);
    const GLfloat ambient[] = {0.2f, 0.2f, 0.2f, 1.0f};
    const GLfloat diffuse[] = {1.0f, 1.0f, 1.0f, 1.0f};
    const GLfloat specular[] = {1.0f, 1.0f, 1.0f, 1.0f};
    glLightfv(GL_LIGHT1, GL_AMBIENT, ambient);
    glLightfv(GL_LIGHT1, GL_DIFFUSE, diffuse);
    glLightfv(GL_LIGHT1, GL_SPECULAR, specular);
    // A directional light along -Z of the eye: from the viewer into the scene.
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    const GLfloat position[] = {0.0f, 0.0f, 10.0f, 0.0f};
    glLightfv(GL_LIGHT1, GL_POSITION, position);
    glEnable(GL_DEPTH_TEST);
    glShadeModel(GL_SMOOTH);
    glClearColor(0.92f, 0.92f, 0.92f, 0.0f);
    glEnable(GL_NORMALIZE);
    glEnable(GL_CULL_FACE);
    glDisable(GL_BLEND);

    if (!HasWidgets()) CreateWidgets();
}

void WorkspaceView::CreateWidgets() {
    // Textures are made in the current GL context; the order is that of the
    // widgets' icon sets.
    const IconArrays ring = Icons(IconSet::RollRing);
    m_rollRing = std::make_unique<RollWidget>(0, 0, kRingSize, kRingSize, ring.images.data(),
                                              ring.sizes.data(), kRollRingWidth);
    const IconArrays zoomIn = Icons(IconSet::ZoomIn);
    m_zoomIn = std::make_unique<Widget>(0, 0, kButtonSize, kButtonSize, zoomIn.images.data(),
                                        zoomIn.sizes.data());
    const IconArrays zoomOut = Icons(IconSet::ZoomOut);
    m_zoomOut = std::make_unique<Widget>(0, 0, kButtonSize, kButtonSize, zoomOut.images.data(),
                                         zoomOut.sizes.data());
    const IconArrays rotate = Icons(IconSet::RotationPad);
    m_rotationPad = std::make_unique<JoystickWidget>(0, 0, kPadSize, kPadSize, rotate.images.data(),
                                                     rotate.sizes.data());
    const IconArrays pan = Icons(IconSet::PanPad);
    m_panPad = std::make_unique<JoystickWidget>(0, 0, kPadSize, kPadSize, pan.images.data(),
                                                pan.sizes.data());
    // A ring made again after DestroyWidgets shows the current roll.
    m_rollRing->SetAngle(m_rotationZ.load());

    m_rollRing->AddListener(this);
    m_zoomIn->AddListener(this);
    m_zoomOut->AddListener(this);
    m_rotationPad->AddListener(this);
    m_panPad->AddListener(this);
}

void WorkspaceView::DeleteWidgets() {
    m_rollRing.reset();
    m_zoomIn.reset();
    m_zoomOut.reset();
    m_rotationPad.reset();
    m_panPad.reset();
}

void WorkspaceView::DestroyWidgets() {
    // The release that would stop a held control can no longer reach it.
    m_autoRepeat.Stop();
    if (MakeOwnContextCurrent()) ReleaseTextureFont();
    DeleteWidgets();
}

void WorkspaceView::DrawWidgets() {
    if (!HasWidgets()) return;
    const int width = w(), height = h();
    // All five share the vertical centre line x = W - 42.5; the ring
    // encircles the rotation pad.
    m_rollRing->SetPosition(width - 80, height - 110);
    m_rollRing->Draw(width, height);
    m_rotationPad->SetPosition(width - 70, height - 100);
    m_rotationPad->Draw(width, height);
    m_panPad->SetPosition(width - 70, height - 180);
    m_panPad->Draw(width, height);
    m_zoomIn->SetPosition(width - 54, height - 225);
    m_zoomIn->Draw(width, height);
    m_zoomOut->SetPosition(width - 54, height - 255);
    m_zoomOut->Draw(width, height);
}

void WorkspaceView::OnMouse(int x, int y, int kind) {
    if (!HasWidgets()) return;
    m_rotationPad->HandleMouse(x, y, kind);
    m_panPad->HandleMouse(x, y, kind);
    m_rollRing->HandleMouse(x, y, kind);
    if (m_rollRing->IsPressed()) {
        m_rollRefX = x - m_rollRing->X() - m_rollRing->Width() / 2;
        m_rollRefY = y - m_rollRing->Y() - m_rollRing->Height() / 2;
    }
    m_zoomOut->HandleMouse(x, y, kind);
    m_zoomIn->HandleMouse(x, y, kind);
}

void WorkspaceView::OnWidgetPressed(WidgetBase* source, int direction) {
    if (source == nullptr) return;
    // Pads: one entry per direction (left, right, up, down).
    const bool padDirection =
        direction >= JoystickWidget::kLeft && direction <= JoystickWidget::kDown;
    std::atomic<float>* variable = nullptr;
    float step = 0.0f;
    float minimum = -kRepeatLimit;
    if (source == m_rotationPad.get() && padDirection) {
        std::atomic<float>* const variables[] = {&m_rotationY, &m_rotationY, &m_rotationX,
                                                 &m_rotationX};
        const float steps[] = {-kRotateStep, kRotateStep, -kRotateStep, kRotateStep};
        variable = variables[direction];
        step = steps[direction];
    } else if (source == m_panPad.get() && padDirection) {
        std::atomic<float>* const variables[] = {&m_pan[0], &m_pan[0], &m_pan[1], &m_pan[1]};
        const float steps[] = {-kPanStep, kPanStep, kPanStep, -kPanStep};
        variable = variables[direction];
        step = steps[direction];
    } else if (source == m_zoomIn.get() || source == m_zoomOut.get()) {
        variable = &m_distance;
        step = source == m_zoomIn.get() ? -kZoomStep : kZoomStep;
        minimum = kMinDistance;
    }
    // The roll ring (and any other widget) starts nothing.
    if (variable == nullptr) return;
    m_autoRepeat.Start(this, variable, step, minimum, kRepeatLimit);
}

void WorkspaceView::OnWidgetReleased(WidgetBase* /*source*/, int /*direction*/) {
    m_autoRepeat.Stop();
}

float WorkspaceView::RollAngleStep(int x, int y, int refX, int refY) {
    const float now = std::atan2(static_cast<float>(y), static_cast<float>(x)) * 180.0f / kPi;
    const float before =
        std::atan2(static_cast<float>(refY), static_cast<float>(refX)) * 180.0f / kPi;
    return now - before;
}

void WorkspaceView::RollStep(int x, int y) {
    if (!m_rollRing) return;
    const int vx = x - m_rollRing->X() - m_rollRing->Width() / 2;
    const int vy = (h() - y) - m_rollRing->Y() - m_rollRing->Height() / 2;
    const float rollZ = m_rotationZ.load() + RollAngleStep(vx, vy, m_rollRefX, m_rollRefY);
    m_rotationZ.store(rollZ);
    m_rollRefX = vx;
    m_rollRefY = vy;
    // The ring's tick marks turn with the scene.
    m_rollRing->SetAngle(rollZ);
}

bool WorkspaceView::AnyWidgetPressed() const {
    if (!HasWidgets()) return false;
    return m_rotationPad->IsPressed() || m_panPad->IsPressed() || m_rollRing->IsPressed() ||
           m_zoomIn->IsPressed() || m_zoomOut->IsPressed();
}

int WorkspaceView::handle(int event) {
    const int x = Fl::event_x(), y = Fl::event_y();
    switch (event) {
        case FL_PUSH:
            return HandlePush(x, y);
        case FL_RELEASE:
            return HandleRelease(x, y);
        case FL_MOVE:
            OnMouse(x, h() - y, WidgetBase::kMove);
            redraw();
            return 1;
        case FL_DRAG:
            return HandleDrag(event, x, y);
        case FL_MOUSEWHEEL:
            return HandleWheel();
        default:
            return Fl_Gl_Window::handle(event);
    }
}

int WorkspaceView::HandlePush(int x, int y) {
    switch (Fl::event_button()) {
        case FL_LEFT_MOUSE:
            OnMouse(x, h() - y, WidgetBase::kPress);
            Fl::focus(this);
            redraw();
            m_dragMode = kDragRotate;
            break;
        case FL_MIDDLE_MOUSE:
            m_dragMode = kDragPan;
            break;
        case FL_RIGHT_MOUSE:
            m_dragMode = kDragZoom;
            break;
        default:
            return 1;
    }
    m_lastX = x;
    m_lastY = y;
    return 1;
}

int WorkspaceView::HandleRelease(int x, int y) {
    m_dragMode = kDragNone;
    OnMouse(x, h() - y, WidgetBase::kRelease);
    Fl::focus(this);
    redraw();
    return 1;
}

int WorkspaceView::HandleDrag(int event, int x, int y) {
    if (m_rollRing && m_rollRing->IsPressed()) {
        RollStep(x, y);
        Fl::focus(this);
        redraw();
        return Fl_Gl_Window::handle(event);
    }
    if (AnyWidgetPressed()) return 1;  // a held control moves nothing by dragging
    switch (m_dragMode) {
        case kDragRotate:
            AddTo(m_rotationY, static_cast<float>(x - m_lastX), -HUGE_VALF);
            AddTo(m_rotationX, static_cast<float>(y - m_lastY), -HUGE_VALF);
            break;
        case kDragPan: {
            const float k = m_distance.load() * kPanPerPixelPerMetre;
            AddTo(m_pan[0], static_cast<float>(x - m_lastX) * k, -HUGE_VALF);
            AddTo(m_pan[1], -static_cast<float>(y - m_lastY) * k, -HUGE_VALF);
            break;
        }
        case kDragZoom:
            AddTo(m_distance, -static_cast<float>(m_lastY - y) * kZoomPerPixel, kMinDistance);
            break;
        default:
            return 1;
    }
    m_lastX = x;
    m_lastY = y;
    Fl::focus(this);
    redraw();
    return 1;
}

int WorkspaceView::HandleWheel() {
    const int dy = Fl::event_dy();
    if (dy == 0) return 1;
    m_dragMode = kDragZoom;
    AddTo(m_distance, -static_cast<float>(dy) * kZoomPerWheelStep, kMinDistance);
    Fl::focus(this);
    redraw();
    return 1;
}

void WorkspaceView::resize(int x, int y, int width, int height) {
    Fl_Gl_Window::resize(x, y, width, height);
    redraw();
}

}  // namespace zavclient
