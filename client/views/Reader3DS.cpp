/*
 * Reads a 3DS model from memory into a scene of flat-shaded triangles and materials. The format
 * nests chunks inside chunks, so each reader walks the sub-chunks of its own bounded Bytes view
 * and hands the ones it knows to a deeper reader. Meshes are first gathered as RawMesh and turned
 * into triangles by Resolve after the whole main chunk is read, since lists may refer to things
 * that come later. Broken data throws ParseError from any depth, and Read3DS turns that into a
 * false return.
 */
#include "views/Reader3DS.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

namespace {

// Chunk ids the readers act on. Other ids are passed over by their length, except that the
// outermost chunk must be kMain.
constexpr std::uint16_t kMain = 0x4D4D;
constexpr std::uint16_t kEditor = 0x3D3D;
constexpr std::uint16_t kObject = 0x4000;
constexpr std::uint16_t kTriangleMesh = 0x4100;
constexpr std::uint16_t kVertexList = 0x4110;
constexpr std::uint16_t kFaceList = 0x4120;
constexpr std::uint16_t kFaceMaterial = 0x4130;
constexpr std::uint16_t kMaterial = 0xAFFF;
constexpr std::uint16_t kMaterialName = 0xA000;
constexpr std::uint16_t kAmbient = 0xA010;
constexpr std::uint16_t kDiffuse = 0xA020;
constexpr std::uint16_t kSpecular = 0xA030;
constexpr std::uint16_t kShininess = 0xA040;
constexpr std::uint16_t kTransparency = 0xA050;
constexpr std::uint16_t kColourFloat = 0x0010;
constexpr std::uint16_t kColourByte = 0x0011;
constexpr std::uint16_t kColourByteLinear = 0x0012;
constexpr std::uint16_t kColourFloatLinear = 0x0013;
constexpr std::uint16_t kPercentInt = 0x0030;
constexpr std::uint16_t kPercentFloat = 0x0031;

// Two bytes of id and four of length; the length counts these six bytes too.
constexpr std::size_t kHeaderSize = 6;

// Stays inside this file: Read3DS catches it and passes the reason on. Other exceptions, such as a
// failed allocation, go through to the caller.
struct ParseError {
    std::string reason;
};

// A bounded view of bytes with little-endian reads that throw ParseError
// instead of reading past the end.
class Bytes {
public:
    // Does not own or copy the bytes, so the buffer must outlive the view and every view cut from
    // it.
    Bytes(const unsigned char* data, std::size_t size) : m_data(data), m_size(size) {}

    // Cannot wrap below zero, because Take and Name never move m_pos beyond m_size.
    std::size_t Remaining() const { return m_size - m_pos; }
    bool AtEnd() const { return m_pos == m_size; }

