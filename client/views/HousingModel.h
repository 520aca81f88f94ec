#pragma once
// The 3D model of a tracking unit's housing, one of three sizes, with its
// materials assigned and a body colour the tracker view can change (red for
// the selected camera pair). Drawn on the FLTK main thread in the view's GL
// context; it keeps no GL objects of its own.

#include <array>

#include "views/Model3DS.h"

class HousingModel {
public:
    enum Type { kLarge = 0, kMiddle = 1, kSmall = 2 };
    // The mesh SetColour recolours: the back of the large and middle housings.
    static constexpr int kColourMesh = 4;
    // The large housing is drawn with this largest extent, in metres.
    static constexpr float kLargeExtent = 0.51f;

    // Loads the built-in model of `type` and assigns its materials. Loaded()
    // tells whether that worked; an unknown type loads nothing.
    explicit HousingModel(int type);

    // The housing type for a camera pair whose cameras sit at p and q
    // (metres): large beyond 0.30 m apart, small under 0.15 m, else middle.
    static int TypeForCameras(const std::array<float, 3>& p, const std::array<float, 3>& q);

    // Draws inside a saved matrix, scaled by Scale().
    void Draw();
    // The uniform scale Draw applies: for the large housing the one that
    // makes its largest extent kLargeExtent (1 when the model has no extent),
    // for the others 1, their models being in metres.
    float Scale() const;

    // Gives the colour mesh the diffuse red, green and blue of `rgba` (alpha
    // is not used). Nothing happens on a housing without that mesh.
    void SetColour(const std::array<float, 4>& rgba);

    int GetType() const { return m_type; }
    bool Loaded() const { return m_loaded; }
    Model3DS& Model() { return m_model; }

private:
    void AssignMaterials();

    int m_type;
    Model3DS m_model;
    bool m_loaded = false;
};
