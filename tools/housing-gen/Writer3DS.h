#pragma once
// Writes small 3DS files: named triangle meshes, each with at most one
// material, and the material blocks. Used by the housing generator and by
// the tests of the client's 3DS reader.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace housinggen {

struct WriterMaterial {
    std::string name;
    std::array<float, 3> ambient{};
    std::array<float, 3> diffuse{};
    std::array<float, 3> specular{};
    int shininessPercent = 0;
    int transparencyPercent = 0;
};

struct WriterMesh {
    std::string name;
    std::vector<std::array<float, 3>> vertices;
    std::vector<std::array<std::uint16_t, 3>> faces;
    // The material of every face; none when empty.
    std::string material;
};

using ByteVector = std::vector<unsigned char>;

// One chunk: id and length (header included), both little-endian, then body.
ByteVector Chunk(std::uint16_t id, const ByteVector& body);

// A whole file: main chunk > editor chunk > the materials, then one object
// with one triangle mesh per WriterMesh, in the order given.
ByteVector Write3DS(const std::vector<WriterMaterial>& materials,
                    const std::vector<WriterMesh>& meshes);

}  // namespace housinggen
