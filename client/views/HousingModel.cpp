/*
 * Turns a housing type into a drawable model: the embedded 3DS bytes go to Model3DS, then a table
 * per type replaces the mesh materials. Drawing scales the result, and the colour of one mesh can
 * be changed later through the same material calls. Materials can be assigned only after a
 * successful load, since they are written into the loaded scene.
 */
#include "views/HousingModel.h"

#include <GL/gl.h>

#include <initializer_list>

#include "views/HousingData.h"

namespace {

// Squared baselines (m^2) that separate the housing sizes.
constexpr double kLargeAbove = 0.09;    // 0.30 m
constexpr double kSmallBelow = 0.0225;  // 0.15 m

// Specular exponent 32 of GL's 0..128 range: a soft highlight on the plastic.
constexpr float kHousingShininess = 0.25f;

Model3DS::MeshMaterial Grey(float ambient, float diffuse, float specular) {
    Model3DS::MeshMaterial m;
    m.ambient = {ambient, ambient, ambient};
    m.diffuse = {diffuse, diffuse, diffuse};
    m.specular = {specular, specular, specular};
    m.shininess = kHousingShininess;
    m.transparency = 0.f;
    return m;
}

const Model3DS::MeshMaterial kGrey = Grey(0.2f, 0.7f, 0.2f);
const Model3DS::MeshMaterial kDark = Grey(0.f, 0.1f, 0.4f);
const Model3DS::MeshMaterial kLight = Grey(0.5f, 0.8f, 0.05f);

// The lists hold mesh indices and do not own them: the arrays behind them live as long as kPlans
// only because it is brace-initialised at namespace scope.
struct MaterialPlan {
    std::initializer_list<int> grey, dark, light;
};

// Which meshes of each housing get which material (see the mesh order the
// generator writes).
const MaterialPlan kPlans[3] = {
    {{0, 1, 2}, {3, 5}, {4}},  // large: front and rings, filters, back
    {{0, 3, 5}, {1, 2}, {4}},  // middle: ring1, front, ring2; filters; back
    {{1}, {0}, {}},            // small: front, body
};

}  // namespace

// The early return also protects kPlans, which AssignMaterials indexes with m_type unchecked: an
// unknown type has no data and never gets there.
HousingModel::HousingModel(int type) : m_type(type) {
    const EmbeddedModel embedded = EmbeddedHousing(type);
    if (embedded.data == nullptr || !m_model.LoadFromMemory(embedded.data, embedded.size)) {
        return;
    }
    AssignMaterials();
    m_loaded = true;
}

void HousingModel::AssignMaterials() {
    const MaterialPlan& plan = kPlans[m_type];
    for (int mesh : plan.grey) m_model.SetMeshMaterial(mesh, kGrey);
    for (int mesh : plan.dark) m_model.SetMeshMaterial(mesh, kDark);
    for (int mesh : plan.light) m_model.SetMeshMaterial(mesh, kLight);
}

int HousingModel::TypeForCameras(const std::array<float, 3>& p, const std::array<float, 3>& q) {
    double d2 = 0.0;
    for (int k = 0; k < 3; ++k) {
        const double d = static_cast<double>(p[k]) - q[k];
        d2 += d * d;
    }
    if (d2 > kLargeAbove) return kLarge;
    if (d2 < kSmallBelow) return kSmall;
    return kMiddle;
}

float HousingModel::Scale() const {
    if (m_type != kLarge) {
        return 1.f;
    }
    // A model 102 units across gets 0.51 / 102 = 0.005.
    const float extent = m_model.MaxExtent();
    return extent > 0.f ? kLargeExtent / extent : 1.f;
}

void HousingModel::Draw() {
    glPushMatrix();
    const float scale = Scale();
    glScalef(scale, scale, scale);
    m_model.Draw();
    glPopMatrix();
}

void HousingModel::SetColour(const std::array<float, 4>& rgba) {
    const Scene3DS* scene = m_model.Scene();
    if (scene == nullptr || scene->meshes.size() <= static_cast<std::size_t>(kColourMesh)) {
        return;
    }
    // Reads the whole material first so that only the diffuse part changes.
    Model3DS::MeshMaterial material = m_model.GetMeshMaterial(kColourMesh);
    material.diffuse = {rgba[0], rgba[1], rgba[2]};
    m_model.SetMeshMaterial(kColourMesh, material);
}
