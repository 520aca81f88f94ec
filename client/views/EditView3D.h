#pragma once
// The perspective view of the model editor: the working model's points as
// spheres and its edges as stippled grey lines, under the orbit camera and
// overlay controls of the workspace view. A left click on a point selects
// it (and starts no camera movement); a quick click beside the points
// clears the selection.
//
// Threads: the FLTK main thread only.

#include "foundation/TVector.h"
#include "views/WorkspaceView.h"

namespace zavclient {

class EditView;

class EditView3D : public WorkspaceView {
public:
    // The orbit camera starts this close to the model (metres).
    static constexpr float kInitialDistance = 1.0f;

    EditView3D(int x, int y, int width, int height, const char* label = nullptr);

    void draw() override;
    int handle(int event) override;

    void SetEditor(EditView* editor) { m_editor = editor; }
    EditView* GetEditor() const { return m_editor; }
    // The model coordinates under the pointer, found by the last draw.
    const TVector<double>& PointerPoint() const { return m_pointerPoint; }

private:
    void DrawEdges();

    EditView* m_editor = nullptr;
    int m_pointerX = 0, m_pointerY = 0;
    double m_pressTime = -1.0;
    TVector<double> m_pointerPoint{0.0, 0.0, 0.0, 1.0};
};

}  // namespace zavclient
