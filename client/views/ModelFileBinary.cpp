// The binary ".nrm" model file.

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "views/ModelFile.h"
#include "views/ModelFileIo.h"

namespace {

constexpr char kMagic[4] = {'Z', 'A', 'V', 'M'};
constexpr std::uint64_t kWordSize = 4;
constexpr std::uint64_t kPointSize = 3 * kWordSize;

// ---- writing ----

void AppendWord(std::string& bytes, std::uint32_t value) {
    bytes.push_back(static_cast<char>((value >> 24) & 0xFF));
    bytes.push_back(static_cast<char>((value >> 16) & 0xFF));
    bytes.push_back(static_cast<char>((value >> 8) & 0xFF));
    bytes.push_back(static_cast<char>(value & 0xFF));
}

void AppendFloat(std::string& bytes, float value) {
    std::uint32_t word = 0;
    std::memcpy(&word, &value, sizeof(word));
    AppendWord(bytes, word);
}

bool FitsInWord(std::size_t count) {
    return count <= std::numeric_limits<std::uint32_t>::max();
}

// The format holds N values in each of the N rows; a ragged matrix (possible
// only for a model read from a JSON file) cannot be written without losing
// or inventing values.
bool IsSquare(const std::vector<std::vector<float>>& edges) {
    for (const std::vector<float>& row : edges) {
        if (row.size() != edges.size()) return false;
    }
    return true;
}

// The whole file; false when the model cannot be written in the format.
bool EncodeModel(const ModelData& model, std::string& bytes) {
    // The reader refuses nan and infinities: a file holding one could never
    // be read back.
    if (!HasFiniteValues(model) || !IsSquare(model.edges) || !FitsInWord(model.name.size()) ||
        !FitsInWord(model.points.size()) || !FitsInWord(model.edges.size())) {
        return false;
    }
    const std::size_t n = model.edges.size();
    bytes.reserve(20 + model.name.size() + kPointSize * model.points.size() + kWordSize * n * n);
    bytes.append(kMagic, sizeof(kMagic));
    AppendWord(bytes, static_cast<std::uint32_t>(model.name.size()));
    bytes.append(model.name);
    AppendWord(bytes, static_cast<std::uint32_t>(model.id));
    AppendWord(bytes, static_cast<std::uint32_t>(model.points.size()));
    for (const TVector<float>& point : model.points) {
        AppendFloat(bytes, point.x);
        AppendFloat(bytes, point.y);
        AppendFloat(bytes, point.z);
    }
    AppendWord(bytes, static_cast<std::uint32_t>(n));
    for (const std::vector<float>& row : model.edges) {
        for (float value : row) AppendFloat(bytes, value);
    }
    return true;
}

// ---- reading ----

std::uint32_t WordAt(const unsigned char* bytes) {
    return (static_cast<std::uint32_t>(bytes[0]) << 24) |
           (static_cast<std::uint32_t>(bytes[1]) << 16) |
           (static_cast<std::uint32_t>(bytes[2]) << 8) | static_cast<std::uint32_t>(bytes[3]);
}

float FloatAt(const unsigned char* bytes) {
    const std::uint32_t word = WordAt(bytes);
    float value = 0;
    std::memcpy(&value, &word, sizeof(value));
    return value;
}

bool ReadWord(zavclient::FileInput& in, std::uint32_t& value) {
    unsigned char bytes[kWordSize];
    if (!in.Read(bytes, sizeof(bytes))) return false;
    value = WordAt(bytes);
    return true;
}

// Reads `count` items of `itemSize` bytes in one go; the count is checked
// against the bytes left in the file before anything is reserved for it.
bool ReadItems(zavclient::FileInput& in, std::uint64_t count, std::uint64_t itemSize,
               std::vector<unsigned char>& bytes) {
    if (count > in.Remaining() / itemSize) return false;
    bytes.resize(static_cast<std::size_t>(count * itemSize));
    return bytes.empty() || in.Read(bytes.data(), bytes.size());
}

bool ReadName(zavclient::FileInput& in, std::string& name) {
    std::uint32_t length = 0;
    if (!ReadWord(in, length) || length > in.Remaining()) return false;
    std::string bytes(length, '\0');
    if (length > 0 && !in.Read(&bytes[0], length)) return false;
    // The name ends at its first zero byte, if it holds one.
    name.assign(bytes.c_str());
    return true;
}

bool ReadPoints(zavclient::FileInput& in, std::vector<TVector<float>>& points) {
    std::uint32_t count = 0;
    std::vector<unsigned char> bytes;
    if (!ReadWord(in, count) || !ReadItems(in, count, kPointSize, bytes)) return false;
    // New entries are (0, 0, 0, 1); w is not stored and keeps its value.
    points.resize(count);
    for (std::size_t i = 0; i < points.size(); ++i) {
        const unsigned char* at = bytes.data() + i * kPointSize;
        points[i].x = FloatAt(at);
        points[i].y = FloatAt(at + kWordSize);
        points[i].z = FloatAt(at + 2 * kWordSize);
    }
    return true;
}

bool ReadEdges(zavclient::FileInput& in, std::vector<std::vector<float>>& edges) {
    std::uint32_t n = 0;
    if (!ReadWord(in, n)) return false;
    // n * n cannot overflow 64 bits for a 32-bit n.
    const std::uint64_t values = static_cast<std::uint64_t>(n) * n;
    std::vector<unsigned char> bytes;
    if (!ReadItems(in, values, kWordSize, bytes)) return false;
    edges.assign(n, std::vector<float>(n, 0.0f));
    const unsigned char* at = bytes.data();
    for (std::vector<float>& row : edges) {
        for (float& value : row) {
            value = FloatAt(at);
            at += kWordSize;
        }
    }
    return true;
}

}  // namespace

bool WriteModelBinary(const std::string& path, const ModelData& model) {
    std::string bytes;
    return EncodeModel(model, bytes) && zavclient::WriteWholeFile(path, bytes);
}

bool ReadModelBinary(const std::string& path, ModelData& model, std::string* problem) {
    zavclient::FileInput in;
    char magic[sizeof(kMagic)];
    if (!in.Open(path) || !in.Read(magic, sizeof(magic)) ||
        std::memcmp(magic, kMagic, sizeof(kMagic)) != 0) {
        return false;
    }
    std::uint32_t id = 0;
    if (!ReadName(in, model.name) || !ReadWord(in, id)) return false;
    model.id = static_cast<std::int32_t>(id);
    if (!ReadPoints(in, model.points) || !ReadEdges(in, model.edges)) return false;
    // A marker position or an edge length that is nan or infinite is none:
    // such a model could never be tracked (-1, a finite value, marks a
    // missing edge).
    if (!HasFiniteValues(model)) {
        if (problem != nullptr) *problem = kNonFiniteProblem;
        return false;
    }
    model.status = 0;
    return true;
}
