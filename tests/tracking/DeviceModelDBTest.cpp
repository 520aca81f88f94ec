#include "tracking/DeviceModelDB.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sys/resource.h>

#include "TestSupport.h"

namespace {

// ---- building database files byte by byte ----

class Bytes {
public:
    Bytes& Raw(const std::string& s) {
        data += s;
        return *this;
    }
    Bytes& Int(int32_t v) {
        const uint32_t u = static_cast<uint32_t>(v);
        for (int shift = 0; shift < 32; shift += 8) data += static_cast<char>((u >> shift) & 0xFF);
        return *this;
    }
    Bytes& Float(float f) {
        uint32_t u;
        std::memcpy(&u, &f, 4);
        return Int(static_cast<int32_t>(u));
    }
    Bytes& Byte(uint8_t b) {
        data += static_cast<char>(b);
        return *this;
    }
    std::string data;
};

// One record as the file holds it. The optional counts replace the true
// ones, to make damaged records; the bytes that follow stay as they are.
struct Rec {
    explicit Rec(std::string n, std::string u = "") : name(std::move(n)), uuid(std::move(u)) {}

    std::string name;
    std::string uuid;
    int points = 3;
    int order = -1;  // -1: one row per point
    int32_t id = 0;
    int32_t pointsToMatch = 0;
    uint8_t active = 0;
    std::optional<int32_t> nameLength, uuidLength, pointCount, orderField;

    int Order() const { return order < 0 ? points : order; }
    static float Coord(int i, int axis) { return 0.01f * float(i + 1) * float(axis + 1); }
    static float Dist(int i, int j) { return i == j ? -1.0f : 0.1f * float(i + j); }

