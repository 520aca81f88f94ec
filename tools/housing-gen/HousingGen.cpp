// zav-housing-gen: writes the client's three built-in tracking-unit housings
// as 3DS files, and a C++ source that embeds the same bytes.
//
//   zav-housing-gen OUT_DIR
//
// writes OUT_DIR/housing-large.3ds, housing-middle.3ds, housing-small.3ds and
// HousingData.cpp. The housings are simple boxes: a body, a front plate, and
// for the two larger ones a square ring and a filter in front of each
// camera. Mesh order and names are what the client's housing model expects;
// the large housing is in millimetres (the client scales it to 0.51 m), the
// others in metres. The models face +y, their width runs along x.

#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "Writer3DS.h"

namespace {

using housinggen::ByteVector;
using housinggen::WriterMaterial;
using housinggen::WriterMesh;
using Point = std::array<float, 3>;

// Adds an axis-aligned box to `mesh`: eight corners, twelve triangles facing
// outwards.
void AddBox(WriterMesh& mesh, const Point& lo, const Point& hi) {
    const auto base = static_cast<std::uint16_t>(mesh.vertices.size());
    for (int i = 0; i < 8; ++i) {
        mesh.vertices.push_back(
            {(i & 1) ? hi[0] : lo[0], (i & 2) ? hi[1] : lo[1], (i & 4) ? hi[2] : lo[2]});
    }
    // Corner index bits: 1 = x high, 2 = y high, 4 = z high. Each quad is
    // counter-clockwise seen from outside.
    const int quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4},
                             {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    for (const auto& q : quads) {
        auto at = [&](int k) { return static_cast<std::uint16_t>(base + q[k]); };
        mesh.faces.push_back({at(0), at(1), at(2)});
        mesh.faces.push_back({at(0), at(2), at(3)});
    }
}

WriterMesh Box(const std::string& name, const Point& lo, const Point& hi) {
    WriterMesh mesh;
    mesh.name = name;
    mesh.material = name + "-material";
    AddBox(mesh, lo, hi);
    return mesh;
}

// A square frame around a lens centred at x = cx on the front face y0.
WriterMesh Ring(const std::string& name, float cx, float outer, float inner, float y0,
                float depth) {
    WriterMesh mesh;
    mesh.name = name;
    mesh.material = name + "-material";
    const float y1 = y0 + depth;
    AddBox(mesh, {cx - outer, y0, inner}, {cx + outer, y1, outer});
    AddBox(mesh, {cx - outer, y0, -outer}, {cx + outer, y1, -inner});
    AddBox(mesh, {cx - outer, y0, -inner}, {cx - inner, y1, inner});
    AddBox(mesh, {cx + inner, y0, -inner}, {cx + outer, y1, inner});
    return mesh;
}

WriterMesh Filter(const std::string& name, float cx, float half, float y0, float depth) {
    return Box(name, {cx - half, y0, -half}, {cx + half, y0 + depth, half});
}

std::vector<WriterMaterial> MaterialsFor(const std::vector<WriterMesh>& meshes) {
    std::vector<WriterMaterial> materials;
    for (const WriterMesh& mesh : meshes) {
        WriterMaterial m;
        m.name = mesh.material;
        m.ambient = {0.2f, 0.2f, 0.2f};
        m.diffuse = {0.7f, 0.7f, 0.7f};
        m.specular = {0.2f, 0.2f, 0.2f};
        m.shininessPercent = 25;
        materials.push_back(m);
    }
    return materials;
}

ByteVector Large() {
    // Millimetres: 510 wide, cameras 440 apart.
    const float w = 255.f, h = 45.f, back = -40.f, front = 30.f, face = 40.f;
    const std::vector<WriterMesh> meshes{
        Box("front", {-w, front, -h}, {w, face, h}),   Ring("ring2", 220.f, 30.f, 20.f, face, 10.f),
        Ring("ring1", -220.f, 30.f, 20.f, face, 10.f), Filter("filter1", -220.f, 20.f, face, 4.f),
        Box("back", {-w, back, -h}, {w, front, h}),    Filter("filter2", 220.f, 20.f, face, 4.f),
    };
    return housinggen::Write3DS(MaterialsFor(meshes), meshes);
}

ByteVector Middle() {
    // Metres: 0.30 wide, cameras 0.22 apart.
    const float w = 0.15f, h = 0.03f, back = -0.03f, front = 0.02f, face = 0.03f;
    const std::vector<WriterMesh> meshes{
        Ring("ring1", -0.11f, 0.025f, 0.017f, face, 0.008f),
        Filter("filter1", -0.11f, 0.017f, face, 0.003f),
        Filter("filter2", 0.11f, 0.017f, face, 0.003f),
        Box("front", {-w, front, -h}, {w, face, h}),
        Box("back", {-w, back, -h}, {w, front, h}),
        Ring("ring2", 0.11f, 0.025f, 0.017f, face, 0.008f),
    };
    return housinggen::Write3DS(MaterialsFor(meshes), meshes);
}

ByteVector Small() {
    // Metres: 0.17 wide.
    const float w = 0.085f, h = 0.025f;
    const std::vector<WriterMesh> meshes{
        Box("body", {-w, -0.025f, -h}, {w, 0.015f, h}),
        Box("front", {-w + 0.005f, 0.015f, -h + 0.005f}, {w - 0.005f, 0.025f, h - 0.005f}),
    };
    return housinggen::Write3DS(MaterialsFor(meshes), meshes);
}

bool WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
        std::cerr << "zav-housing-gen: cannot write " << path << "\n";
        return false;
    }
    return true;
}

std::string ArrayText(const char* name, const ByteVector& bytes) {
    std::string text = std::string("const unsigned char ") + name + "[] = {";
    char hex[8];
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        text += (i % 16 == 0) ? "\n   " : "";
        std::snprintf(hex, sizeof hex, " 0x%02x,", bytes[i]);
        text += hex;
    }
    return text + "\n};\n";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: zav-housing-gen OUT_DIR\n";
        return 2;
    }
    const std::string dir = argv[1];
    struct Housing {
        const char* file;
        const char* array;
        ByteVector bytes;
    };
    const Housing housings[3] = {{"housing-large.3ds", "kLarge", Large()},
                                 {"housing-middle.3ds", "kMiddle", Middle()},
                                 {"housing-small.3ds", "kSmall", Small()}};

    std::string source =
        "// Generated by zav-housing-gen: the built-in housing models as 3DS data.\n"
        "#include \"views/HousingData.h\"\n\nnamespace {\n\n";
    for (const Housing& h : housings) {
        if (!WriteBytes(dir + "/" + h.file, std::string(h.bytes.begin(), h.bytes.end()))) {
            return 1;
        }
        source += ArrayText(h.array, h.bytes) + "\n";
    }
    source +=
        "}  // namespace\n\n"
        "EmbeddedModel EmbeddedHousing(int type) {\n"
        "    switch (type) {\n"
        "        case 0: return {kLarge, sizeof kLarge};\n"
        "        case 1: return {kMiddle, sizeof kMiddle};\n"
        "        case 2: return {kSmall, sizeof kSmall};\n"
        "        default: return {};\n"
        "    }\n"
        "}\n";
    return WriteBytes(dir + "/HousingData.cpp", source) ? 0 : 1;
}
