/*
 * Each input is stored as a scratch file and offered to the binary and the JSON reader in turn. A
 * refusal ends that check quietly; an accepted model is written again in the same format, reread
 * and compared, and a failed write, failed reread or difference throws. The scratch files have
 * fixed names in one folder shared by the whole process, so inputs must be run one after another.
 * The seeds pass through the same folder and give mutation well-formed files to start from.
 */
#include "ModelFileFuzzTarget.h"

#include <cmath>
#include <stdexcept>

#include "ModelFileTestSupport.h"
#include "views/ModelFile.h"

#ifdef ZAV_LIBFUZZER_SEEDS
#include <cstdlib>
#include <filesystem>
#include <fstream>
#endif

namespace zavtest {

namespace {

// Escapes GoogleTest's driver as a failure and libFuzzer as a crash.
[[noreturn]] void Finding(const std::string& what) {
    throw std::logic_error("model file finding: " + what);
}

// The folder is created on first use and kept for later inputs, so a run does not make a new one
// each time. Its destructor removes it at normal process exit.
const ScratchDir& Scratch() {
    static const ScratchDir dir;
    return dir;
}

void Put(const std::string& path, const std::string& bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) Finding("cannot write the scratch file " + path);
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // The close comes first in the test so that the file is closed even after a short write.
    // Buffered bytes may reach the disk only here, so its result counts too.
    if (std::fclose(file) != 0 || !ok) Finding("cannot write the scratch file " + path);
}

std::string Get(const std::string& path) {
    std::string bytes;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return bytes;
    char buffer[4096];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof(buffer), file)) > 0) bytes.append(buffer, got);
    std::fclose(file);
    return bytes;
}

// JSON has no text for NaN or the infinities; the writer puts null there,
// which reads back as no number, so such a model cannot round-trip.
bool AllFinite(const ModelData& model) {
    for (const TVector<float>& p : model.points) {
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z) ||
            !std::isfinite(p.w)) {
            return false;
        }
    }
    for (const std::vector<float>& row : model.edges) {
        for (float value : row) {
            if (!std::isfinite(value)) return false;
        }
    }
    return true;
}

// NaN needs no filter here, unlike in the JSON check, because SameStoredFields compares the
// floats' bits.
void CheckBinary(const std::string& input) {
    ModelData model;
    if (!ReadModelBinary(input, model)) return;
    const std::string again = Scratch().file("again.nrm");
    if (!WriteModelBinary(again, model)) Finding("an accepted binary model is not written");
    ModelData reread;
    if (!ReadModelBinary(again, reread) || !SameStoredFields(model, reread)) {
        Finding("an accepted binary model does not read back alike");
    }
}

void CheckJson(const std::string& input) {
    ModelData model;
    if (!ReadModelJson(input, model) || !AllFinite(model)) return;
    const std::string again = Scratch().file("again.json");
    if (!WriteModelJson(again, model)) Finding("an accepted JSON model is not written");
    ModelData reread;
    // These are value comparisons: an edge of -0 equals 0, while a NaN edge would differ even from
    // itself.
    if (!ReadModelJson(again, reread) || reread.name != model.name || reread.uuid != model.uuid ||
        reread.id != model.id || reread.status != model.status || reread.points != model.points ||
        reread.edges != model.edges) {
        Finding("an accepted JSON model does not read back alike: " + Get(again));
    }
}

}  // namespace

std::vector<std::string> ModelFileFuzzSeeds() {
    ModelData small;
    small.name = "ab";
    small.id = 7;
    small.points = {TVector<float>(1, 0, 0)};
    small.edges = {{0.0f}};
    ModelData sample = SampleModel();
    sample.uuid = "0b9c6c1e";
    sample.status = 1;
    std::vector<std::string> seeds;
    const std::string path = Scratch().file("seed");
    // Three models in two formats give six seeds. They share one path, so each is read back before
    // the next write.
    for (const ModelData& model : {small, sample, ModelData()}) {
        for (const char* extension : {"nrm", "json"}) {
            if (!WriteModelFile(extension, path, model)) Finding("cannot write a seed");
            seeds.push_back(Get(path));
        }
    }
    // This seventh seed omits the edges, so the reader must generate them: the points (0,0,0) and
    // (3,4,0) are joined by the distance 5.
    seeds.push_back(
        R"({"ModelData": {"points": [{"x": 0, "y": 0, "z": 0}, {"x": 3, "y": 4, "z": 0}]}})");
    return seeds;
}

}  // namespace zavtest

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input = zavtest::Scratch().file("input");
    // Passing the size keeps zero bytes inside the input.
    zavtest::Put(input, std::string(reinterpret_cast<const char*>(data), size));
    zavtest::CheckBinary(input);
    zavtest::CheckJson(input);
    return 0;
}

#ifdef ZAV_LIBFUZZER_SEEDS
// In the libFuzzer build: writes the seed files into the folder named by
// ZAV_FUZZ_SEED_DIR before fuzzing starts.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* folder = std::getenv("ZAV_FUZZ_SEED_DIR");
    // With the variable unset or empty, fuzzing starts without seed files being written.
    if (folder == nullptr || *folder == '\0') return 0;
    std::filesystem::create_directories(folder);
    const std::vector<std::string> seeds = zavtest::ModelFileFuzzSeeds();
    for (std::size_t i = 0; i < seeds.size(); ++i) {
        std::ofstream out(std::string(folder) + "/seed-" + std::to_string(i),
                          std::ios::binary | std::ios::trunc);
        out << seeds[i];
    }
    return 0;
}
#endif