    std::string Encode(bool v2) const {
        Bytes b;
        b.Int(nameLength.value_or(int32_t(name.size()))).Raw(name);
        if (v2) b.Int(uuidLength.value_or(int32_t(uuid.size()))).Raw(uuid);
        b.Int(pointCount.value_or(points));
        for (int i = 0; i < points; ++i) b.Float(Coord(i, 0)).Float(Coord(i, 1)).Float(Coord(i, 2));
        b.Int(orderField.value_or(Order()));
        for (int i = 0; i < Order(); ++i) {
            for (int j = 0; j < Order(); ++j) b.Float(Dist(i, j));
        }
        b.Int(id).Int(pointsToMatch).Byte(active);
        return b.data;
    }
};

std::string FileOf(const std::vector<Rec>& records, bool v2) {
    std::string s = v2 ? "NRM2" : "";
    for (const Rec& r : records) s += r.Encode(v2);
    return s;
}

std::vector<std::string> Entries(const std::string& folder) {
    std::vector<std::string> names;
    for (auto& e : std::filesystem::directory_iterator(folder)) {
        names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

DeviceModel MakeModel(const std::string& name, int points = 3) {
    DeviceModel m;
    m.name = name;
    m.matrix.SetOrder(points);
    for (int i = 0; i < points; ++i) {
        m.points.emplace_back(Rec::Coord(i, 0), Rec::Coord(i, 1), Rec::Coord(i, 2));
        for (int j = 0; j < points; ++j) m.matrix(i, j) = Rec::Dist(i, j);
    }
    m.pointsToMatch = points < 5 ? points : 5;
    return m;
}

// Every field that the file keeps.
void ExpectSameStoredFields(const DeviceModel& a, const DeviceModel& b) {
    EXPECT_EQ(a.name, b.name);
    EXPECT_EQ(a.uuid, b.uuid);
    ASSERT_EQ(a.points.size(), b.points.size());
    for (size_t i = 0; i < a.points.size(); ++i) {
        EXPECT_EQ(a.points[i].x, b.points[i].x);
        EXPECT_EQ(a.points[i].y, b.points[i].y);
        EXPECT_EQ(a.points[i].z, b.points[i].z);
        EXPECT_EQ(b.points[i].w, 1.0f);
    }
    EXPECT_EQ(a.matrix, b.matrix);
    EXPECT_EQ(a.id, b.id);
    EXPECT_EQ(a.active, b.active);
    EXPECT_EQ(a.pointsToMatch, b.pointsToMatch);
}

bool LooksLikeUuid(const std::string& u) {
    if (u.size() != 36) return false;
    for (size_t i = 0; i < u.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash != (u[i] == '-')) return false;
        if (!dash && std::string("0123456789abcdef").find(u[i]) == std::string::npos) return false;
    }
    return u[14] == '4' && std::string("89ab").find(u[19]) != std::string::npos;
}

// A database over models.db in a fresh folder. The folder outlives the
// database, whose destructor writes the file once more.
class ModelDB : public ::testing::Test {
protected:
    zavtest::TempDir dir;
    std::string path = dir.file("models.db");
    std::unique_ptr<DeviceModelDB> db = std::make_unique<DeviceModelDB>();

    // Reads the file with a second database, as the next program start would.
    std::vector<DeviceModel> Reread() {
        DeviceModelDB other;
        other.Open(path);
        std::vector<DeviceModel> result = other.GetModels();
        std::vector<std::string> names = other.GetModelList();
        EXPECT_EQ(names.size(), result.size());
        other.Close();
        return result;
    }

    // Replaces the file by bytes that no write of the database produces, so
    // a test can tell whether an operation rewrote it.
    void MarkFile() { zavtest::WriteFile(path, "untouched"); }
    bool FileUntouched() { return zavtest::ReadFile(path) == "untouched"; }
};

using ModelDBFile = ModelDB;

// ---- reading ----

TEST_F(ModelDBFile, MissingFileOpensEmptyAndCloseWritesHeaderOnly) {
    EXPECT_FALSE(db->ReadDB());
    EXPECT_TRUE(db->Open(path));
    EXPECT_TRUE(db->GetModelList().empty());
    EXPECT_TRUE(db->Close());
    EXPECT_EQ(zavtest::ReadFile(path), "NRM2");
}

// Version 1 has no header and no UUIDs: every model gets a fresh one, and the
// next write turns the file into version 2 carrying those UUIDs.
TEST_F(ModelDBFile, ReadsVersion1AndRewritesAsVersion2) {
    Rec b{"b"};
    b.id = 4;
    b.pointsToMatch = 3;
    b.active = 1;
    Rec a{"a"};
    a.points = 0;
    a.id = -2;
    zavtest::WriteFile(path, FileOf({b, a}, false));

    ASSERT_TRUE(db->Open(path));
    ASSERT_EQ(db->GetModelList(), (std::vector<std::string>{"a", "b"}));
    DeviceModel* mb = db->GetModel("b");
    DeviceModel* ma = db->GetModel("a");
    ASSERT_TRUE(mb && ma);
    ExpectSameStoredFields(*mb, [&] {
        DeviceModel m = MakeModel("b");
        m.id = 4;
        m.pointsToMatch = 3;
        m.active = true;
        m.uuid = mb->uuid;
        return m;
    }());
    EXPECT_TRUE(ma->points.empty());
    EXPECT_EQ(ma->matrix.GetOrder(), 0);
    EXPECT_EQ(ma->id, -2);
    EXPECT_FALSE(ma->active);
    EXPECT_TRUE(LooksLikeUuid(ma->uuid)) << ma->uuid;
    EXPECT_TRUE(LooksLikeUuid(mb->uuid)) << mb->uuid;
    EXPECT_NE(ma->uuid, mb->uuid);

    a.uuid = ma->uuid;
    b.uuid = mb->uuid;
    ASSERT_TRUE(db->Close());
    EXPECT_EQ(zavtest::ReadFile(path), FileOf({a, b}, true));
}

TEST_F(ModelDBFile, ReadsVersion2Fields) {
    Rec kept{"kept", "not-a-uuid-at-all"};
    kept.points = 4;
    kept.id = 12;
    kept.pointsToMatch = 4;
    kept.active = 2;  // any value but 0 is active
    Rec fresh{"fresh", ""};
    Rec zero{std::string("ab\0cd", 5), "z"};  // a name ends at its first zero byte
    zero.points = 0;
    zavtest::WriteFile(path, FileOf({kept, fresh, zero}, true));

    ASSERT_TRUE(db->Open(path));
    EXPECT_EQ(db->GetModelList(), (std::vector<std::string>{"ab", "fresh", "kept"}));
    DeviceModel expected = MakeModel("kept", 4);
    expected.uuid = "not-a-uuid-at-all";
    expected.id = 12;
    expected.pointsToMatch = 4;
    expected.active = true;
    ExpectSameStoredFields(*db->GetModel("kept"), expected);
    EXPECT_TRUE(LooksLikeUuid(db->GetModel("fresh")->uuid));
    EXPECT_FALSE(db->GetModel("fresh")->active);
    EXPECT_EQ(db->GetModel("ab")->uuid, "z");
}

TEST_F(ModelDBFile, LaterRecordOfTheSameNameWins) {
    Rec first{"twin", "first"};
    first.id = 1;
    Rec second{"twin", "second"};
    second.id = 2;
    second.points = 5;
    zavtest::WriteFile(path, FileOf({first, second}, true));
    ASSERT_TRUE(db->Open(path));
    ASSERT_EQ(db->GetModelList().size(), 1u);
    EXPECT_EQ(db->GetModel("twin")->uuid, "second");
    EXPECT_EQ(db->GetModel("twin")->id, 2);
    EXPECT_EQ(db->GetModel("twin")->points.size(), 5u);
}

// A file cut at any byte keeps exactly the records that lie wholly before
// the cut, in both versions; the sanitizer checks that no read runs past.
TEST_F(ModelDBFile, TruncatedFileKeepsCompleteRecords) {
    const std::vector<Rec> records = {Rec{"a", "ua"}, Rec{"b", "ub"}, Rec{"c", "uc"}};
    for (bool v2 : {false, true}) {
        const std::string whole = FileOf(records, v2);
        std::vector<size_t> ends;
        size_t end = v2 ? 4 : 0;
        for (const Rec& r : records) ends.push_back(end += r.Encode(v2).size());
        for (size_t cut = v2 ? 4 : 1; cut <= whole.size(); ++cut) {
            zavtest::WriteFile(path, whole.substr(0, cut));
            DeviceModelDB reader;
            ASSERT_TRUE(reader.Open(path));
            size_t complete = 0;
            while (complete < ends.size() && ends[complete] <= cut) ++complete;
            EXPECT_EQ(reader.GetModelList().size(), complete) << "v2 " << v2 << " cut " << cut;
        }
    }
}

// The rewrite after a damaged read drops the unreadable records from
// models.db; the original bytes must survive beside it.
TEST_F(ModelDBFile, DamagedFileIsKeptBesideTheRewrite) {
    const std::vector<Rec> records = {Rec{"a", "ua"}, Rec{"b", "ub"}};
    const std::string whole = FileOf(records, true);
    const std::string damaged = whole.substr(0, whole.size() - 3);
    zavtest::WriteFile(path, damaged);
    {
        DeviceModelDB reader;
        ASSERT_TRUE(reader.Open(path));
        EXPECT_EQ(reader.GetModelList().size(), 1u);
        EXPECT_TRUE(reader.Close());
    }
    EXPECT_EQ(zavtest::ReadFile(path + ".damaged"), damaged);
    EXPECT_EQ(Reread().size(), 1u);

    // A second damaged read keeps the first copy, which may hold models that
    // only it still has, and takes the next free name.
    const std::string other = whole.substr(0, whole.size() - 5);
    zavtest::WriteFile(path, other);
    {
        DeviceModelDB reader;
        ASSERT_TRUE(reader.Open(path));
        EXPECT_TRUE(reader.Close());
    }
    EXPECT_EQ(zavtest::ReadFile(path + ".damaged"), damaged);
    EXPECT_EQ(zavtest::ReadFile(path + ".damaged.1"), other);
}

// A record whose distance table has another order than its point count is
// read as it was stored, and the records after it too: a rewrite loses
// nothing. (The tracker leaves such a model out.)
TEST_F(ModelDBFile, TableOrderOtherThanThePointCountIsKept) {
    for (int order : {2, 0}) {
        SCOPED_TRACE(order);
        Rec odd{"b", "ub"};
        odd.order = order;
        const std::string file = FileOf({Rec{"a", "ua"}, odd, Rec{"c", "uc"}}, true);
        zavtest::WriteFile(path, file);
        {
            DeviceModelDB reader;
            ASSERT_TRUE(reader.Open(path));
            EXPECT_EQ(reader.GetModelList(), (std::vector<std::string>{"a", "b", "c"}));
            ASSERT_NE(reader.GetModel("b"), nullptr);
            EXPECT_EQ(reader.GetModel("b")->matrix.GetOrder(), order);
            EXPECT_EQ(reader.GetModel("b")->points.size(), 3u);
            EXPECT_TRUE(reader.Close());
        }
        EXPECT_EQ(zavtest::ReadFile(path), file);
    }
}

// A models.db that exists but cannot be read (permissions, I/O error) leaves
// the database open and empty, and it is never written over: its models
// would be lost.
TEST_F(ModelDBFile, UnreadableFileIsNeverRewritten) {
    const std::string file = FileOf({Rec{"a", "ua"}, Rec{"b", "ub"}}, true);
    zavtest::WriteFile(path, file);
    const bool refused = zavtest::WithUnreadableFile(path, [&] {
        DeviceModelDB reader;
        return reader.Open(path) && reader.GetModelList().empty() &&
               !reader.AddModel(MakeModel("new")) && !reader.Close();
    });
    EXPECT_TRUE(refused);
    EXPECT_EQ(zavtest::ReadFile(path), file);
}

// Damaged counts in the second of three records: the first model is kept,
// the damaged record and everything after it are dropped, and no count is
// trusted before it is checked against the bytes that remain.
TEST_F(ModelDBFile, CorruptCountsDropTheRecordAndStop) {
    struct Case {
        const char* what;
        void (*damage)(Rec&);
    };
    const Case cases[] = {
        {"negative name length", [](Rec& r) { r.nameLength = -1; }},
        {"huge name length", [](Rec& r) { r.nameLength = 0x7fffffff; }},
        {"huge uuid length", [](Rec& r) { r.uuidLength = 0x7ffffff0; }},
        {"negative point count", [](Rec& r) { r.pointCount = -5; }},
        {"huge point count", [](Rec& r) { r.pointCount = 0x7fffffff; }},
        {"point count overflowing 12 * P", [](Rec& r) { r.pointCount = 0x15555556; }},
        {"point count one too large", [](Rec& r) { r.pointCount = 4; }},
        {"negative table order", [](Rec& r) { r.orderField = -1; }},
        {"table order beyond 32-bit count", [](Rec& r) { r.orderField = 46341; }},
        {"huge table order", [](Rec& r) { r.orderField = 0x7fffffff; }},
        {"table order larger than the file", [](Rec& r) { r.orderField = 40000; }},
    };
    for (const Case& c : cases) {
        Rec bad{"b", "ub"};
        c.damage(bad);
        zavtest::WriteFile(path, FileOf({Rec{"a", "ua"}, bad, Rec{"c", "uc"}}, true));
        DeviceModelDB reader;
        ASSERT_TRUE(reader.Open(path)) << c.what;
        EXPECT_EQ(reader.GetModelList(), std::vector<std::string>{"a"}) << c.what;
    }
}

// The record readers on their own, over an in-memory stream.
TEST_F(ModelDBFile, FieldReadersCheckCountsAgainstRemainingBytes) {
    {
        std::istringstream in(Bytes().Int(3).Raw("ab").data);
        std::string text = "old";
        EXPECT_FALSE(DeviceModelFile::ReadString(in, text));
    }
    {
        std::istringstream in(Bytes().Int(0).data);
        std::vector<TVector<float>> points(2);
        EXPECT_TRUE(DeviceModelFile::ReadPoints(in, points));
        EXPECT_TRUE(points.empty());
    }
    {
        std::istringstream in(Bytes().Int(2).Float(1).Float(2).Float(3).data);
        std::vector<TVector<float>> points;
        EXPECT_FALSE(DeviceModelFile::ReadPoints(in, points));
    }
    {
        std::istringstream in(Bytes().Int(2).Float(1).Float(2).Float(3).data);
        TDistMatrix<float> m;
        EXPECT_FALSE(DeviceModelFile::ReadMatrix(in, m));
        EXPECT_EQ(m.GetOrder(), 0);  // nothing allocated for a table that cannot be there
    }
    {
        std::ostringstream out;
        TDistMatrix<float> m(2);
        m(0, 1) = 0.5f;
        m(1, 0) = 0.25f;
        DeviceModelFile::WriteMatrix(out, m);
        std::istringstream in(out.str());
        TDistMatrix<float> back;
        EXPECT_TRUE(DeviceModelFile::ReadMatrix(in, back));
        EXPECT_EQ(back, m);
    }
}

// ---- writing ----

TEST_F(ModelDBFile, RewriteRoundTrip) {
    ASSERT_TRUE(db->Open(path));
    // Names with bytes above 0x7F sort after plain ASCII (unsigned byte order);
    // a prefix sorts before the longer name.
    const std::vector<std::string> names = {"b", "a", "ab", "\xC3\xA9t\xC3\xA9", "Z", "a b"};
    int n = 0;
    for (const std::string& name : names) ASSERT_TRUE(db->AddModel(MakeModel(name, n++ % 5)));
    ASSERT_TRUE(db->SetModelActive("ab", true));
    ASSERT_TRUE(db->SetModelUnit("Z", -7));
    DeviceModel ext = MakeModel("external");
    ext.uuid = "ext-uuid";
    ASSERT_TRUE(db->AddExtModel(ext));
    const std::vector<DeviceModel> before = db->GetModels();
    ASSERT_TRUE(db->Close());

    const std::vector<std::string> sorted = {"Z", "a", "a b", "ab", "b", "\xC3\xA9t\xC3\xA9"};
    EXPECT_EQ(db->GetModelList(), sorted);
    std::vector<DeviceModel> after = Reread();
    ASSERT_EQ(after.size(), sorted.size());
    for (size_t i = 0; i < after.size(); ++i) {
        EXPECT_EQ(after[i].name, sorted[i]);
        ExpectSameStoredFields(before[i], after[i]);
    }
    EXPECT_EQ(zavtest::ReadFile(path).find("ext-uuid"), std::string::npos);
    EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"models.db"});
}

