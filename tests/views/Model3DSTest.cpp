// The 3DS reader and Model3DS: what a file's meshes and materials read as,
// the bounding box known from loading on, mesh materials, and the refusal of
// truncated files and of lengths and counts the data contradicts.

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AllocationWatch.h"
#include "FuzzMutation.h"
#include "TestSupport.h"
#include "Writer3DS.h"
#include "views/HousingData.h"
#include "views/Model3DS.h"
#include "views/Reader3DS.h"

namespace {

using housinggen::ByteVector;
using housinggen::Chunk;
using housinggen::WriterMaterial;
using housinggen::WriterMesh;

// Emits the low byte first, the byte order of 3DS numbers: U16(0x1234) gives 34 12. The ModelFile
// tests' Word goes the other way round.
ByteVector U16(std::uint16_t v) {
    return {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8)};
}

// Copies the bits out through memcpy, because reading a float through an integer pointer would be
// undefined behaviour. 50.f has the bits 0x42480000 and comes out as 00 00 48 42.
ByteVector F32(float f) {
    std::uint32_t bits;
    std::memcpy(&bits, &f, 4);
    return {static_cast<unsigned char>(bits), static_cast<unsigned char>(bits >> 8),
            static_cast<unsigned char>(bits >> 16), static_cast<unsigned char>(bits >> 24)};
}

