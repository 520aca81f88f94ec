// Fuzz target of the model database reader: the input is the whole
// "models.db" file. Whatever part of it the database accepts, it must write
// back so that reading the rewritten file gives exactly the same models.

#include <cstring>
#include <sstream>

#include "fuzz/FuzzTargets.h"
#include "tracking/DeviceModelDB.h"

namespace zavfuzz {

namespace {

// The bytes are compared, not the values, because fuzzed input can hold any bit pattern. With ==,
// a NaN kept unchanged would count as different from itself, and a 0.0 turned into -0.0 would pass
// as equal.
bool SameFloats(const float* a, const float* b, std::size_t count) {
    return std::memcmp(a, b, count * sizeof(float)) == 0;
}

bool SameModel(const DeviceModel& a, const DeviceModel& b) {
    // The point counts and matrix orders are compared before any element, since the loops below
    // index b with the sizes of a.
    if (a.name != b.name || a.uuid != b.uuid || a.id != b.id ||
        a.pointsToMatch != b.pointsToMatch || a.active != b.active ||
        a.points.size() != b.points.size() || a.matrix.GetOrder() != b.matrix.GetOrder()) {
        return false;
    }
    for (std::size_t i = 0; i < a.points.size(); ++i) {
        const float pa[3] = {a.points[i].x, a.points[i].y, a.points[i].z};
        const float pb[3] = {b.points[i].x, b.points[i].y, b.points[i].z};
        if (!SameFloats(pa, pb, 3)) return false;
    }
    const int32_t n = a.matrix.GetOrder();
    for (int32_t i = 0; i < n; ++i) {
        for (int32_t j = 0; j < n; ++j) {
            if (!SameFloats(&a.matrix(i, j), &b.matrix(i, j), 1)) return false;
        }
    }
    return true;
}

// Copies of the stored models, in name order.
std::vector<DeviceModel> StoredModels(DeviceModelDB& db) {
    std::vector<DeviceModel> models;
    // The walk uses a position kept inside the database, so two walks over one database cannot be
    // interleaved. The copies let the caller compare the models after the database object is gone.
    for (DeviceModel* m = db.GetFirstModel(); m != nullptr; m = db.GetNextModel()) {
        models.push_back(*m);
    }
    return models;
}

// Writes the low byte first on any host: 258 becomes 02 01 00 00. Going through uint32_t keeps the
// shifts well defined for negative values, so -1 becomes FF FF FF FF.
void WriteInt32(std::ostream& out, int32_t value) {
    const uint32_t v = static_cast<uint32_t>(value);
    const char bytes[4] = {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF),
                           static_cast<char>((v >> 16) & 0xFF), static_cast<char>(v >> 24)};
    out.write(bytes, 4);
}

DeviceModel SeedModel(const std::string& name, int id, int count) {
    DeviceModel model;
    model.name = name;
    model.id = id;
    model.active = id % 2 == 1;
    // No more points are asked for than the model has: counts 6, 3 and 0 give 4, 3 and 0.
    model.pointsToMatch = count > 3 ? 4 : count;
    for (int i = 0; i < count; ++i) {
        model.points.emplace_back(0.03f * i, -0.02f * (i % 3), 0.011f * i * i);
    }
    model.matrix.SetOrder(count);
    for (int i = 0; i < count; ++i) {
        // Symmetric with a zero diagonal: elements (1, 3) and (3, 1) are both 0.04.
        for (int j = 0; j < count; ++j) model.matrix(i, j) = i == j ? 0.0f : 0.01f * (i + j);
    }
    return model;
}

}  // namespace

int FuzzDeviceModelDB(const std::uint8_t* data, std::size_t size) {
    ClearScratchFolder();
    const std::string path = ScratchFolder() + "/models.db";
    WriteScratchFile(path, std::string(reinterpret_cast<const char*>(data), size));
    std::vector<DeviceModel> read;
    {
        // The block ends this object's life before the file is opened again, so the second
        // database can take its models from the file alone.
        DeviceModelDB db;
        db.Open(path);
        read = StoredModels(db);
        FuzzExpect(db.GetModelList().size() == read.size(),
                   "the model list and the walk over the models differ");
        // Close writes the file that is read again below, so it must come after the models are
        // copied and before the second Open.
        FuzzExpect(db.Close(), "the models read could not be written back");
    }
    DeviceModelDB again;
    again.Open(path);
    const std::vector<DeviceModel> reread = StoredModels(again);
    FuzzExpect(reread.size() == read.size(), "the rewritten database holds another model count");
    // Pairing by index works because both lists are in name order.
    for (std::size_t i = 0; i < read.size() && i < reread.size(); ++i) {
        FuzzExpect(SameModel(read[i], reread[i]), "a model changed on rewriting the database");
    }
    return 0;
}

std::vector<std::string> DeviceModelDBSeeds() {
    ClearScratchFolder();
    std::vector<std::string> seeds;
    // The current format, as the database writes it after each change.
    const std::string path = ScratchFolder() + "/seed.db";
    {
        DeviceModelDB db;
        db.Open(path);
        db.AddModel(SeedModel("pointer", 1, 4));
        // The file is read while the database is still open, which relies on AddModel having
        // written it. This seed holds one model; the next holds three, one of them without points.
        seeds.push_back(ReadScratchFile(path));
        db.AddModel(SeedModel("head", 2, 6));
        db.AddModel(SeedModel("empty", 3, 0));
        seeds.push_back(ReadScratchFile(path));
    }
    // The first format (no tag, no UUIDs), from the database's field writers.
    std::ostringstream v1;
    for (const DeviceModel& model : {SeedModel("wand", 5, 3), SeedModel("probe", 6, 5)}) {
        // The order of these writes is the record layout: name, points, matrix, id, points to
        // match, then one byte for the active flag (1 for id 5, 0 for id 6). Records follow each
        // other with no count or separator.
        DeviceModelFile::WriteString(v1, model.name);
        DeviceModelFile::WritePoints(v1, model.points);
        DeviceModelFile::WriteMatrix(v1, model.matrix);
        WriteInt32(v1, model.id);
        WriteInt32(v1, model.pointsToMatch);
        v1.put(model.active ? 1 : 0);
    }
    seeds.push_back(v1.str());
    ClearScratchFolder();
    return seeds;
}

}  // namespace zavfuzz