// A write that fails part-way (the file-size limit binds root as well) is
// reported, the in-memory change is undone, and the old file stays whole.
TEST_F(ModelDBFile, FailedWriteIsReportedAndUndone) {
    ASSERT_TRUE(db->Open(path));
    ASSERT_TRUE(db->AddModel(MakeModel("keep")));
    ASSERT_TRUE(db->AddModel(MakeModel("other")));
    DeviceModel* keep = db->GetModel("keep");
    const DeviceModel keepBefore = *keep;
    const std::string fileBefore = zavtest::ReadFile(path);

    auto limit = std::make_unique<zavtest::FileSizeLimit>(16);

    const bool added = db->AddModel(MakeModel("new"));
    DeviceModel renamed = MakeModel("renamed");
    const bool updated = db->UpdateModel("keep", &renamed);
    const bool removed = db->RemoveModel("keep");
    const bool activated = db->SetModelActive("keep", true);
    const bool unitSet = db->SetModelUnit("keep", 99);
    const bool nameSet = db->SetModelName("keep", "moved");
    DeviceModel* keepAfter = db->GetModel("keep");
    const bool closed = db->Close();

    limit.reset();

    EXPECT_FALSE(added);
    EXPECT_FALSE(updated);
    EXPECT_FALSE(removed);
    EXPECT_FALSE(activated);
    EXPECT_FALSE(unitSet);
    EXPECT_FALSE(nameSet);
    EXPECT_FALSE(closed);
    EXPECT_EQ(keepAfter, keep);  // undone, not replaced: earlier pointers stay valid
    EXPECT_EQ(db->GetModelList(), (std::vector<std::string>{"keep", "other"}));
    ExpectSameStoredFields(keepBefore, *keep);
    ASSERT_TRUE(db->Open(path));  // the file still holds both models
    EXPECT_EQ(db->GetModelList(), (std::vector<std::string>{"keep", "other"}));
    ExpectSameStoredFields(keepBefore, *db->GetModel("keep"));
    EXPECT_EQ(zavtest::ReadFile(path), fileBefore);
    EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"models.db"});
}

