#pragma once
// The base of every 3D view of the client: an FLTK OpenGL window with an
// orbiting camera, the GL state all views share, a small ground grid, and
// five overlay controls drawn over the scene (rotation pad, roll ring, pan
// pad, zoom-in and zoom-out buttons). The view listens to its controls and
// turns their events into camera movement; holding a control steps one
// camera value every 10 ms on the view's auto-repeat thread.
//
// A subclass's draw calls WorkspaceView::draw first (GL state, camera, grid),
// then draws its scene, then calls DrawWidgets.
//
// Threads: drawing, events, widget creation and destruction run on the FLTK
// main thread. The auto-repeat thread (VariableUpdator) writes the one camera
// value it was started on and asks the main thread, through Fl::awake, to
// redraw the view; it touches no widget. The camera values are therefore
// atomics: the main thread reads them while drawing and changes them on
// pointer events while the auto-repeat may be writing one of them. The
// destructor stops and joins the auto-repeat thread before any member goes.
// The data mutex belongs to the subclasses (frame data handed over from the
// tracker's thread); this class never locks it. Lock order: the data mutex
// is taken alone (no other lock of this class exists).

#include <FL/Fl_Gl_Window.H>

#include <atomic>
#include <memory>
#include <mutex>

#include "base/VariableUpdator.h"
#include "views/IWidgetListener.h"
#include "views/JoystickWidget.h"
#include "views/Widget.h"

namespace zavclient {

class WorkspaceView : public Fl_Gl_Window, public IWidgetListener {
public:
    // Initial camera: 5 m from the origin, turned 30 degrees about X and
    // -30 degrees about Y.
    static constexpr float kInitialRotationX = 30.0f;
    static constexpr float kInitialRotationY = -30.0f;
    static constexpr float kInitialDistance = 5.0f;
    // Closest eye distance after any pointer action.
    static constexpr float kMinDistance = 0.01f;
    // Limit of the auto-repeated values.
    static constexpr float kRepeatLimit = 1000000.0f;
    // Ring width of the roll ring's hit area.
    static constexpr float kRollRingWidth = 0.45f;

    // Drag modes.
    enum DragMode : int { kDragNone = 0, kDragRotate = 1, kDragPan = 2, kDragZoom = 3 };

    // Builds the window with FLTK's default GL mode; creates no GL object and
    // no overlay widget (the first draw does).
    WorkspaceView(int x, int y, int width, int height, const char* label = nullptr);
    // Stops and joins the auto-repeat thread, then deletes the overlay
    // widgets (with their textures).
    ~WorkspaceView() override;
    WorkspaceView(const WorkspaceView&) = delete;
    WorkspaceView& operator=(const WorkspaceView&) = delete;

    // GL state, camera and grid; neither scene nor overlay widgets.
    void draw() override;
    // Pointer and wheel events: overlay controls, rotate, pan and zoom.
    int handle(int event) override;
    // The window's own resize, then a redraw request.
    void resize(int x, int y, int width, int height) override;
    // Destroys the widgets (DestroyWidgets) while the view's context is still
    // current, then hides the window, which deletes that context.
    void hide() override;

    // The GL state common to all views; creates the overlay widgets (in the
    // current GL context) when they do not exist.
    virtual void InitGL();
    // Makes the view's own context current (when it has one), releases that
    // context's texture font and deletes the overlay widgets; the next draw
    // makes them again. A held control's auto-repeat stops, as its control
    // is gone.
    virtual void DestroyWidgets();
    // Starts the auto-repeat of the pressed control (rotation pad, pan pad,
    // zoom buttons); the roll ring starts nothing.
    void OnWidgetPressed(WidgetBase* source, int direction) override;
    // Stops the auto-repeat, whatever the widget.
    void OnWidgetReleased(WidgetBase* source, int direction) override;
    // x, y in window pixels with y upwards from the bottom edge; kind 0 move,
    // 1 press, 2 release (WidgetBase::MouseKind). Every overlay widget sees
    // the event.
    virtual void OnMouse(int x, int y, int kind);
    // Places and draws the five overlay widgets; subclasses call it at the
    // end of their draw.
    virtual void DrawWidgets();

