#include "tracking/DeviceModelDB.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <utility>

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "foundation/AtomicFile.h"
#include "foundation/FileUtils.h"
#include "foundation/Logger.h"

namespace {

// The first bytes of a version-2 file; a version-1 file starts with its
// first record.
const char kVersion2Tag[4] = {'N', 'R', 'M', '2'};

// Bytes of a point (x, y, z) and of a table entry in the file.
constexpr int64_t kPointBytes = 12;
constexpr int64_t kFloatBytes = 4;

void WriteInt32(std::ostream& file, int32_t value) {
    const uint32_t bits = static_cast<uint32_t>(value);
    const char bytes[4] = {static_cast<char>(bits & 0xFF), static_cast<char>((bits >> 8) & 0xFF),
                           static_cast<char>((bits >> 16) & 0xFF),
                           static_cast<char>((bits >> 24) & 0xFF)};
    file.write(bytes, 4);
}

void WriteFloat(std::ostream& file, float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    WriteInt32(file, static_cast<int32_t>(bits));
}

bool ReadInt32(std::istream& file, int32_t& value) {
    unsigned char bytes[4];
    if (!file.read(reinterpret_cast<char*>(bytes), 4)) return false;
    const uint32_t bits = static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
                          (static_cast<uint32_t>(bytes[2]) << 16) |
                          (static_cast<uint32_t>(bytes[3]) << 24);
    value = static_cast<int32_t>(bits);
    return true;
}

bool ReadFloat(std::istream& file, float& value) {
    int32_t bits;
    if (!ReadInt32(file, bits)) return false;
    const uint32_t raw = static_cast<uint32_t>(bits);
    std::memcpy(&value, &raw, sizeof value);
    return true;
}

// The bytes between the read position and the end of the stream; 0 when the
// stream has failed or cannot tell its position. Every count read from the
// file is checked against this before anything is allocated, so a damaged
// count can neither read past the end nor ask for a huge block of memory.
int64_t RemainingBytes(std::istream& file) {
    if (!file) return 0;
    const std::streampos here = file.tellg();
    if (here == std::streampos(-1)) return 0;
    file.seekg(0, std::ios::end);
    const std::streampos end = file.tellg();
    file.seekg(here);
    if (end == std::streampos(-1) || !file) return 0;
    return static_cast<int64_t>(end - here);
}

// Reads a count and checks that `bytesEach` bytes per counted item fit into
// the rest of the stream.
bool ReadCount(std::istream& file, int64_t bytesEach, int32_t& count) {
    count = 0;
    int32_t value;
    if (!ReadInt32(file, value) || value < 0) return false;
    if (static_cast<int64_t>(value) * bytesEach > RemainingBytes(file)) return false;
    count = value;
    return true;
}

}  // namespace