// A change that came back false says why: a failed write leaves its reason
// (naming the file) for the calling thread, a refusal leaves none, and the
// next operation forgets it. Another thread sees only its own operations.
TEST_F(ModelDBFile, LastWriteErrorTellsFailedWritesFromRefusals) {
    ASSERT_TRUE(db->Open(path));
    ASSERT_TRUE(db->AddModel(MakeModel("keep")));
    EXPECT_EQ(db->LastWriteError(), "");

    EXPECT_FALSE(db->AddModel(MakeModel("keep")));  // duplicate: refused, nothing written
    EXPECT_EQ(db->LastWriteError(), "");
    EXPECT_FALSE(db->RemoveModel("missing"));
    EXPECT_EQ(db->LastWriteError(), "");

    // The file's name is taken by a folder: the rename over it fails.
    std::filesystem::remove(path);
    std::filesystem::create_directory(path);
    EXPECT_FALSE(db->SetModelActive("keep", true));
    const std::string reason = db->LastWriteError();
    EXPECT_NE(reason.find(path), std::string::npos) << reason;
    std::string otherThread = "unset";
    std::thread([&] { otherThread = db->LastWriteError(); }).join();
    EXPECT_EQ(otherThread, "");
    EXPECT_EQ(db->LastWriteError(), reason);  // const lookups keep it

    EXPECT_FALSE(db->SetModelUnit("missing", 3));  // a later refusal forgets it
    EXPECT_EQ(db->LastWriteError(), "");
    EXPECT_FALSE(db->RemoveModel("keep"));
    EXPECT_NE(db->LastWriteError(), "");
    std::filesystem::remove(path);
    EXPECT_TRUE(db->RemoveModel("keep"));
    EXPECT_EQ(db->LastWriteError(), "");
}

