#pragma once
// A 3D model read from a 3DS file, drawn with OpenGL on the FLTK main thread
// in the current GL context. Its bounding box is known as soon as it is
// loaded, so the first draw can already scale by it.

#include <array>
#include <cstddef>
#include <memory>
#include <string>

#include "views/Reader3DS.h"

class Model3DS {
public:
    // The material of a mesh as read and written by Get/SetMeshMaterial.
    struct MeshMaterial {
        std::array<float, 3> ambient{};
        std::array<float, 3> diffuse{};
        std::array<float, 3> specular{};
        // Shininess from 0 to 1 (drawn as a specular exponent up to 128);
        // transparency from 0 (opaque) to 1.
        float shininess = 0.f;
        float transparency = 0.f;
    };

    Model3DS();
    ~Model3DS();
    Model3DS(const Model3DS&) = delete;
    Model3DS& operator=(const Model3DS&) = delete;

    // Drop any previous model and parse a new one. On failure the object is
    // left empty (nothing to draw, zero size) and false is returned.
    bool LoadFromMemory(const unsigned char* data, std::size_t size);
    bool LoadFromFile(const std::string& path);

    // Renders every triangle inside a saved model-view matrix; nothing when
    // no model is loaded.
    void Draw();

    // Extent of the bounding box of all triangles in x, y and z, its centre,
    // and the largest extent; zero when nothing with triangles is loaded.
    const std::array<float, 3>& Size() const { return m_size; }
    const std::array<float, 3>& Centre() const { return m_centre; }
    float MaxExtent() const;

    // The material of a mesh is that of its first triangle. A mesh without
    // triangles, or whose first triangle carries no valid material, first
    // gets a new default material for all its triangles. An index beyond the
    // meshes reads as all zero and writes nothing.
    MeshMaterial GetMeshMaterial(int mesh);
    void SetMeshMaterial(int mesh, const MeshMaterial& material);

    // The parsed model, or null before a successful load.
    const Scene3DS* Scene() const { return m_scene.get(); }

private:
    Material3DS* EnsureMeshMaterial(int mesh);
    void ComputeBounds();

    std::unique_ptr<Scene3DS> m_scene;
    std::array<float, 3> m_size{};
    std::array<float, 3> m_centre{};
};