namespace DeviceModelFile {

void WriteString(std::ostream& file, const std::string& text) {
    WriteInt32(file, static_cast<int32_t>(text.size()));
    file.write(text.data(), static_cast<std::streamsize>(text.size()));
}

void WritePoints(std::ostream& file, const std::vector<TVector<float>>& points) {
    WriteInt32(file, static_cast<int32_t>(points.size()));
    for (const TVector<float>& p : points) {
        WriteFloat(file, p.x);
        WriteFloat(file, p.y);
        WriteFloat(file, p.z);
    }
}

void WriteMatrix(std::ostream& file, const TDistMatrix<float>& matrix) {
    WriteInt32(file, matrix.GetOrder());
    for (int32_t k = 0; k < matrix.GetCount(); ++k) WriteFloat(file, matrix[k]);
}

bool ReadString(std::istream& file, std::string& text) {
    text.clear();
    int32_t length;
    if (!ReadCount(file, 1, length)) return false;
    std::string bytes(static_cast<size_t>(length), '\0');
    if (length > 0 && !file.read(&bytes[0], length)) return false;
    text = bytes.substr(0, bytes.find('\0'));
    return true;
}

bool ReadPoints(std::istream& file, std::vector<TVector<float>>& points) {
    int32_t count;
    if (!ReadCount(file, kPointBytes, count)) return false;
    points.assign(static_cast<size_t>(count), TVector<float>());
    for (TVector<float>& p : points) {
        if (!ReadFloat(file, p.x) || !ReadFloat(file, p.y) || !ReadFloat(file, p.z)) return false;
    }
    return true;
}

bool ReadMatrix(std::istream& file, TDistMatrix<float>& matrix) {
    int32_t order;
    if (!ReadInt32(file, order) || order < 0 || order > TDistMatrix<float>::kMaxOrder) return false;
    const int64_t bytes = static_cast<int64_t>(order) * order * kFloatBytes;
    if (bytes > RemainingBytes(file)) return false;
    matrix.SetOrder(order);
    for (int32_t k = 0; k < matrix.GetCount(); ++k) {
        if (!ReadFloat(file, matrix[k])) return false;
    }
    return true;
}

std::string CreateUUID() {
    // Version 4, RFC 4122 variant, from getrandom (retried when interrupted);
    // the text is lower case.
    boost::uuids::random_generator generate;
    return boost::uuids::to_string(generate());
}

}  // namespace DeviceModelFile

using namespace DeviceModelFile;

DeviceModelDB* DeviceModelDB::Inst() {
    static DeviceModelDB db;
    return &db;
}

class DeviceModelDB::Locked {
public:
    // Every non-const operation runs under one of these, so this is where
    // the calling thread's previous write failure is forgotten.
    explicit Locked(DeviceModelDB& db) : m_db(db), m_lock(db.m_mutex) {
        m_db.m_writeErrors.erase(std::this_thread::get_id());
    }
    ~Locked() {
        std::vector<std::string> notes;
        notes.swap(m_db.m_notes);
        m_lock.unlock();
        // The log takes a lock of its own; the database lock is free by now.
        try {
            for (const std::string& line : notes) LOG << line << std::endl;
        } catch (...) {
        }
    }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

private:
    DeviceModelDB& m_db;
    std::unique_lock<std::mutex> m_lock;
};

DeviceModelDB::DeviceModelDB() = default;

DeviceModelDB::~DeviceModelDB() {
    // A destructor must not throw; a failed last write has been logged.
    try {
        Close();
    } catch (...) {
    }
}

void DeviceModelDB::Note(const std::string& line) {
    m_notes.push_back(line);
}

bool DeviceModelDB::Open(const std::string& path) {
    Locked lock(*this);
    if (isOpen) return true;
    dbName = path;
    isOpen = true;
    fileUnreadable = false;
    if (!ReadLocked() && !KOA::IsMissingFile(dbName)) {
        // The file is there but cannot be read (permissions, I/O error): its
        // models are unknown, so rewriting it would destroy them.
        fileUnreadable = true;
        Note("Model database " + dbName + " exists but cannot be read; it will not be rewritten");
    }
    return true;
}

bool DeviceModelDB::Close() {
    Locked lock(*this);
    if (!isOpen) return true;
    isOpen = false;
    return WriteLocked();
}

bool DeviceModelDB::ReadDB() {
    Locked lock(*this);
    return ReadLocked();
}

bool DeviceModelDB::ReadLocked() {
    char head[4] = {0, 0, 0, 0};
    {
        std::ifstream file(dbName, std::ios::binary);
        if (!file) return false;
        file.read(head, 4);
    }
    return ReadVersion(std::memcmp(head, kVersion2Tag, 4) == 0);
}

bool DeviceModelDB::ReadDBv1() {
    Locked lock(*this);
    return ReadVersion(false);
}

bool DeviceModelDB::ReadDBv2() {
    Locked lock(*this);
    return ReadVersion(true);
}

