#pragma once
// A small reader for the parts of the 3DS file format that the client's
// housing models use: the triangle meshes of the editor's objects (vertex
// list, face list and face materials) and the material blocks (name, ambient,
// diffuse and specular colour, shininess, transparency). Everything else in
// a file (cameras, lights, key frames, texture coordinates) is skipped.
//
// Layout: every chunk is a 16-bit id and a 32-bit length (both little-endian)
// counting its own six header bytes, followed by its data and sub-chunks:
//   0x4D4D main > 0x3D3D editor > 0x4000 object (name) > 0x4100 mesh >
//     0x4110 vertices (count, x y z floats), 0x4120 faces (count, three
//     vertex indices and a flag word each) > 0x4130 face material (name,
//     count, face indices);
//   0x3D3D editor > 0xAFFF material > 0xA000 name, 0xA010 ambient, 0xA020
//     diffuse, 0xA030 specular (each holding a 0x0010/0x0013 float or
//     0x0011/0x0012 byte colour), 0xA040 shininess, 0xA050 transparency (each
//     holding a 0x0030 integer or 0x0031 float percentage).

#include <array>
#include <cstddef>
#include <string>
#include <vector>

struct Vertex3DS {
    std::array<float, 3> position{};
    // The flat normal of the vertex's triangle; zero for a degenerate one.
    std::array<float, 3> normal{};
};

struct Triangle3DS {
    std::array<Vertex3DS, 3> vertices{};
    // Index into Scene3DS::materials, or -1 when the face names no material
    // the file defines.
    int material = -1;
};

struct Mesh3DS {
    std::string name;
    std::vector<Triangle3DS> triangles;
};

struct Material3DS {
    std::string name;
    std::array<float, 3> ambient{};
    std::array<float, 3> diffuse{};
    std::array<float, 3> specular{};
    // Both from 0 to 1.
    float shininess = 0.f;
    float transparency = 0.f;
};

// One parsed 3DS file: its triangle meshes in file order and its materials.
struct Scene3DS {
    std::vector<Mesh3DS> meshes;
    std::vector<Material3DS> materials;
};

// Parses `size` bytes of a 3DS file into `scene` (replacing its contents).
// False, with a reason in `error` when given, for data that is not a 3DS
// file or that the format's own lengths and counts contradict: a chunk that
// runs past its parent, a count larger than its chunk holds, a vertex or
// face index out of range, a name without its terminating zero. Memory is
// reserved only for what the data actually holds. After a failure `scene`
// is empty.
bool Read3DS(const unsigned char* data, std::size_t size, Scene3DS& scene,
             std::string* error = nullptr);