    // Camera values (main thread; any thread may read them).
    float RotationX() const { return m_rotationX.load(); }
    float RotationY() const { return m_rotationY.load(); }
    float RotationZ() const { return m_rotationZ.load(); }
    float Distance() const { return m_distance.load(); }
    float PanX() const { return m_pan[0].load(); }
    float PanY() const { return m_pan[1].load(); }
    float PanZ() const { return m_pan[2].load(); }
    int GetDragMode() const { return m_dragMode; }
    // The roll ring's drawing angle (degrees; follows rotation Z after a
    // roll); 0 while the ring does not exist.
    float RollRingAngle() const;

    // The overlay widgets, null until the first draw and after DestroyWidgets.
    JoystickWidget* RotationPad() const { return m_rotationPad.get(); }
    JoystickWidget* PanPad() const { return m_panPad.get(); }
    RollWidget* RollRing() const { return m_rollRing.get(); }
    Widget* ZoomInButton() const { return m_zoomIn.get(); }
    Widget* ZoomOutButton() const { return m_zoomOut.get(); }
    bool HasWidgets() const { return m_rollRing != nullptr; }
    // Whether the auto-repeat thread is stepping a value.
    bool IsAutoRepeating() const { return m_autoRepeat.Alive(); }
    // Whether the auto-repeat's system thread still exists (a stopped
    // auto-repeat ends it after the pass in progress).
    bool IsAutoRepeatThreadRunning() const { return m_autoRepeat.IsRunning(); }

    // The change of the roll angle (degrees) when the pointer's vector from
    // the ring's centre turns from (refX, refY) to (x, y): the difference of
    // their single-precision atan2 angles.
    static float RollAngleStep(int x, int y, int refX, int refY);

protected:
    // Makes the view's GL context current; false (and nothing changed) when
    // the window has no context (not shown, or hidden).
    bool MakeOwnContextCurrent();
    // One left-drag step while the roll ring is pressed; x, y are FLTK's
    // event position (y downwards).
    void RollStep(int x, int y);
    // Sets the camera (subclasses that restore a saved view; tests).
    void SetCamera(float rotationX, float rotationY, float rotationZ, float distance);
    void SetPan(float x, float y, float z);

    // Guards the frame data that subclasses copy from the tracker's thread;
    // this class never locks it.
    std::mutex m_dataMutex;

    // Camera values; atomics because the auto-repeat thread steps them.
    std::atomic<float> m_rotationX{kInitialRotationX};       // degrees about X
    std::atomic<float> m_rotationY{kInitialRotationY};       // degrees about Y
    std::atomic<float> m_rotationZ{0.0f};                    // degrees about Z (roll)
    std::atomic<float> m_distance{kInitialDistance};         // eye distance, metres
    std::atomic<float> m_pan[3] = {{0.0f}, {0.0f}, {0.0f}};  // after the look-at, metres

private:
    int HandlePush(int x, int y);
    int HandleRelease(int x, int y);
    int HandleDrag(int event, int x, int y);
    int HandleWheel();
    // True when an overlay widget is pressed (pad, ring or button).
    bool AnyWidgetPressed() const;
    void CreateWidgets();
    void DeleteWidgets();
    // Adds delta to a camera value, keeping it at or above minimum.
    static void AddTo(std::atomic<float>& value, float delta, float minimum);

    int m_lastX = 0, m_lastY = 0;  // previous drag position (FLTK's, y downwards)
    int m_dragMode = kDragNone;
    int m_rollRefX = -1, m_rollRefY = -1;  // previous pointer vector from the ring's centre

    std::unique_ptr<JoystickWidget> m_rotationPad;
    std::unique_ptr<JoystickWidget> m_panPad;
    std::unique_ptr<RollWidget> m_rollRing;
    std::unique_ptr<Widget> m_zoomIn;
    std::unique_ptr<Widget> m_zoomOut;

    // Declared last so that it is destroyed first; the destructor also stops
    // and joins it explicitly before anything else.
    VariableUpdator m_autoRepeat;
};

}  // namespace zavclient