bool DeviceModelDB::ReadVersion(bool withUuid) {
    std::ifstream file(dbName, std::ios::binary);
    if (!file) return false;
    if (withUuid) file.seekg(4);

    // The new set is built aside and swapped in at the end, so an exception
    // (from the random source) leaves the stored models as they were.
    ModelMap loaded;
    int record = 0;
    while (RemainingBytes(file) > 0) {
        ++record;
        auto model = std::make_unique<DeviceModel>();
        if (!ReadRecord(file, withUuid, *model)) {
            Note("Model database " + dbName + ": record " + std::to_string(record) +
                 " is damaged or cut short; kept the " + std::to_string(loaded.size()) +
                 " models read before it and ignored the rest of the file");
            KeepDamagedCopy();
            break;
        }
        if (model->uuid.empty()) model->uuid = CreateUUID();
        const std::string name = model->name;
        loaded[name] = std::move(model);
    }
    models.swap(loaded);
    return true;
}

void DeviceModelDB::KeepDamagedCopy() {
    // The next write replaces the file with the models that could be read;
    // the damaged original is kept beside it so the rest can be recovered.
    // An earlier copy may still hold models that were lost then; it is kept,
    // and this copy takes the first free name ".damaged", ".damaged.1", ...
    std::string copy = dbName + ".damaged";
    for (int n = 1; !KOA::IsMissingFile(copy) && n < 1000; ++n)
        copy = dbName + ".damaged." + std::to_string(n);
    if (KOA::CopyFile(dbName, copy)) {
        Note("Model database " + dbName + ": the damaged file was copied to " + copy);
    } else {
        Note("Model database " + dbName + ": could not keep a copy of the damaged file as " + copy);
    }
}

bool DeviceModelDB::ReadRecord(std::istream& in, bool withUuid, DeviceModel& model) {
    char flag = 0;
    if (!ReadString(in, model.name)) return false;
    if (withUuid && !ReadString(in, model.uuid)) return false;
    // A table whose order differs from the point count is kept as it was
    // stored (the tracker skips such a model), so that a rewrite loses
    // nothing.
    if (!ReadPoints(in, model.points) || !ReadMatrix(in, model.matrix)) return false;
    if (!ReadInt32(in, model.id) || !ReadInt32(in, model.pointsToMatch)) return false;
    if (!in.get(flag)) return false;
    model.active = flag != 0;
    return true;
}

bool DeviceModelDB::WriteDB() {
    Locked lock(*this);
    return WriteLocked();
}

bool DeviceModelDB::WriteLocked() {
    if (fileUnreadable) {
        const std::string reason = "Model database " + dbName +
                                   " not written: the existing file could not be read when it "
                                   "was opened";
        Note(reason);
        m_writeErrors[std::this_thread::get_id()] = reason;
        return false;
    }
    std::ostringstream out(std::ios::binary);
    out.write(kVersion2Tag, 4);
    for (const auto& entry : models) {
        const DeviceModel& m = *entry.second;
        WriteString(out, m.name);
        WriteString(out, m.uuid);
        WritePoints(out, m.points);
        WriteMatrix(out, m.matrix);
        WriteInt32(out, m.id);
        WriteInt32(out, m.pointsToMatch);
        out.put(m.active ? 1 : 0);
    }
    std::string error;
    if (!KOA::WriteFileAtomically(dbName, out.str(), &error)) {
        const std::string reason = "Cannot write the model database " + dbName + ": " + error;
        Note(reason);
        m_writeErrors[std::this_thread::get_id()] = reason;
        return false;
    }
    return true;
}

// ---- stored models ----

namespace {

std::string InconsistentTableText(const DeviceModel& model) {
    return "its distance table has " + std::to_string(model.matrix.GetOrder()) + " rows for " +
           std::to_string(model.points.size()) + " points";
}

}  // namespace

bool DeviceModelDB::AddModel(const DeviceModel& model) {
    Locked lock(*this);
    return AddModelLocked(model);
}

