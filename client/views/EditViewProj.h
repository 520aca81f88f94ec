#pragma once
// An orthographic projection view of the model editor: the working model's
// points over a 1 cm grid in the XY, XZ or ZY plane. A left click on a point
// selects it; a quick click beside the points clears the selection. Dragging
// turns (left button) or moves (middle button) the whole model within the
// view's plane, zooms (right button) or pans (left button with the left
// Control key).
//
// A rotate or move drag transforms a copy of the points taken at the press
// (shared by all projection views), so the steps of one drag never add up.
//
// Threads: the FLTK main thread only.

#include <FL/Fl_Gl_Window.H>

#include <vector>

#include "foundation/TVector.h"

namespace zavclient {

class EditView;

class EditViewProj : public Fl_Gl_Window {
public:
    enum Projection : int { kXY = 0, kXZ = 1, kZY = 2 };
    enum DragMode : int {
        kDragNone = 0,
        kDragRotate = 1,
        kDragMove = 2,
        kDragZoom = 3,
        kDragPan = 4
    };

    static constexpr double kInitialZoom = 10.0;
    static constexpr double kMinZoom = 3.0;
    static constexpr double kMaxZoom = 30.0;
    // Model movement per pixel of a move drag, metres (whatever the zoom).
    static constexpr double kMovePerPixel = 0.0001;
    // Pixels of horizontal movement per degree of a rotate drag.
    static constexpr double kPixelsPerDegree = 3.0;
    static constexpr double kZoomPerPixel = 0.01;
    static constexpr double kPanPerPixel = 0.001;

    EditViewProj(int x, int y, int width, int height, const char* label = nullptr);

    void draw() override;
    int handle(int event) override;
    // The window's own resize, then a redraw request.
    void resize(int x, int y, int width, int height) override;

    void SetEditor(EditView* editor) { m_editor = editor; }
    EditView* GetEditor() const { return m_editor; }
    // 0 XY, 1 XZ, 2 ZY.
    void SetProjection(int projection) { m_projection = projection; }
    int GetProjection() const { return m_projection; }

    // Writes the saved points, turned by the plane angle and moved by the
    // plane offsets, into the working model.
    void ApplyPlaneTransform();

    double GetZoom() const { return m_zoom; }
    double GetPanX() const { return m_panX; }
    double GetPanY() const { return m_panY; }
    int GetDragMode() const { return m_dragMode; }
    double GetPlaneAngle() const { return m_planeAngle; }
    // The model coordinates under the pointer, found by the last draw.
    const TVector<double>& PointerPoint() const { return m_pointerPoint; }

    // The points a rotate or move drag transforms (process-wide).
    static std::vector<TVector<float>>& SavedPoints();

private:
    int HandlePush(int x, int y);
    int HandleRelease();
    int HandleDrag(int x, int y);
    void TakeSavedPoints();
    void DrawLabels(double extentX, double extentY);
    void DrawPoints();

    EditView* m_editor = nullptr;
    int m_projection = kXY;
    double m_zoom = kInitialZoom;
    double m_panX = 0.0, m_panY = 0.0;  // before zooming, model units
    int m_dragMode = kDragNone;
    int m_dragX = 0, m_dragY = 0;  // window pixels, y downwards
    double m_planeAngle = 0.0;     // degrees
    double m_planeU = 0.0, m_planeV = 0.0;
    double m_pressTime = -1.0;
    int m_pointerX = 0, m_pointerY = 0;
    TVector<double> m_pointerPoint{0.0, 0.0, 0.0, 1.0};
};

}  // namespace zavclient
