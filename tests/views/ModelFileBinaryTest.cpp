// The binary ".nrm" model file: the exact byte layout, round trips, and the
// refusal of truncated, damaged and oversized files without reserving memory
// for counts the file cannot hold.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AllocationWatch.h"
#include "ModelFileTestSupport.h"
#include "TestSupport.h"
#include "views/ModelFile.h"

namespace {

using zavtest::ReadFile;
using zavtest::TempDir;
using zavtest::WriteFile;

// Emits the high byte first, so Word(7) is 00 00 00 07. The length 4 is passed to the string
// explicitly, because the constructor without it would stop at the first zero byte.
std::string Word(std::uint32_t value) {
    const char bytes[4] = {static_cast<char>(value >> 24), static_cast<char>((value >> 16) & 0xFF),
                           static_cast<char>((value >> 8) & 0xFF), static_cast<char>(value & 0xFF)};
    return std::string(bytes, 4);
}

// The 38-byte file of a model "ab" with id 7, the point (1, 0, 0) and the
// 1 x 1 edge matrix [0].
const std::string kExampleFile = std::string("ZAVM") + Word(2) + "ab" + Word(7) + Word(1) +
                                 Word(0x3F800000) + Word(0) + Word(0) + Word(1) + Word(0);

// Must stay in step with kExampleFile, which spells out the same model byte by byte. Changing only
// one of them breaks the byte comparison.
ModelData ExampleModel() {
    ModelData model;
    model.name = "ab";
    model.id = 7;
    model.points = {TVector<float>(1, 0, 0)};
    model.edges = {{0.0f}};
    return model;
}

// Compares the written bytes with a hand-built file, not just with what the reader makes of them.
// A layout mistake shared by writer and reader would pass a round trip but not this.
TEST(ModelFileBinaryTest, ExampleFileIsWrittenAndReadByteForByte) {
    TempDir dir;
    const std::string path = dir.file("ab.nrm");
    ASSERT_TRUE(WriteModelBinary(path, ExampleModel()));
    const std::string written = ReadFile(path);
    // Four bytes of magic, 4 of name length, 2 of name, 4 of id, 4 of point count, 12 of point, 4
    // of edge size and 4 for the single edge add up to 38.
    ASSERT_EQ(38u, kExampleFile.size());
    EXPECT_EQ(zavtest::Hex(kExampleFile), zavtest::Hex(written));

    ModelData read;
    // Neither field is in the file, yet they are treated differently: the reader leaves the
    // caller's uuid alone and sets status back to 0.
    read.uuid = "caller's";
    read.status = 1;
    ASSERT_TRUE(ReadModelBinary(path, read));
    EXPECT_EQ("ab", read.name);
    EXPECT_EQ(7, read.id);
    ASSERT_EQ(1u, read.points.size());
    EXPECT_EQ(TVector<float>(1, 0, 0, 1), read.points[0]);
    EXPECT_EQ(std::vector<std::vector<float>>{{0.0f}}, read.edges);
    EXPECT_EQ(0, read.status);
    EXPECT_EQ("caller's", read.uuid);
}

TEST(ModelFileBinaryTest, RoundTripKeepsStoredFieldsAndDropsTheOthers) {
    TempDir dir;
    ModelData model = zavtest::SampleModel();
    model.uuid = "0b9c6c1e-uuid";
    model.status = 1;
    model.points[1].w = 0.5f;  // w is not stored
    const std::string path = dir.file("sample.nrm");
    ASSERT_TRUE(WriteModelBinary(path, model));
    // The 20 fixed bytes are the magic, name length, id, point count and edge size. Each point
    // adds three 4-byte coordinates, and the sample's 3 x 3 edge matrix adds nine 4-byte values.
    EXPECT_EQ(20 + model.name.size() + 12 * model.points.size() + 4 * 9, ReadFile(path).size());

    ModelData read;
    ASSERT_TRUE(ReadModelBinary(path, read));
    EXPECT_EQ(model.name, read.name);
    EXPECT_EQ(model.id, read.id);
    ASSERT_EQ(model.points.size(), read.points.size());
    for (std::size_t i = 0; i < model.points.size(); ++i) {
        // The expected w is 1 for each point, including point 1, which was written with 0.5,
        // because the reader fills in w itself.
        EXPECT_EQ(TVector<float>(model.points[i].x, model.points[i].y, model.points[i].z, 1),
                  read.points[i])
            << "point " << i;
    }
    EXPECT_EQ(model.edges, read.edges);
    EXPECT_EQ(0, read.status);
    EXPECT_EQ("", read.uuid);
}

// The file keeps names as they are: cutting entered names to 40 bytes and
// refusing "reachbaton" names is the editor's business, and the built-in
// wand models are found by their stored reserved names.
TEST(ModelFileBinaryTest, NamesAreStoredUncut) {
    // 41 bytes is one over the editor's limit, and 300 does not fit into a single length byte. The
    // empty name checks that a length of 0 is valid.
    const std::vector<std::string> names = {
        "_ReachBaton_A",
        "ReachBaton_D",
        std::string(41, 'n'),
        std::string(300, 'x'),
        "Z\xC3\xBCrich \xE2\x9C\x93 model",  // multi-byte UTF-8
        "",
    };
    TempDir dir;
    for (const std::string& name : names) {
        ModelData model = ExampleModel();
        model.name = name;
        const std::string path = dir.file("name.nrm");
        ASSERT_TRUE(WriteModelBinary(path, model)) << name;
        ModelData read;
        ASSERT_TRUE(ReadModelBinary(path, read)) << name;
        EXPECT_EQ(name, read.name);
    }
}

TEST(ModelFileBinaryTest, ModelWithoutPointsIsTwentyBytesAndTheName) {
    TempDir dir;
    ModelData model;
    model.name = "empty";
    // A negative id is stored as its two's complement, so -5 becomes the word 0xFFFFFFFB and has
    // to come back as -5.
    model.id = -5;
    const std::string path = dir.file("empty.nrm");
    ASSERT_TRUE(WriteModelBinary(path, model));
    EXPECT_EQ(std::string("ZAVM") + Word(5) + "empty" + Word(0xFFFFFFFB) + Word(0) + Word(0),
              ReadFile(path));
    ModelData read;
    // The target starts with a point and an edge, so the empty lists at the end show that reading
    // replaces old contents even when the file has none of its own.
    read.points = {TVector<float>()};
    read.edges = {{1.0f}};
    ASSERT_TRUE(ReadModelBinary(path, read));
    EXPECT_EQ("empty", read.name);
    EXPECT_EQ(-5, read.id);
    EXPECT_TRUE(read.points.empty());
    EXPECT_TRUE(read.edges.empty());
}

// The name is cut at the zero, but the reader still moves on by the stored length of 5. Had it
// moved on by the shortened name, the id would not read as 3.
TEST(ModelFileBinaryTest, NameEndsAtAnEmbeddedZeroByte) {
    TempDir dir;
    const std::string path = dir.file("zero.nrm");
    WriteFile(path, std::string("ZAVM") + Word(5) + std::string("ab\0cd", 5) + Word(3) + Word(0) +
                        Word(0));
    ModelData read;
    ASSERT_TRUE(ReadModelBinary(path, read));
    EXPECT_EQ("ab", read.name);
    EXPECT_EQ(3, read.id);
}

// Only the front of the file has to be complete: the stored counts say where the model ends, and
// the file's size need not match that.
TEST(ModelFileBinaryTest, BytesAfterTheEdgeMatrixAreIgnored) {
    TempDir dir;
    const std::string path = dir.file("tail.nrm");
    WriteFile(path, kExampleFile + "trailing bytes");
    ModelData read;
    ASSERT_TRUE(ReadModelBinary(path, read));
    EXPECT_EQ("ab", read.name);
    EXPECT_EQ(std::vector<std::vector<float>>{{0.0f}}, read.edges);
}

TEST(ModelFileBinaryTest, EveryTruncationFails) {
    TempDir dir;
    const std::string path = dir.file("cut.nrm");
    ASSERT_TRUE(WriteModelBinary(path, zavtest::SampleModel()));
    const std::string whole = ReadFile(path);
    // Stops one byte short of the whole file, so the last case lacks just the final byte of the
    // last edge value.
    for (std::size_t length = 0; length < whole.size(); ++length) {
        WriteFile(path, whole.substr(0, length));
        ModelData read;
        EXPECT_FALSE(ReadModelBinary(path, read)) << "cut after " << length << " bytes";
    }
}

// Lengths and counts that the rest of the file cannot hold fail at once,
// without memory being reserved for them: with 32-bit arithmetic several of
// them would wrap around to a small size.
TEST(ModelFileBinaryTest, OversizedLengthsAndCountsFailWithoutReservingMemory) {
    // This beginning is valid up to and including the id, so the word that follows it is read as
    // the point count. Adding one point makes the next word the edge size.
    const std::string head = std::string("ZAVM") + Word(2) + "ab" + Word(7);
    const std::string point = Word(0x3F800000) + Word(0) + Word(0);
    struct Case {
        const char* what;
        std::string bytes;
    };
    // In 32 bits, 0x15555556 points of 12 bytes come to 2^32 + 8, which wraps to 8 and would seem
    // to fit the 24 bytes present. An edge size of 0x10000 has a square of 2^32, which wraps to 0.
    // 10^8 points do not wrap but need 1.2 GB.
    const std::vector<Case> cases = {
        {"name length 2^32 - 1", std::string("ZAVM") + Word(0xFFFFFFFF) + std::string(32, 'a')},
        {"name length 2^31", std::string("ZAVM") + Word(0x80000000) + std::string(32, 'a')},
        {"name length one past the end", std::string("ZAVM") + Word(9) + "abcdefgh"},
        {"2^31 points", head + Word(0x80000000) + std::string(24, '\0')},
        {"2^32 - 1 points", head + Word(0xFFFFFFFF) + std::string(24, '\0')},
        {"points whose size wraps to 8 bytes", head + Word(0x15555556) + std::string(24, '\0')},
        {"10^8 points", head + Word(100000000) + std::string(24, '\0')},
        {"one point more than present", head + Word(2) + point + Word(0)},
        {"edge size 2^31", head + Word(1) + point + Word(0x80000000) + std::string(16, '\0')},
        {"edge size whose square wraps to 0", head + Word(1) + point + Word(0x10000) + Word(0)},
        {"edge size 2^32 - 1", head + Word(1) + point + Word(0xFFFFFFFF) + std::string(16, '\0')},
        {"edge size 2 with 3 values", head + Word(1) + point + Word(2) + std::string(12, '\0')},
    };
    TempDir dir;
    const std::string path = dir.file("huge.nrm");
    for (const Case& c : cases) {
        WriteFile(path, c.bytes);
        ModelData read;
        // Starts after the file has been written, so building the test data does not count and the
        // limit applies to the read alone.
        zavtest::AllocationWatch watch;
        EXPECT_FALSE(ReadModelBinary(path, read)) << c.what;
        EXPECT_LT(watch.Largest(), 4096u) << c.what;
    }
}

TEST(ModelFileBinaryTest, RefusesWhatIsNotAModelFile) {
    TempDir dir;
    const std::string path = dir.file("other.nrm");
    ModelData read;
    EXPECT_FALSE(ReadModelBinary(dir.file("missing.nrm"), read));
    EXPECT_FALSE(ReadModelBinary(dir.path(), read)) << "a folder";
    WriteFile(path, "ZAV");
    EXPECT_FALSE(ReadModelBinary(path, read)) << "shorter than the magic";
    // Changes only the last letter of the magic and keeps the rest of a good file, so nothing but
    // the magic can cause the refusal.
    WriteFile(path, std::string("ZAVN") + kExampleFile.substr(4));
    EXPECT_FALSE(ReadModelBinary(path, read)) << "wrong magic";
    WriteFile(path, "{\"ModelData\": {\"points\": []}}");
    EXPECT_FALSE(ReadModelBinary(path, read)) << "a JSON model";
    // A pipe without a writer would block a plain open or read for ever.
    const std::string pipe = dir.file("pipe.nrm");
    // Creates the pipe without opening either end. A reader that waited on it would hang the test
    // here, not fail it.
    ASSERT_EQ(0, ::mkfifo(pipe.c_str(), 0600));
    EXPECT_FALSE(ReadModelBinary(pipe, read)) << "a pipe";
}

// A point with a coordinate that is nan or infinite is no marker position:
// the file does not read, wherever the value sits.
TEST(ModelFileBinaryTest, NonFiniteCoordinatesAreRefused) {
    struct Case {
        const char* what;
        std::uint32_t bits;
    };
    // A float whose exponent bits are all ones is infinite when its fraction is zero and nan
    // otherwise. Raw bits are used so that exactly these patterns reach the file, whatever the
    // sign or payload of the nan.
    const Case values[] = {
        {"quiet nan", 0x7FC00000u},
        {"negative nan", 0xFFC00001u},
        {"infinity", 0x7F800000u},
        {"minus infinity", 0xFF800000u},
    };
    TempDir dir;
    const std::string path = dir.file("nonfinite.nrm");
    for (const Case& c : values) {
        for (int point = 0; point < 2; ++point) {
            for (int axis = 0; axis < 3; ++axis) {
                // The untouched file is valid, with the points (1, 0, 0) and (0, 1, 0) and a 2 x 2
                // matrix of zeros. The one replaced word is therefore the only reason to refuse
                // it.
                std::uint32_t words[2][3] = {{0x3F800000u, 0, 0}, {0, 0x3F800000u, 0}};
                words[point][axis] = c.bits;
                std::string bytes = std::string("ZAVM") + Word(2) + "ab" + Word(7) + Word(2);
                for (const auto& p : words)
                    for (std::uint32_t w : p) bytes += Word(w);
                // The edge size 2 and its four zero entries. They have to be present, or the file
                // would be refused for being too short.
                bytes += Word(2) + Word(0) + Word(0) + Word(0) + Word(0);
                WriteFile(path, bytes);
                ModelData read;
                EXPECT_FALSE(ReadModelBinary(path, read))
                    << c.what << " in point " << point << ", axis " << axis;
            }
        }
    }
    // The largest finite values and the smallest subnormal still read.
    WriteFile(path, std::string("ZAVM") + Word(2) + "ab" + Word(7) + Word(1) + Word(0x7F7FFFFFu) +
                        Word(0xFF7FFFFFu) + Word(1) + Word(1) + Word(0));
    ModelData read;
    EXPECT_TRUE(ReadModelBinary(path, read));
}

// An edge length that is nan or infinite is no length: the file does not
// read, wherever the value sits, and the reader says why. -1 (no edge) and
// the largest finite values still read.
TEST(ModelFileBinaryTest, NonFiniteEdgeLengthsAreRefused) {
    struct Case {
        const char* what;
        std::uint32_t bits;
        // Whether a file with this value has to read. The accepted values keep the check from
        // passing with a reader that refuses anything unusual.
        bool reads;
    };
    const Case values[] = {
        {"quiet nan", 0x7FC00000u, false},         {"negative nan", 0xFFC00001u, false},
        {"infinity", 0x7F800000u, false},          {"minus infinity", 0xFF800000u, false},
        {"no edge (-1)", 0xBF800000u, true},       {"largest float", 0x7F7FFFFFu, true},
        {"smallest subnormal", 0x00000001u, true},
    };
    TempDir dir;
    const std::string path = dir.file("edges.nrm");
    for (const Case& c : values) {
        // Goes through all four entries, the diagonal included. Replacing one entry also makes the
        // matrix lopsided, and the finite values must still read, so the reader may not insist on
        // symmetry or on a zero diagonal.
        for (int entry = 0; entry < 4; ++entry) {
            SCOPED_TRACE(std::string(c.what) + " at edge entry " + std::to_string(entry));
            std::uint32_t edges[4] = {0, 0x3F800000u, 0x3F800000u, 0};
            edges[entry] = c.bits;
            std::string bytes = std::string("ZAVM") + Word(2) + "ab" + Word(7) + Word(2) + Word(0) +
                                Word(0) + Word(0) + Word(0x3F800000u) + Word(0) + Word(0) + Word(2);
            for (std::uint32_t w : edges) bytes += Word(w);
            WriteFile(path, bytes);
            ModelData read;
            std::string problem;
            EXPECT_EQ(c.reads, ReadModelBinary(path, read, &problem));
            // Comparing the text shows that the file was refused for its value and not, say, for
            // its length. On success the text has to stay empty.
            EXPECT_EQ(c.reads ? "" : kNonFiniteProblem, problem);
        }
    }
}

// The writer never makes a file its reader refuses: a model with a nan or
// infinite coordinate or edge length is refused before the file is touched,
// in both formats.
TEST(ModelFileBinaryTest, NonFiniteValuesAreNotWritten) {
    const float nan = std::nanf(""), inf = HUGE_VALF;
    struct Case {
        const char* what;
        // A plain function pointer is enough, since the lambdas below capture nothing and get the
        // model and the bad value as arguments.
        void (*spoil)(ModelData&, float);
        float value;
    };
    // The bad values sit in different places, such as the last coordinate of a later point or an
    // edge on the diagonal, so a check of only the first values would be caught.
    const Case cases[] = {
        {"nan x", [](ModelData& m, float v) { m.points[0].x = v; }, nan},
        {"inf z", [](ModelData& m, float v) { m.points[2].z = v; }, inf},
        {"nan edge", [](ModelData& m, float v) { m.edges[1][2] = v; }, nan},
        {"-inf edge", [](ModelData& m, float v) { m.edges[0][0] = v; }, -inf},
    };
    TempDir dir;
    for (const Case& c : cases) {
        for (const char* extension : {"nrm", "json"}) {
            SCOPED_TRACE(std::string(c.what) + " in ." + extension);
            // A new sample for each pass keeps the damage of one case from carrying over into the
            // next.
            ModelData model = zavtest::SampleModel();
            c.spoil(model, c.value);
            const std::string fresh = dir.file(std::string("fresh.") + extension);
            EXPECT_FALSE(WriteModelFile(extension, fresh, model));
            // Both situations matter: a refused write must not leave a new file behind, and it
            // must not empty one that already exists.
            EXPECT_FALSE(zavtest::Exists(fresh));
            const std::string old = dir.file(std::string("old.") + extension);
            WriteFile(old, "old content");
            EXPECT_FALSE(WriteModelFile(extension, old, model));
            EXPECT_EQ("old content", ReadFile(old));
        }
    }
}

// The file stores a single edge size for the whole matrix, so rows of different lengths cannot be
// represented. A row that is too short and one that is too long are both tried.
TEST(ModelFileBinaryTest, RaggedEdgeMatrixIsRefusedBeforeTheFileIsTouched) {
    TempDir dir;
    const std::string path = dir.file("ragged.nrm");
    ModelData model = zavtest::SampleModel();
    model.edges[1].pop_back();
    EXPECT_FALSE(WriteModelBinary(path, model));
    EXPECT_FALSE(zavtest::Exists(path));

    // Starts again from an intact sample, so the row that is too long is the only thing wrong this
    // time.
    model = zavtest::SampleModel();
    model.edges[2].push_back(4.0f);  // a value the format has no place for
    WriteFile(path, "old content");
    EXPECT_FALSE(WriteModelBinary(path, model));
    EXPECT_EQ("old content", ReadFile(path));
}

}  // namespace