// Builds the result in a vector of its own, so a caller may pass its old buffer as the first part
// and assign the result back to it, as Vertices and Faces do.
ByteVector Cat(std::initializer_list<ByteVector> parts) {
    ByteVector out;
    for (const ByteVector& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The closing zero is the only mark of where a name ends, since no length is stored. The refusal
// test leaves it out on purpose to build a damaged object chunk.
ByteVector Name(const std::string& name) {
    ByteVector out(name.begin(), name.end());
    out.push_back(0);
    return out;
}

// The two nested headers put the editor body at a fixed place. A header is a 2-byte id and a
// 4-byte length, so the main chunk starts at 0, the editor at 6 and the first object at 12. The
// patched offsets in the refusal test rely on this.
ByteVector File(const ByteVector& editorBody) {
    return Chunk(0x4D4D, Chunk(0x3D3D, editorBody));
}

// The name comes before the mesh chunk inside the same object chunk, so a reader has to get past
// the name's zero before it can find the next header.
ByteVector Object(const std::string& name, const ByteVector& meshBody) {
    return Chunk(0x4000, Cat({Name(name), Chunk(0x4100, meshBody)}));
}

// A vertex list claiming `count` vertices and holding `held` of them.
ByteVector Vertices(std::uint16_t count, int held) {
    // Writes the claimed count, not the held one. The chunk's own length still follows the bytes
    // really present, so the two disagree when count and held differ.
    ByteVector body = U16(count);
    for (int i = 0; i < held; ++i) {
        // The points run (0, 0, 0), (1, 1, 0), (2, 0, 0). The alternating y keeps three of them
        // off one line, so the triangle they form has an area.
        body = Cat({body, F32(static_cast<float>(i)), F32(static_cast<float>(i % 2)), F32(0.f)});
    }
    return Chunk(0x4110, body);
}

// A face list claiming `count` faces and holding `held` faces (0, 1, 2),
// followed by `extra` sub-chunks.
ByteVector Faces(std::uint16_t count, int held, const ByteVector& extra = {},
                 std::uint16_t third = 2) {
    ByteVector body = U16(count);
    // Each face is four 16-bit words, three corner indices and a flag word. With three vertices,
    // the default third corner 2 is the last valid index and 3 is the first invalid one.
    for (int i = 0; i < held; ++i) body = Cat({body, U16(0), U16(1), U16(third), U16(7)});
    return Chunk(0x4120, Cat({body, extra}));
}

// A mesh of two materials and two meshes: "box" (a unit-ish box with
// material "blue") and "plain" (one triangle without a material).
ByteVector TwoMeshFile() {
    // "unused" goes into the file ahead of "blue", so the material in use has index 1. A reader
    // that fell back to index 0 would then fail the tests.
    WriterMaterial blue;
    blue.name = "blue";
    blue.ambient = {0.1f, 0.2f, 0.3f};
    blue.diffuse = {0.f, 0.f, 1.f};
    blue.specular = {0.5f, 0.5f, 0.5f};
    blue.shininessPercent = 40;
    blue.transparencyPercent = 25;
    WriterMaterial unused;
    unused.name = "unused";
    WriterMesh box;
    box.name = "box";
    box.material = "blue";
    // These corners alone set the file's bounds: x from -1 to 2, y from 0 to 1, z from 0 to 4. The
    // vertices of "plain" lie within them, so changing either mesh can move the numbers
    // BoundsAreKnownFromLoadingOn expects.
    box.vertices = {{-1, 0, 0}, {2, 0, 0}, {2, 1, 0}, {-1, 1, 4}};
    box.faces = {{0, 1, 2}, {0, 2, 3}};
    WriterMesh plain;
    plain.name = "plain";
    plain.vertices = {{0, 0, 0}, {0, 0.5f, 0}, {0, 0, 0.5f}};
    plain.faces = {{0, 1, 2}};
    return housinggen::Write3DS({unused, blue}, {box, plain});
}

// Checks values that must survive the trip through the writer and back, and normals that are not
// in the file but follow from the order of each triangle's corners.
TEST(Reader3DSTest, ReadsMeshesMaterialsAndFlatNormals) {
    const ByteVector bytes = TwoMeshFile();
    Scene3DS scene;
    ASSERT_TRUE(Read3DS(bytes.data(), bytes.size(), scene));
    ASSERT_EQ(scene.meshes.size(), 2u);
    ASSERT_EQ(scene.materials.size(), 2u);
    EXPECT_EQ(scene.meshes[0].name, "box");
    EXPECT_EQ(scene.meshes[1].name, "plain");

    const Material3DS& blue = scene.materials[1];
    EXPECT_EQ(blue.name, "blue");
    EXPECT_FLOAT_EQ(blue.ambient[2], 0.3f);
    EXPECT_FLOAT_EQ(blue.diffuse[2], 1.f);
    EXPECT_FLOAT_EQ(blue.specular[0], 0.5f);
    // The file holds percentages and the reader gives fractions, so 40 becomes 0.4, and the
    // transparency of 25 becomes 0.25.
    EXPECT_FLOAT_EQ(blue.shininess, 0.4f);
    EXPECT_FLOAT_EQ(blue.transparency, 0.25f);

    const Triangle3DS& first = scene.meshes[0].triangles.at(0);
    EXPECT_EQ(first.material, 1);
    EXPECT_FLOAT_EQ(first.vertices[1].position[0], 2.f);
    for (const Vertex3DS& v : first.vertices) {
        EXPECT_FLOAT_EQ(v.normal[2], 1.f);  // counter-clockwise in the xy plane
    }
    const Triangle3DS& plain = scene.meshes[1].triangles.at(0);
    // -1 marks a triangle that no face material names. Model3DS relies on telling this apart from
    // index 0, a real material.
    EXPECT_EQ(plain.material, -1);
    // The edges from the first corner are (0, 0.5, 0) and (0, 0, 0.5). Their cross product is
    // (0.25, 0, 0), which has the unit normal (1, 0, 0).
    EXPECT_FLOAT_EQ(plain.vertices[0].normal[0], 1.f);
}

// The mesh precedes the material it names, so the name cannot be looked up while the faces are
// being read. It has to be kept until the whole editor chunk is known.
TEST(Reader3DSTest, ResolvesMaterialsDefinedAfterTheirMeshesAndByteColours) {
    const ByteVector material =
        Chunk(0xAFFF, Cat({Chunk(0xA000, Name("late")), Chunk(0xA020, Chunk(0x0011, {255, 0, 51})),
                           Chunk(0xA040, Chunk(0x0031, F32(50.f))),
                           Chunk(0x7777, {1, 2, 3})}));  // unknown chunks are skipped
    // The body is the material's name, the number of faces that use it, and their indices: here
    // one face, number 0.
    const ByteVector faceMaterial = Chunk(0x4130, Cat({Name("late"), U16(1), U16(0)}));
    const ByteVector bytes =
        File(Cat({Object("m", Cat({Vertices(3, 3), Faces(1, 1, faceMaterial)})),
                  Chunk(0x4600, {0, 0, 0}), material}));
    Scene3DS scene;
    ASSERT_TRUE(Read3DS(bytes.data(), bytes.size(), scene));
    ASSERT_EQ(scene.materials.size(), 1u);
    EXPECT_EQ(scene.meshes.at(0).triangles.at(0).material, 0);
    EXPECT_FLOAT_EQ(scene.materials[0].diffuse[0], 1.f);
    // Byte colours are scaled by 255, so the 51 written above reads as 0.2 and the 255 as 1.
    EXPECT_FLOAT_EQ(scene.materials[0].diffuse[2], 0.2f);
    EXPECT_FLOAT_EQ(scene.materials[0].shininess, 0.5f);
}

// Each case breaks one length, count or index, and a refusal must also give a message and leave
// the scene empty.
TEST(Reader3DSTest, RefusesDataItsOwnLengthsContradict) {
    const ByteVector good = File(Object("m", Cat({Vertices(3, 3), Faces(1, 1)})));
    // Overwrites one 32-bit chunk length, low byte first, in a copy of the good file. Offsets 2, 8
    // and 14 are the lengths of the main, editor and object chunks, each two bytes past the start
    // of its header.
    auto patched = [&](std::size_t offset, std::uint32_t length) {
        ByteVector bytes = good;
        for (int k = 0; k < 4; ++k)
            bytes[offset + k] = static_cast<unsigned char>(length >> (8 * k));
        return bytes;
    };
    struct Case {
        const char* name;
        ByteVector bytes;
    };
    // The wrong values range from huge to barely wrong. A main length of 5 is one less than the
    // 6-byte header, and an editor as long as the whole file, starting at byte 6, ends 6 bytes too
    // late. Face index 1 is one past the only face.
    const std::vector<Case> cases{
        {"empty", {}},
        {"not a main chunk", Chunk(0x4D4E, Chunk(0x3D3D, {}))},
        {"main chunk longer than the data", patched(2, 0xFFFFFFF0u)},
        {"main chunk shorter than its header", patched(2, 5)},
        {"editor chunk runs past the main chunk",
         patched(8, static_cast<std::uint32_t>(good.size()))},
        {"object chunk runs past the editor", patched(14, 0x7FFFFFFFu)},
        {"vertex count beyond the chunk",
         File(Object("m", Cat({Vertices(0xFFFF, 3), Faces(1, 1)})))},
        {"face count beyond the chunk", File(Object("m", Cat({Vertices(3, 3), Faces(0xFFFF, 1)})))},
        {"face names a vertex that does not exist",
         File(Object("m", Cat({Vertices(3, 3), Faces(1, 1, {}, 3)})))},
        {"face material names a face that does not exist",
         File(Object("m", Cat({Vertices(3, 3),
                               Faces(1, 1, Chunk(0x4130, Cat({Name("x"), U16(1), U16(1)})))})))},
        {"face material count beyond the chunk",
         File(Object("m", Cat({Vertices(3, 3),
                               Faces(1, 1, Chunk(0x4130, Cat({Name("x"), U16(0xFFFF)})))})))},
        {"object name without its zero", File(Chunk(0x4000, {'a', 'b'}))},
        {"colour chunk too short", File(Chunk(0xAFFF, Chunk(0xA010, Chunk(0x0010, {0, 0}))))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zavtest::AllocationWatch watch;
        Scene3DS scene;
        // The scene starts with a mesh in it, so finding it empty afterwards proves that the
        // failed read cleared it and did not merely add nothing.
        scene.meshes.resize(1);
        std::string error;
        EXPECT_FALSE(Read3DS(c.bytes.data(), c.bytes.size(), scene, &error));
        EXPECT_FALSE(error.empty());
        EXPECT_TRUE(scene.meshes.empty());
        // Nothing is reserved for what a count or length only claims.
        EXPECT_LT(watch.Largest(), 4096u);
    }
    Scene3DS scene;
    EXPECT_FALSE(Read3DS(nullptr, 0, scene));
}

// Uses one scene for all cuts and then for the whole file, so the last read also shows that
// earlier failures do not spoil a scene for later use.
TEST(Reader3DSTest, EveryTruncationOfAFileFailsCleanly) {
    const ByteVector bytes = TwoMeshFile();
    Scene3DS scene;
    for (std::size_t size = 0; size < bytes.size(); ++size) {
        // A copy of exactly `size` bytes, so that reading past it is caught.
        const ByteVector cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size));
        EXPECT_FALSE(Read3DS(cut.data(), cut.size(), scene)) << "size " << size;
    }
    EXPECT_TRUE(Read3DS(bytes.data(), bytes.size(), scene));
}

// Loads damaged copies of real models and then uses whatever was accepted, since a bad index that
// slips through loading would only do harm once the materials or bounds are used.
TEST(Reader3DSTest, SurvivesRandomDamageToTheBuiltInHousings) {
    std::vector<std::string> seeds;
    for (int type = 0; type < 3; ++type) {
        const EmbeddedModel housing = EmbeddedHousing(type);
        ASSERT_NE(housing.data, nullptr);
        // The size is passed explicitly because the data is binary and may hold zero bytes, at
        // which a plain C string would end.
        seeds.emplace_back(reinterpret_cast<const char*>(housing.data), housing.size);
    }
    const zavtest::MutationRules rules{
        {0x00, 0x01, 0x06, 0x7F, 0x80, 0xFF, 0x10, 0x30, 0x41, 0x4D}, 0, 16};
    // A fixed seed makes each run draw the same sequence of numbers, so a failing round can be
    // repeated.
    std::mt19937 random(11);
    int accepted = 0;
    for (int round = 0; round < 3000; ++round) {
        // The seeds take turns, which gives each of the three housings 1000 of the 3000 rounds.
        const std::string input = zavtest::Mutate(seeds[round % seeds.size()], random, rules);
        // An exact-size copy, so that reading past its end is caught.
        const ByteVector bytes(input.begin(), input.end());
        Model3DS model;
        if (!model.LoadFromMemory(bytes.data(), bytes.size())) {
            continue;
        }
        ++accepted;
        const int meshes = static_cast<int>(model.Scene()->meshes.size());
        // The bound is inclusive on purpose: the last pass uses an index one past the final mesh,
        // which both calls have to tolerate.
        for (int m = 0; m <= meshes; ++m) {
            model.SetMeshMaterial(m, model.GetMeshMaterial(m));
        }
        // A nan extent would fail here as well, because a comparison with nan is false.
        EXPECT_GE(model.MaxExtent(), 0.f);
    }
    // Damage inside vertex data leaves files readable: both paths were taken.
    EXPECT_GT(accepted, 0);
    // If each damaged file were accepted, the refusals would have gone untested.
    EXPECT_LT(accepted, 3000);
}

TEST(Model3DSTest, BoundsAreKnownFromLoadingOn) {
    Model3DS model;
    EXPECT_EQ(model.MaxExtent(), 0.f);
    const ByteVector bytes = TwoMeshFile();
    ASSERT_TRUE(model.LoadFromMemory(bytes.data(), bytes.size()));
    // Both meshes' triangles: x -1..2, y 0..1, z 0..4.
    EXPECT_EQ(model.Size(), (std::array<float, 3>{{3.f, 1.f, 4.f}}));
    // The centre is the middle of the bounds, not the mean of the vertices: x is (-1 + 2) / 2 =
    // 0.5. The largest extent is the longest side of the box, here 4 along z.
    EXPECT_EQ(model.Centre(), (std::array<float, 3>{{0.5f, 0.5f, 2.f}}));
    EXPECT_EQ(model.MaxExtent(), 4.f);

    // A failed load leaves nothing behind, not the previous model.
    const unsigned char junk[] = {1, 2, 3};
    EXPECT_FALSE(model.LoadFromMemory(junk, sizeof junk));
    // The scene pointer is null after a failed load, so code that uses Scene() has to check it
    // first.
    EXPECT_EQ(model.Scene(), nullptr);
    EXPECT_EQ(model.MaxExtent(), 0.f);

    // A file without triangles has no extent.
    const ByteVector empty = File({});
    // An empty editor chunk is a valid file. The load succeeds even though there is nothing to
    // draw, so success alone does not promise a mesh.
    ASSERT_TRUE(model.LoadFromMemory(empty.data(), empty.size()));
    EXPECT_EQ(model.MaxExtent(), 0.f);
}

TEST(Model3DSTest, LoadsFromFilesAndRefusesWhatIsNotOne) {
    zavtest::TempDir dir;
    const ByteVector bytes = TwoMeshFile();
    zavtest::WriteFile(dir.file("m.3ds"), std::string(bytes.begin(), bytes.end()));
    zavtest::WriteFile(dir.file("cut.3ds"), std::string(bytes.begin(), bytes.begin() + 40));
    Model3DS model;
    EXPECT_TRUE(model.LoadFromFile(dir.file("m.3ds")));
    EXPECT_EQ(model.Scene()->meshes.size(), 2u);
    EXPECT_FALSE(model.LoadFromFile(dir.file("cut.3ds")));
    EXPECT_FALSE(model.LoadFromFile(dir.file("missing.3ds")));
    EXPECT_FALSE(model.LoadFromFile(dir.path()));
    // The good file was loaded first, so a null scene here shows that the later failures dropped
    // it.
    EXPECT_EQ(model.Scene(), nullptr);
}

// The steps build on each other: the material count starts at 2, grows to 3 on the first read of
// mesh 1, and must stay there through all later calls.
TEST(Model3DSTest, MeshMaterials) {
    const ByteVector bytes = TwoMeshFile();
    Model3DS model;
    ASSERT_TRUE(model.LoadFromMemory(bytes.data(), bytes.size()));

    // A mesh with a material reads and writes that material.
    Model3DS::MeshMaterial blue = model.GetMeshMaterial(0);
    EXPECT_FLOAT_EQ(blue.diffuse[2], 1.f);
    EXPECT_FLOAT_EQ(blue.shininess, 0.4f);
    blue.diffuse = {0.3f, 0.6f, 0.9f};
    model.SetMeshMaterial(0, blue);
    // The write lands in the scene's shared material list at index 1, not in a copy kept for the
    // mesh, and it adds no entry.
    EXPECT_FLOAT_EQ(model.Scene()->materials[1].diffuse[1], 0.6f);
    EXPECT_EQ(model.Scene()->materials.size(), 2u);

    // A mesh without a valid material gets a default one, once, for all its triangles.
    const Model3DS::MeshMaterial fresh = model.GetMeshMaterial(1);
    EXPECT_EQ(fresh.diffuse, (std::array<float, 3>{{0.f, 0.f, 0.f}}));
    // GetMeshMaterial is not a pure read. Asking for mesh 1 appended the material with index 2 and
    // pointed the mesh's triangles at it.
    ASSERT_EQ(model.Scene()->materials.size(), 3u);
    EXPECT_EQ(model.Scene()->meshes[1].triangles[0].material, 2);
    Model3DS::MeshMaterial red;
    red.diffuse = {1.f, 0.f, 0.f};
    model.SetMeshMaterial(1, red);
    EXPECT_EQ(model.Scene()->materials.size(), 3u);
    EXPECT_EQ(model.GetMeshMaterial(1).diffuse, red.diffuse);
    // The other mesh's material is untouched.
    EXPECT_FLOAT_EQ(model.GetMeshMaterial(0).diffuse[1], 0.6f);

    // Meshes that do not exist read as zero and take no writes.
    for (int index : {2, -1}) {
        EXPECT_EQ(model.GetMeshMaterial(index).diffuse, (std::array<float, 3>{{0.f, 0.f, 0.f}}));
        model.SetMeshMaterial(index, red);
    }
    // Still 3, so the bad indices did not set off the creation of a default material either.
    EXPECT_EQ(model.Scene()->materials.size(), 3u);

    Model3DS none;
    EXPECT_EQ(none.GetMeshMaterial(0).specular, (std::array<float, 3>{{0.f, 0.f, 0.f}}));
    // Without a loaded model there is no scene to inspect, so the check is simply that the call
    // returns.
    none.SetMeshMaterial(0, red);
}

}  // namespace