bool DeviceModelDB::AddModelLocked(const DeviceModel& model) {
    if (!isOpen || model.name.empty() || models.count(model.name) != 0) return false;
    if (!model.HasConsistentTable()) {
        Note("Model " + model.name + " not stored: " + InconsistentTableText(model));
        return false;
    }
    auto copy = std::make_unique<DeviceModel>(model);
    copy->uuid = CreateUUID();
    auto added = models.emplace(model.name, std::move(copy)).first;
    if (!WriteLocked()) {
        models.erase(added);
        return false;
    }
    return true;
}

bool DeviceModelDB::UpdateModel(const std::string& name, DeviceModel* model) {
    Locked lock(*this);
    if (!isOpen || name.empty() || model == nullptr || model->name.empty()) return false;
    // New data that carries the name of another stored model would silently
    // replace that model; the caller must remove it first.
    if (model->name != name && models.count(model->name) != 0) return false;
    if (!model->HasConsistentTable()) {
        Note("Model " + name + " not updated: " + InconsistentTableText(*model));
        return false;
    }
    // Copy first: model may be the database's own entry under name.
    auto copy = std::make_unique<DeviceModel>(*model);
    std::unique_ptr<DeviceModel> old;
    auto found = models.find(name);
    if (found != models.end()) {
        old = std::move(found->second);
        models.erase(found);
    }
    const std::string newName = copy->name;
    auto stored = models.emplace(newName, std::move(copy)).first;
    if (!WriteLocked()) {
        models.erase(stored);
        if (old) models.emplace(name, std::move(old));
        return false;
    }
    return true;
}

bool DeviceModelDB::RemoveModel(const std::string& name) {
    Locked lock(*this);
    if (!isOpen) return false;
    auto found = models.find(name);
    if (found == models.end()) return false;
    std::unique_ptr<DeviceModel> old = std::move(found->second);
    models.erase(found);
    if (!WriteLocked()) {
        models.emplace(name, std::move(old));
        return false;
    }
    return true;
}

DeviceModel* DeviceModelDB::GetModel(const std::string& name) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!isOpen) return nullptr;
    return Find(models, name);
}

bool DeviceModelDB::GetModelCopy(const std::string& name, DeviceModel& model) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    const DeviceModel* found = isOpen ? Find(models, name) : nullptr;
    if (found == nullptr) return false;
    model = *found;
    return true;
}

std::string DeviceModelDB::LastWriteError() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_writeErrors.find(std::this_thread::get_id());
    return found == m_writeErrors.end() ? std::string() : found->second;
}

std::vector<std::string> DeviceModelDB::GetModelList() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::string> names;
    names.reserve(models.size());
    for (const auto& entry : models) names.push_back(entry.first);
    return names;
}

std::vector<DeviceModel> DeviceModelDB::GetModels() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return CopyAll(models);
}

bool DeviceModelDB::SetModelActive(const std::string& name, bool active) {
    Locked lock(*this);
    DeviceModel* model = Find(models, name);
    if (model == nullptr) return false;
    const bool before = model->active;
    model->active = active;
    if (!WriteLocked()) {
        model->active = before;
        return false;
    }
    return true;
}

bool DeviceModelDB::SetModelUnit(const std::string& name, int id) {
    Locked lock(*this);
    DeviceModel* model = Find(models, name);
    if (model == nullptr) return false;
    const int32_t before = model->id;
    model->id = id;
    if (!WriteLocked()) {
        model->id = before;
        return false;
    }
    return true;
}

