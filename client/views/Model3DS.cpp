/*
 * Holds a 3DS scene, measures it and draws it in immediate mode. Both loaders end in Read3DS, and
 * a successful read is followed at once by ComputeBounds, so size and centre belong to the scene
 * held. Materials are reached by mesh number through the mesh's first triangle; changes go into
 * the scene and show at the next Draw, which needs a current GL context.
 */
#include "views/Model3DS.h"

#include <GL/gl.h>

#include <sys/stat.h>
#include <algorithm>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

// 3DS lengths are 32-bit; a larger file cannot be one.
constexpr std::size_t kMaxFileSize = 0xFFFFFFFFu;

// Transparency 0 becomes alpha 1, and 0.25 becomes 0.75; the alpha shows only if the caller has
// blending on. Shininess is a fraction of GL's range, so 0.25 gives exponent 32. Texturing is left
// off afterwards.
void SendMaterial(const Material3DS& m) {
    const GLfloat alpha = 1.f - m.transparency;
    const GLfloat ambient[4] = {m.ambient[0], m.ambient[1], m.ambient[2], alpha};
    const GLfloat diffuse[4] = {m.diffuse[0], m.diffuse[1], m.diffuse[2], alpha};
    const GLfloat specular[4] = {m.specular[0], m.specular[1], m.specular[2], alpha};
    glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, diffuse);
    glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, ambient);
    glMaterialfv(GL_FRONT, GL_SPECULAR, specular);
    // GL refuses exponents above 128.
    glMaterialf(GL_FRONT, GL_SHININESS, std::min(std::max(m.shininess, 0.f), 1.f) * 128.f);
    glDisable(GL_TEXTURE_2D);
}

}  // namespace

Model3DS::Model3DS() = default;
Model3DS::~Model3DS() = default;

// The old model is dropped before reading, so a failed load leaves an empty object with zero
// bounds. Parsing fills a separate scene, which keeps a half-read one out of m_scene.
bool Model3DS::LoadFromMemory(const unsigned char* data, std::size_t size) {
    m_scene.reset();
    m_size = {0.f, 0.f, 0.f};
    m_centre = {0.f, 0.f, 0.f};
    auto scene = std::make_unique<Scene3DS>();
    if (!Read3DS(data, size, *scene)) {
        return false;
    }
    m_scene = std::move(scene);
    ComputeBounds();
    return true;
}

bool Model3DS::LoadFromFile(const std::string& path) {
    // Cleared here as well, because the early returns below never reach LoadFromMemory.
    m_scene.reset();
    m_size = {0.f, 0.f, 0.f};
    m_centre = {0.f, 0.f, 0.f};
    struct stat info {};
    // Checked before opening: a directory is refused, and so is a named pipe, whose opening could
    // block.
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<unsigned long long>(info.st_size) > kMaxFileSize) {
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)),
                                           std::istreambuf_iterator<char>());
    if (in.bad()) {
        return false;
    }
    return LoadFromMemory(bytes.data(), bytes.size());
}

// Needs m_scene to be set. Only vertices used by triangles count: x from -0.2 to 0.4 gives size
// 0.6 and centre 0.1.
void Model3DS::ComputeBounds() {
    std::array<float, 3> low{1000000.f, 1000000.f, 1000000.f};
    std::array<float, 3> high{-1000000.f, -1000000.f, -1000000.f};
    bool any = false;
    for (const Mesh3DS& mesh : m_scene->meshes) {
        for (const Triangle3DS& triangle : mesh.triangles) {
            for (const Vertex3DS& v : triangle.vertices) {
                for (int k = 0; k < 3; ++k) {
                    low[k] = std::min(low[k], v.position[k]);
                    high[k] = std::max(high[k], v.position[k]);
                }
                any = true;
            }
        }
    }
    if (!any) {
        return;  // nothing to measure: size and centre stay zero
    }
    for (int k = 0; k < 3; ++k) {
        m_size[k] = high[k] - low[k];
        m_centre[k] = (high[k] + low[k]) / 2.f;
    }
}