// The temporary file has a unique name: something already called "db.tmp"
// in the folder neither blocks the write nor gets touched.
TEST_F(ModelDBFile, TemporaryFileNameIsUnique) {
    std::filesystem::create_directory(dir.file("db.tmp"));
    zavtest::WriteFile(dir.file("db.tmp") + "/inside", "x");
    ASSERT_TRUE(db->Open(path));
    EXPECT_TRUE(db->AddModel(MakeModel("a")));
    EXPECT_TRUE(db->Close());
    EXPECT_EQ(Entries(dir.path()), (std::vector<std::string>{"db.tmp", "models.db"}));
    EXPECT_EQ(zavtest::ReadFile(dir.file("db.tmp") + "/inside"), "x");
    EXPECT_EQ(Reread().size(), 1u);
}

// ---- stored models ----

TEST_F(ModelDB, AddModelStoresCopyWithFreshUuid) {
    ASSERT_TRUE(db->Open(path));
    DeviceModel given = MakeModel("wand");
    given.uuid = "given-uuid";
    ASSERT_TRUE(db->AddModel(given));
    EXPECT_EQ(given.uuid, "given-uuid");
    DeviceModel* stored = db->GetModel("wand");
    ASSERT_NE(stored, nullptr);
    EXPECT_NE(stored, &given);
    EXPECT_TRUE(LooksLikeUuid(stored->uuid)) << stored->uuid;
    ASSERT_EQ(Reread().size(), 1u);
    EXPECT_EQ(Reread()[0].uuid, stored->uuid);
}

TEST_F(ModelDB, AddModelRefusals) {
    DeviceModel wand = MakeModel("wand");
    EXPECT_FALSE(db->AddModel(wand));  // not open
    ASSERT_TRUE(db->Open(path));
    ASSERT_TRUE(db->AddModel(wand));
    MarkFile();
    DeviceModel inconsistent = MakeModel("bad");
    inconsistent.points.pop_back();
    EXPECT_FALSE(db->AddModel(wand));
    EXPECT_FALSE(db->AddModel(MakeModel("")));
    EXPECT_FALSE(db->AddModel(inconsistent));
    EXPECT_TRUE(FileUntouched());
    EXPECT_EQ(db->GetModelList(), std::vector<std::string>{"wand"});
}

TEST_F(ModelDB, CreateUuidTextIsVersion4) {
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const std::string u = DeviceModelFile::CreateUUID();
        EXPECT_TRUE(LooksLikeUuid(u)) << u;
        seen.insert(u);
    }
    EXPECT_EQ(seen.size(), 200u);
}

TEST_F(ModelDB, UpdateModelReplacesRenamesOrAdds) {
    ASSERT_TRUE(db->Open(path));
    ASSERT_TRUE(db->AddModel(MakeModel("a")));

    // Unknown key: stored under the model's own name, with its UUID.
    DeviceModel c = MakeModel("c", 4);
    c.uuid = "uuid-c";
    ASSERT_TRUE(db->UpdateModel("nothing", &c));
    EXPECT_EQ(db->GetModel("c")->uuid, "uuid-c");

    // Key and a model of another, unused name: the model is renamed.
    DeviceModel d = *db->GetModel("c");
    d.name = "d";
    ASSERT_TRUE(db->UpdateModel("c", &d));
    EXPECT_EQ(db->GetModelList(), (std::vector<std::string>{"a", "d"}));
    EXPECT_EQ(db->GetModel("d")->uuid, "uuid-c");

    // The database's own entry handed back in, changed in place.
    DeviceModel* own = db->GetModel("d");
    own->id = 5;
    ASSERT_TRUE(db->UpdateModel("d", own));
    EXPECT_EQ(db->GetModel("d")->id, 5);

    std::vector<DeviceModel> inFile = Reread();
    ASSERT_EQ(inFile.size(), 2u);
    EXPECT_EQ(inFile[1].name, "d");
    EXPECT_EQ(inFile[1].uuid, "uuid-c");
    EXPECT_EQ(inFile[1].id, 5);
}

