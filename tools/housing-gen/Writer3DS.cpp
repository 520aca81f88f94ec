/*
 * Serialises materials and triangle meshes into the nested chunks of a 3DS file. Each level
 * collects its body in a byte vector of its own and passes it to Chunk, which puts id and length
 * in front, so a child must be complete before its parent is wrapped. Write3DS joins the results
 * of Material and Object in that order and wraps them twice. No state is kept between calls.
 */
#include "Writer3DS.h"

#include <cstring>
#include <stdexcept>

namespace housinggen {

namespace {

void PutU16(ByteVector& out, std::uint16_t v) {
    out.push_back(static_cast<unsigned char>(v & 0xFF));
    out.push_back(static_cast<unsigned char>(v >> 8));
}

void PutU32(ByteVector& out, std::uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<unsigned char>((v >> shift) & 0xFF));
    }
}

// Copies the bit pattern, since a cast would convert the value. 1.0f has the bits 0x3F800000 and
// is written as 00 00 80 3F.
void PutF32(ByteVector& out, float f) {
    std::uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    PutU32(out, bits);
}

// No length is stored, so the zero byte is what ends the name.
void PutName(ByteVector& out, const std::string& name) {
    out.insert(out.end(), name.begin(), name.end());
    out.push_back(0);
}

void Append(ByteVector& out, const ByteVector& more) {
    out.insert(out.end(), more.begin(), more.end());
}

// Three floats make 12 bytes, the inner chunk 18 and the outer one 24.
ByteVector Colour(std::uint16_t id, const std::array<float, 3>& rgb) {
    ByteVector colour;
    for (float c : rgb) PutF32(colour, c);
    return Chunk(id, Chunk(0x0010, colour));
}

ByteVector Percentage(std::uint16_t id, int percent) {
    ByteVector value;
    PutU16(value, static_cast<std::uint16_t>(percent));
    return Chunk(id, Chunk(0x0030, value));
}

ByteVector Material(const WriterMaterial& m) {
    ByteVector body;
    ByteVector name;
    PutName(name, m.name);
    Append(body, Chunk(0xA000, name));
    Append(body, Colour(0xA010, m.ambient));
    Append(body, Colour(0xA020, m.diffuse));
    Append(body, Colour(0xA030, m.specular));
    Append(body, Percentage(0xA040, m.shininessPercent));
    Append(body, Percentage(0xA050, m.transparencyPercent));
    return Chunk(0xAFFF, body);
}

ByteVector Object(const WriterMesh& mesh) {
    // Both counts are written as 16 bits: 65535 still fits, while 65536 would be written as 0.
    if (mesh.vertices.size() > 0xFFFF || mesh.faces.size() > 0xFFFF) {
        throw std::length_error("mesh \"" + mesh.name + "\" is too large for a 3DS file");
    }
    ByteVector vertices;
    PutU16(vertices, static_cast<std::uint16_t>(mesh.vertices.size()));
    for (const auto& v : mesh.vertices) {
        for (float c : v) PutF32(vertices, c);
    }
    ByteVector faces;
    PutU16(faces, static_cast<std::uint16_t>(mesh.faces.size()));
    for (const auto& f : mesh.faces) {
        for (std::uint16_t index : f) PutU16(faces, index);
        PutU16(faces, 0x0007);  // all three edges visible
    }
    if (!mesh.material.empty()) {
        ByteVector assignment;
        PutName(assignment, mesh.material);
        PutU16(assignment, static_cast<std::uint16_t>(mesh.faces.size()));
        for (std::size_t i = 0; i < mesh.faces.size(); ++i) {
            PutU16(assignment, static_cast<std::uint16_t>(i));
        }
        // The assignment goes inside the body of the face chunk, behind the face list, so that
        // chunk's length covers it too.
        Append(faces, Chunk(0x4130, assignment));
    }
    ByteVector triangles = Chunk(0x4110, vertices);
    Append(triangles, Chunk(0x4120, faces));

    ByteVector object;
    PutName(object, mesh.name);
    Append(object, Chunk(0x4100, triangles));
    return Chunk(0x4000, object);
}

}  // namespace

// The 6 extra bytes are the header, two for the id and four for the length. An empty body
// therefore gives the length 6.
ByteVector Chunk(std::uint16_t id, const ByteVector& body) {
    ByteVector out;
    out.reserve(body.size() + 6);
    PutU16(out, id);
    PutU32(out, static_cast<std::uint32_t>(body.size() + 6));
    Append(out, body);
    return out;
}

ByteVector Write3DS(const std::vector<WriterMaterial>& materials,
                    const std::vector<WriterMesh>& meshes) {
    ByteVector editor;
    for (const WriterMaterial& m : materials) Append(editor, Material(m));
    for (const WriterMesh& mesh : meshes) Append(editor, Object(mesh));
    return Chunk(0x4D4D, Chunk(0x3D3D, editor));
}

}  // namespace housinggen