// Zero without a model or without triangles, so callers must check before dividing by it.
float Model3DS::MaxExtent() const {
    return std::max({m_size[0], m_size[1], m_size[2]});
}

void Model3DS::Draw() {
    if (!m_scene) {
        return;
    }
    const GLfloat defaultAmbient[4] = {0.1f, 0.1f, 0.1f, 1.f};
    const GLfloat defaultDiffuse[4] = {0.8f, 0.8f, 0.8f, 1.f};
    const std::vector<Material3DS>& materials = m_scene->materials;
    // The last material sent lasts across meshes: a mesh that starts with it
    // does not send it again.
    int lastSent = -1;
    glPushMatrix();
    for (const Mesh3DS& mesh : m_scene->meshes) {
        glPushMatrix();
        glMaterialfv(GL_FRONT, GL_AMBIENT, defaultAmbient);
        glMaterialfv(GL_FRONT, GL_DIFFUSE, defaultDiffuse);
        for (const Triangle3DS& triangle : mesh.triangles) {
            const int material = triangle.material;
            // A triangle whose index is outside the list sends nothing and is drawn with whatever
            // material is current.
            if (material >= 0 && static_cast<std::size_t>(material) < materials.size() &&
                material != lastSent) {
                SendMaterial(materials[static_cast<std::size_t>(material)]);
                lastSent = material;
            }
            // Each triangle has its own glBegin and glEnd because SendMaterial calls glDisable,
            // which GL does not allow between them.
            glBegin(GL_TRIANGLES);
            for (const Vertex3DS& v : triangle.vertices) {
                glNormal3f(v.normal[0], v.normal[1], v.normal[2]);
                glVertex3f(v.position[0], v.position[1], v.position[2]);
            }
            glEnd();
        }
        glPopMatrix();
    }
    glPopMatrix();
}

// Returns the material of the mesh's first triangle, or null for a mesh number out of range.
// Meshes may share a material, and a change through this pointer then shows on all of them. The
// pointer goes into a vector that can grow on the next call, so use it before calling again.
Material3DS* Model3DS::EnsureMeshMaterial(int mesh) {
    if (!m_scene || mesh < 0 || static_cast<std::size_t>(mesh) >= m_scene->meshes.size()) {
        return nullptr;
    }
    Mesh3DS& target = m_scene->meshes[static_cast<std::size_t>(mesh)];
    std::vector<Material3DS>& materials = m_scene->materials;
    const bool valid =
        !target.triangles.empty() && target.triangles.front().material >= 0 &&
        static_cast<std::size_t>(target.triangles.front().material) < materials.size();
    if (!valid) {
        // With two materials present the new one gets index 2, and every triangle of the mesh is
        // pointed at it.
        materials.emplace_back();
        const int added = static_cast<int>(materials.size() - 1);
        for (Triangle3DS& triangle : target.triangles) {
            triangle.material = added;
        }
        return &materials.back();
    }
    return &materials[static_cast<std::size_t>(target.triangles.front().material)];
}

// Not const, since asking for a mesh without a valid material adds one to the scene. An unknown
// mesh gives a default record.
Model3DS::MeshMaterial Model3DS::GetMeshMaterial(int mesh) {
    MeshMaterial record;
    if (const Material3DS* m = EnsureMeshMaterial(mesh)) {
        record.ambient = m->ambient;
        record.diffuse = m->diffuse;
        record.specular = m->specular;
        record.shininess = m->shininess;
        record.transparency = m->transparency;
    }
    return record;
}

void Model3DS::SetMeshMaterial(int mesh, const MeshMaterial& material) {
    if (Material3DS* m = EnsureMeshMaterial(mesh)) {
        m->ambient = material.ambient;
        m->diffuse = material.diffuse;
        m->specular = material.specular;
        m->shininess = material.shininess;
        m->transparency = material.transparency;
    }
}