// Refused updates change nothing in memory or in the file. In particular new
// data that carries the name of another stored model must not replace it.
TEST_F(ModelDB, UpdateModelRefusals) {
    ASSERT_TRUE(db->Open(path));
    ASSERT_TRUE(db->AddModel(MakeModel("a")));
    ASSERT_TRUE(db->AddModel(MakeModel("b", 4)));
    const std::string uuidA = db->GetModel("a")->uuid;
    const std::string uuidB = db->GetModel("b")->uuid;
    MarkFile();

    DeviceModel carriesB = MakeModel("b", 5);
    DeviceModel unnamed = MakeModel("");
    DeviceModel inconsistent = MakeModel("a");
    inconsistent.matrix.SetOrder(1);
    EXPECT_FALSE(db->UpdateModel("a", &carriesB));
    EXPECT_FALSE(db->UpdateModel("", &carriesB));
    EXPECT_FALSE(db->UpdateModel("a", nullptr));
    EXPECT_FALSE(db->UpdateModel("a", &unnamed));
    EXPECT_FALSE(db->UpdateModel("a", &inconsistent));

    EXPECT_TRUE(FileUntouched());
    EXPECT_EQ(db->GetModelList(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(db->GetModel("a")->uuid, uuidA);
    EXPECT_EQ(db->GetModel("b")->uuid, uuidB);
    EXPECT_EQ(db->GetModel("b")->points.size(), 4u);

    db->Close();
    EXPECT_FALSE(db->UpdateModel("a", &unnamed));
}

TEST_F(ModelDB, RemoveAndLookupsFollowTheOpenState) {
    ASSERT_TRUE(db->Open(path));
    ASSERT_TRUE(db->AddModel(MakeModel("a")));
    ASSERT_TRUE(db->AddModel(MakeModel("b")));
    MarkFile();
    EXPECT_FALSE(db->RemoveModel("none"));
    EXPECT_FALSE(db->SetModelActive("none", true));
    EXPECT_FALSE(db->SetModelUnit("none", 1));
    EXPECT_TRUE(FileUntouched());
    EXPECT_TRUE(db->RemoveModel("a"));
    EXPECT_EQ(Reread().size(), 1u);

    ASSERT_TRUE(db->Close());
    EXPECT_EQ(db->GetModel("b"), nullptr);  // still in memory, but closed
    EXPECT_EQ(db->GetModelList(), std::vector<std::string>{"b"});
    EXPECT_FALSE(db->RemoveModel("b"));
    // Active flag and id are changed and written even while closed.
    EXPECT_TRUE(db->SetModelActive("b", true));
    EXPECT_TRUE(db->SetModelUnit("b", 3));
    std::vector<DeviceModel> inFile = Reread();
    ASSERT_EQ(inFile.size(), 1u);
    EXPECT_TRUE(inFile[0].active);
    EXPECT_EQ(inFile[0].id, 3);

    // A second Open reads the file again and replaces the stored set.
    zavtest::WriteFile(path, FileOf({Rec{"x", "ux"}}, true));
    ASSERT_TRUE(db->Open(path));
    EXPECT_EQ(db->GetModelList(), std::vector<std::string>{"x"});
}

TEST_F(ModelDB, OnlyTheFirstOpenCounts) {
    const std::string otherPath = dir.file("other.db");
    ASSERT_TRUE(db->Open(path));
    ASSERT_TRUE(db->Open(otherPath));
    ASSERT_TRUE(db->AddModel(MakeModel("a")));
    ASSERT_TRUE(db->Close());
    EXPECT_FALSE(std::filesystem::exists(otherPath));
    EXPECT_EQ(Reread().size(), 1u);
}

TEST_F(ModelDB, SetModelNameRestoresUnderNewNameWithNewUuid) {
    ASSERT_TRUE(db->Open(path));
    ASSERT_TRUE(db->AddModel(MakeModel("a")));
    ASSERT_TRUE(db->AddModel(MakeModel("b")));
    db->SetModelUnit("a", 8);
    const std::string oldUuid = db->GetModel("a")->uuid;
    ASSERT_TRUE(db->SetModelName("a", "c"));
    EXPECT_EQ(db->GetModelList(), (std::vector<std::string>{"b", "c"}));
    EXPECT_EQ(db->GetModel("c")->id, 8);
    EXPECT_NE(db->GetModel("c")->uuid, oldUuid);
    EXPECT_TRUE(LooksLikeUuid(db->GetModel("c")->uuid));

    MarkFile();
    EXPECT_FALSE(db->SetModelName("none", "d"));
    EXPECT_FALSE(db->SetModelName("c", ""));
    EXPECT_FALSE(db->SetModelName("c", "b"));
    EXPECT_TRUE(FileUntouched());
    EXPECT_EQ(db->GetModelList(), (std::vector<std::string>{"b", "c"}));
}

// The walk visits names in ascending order and survives the removal of the
// entry it stands on.
TEST_F(ModelDB, WalkInNameOrder) {
    ASSERT_TRUE(db->Open(path));
    EXPECT_EQ(db->GetFirstModel(), nullptr);
    EXPECT_EQ(db->GetNextModel(), nullptr);
    for (const char* name : {"c", "a", "d", "b"}) ASSERT_TRUE(db->AddModel(MakeModel(name)));
    std::string order;
    for (DeviceModel* m = db->GetFirstModel(); m; m = db->GetNextModel()) order += m->name;
    EXPECT_EQ(order, "abcd");
    EXPECT_EQ(db->GetNextModel(), nullptr);

    ASSERT_EQ(db->GetFirstModel()->name, "a");
    ASSERT_EQ(db->GetNextModel()->name, "b");
    ASSERT_TRUE(db->RemoveModel("b"));
    ASSERT_EQ(db->GetNextModel()->name, "c");
}

// The copies hold every field, in the order of the walks, and stay whole
// when the database changes afterwards.
TEST_F(ModelDB, CopiesOfModels) {
    DeviceModel out = MakeModel("untouched");
    EXPECT_FALSE(db->GetModelCopy("a", out));  // not open
    ASSERT_TRUE(db->Open(path));
    for (const char* name : {"c", "a", "b"}) ASSERT_TRUE(db->AddModel(MakeModel(name, 4)));
    ASSERT_TRUE(db->SetModelUnit("b", 9));
    for (const char* uuid : {"u2", "u1"}) {
        DeviceModel ext = MakeModel(std::string("ext ") + uuid);
        ext.uuid = uuid;
        ASSERT_TRUE(db->AddExtModel(ext));
    }

    const std::vector<DeviceModel> stored = db->GetModels();
    std::vector<DeviceModel> walked;
    for (DeviceModel* m = db->GetFirstModel(); m; m = db->GetNextModel()) walked.push_back(*m);
    ASSERT_EQ(stored.size(), walked.size());
    for (size_t i = 0; i < stored.size(); ++i) ExpectSameStoredFields(walked[i], stored[i]);
    EXPECT_EQ(stored[1].id, 9);

    const std::vector<DeviceModel> external = db->GetExtModels();
    ASSERT_EQ(external.size(), 2u);
    EXPECT_EQ(external[0].uuid, "u1");
    EXPECT_EQ(external[1].name, "ext u2");

    EXPECT_FALSE(db->GetModelCopy("none", out));
    EXPECT_EQ(out.name, "untouched");
    ASSERT_TRUE(db->GetModelCopy("b", out));
    ExpectSameStoredFields(*db->GetModel("b"), out);
    ASSERT_TRUE(db->RemoveModel("b"));
    db->ResetExtModels();
    EXPECT_EQ(out.id, 9);
    EXPECT_EQ(out.matrix.GetOrder(), 4);
    EXPECT_EQ(stored[1].name, "b");
    EXPECT_EQ(external[1].uuid, "u2");

    ASSERT_TRUE(db->Close());
    EXPECT_FALSE(db->GetModelCopy("a", out));  // closed, as GetModel
    EXPECT_EQ(db->GetModels().size(), 2u);     // the walks work on a closed database too
}

// ---- external models ----

TEST_F(ModelDB, ExternalModelsStayInMemory) {
    DeviceModel e1 = MakeModel("one");
    e1.uuid = "u1";
    EXPECT_FALSE(db->AddExtModel(e1));  // not open
    ASSERT_TRUE(db->Open(path));
    ASSERT_TRUE(db->AddExtModel(e1));
    // An empty UUID is an ordinary key.
    EXPECT_TRUE(db->AddExtModel(MakeModel("blank")));
    EXPECT_FALSE(db->AddExtModel(MakeModel("blank again")));
    DeviceModel dup = MakeModel("dup");
    dup.uuid = "u1";
    EXPECT_FALSE(db->AddExtModel(dup));
    DeviceModel e0 = MakeModel("zero");
    e0.uuid = "u0";
    ASSERT_TRUE(db->AddExtModel(e0));

    EXPECT_TRUE(db->SetExtModelActive("u1", true));
    EXPECT_TRUE(db->SetExtModelUnit("u1", 4));
    EXPECT_FALSE(db->SetExtModelActive("none", true));
    std::string order;
    for (DeviceModel* m = db->GetFirstExtModel(); m; m = db->GetNextExtModel()) {
        order += m->uuid + ";";
    }
    EXPECT_EQ(order, ";u0;u1;");
    DeviceModel* one = nullptr;
    for (DeviceModel* m = db->GetFirstExtModel(); m; m = db->GetNextExtModel()) {
        if (m->uuid == "u1") one = m;
    }
    ASSERT_NE(one, nullptr);
    EXPECT_TRUE(one->active);
    EXPECT_EQ(one->id, 4);

    // Update under its key with new data, including its own entry.
    DeviceModel moved = *one;
    moved.uuid = "u2";
    EXPECT_FALSE(db->UpdateExtModel("", &moved));
    ASSERT_TRUE(db->UpdateExtModel("u1", &moved));
    EXPECT_FALSE(db->RemoveExtModel("u1"));
    DeviceModel* own = nullptr;
    for (DeviceModel* m = db->GetFirstExtModel(); m; m = db->GetNextExtModel()) {
        if (m->uuid == "u2") own = m;
    }
    ASSERT_NE(own, nullptr);
    own->id = 6;
    ASSERT_TRUE(db->UpdateExtModel("u2", own));
    EXPECT_TRUE(db->RemoveExtModel("u0"));
    order.clear();
    for (DeviceModel* m = db->GetFirstExtModel(); m; m = db->GetNextExtModel()) {
        order += m->uuid + ":" + std::to_string(m->id) + ";";
    }
    EXPECT_EQ(order, ":0;u2:6;");

    ASSERT_TRUE(db->Close());
    EXPECT_EQ(zavtest::ReadFile(path), "NRM2");
    EXPECT_FALSE(db->RemoveExtModel("u2"));  // closed
    EXPECT_TRUE(db->SetExtModelUnit("u2", 1));
    EXPECT_TRUE(db->ResetExtModels());
    EXPECT_EQ(db->GetFirstExtModel(), nullptr);
}

// ---- several threads ----

// Writers of stored and external models and readers of their copies on
// several threads. Every copy is a whole, consistent model, the copies come
// in key order, and the file written last holds exactly the models in memory.
using ModelDBConcurrent = ModelDB;

TEST_F(ModelDBConcurrent, WritersAndReadersOfCopies) {
    ASSERT_TRUE(db->Open(path));
    const int writers = 2;
    // Every stored change rewrites the file (and waits for the disk), so the
    // writers make few of them; the readers run throughout.
    const int namesEach = 3;
    const int rounds = 9;
    std::atomic<int> bad{0};
    std::atomic<bool> writing{true};
    // What each stored-model writer leaves behind, checked against the file.
    std::vector<std::set<std::string>> left(writers);

    std::vector<std::thread> threads;
    for (int t = 0; t < writers; ++t) {
        threads.emplace_back([this, t, &bad, &left] {
            std::set<std::string>& present = left[static_cast<size_t>(t)];
            for (int i = 0; i < rounds; ++i) {
                const std::string name =
                    "w" + std::to_string(t) + "-" + std::to_string(i % namesEach);
                if (present.count(name) == 0) {
                    if (db->AddModel(MakeModel(name, 3 + i % 3)))
                        present.insert(name);
                    else
                        ++bad;
                } else if (i % 4 == 0) {
                    if (db->RemoveModel(name))
                        present.erase(name);
                    else
                        ++bad;
                } else {
                    DeviceModel changed = MakeModel(name, 3 + i % 4);
                    changed.uuid = "uuid-" + name;
                    changed.id = i;
                    if (!db->UpdateModel(name, &changed)) ++bad;
                    if (i % 2 == 1 && !db->SetModelActive(name, true)) ++bad;
                }
            }
        });
    }
    threads.emplace_back([this, &bad] {
        for (int i = 0; i < 400; ++i) {
            DeviceModel ext = MakeModel("ext", 3 + i % 3);
            ext.uuid = "e" + std::to_string(i % 5);
            switch (i % 6) {
                case 0:
                    db->AddExtModel(ext);
                    break;
                case 1:
                    db->UpdateExtModel(ext.uuid, &ext);
                    break;
                case 2:
                    db->SetExtModelActive(ext.uuid, true);
                    break;
                case 3:
                    db->SetExtModelUnit(ext.uuid, i);
                    break;
                case 4:
                    db->RemoveExtModel(ext.uuid);
                    break;
                default:
                    if (i % 60 == 5 && !db->ResetExtModels()) ++bad;
            }
        }
    });
    auto consistent = [](const DeviceModel& m) {
        return !m.name.empty() && m.HasConsistentTable() && m.points.size() >= 3;
    };
    for (int r = 0; r < 2; ++r) {
        threads.emplace_back([this, &bad, &writing, consistent] {
            for (int i = 0; i < 100 || writing; ++i) {
                const std::vector<DeviceModel> stored = db->GetModels();
                for (size_t k = 0; k < stored.size(); ++k) {
                    if (!consistent(stored[k])) ++bad;
                    if (k > 0 && !(stored[k - 1].name < stored[k].name)) ++bad;
                }
                const std::vector<DeviceModel> external = db->GetExtModels();
                for (size_t k = 0; k < external.size(); ++k) {
                    if (!consistent(external[k])) ++bad;
                    if (k > 0 && !(external[k - 1].uuid < external[k].uuid)) ++bad;
                }
                DeviceModel one;
                if (db->GetModelCopy("w0-1", one) && (one.name != "w0-1" || !consistent(one)))
                    ++bad;
                const std::vector<std::string> names = db->GetModelList();
                if (!std::is_sorted(names.begin(), names.end())) ++bad;
                if (i >= 2000) break;  // bounded even if a writer hangs
            }
        });
    }
    for (int t = 0; t < writers; ++t) threads[static_cast<size_t>(t)].join();
    writing = false;
    for (size_t k = static_cast<size_t>(writers); k < threads.size(); ++k) threads[k].join();

    EXPECT_EQ(bad.load(), 0);
    std::set<std::string> expected;
    for (const std::set<std::string>& names : left) expected.insert(names.begin(), names.end());
    const std::vector<std::string> names = db->GetModelList();
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), expected);
    const std::vector<DeviceModel> inMemory = db->GetModels();
    const std::vector<DeviceModel> inFile = Reread();
    ASSERT_EQ(inFile.size(), inMemory.size());
    for (size_t k = 0; k < inFile.size(); ++k) ExpectSameStoredFields(inMemory[k], inFile[k]);
}

}  // namespace