bool DeviceModelDB::SetModelName(const std::string& oldName, const std::string& newName) {
    Locked lock(*this);
    auto found = models.find(oldName);
    if (found == models.end()) return false;
    // Refusals of AddModel are checked before the model is taken out, so a
    // refused name leaves it where it was and writes nothing.
    if (!isOpen || newName.empty()) return false;
    if (newName != oldName && models.count(newName) != 0) return false;

    std::unique_ptr<DeviceModel> old = std::move(found->second);
    models.erase(found);
    DeviceModel renamed(*old);
    renamed.name = newName;
    bool added = false;
    try {
        added = AddModelLocked(renamed);
    } catch (...) {
        // The random source failed: the model goes back under its old name.
        models.emplace(oldName, std::move(old));
        throw;
    }
    if (!added) {
        models.emplace(oldName, std::move(old));
        return false;
    }
    return true;
}

DeviceModel* DeviceModelDB::GetFirstModel() {
    Locked lock(*this);
    return First(models, modelCursor);
}

DeviceModel* DeviceModelDB::GetNextModel() {
    Locked lock(*this);
    return Next(models, modelCursor);
}

// ---- external models ----

bool DeviceModelDB::AddExtModel(const DeviceModel& model) {
    Locked lock(*this);
    if (!isOpen || extModels.count(model.uuid) != 0) return false;
    extModels.emplace(model.uuid, std::make_unique<DeviceModel>(model));
    return true;
}

bool DeviceModelDB::UpdateExtModel(const std::string& uuid, DeviceModel* model) {
    Locked lock(*this);
    if (!isOpen || uuid.empty() || model == nullptr) return false;
    // Copy first: model may be the database's own entry under uuid.
    auto copy = std::make_unique<DeviceModel>(*model);
    extModels.erase(uuid);
    const std::string key = copy->uuid;
    extModels[key] = std::move(copy);
    return true;
}

bool DeviceModelDB::RemoveExtModel(const std::string& uuid) {
    Locked lock(*this);
    if (!isOpen) return false;
    return extModels.erase(uuid) != 0;
}

bool DeviceModelDB::SetExtModelActive(const std::string& uuid, bool active) {
    Locked lock(*this);
    DeviceModel* model = Find(extModels, uuid);
    if (model == nullptr) return false;
    model->active = active;
    return true;
}

bool DeviceModelDB::SetExtModelUnit(const std::string& uuid, int id) {
    Locked lock(*this);
    DeviceModel* model = Find(extModels, uuid);
    if (model == nullptr) return false;
    model->id = id;
    return true;
}

bool DeviceModelDB::ResetExtModels() {
    Locked lock(*this);
    extModels.clear();
    return true;
}

DeviceModel* DeviceModelDB::GetFirstExtModel() {
    Locked lock(*this);
    return First(extModels, extModelCursor);
}

DeviceModel* DeviceModelDB::GetNextExtModel() {
    Locked lock(*this);
    return Next(extModels, extModelCursor);
}

std::vector<DeviceModel> DeviceModelDB::GetExtModels() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return CopyAll(extModels);
}

// ---- helpers ----

std::vector<DeviceModel> DeviceModelDB::CopyAll(const ModelMap& map) {
    std::vector<DeviceModel> copies;
    copies.reserve(map.size());
    for (const auto& entry : map) copies.push_back(*entry.second);
    return copies;
}

DeviceModel* DeviceModelDB::First(const ModelMap& map, Cursor& cursor) {
    if (map.empty()) {
        cursor.atEnd = true;
        return nullptr;
    }
    cursor.atEnd = false;
    cursor.key = map.begin()->first;
    return map.begin()->second.get();
}

DeviceModel* DeviceModelDB::Next(const ModelMap& map, Cursor& cursor) {
    if (cursor.atEnd) return nullptr;
    auto next = map.upper_bound(cursor.key);
    if (next == map.end()) {
        cursor.atEnd = true;
        return nullptr;
    }
    cursor.key = next->first;
    return next->second.get();
}

DeviceModel* DeviceModelDB::Find(const ModelMap& map, const std::string& key) {
    auto found = map.find(key);
    return found == map.end() ? nullptr : found->second.get();
}
