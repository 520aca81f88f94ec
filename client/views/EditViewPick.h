#pragma once
// Drawing and picking shared by the model editor's views: the points as
// small spheres in their colours, and the scene point under the pointer.
// Both run on the FLTK main thread inside a view's draw, with its GL
// context current.

#include "foundation/TVector.h"

namespace zavclient {

class EditView;

// Every point of the editor's working model as an 8 x 8 sphere: the selected
// point red with radius 0.007, point i in colour-table entry i with radius
// 0.005. Nothing without a working model.
void DrawEditPoints(const EditView& editor);

// The model coordinates of the scene under the window pixel (x, y downwards
// from the top), from the current matrices, viewport and depth buffer.
TVector<double> UnprojectPointer(int x, int y);

}  // namespace zavclient