    const unsigned char* Take(std::size_t count, const char* what) {
        // Compares with what is left instead of adding count to m_pos, so a huge count cannot
        // overflow the sum.
        if (count > Remaining()) {
            throw ParseError{std::string(what) + " runs past the end of its chunk"};
        }
        const unsigned char* p = m_data + m_pos;
        m_pos += count;
        return p;
    }
    std::uint16_t U16(const char* what) {
        const unsigned char* p = Take(2, what);
        // The low byte comes first: 10 41 in the buffer reads as 0x4110, the id of a vertex list.
        return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
    }
    std::uint32_t U32(const char* what) {
        const unsigned char* p = Take(4, what);
        // Each byte is widened before its shift; a top byte of 0x80 or more would otherwise be
        // shifted into the sign bit of an int.
        return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
               (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
    }
    float F32(const char* what) {
        const std::uint32_t bits = U32(what);
        float value;
        // Copies the bit pattern instead of casting the pointer, which would break the aliasing
        // rules. 00 00 80 3F becomes 0x3F800000, which is 1.0.
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }
    // A zero-terminated name; the zero must lie inside the chunk.
    std::string Name(const char* what) {
        const void* zero = std::memchr(m_data + m_pos, 0, Remaining());
        if (zero == nullptr) {
            throw ParseError{std::string(what) + " has no terminating zero"};
        }
        const std::size_t length = static_cast<const unsigned char*>(zero) - (m_data + m_pos);
        std::string name(reinterpret_cast<const char*>(m_data + m_pos), length);
        // Steps over the zero as well: "Box" gives a length of 3 and uses 4 bytes. What follows
        // the name is then next to be read.
        m_pos += length + 1;
        return name;
    }

private:
    const unsigned char* m_data;
    std::size_t m_size;
    std::size_t m_pos = 0;
};

// The body has a read position of its own. The parent has already moved past the whole chunk when
// NextChunk returns, so a reader may stop early or ignore the body without disturbing its
// siblings.
struct Chunk {
    std::uint16_t id;
    Bytes body;
};

// The next sub-chunk of `parent`; its length must cover its header and fit
// in what is left of the parent.
Chunk NextChunk(Bytes& parent) {
    // Each success consumes at least six bytes, so the loops over AtEnd finish. One to five stray
    // bytes at the end of a parent cannot hold a header and throw.
    const std::uint16_t id = parent.U16("A chunk header");
    const std::uint32_t length = parent.U32("A chunk header");
    if (length < kHeaderSize) {
        throw ParseError{"A chunk claims a length shorter than its header"};
    }
    // Depends on the check above, since an unsigned subtraction would wrap for a smaller length. A
    // length of 30 leaves a body of 24 bytes; a length of 6 leaves an empty one.
    const std::size_t bodySize = length - kHeaderSize;
    return {id, Bytes(parent.Take(bodySize, "A chunk"), bodySize)};
}

float Clamp01(float value) {
    if (!(value > 0.f)) return 0.f;  // also non-numbers
    return value < 1.f ? value : 1.f;
}

// The first sub-chunk with a known colour id decides and later ones are not looked at. Linear
// variants are taken as they are, without conversion. Without any known id the colour is black.
std::array<float, 3> ReadColour(Bytes& body) {
    while (!body.AtEnd()) {
        Chunk sub = NextChunk(body);
        if (sub.id == kColourFloat || sub.id == kColourFloatLinear) {
            // A braced list is evaluated from left to right, so the three reads take the
            // components in file order.
            return {Clamp01(sub.body.F32("A colour")), Clamp01(sub.body.F32("A colour")),
                    Clamp01(sub.body.F32("A colour"))};
        }
        if (sub.id == kColourByte || sub.id == kColourByteLinear) {
            const unsigned char* rgb = sub.body.Take(3, "A colour");
            return {rgb[0] / 255.f, rgb[1] / 255.f, rgb[2] / 255.f};
        }
    }
    return {0.f, 0.f, 0.f};
}

// A percentage chunk as a fraction from 0 to 1.
float ReadPercentage(Bytes& body) {
    while (!body.AtEnd()) {
        Chunk sub = NextChunk(body);
        if (sub.id == kPercentInt) {
            // Read as signed, so 0xFFFF is -1 percent and is clamped to 0 instead of becoming a
            // large value that clamps to 1. A stored 25 gives 0.25.
            return Clamp01(static_cast<std::int16_t>(sub.body.U16("A percentage")) / 100.f);
        }
        if (sub.id == kPercentFloat) {
            return Clamp01(sub.body.F32("A percentage") / 100.f);
        }
    }
    return 0.f;
}

// Sub-chunks may come in any order. A repeated one replaces the earlier value, and a missing one
// leaves the default of Material3DS.
Material3DS ReadMaterial(Bytes& body) {
    Material3DS material;
    while (!body.AtEnd()) {
        Chunk sub = NextChunk(body);
        switch (sub.id) {
            case kMaterialName:
                material.name = sub.body.Name("A material name");
                break;
            case kAmbient:
                material.ambient = ReadColour(sub.body);
                break;
            case kDiffuse:
                material.diffuse = ReadColour(sub.body);
                break;
            case kSpecular:
                material.specular = ReadColour(sub.body);
                break;
            case kShininess:
                material.shininess = ReadPercentage(sub.body);
                break;
            case kTransparency:
                material.transparency = ReadPercentage(sub.body);
                break;
            default:
                break;
        }
    }
    return material;
}

// A mesh as read, before its faces are resolved into triangles.
struct RawMesh {
    std::string name;
    std::vector<std::array<float, 3>> positions;
    // Indices into positions, unchecked until Resolve because the face list may come before the
    // vertex list.
    std::vector<std::array<std::uint16_t, 3>> faces;
    // Per face material name, resolved once every material is known.
    std::vector<std::pair<std::string, std::vector<std::uint16_t>>> faceMaterials;
};

void ReadFaceList(Bytes& body, RawMesh& mesh) {
    const std::uint16_t count = body.U16("A face count");
    // A face takes 8 bytes: three 16-bit indices and 16 bits of flags. Checking first means memory
    // is reserved only for faces that are really there.
    if (static_cast<std::size_t>(count) * 8 > body.Remaining()) {
        throw ParseError{"The face list holds fewer faces than it counts"};
    }
    mesh.faces.reserve(count);
    for (std::uint16_t i = 0; i < count; ++i) {
        const std::uint16_t a = body.U16("A face");
        const std::uint16_t b = body.U16("A face");
        const std::uint16_t c = body.U16("A face");
        body.U16("A face");  // edge visibility flags
        mesh.faces.push_back({a, b, c});
    }
    // Whatever follows the counted faces is a run of sub-chunks, of which the material assignments
    // are kept.
    while (!body.AtEnd()) {
        Chunk sub = NextChunk(body);
        if (sub.id != kFaceMaterial) continue;
        std::string name = sub.body.Name("A face material name");
        const std::uint16_t n = sub.body.U16("A face material count");
        if (static_cast<std::size_t>(n) * 2 > sub.body.Remaining()) {
            throw ParseError{"A face material list holds fewer faces than it counts"};
        }
        std::vector<std::uint16_t> faces;
        faces.reserve(n);
        for (std::uint16_t i = 0; i < n; ++i) {
            const std::uint16_t face = sub.body.U16("A face material list");
            // Resolve relies on this check when it indexes its triangles by these numbers without
            // testing them again.
            if (face >= count) {
                throw ParseError{"A face material names a face that does not exist"};
            }
            faces.push_back(face);
        }
        mesh.faceMaterials.emplace_back(std::move(name), std::move(faces));
    }
}

void ReadTriangleMesh(Bytes& body, RawMesh& mesh) {
    while (!body.AtEnd()) {
        Chunk sub = NextChunk(body);
        if (sub.id == kVertexList) {
            const std::uint16_t count = sub.body.U16("A vertex count");
            // A vertex takes 12 bytes, three 32-bit floats.
            if (static_cast<std::size_t>(count) * 12 > sub.body.Remaining()) {
                throw ParseError{"The vertex list holds fewer vertices than it counts"};
            }
            // A second vertex list replaces the first instead of extending it.
            mesh.positions.clear();
            mesh.positions.reserve(count);
            for (std::uint16_t i = 0; i < count; ++i) {
                const float x = sub.body.F32("A vertex");
                const float y = sub.body.F32("A vertex");
                const float z = sub.body.F32("A vertex");
                mesh.positions.push_back({x, y, z});
            }
        } else if (sub.id == kFaceList) {
            mesh.faces.clear();
            // Cleared together with the faces, because the stored face numbers refer to the list
            // being replaced.
            mesh.faceMaterials.clear();
            ReadFaceList(sub.body, mesh);
        }
    }
}

void ReadEditor(Bytes& body, std::vector<RawMesh>& meshes, std::vector<Material3DS>& materials) {
    while (!body.AtEnd()) {
        Chunk sub = NextChunk(body);
        if (sub.id == kMaterial) {
            materials.push_back(ReadMaterial(sub.body));
        } else if (sub.id == kObject) {
            // The name stands before the object's sub-chunks, so it must be read first for the
            // loop below to start at a chunk header. An object without a triangle mesh adds
            // nothing; one with several gives each the same name.
            const std::string name = sub.body.Name("An object name");
            while (!sub.body.AtEnd()) {
                Chunk part = NextChunk(sub.body);
                if (part.id == kTriangleMesh) {
                    RawMesh mesh;
                    mesh.name = name;
                    ReadTriangleMesh(part.body, mesh);
                    meshes.push_back(std::move(mesh));
                }
            }
        }
    }
}

// Normalised cross product of the edges a-b and a-c, so the order of the corners decides the side:
// (0,0,0), (1,0,0), (0,1,0) gives (0,0,1).
std::array<float, 3> FlatNormal(const std::array<float, 3>& a, const std::array<float, 3>& b,
                                const std::array<float, 3>& c) {
    const double ux = b[0] - a[0], uy = b[1] - a[1], uz = b[2] - a[2];
    const double vx = c[0] - a[0], vy = c[1] - a[1], vz = c[2] - a[2];
    const double nx = uy * vz - uz * vy, ny = uz * vx - ux * vz, nz = ux * vy - uy * vx;
    const double length = std::sqrt(nx * nx + ny * ny + nz * nz);
    // Corners on one line give length 0 and non-finite positions fail one of the tests; both yield
    // a zero normal instead of a division that spreads non-numbers.
    if (!(length > 0.0) || !std::isfinite(length)) {
        return {0.f, 0.f, 0.f};
    }
    return {static_cast<float>(nx / length), static_cast<float>(ny / length),
            static_cast<float>(nz / length)};
}

// The first material with exactly this name wins; -1 means that none has it. The index also holds
// for the finished scene, which takes over the list in the same order.
int MaterialIndex(const std::vector<Material3DS>& materials, const std::string& name) {
    for (std::size_t i = 0; i < materials.size(); ++i) {
        if (materials[i].name == name) return static_cast<int>(i);
    }
    return -1;
}

Mesh3DS Resolve(const RawMesh& raw, const std::vector<Material3DS>& materials) {
    Mesh3DS mesh;
    mesh.name = raw.name;
    mesh.triangles.reserve(raw.faces.size());
    // Makes one triangle per face in the same order, so face numbers serve as triangle numbers
    // below. Corners are copied, not shared, which lets each triangle carry its own flat normal.
    for (const auto& face : raw.faces) {
        Triangle3DS triangle;
        for (int k = 0; k < 3; ++k) {
            if (face[k] >= raw.positions.size()) {
                throw ParseError{"A face of \"" + raw.name +
                                 "\" names a vertex that does not exist"};
            }
            triangle.vertices[k].position = raw.positions[face[k]];
        }
        const auto normal = FlatNormal(triangle.vertices[0].position, triangle.vertices[1].position,
                                       triangle.vertices[2].position);
        for (Vertex3DS& v : triangle.vertices) v.normal = normal;
        mesh.triangles.push_back(triangle);
    }
    // Where two assignments name the same face, the later one wins. Faces in no assignment keep
    // the default of Triangle3DS.
    for (const auto& assignment : raw.faceMaterials) {
        const int material = MaterialIndex(materials, assignment.first);
        for (std::uint16_t face : assignment.second) {
            mesh.triangles[face].material = material;
        }
    }
    return mesh;
}

}  // namespace

// The scene is emptied first and filled only on success, so a failed read leaves it empty and
// never half loaded. error may be null and is written only on failure.
bool Read3DS(const unsigned char* data, std::size_t size, Scene3DS& scene, std::string* error) {
    scene = Scene3DS();
    try {
        if (data == nullptr) throw ParseError{"No data"};
        Bytes file(data, size);
        // Zero bytes of data fail here, as there is no header to read. Bytes after the main chunk
        // are ignored.
        Chunk main = NextChunk(file);
        if (main.id != kMain) {
            throw ParseError{"Not a 3DS file"};
        }
        std::vector<RawMesh> meshes;
        std::vector<Material3DS> materials;
        while (!main.body.AtEnd()) {
            Chunk sub = NextChunk(main.body);
            // Several editor chunks add to the same two lists, so a mesh may use a material from
            // another of them.
            if (sub.id == kEditor) {
                ReadEditor(sub.body, meshes, materials);
            }
        }
        Scene3DS result;
        result.meshes.reserve(meshes.size());
        for (const RawMesh& raw : meshes) {
            result.meshes.push_back(Resolve(raw, materials));
        }
        // Must follow the loop above, which still looks up names in this list.
        result.materials = std::move(materials);
        scene = std::move(result);
        return true;
    } catch (const ParseError& e) {
        if (error != nullptr) *error = e.reason;
        return false;
    }
}
