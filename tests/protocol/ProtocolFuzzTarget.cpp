/*
 * Decodes one protocol record from a byte string and encodes the result again. A map from type
 * name to decoding function is crossed with archive kinds, peer versions and sides to give an
 * ordered list, and the first input byte, modulo the list's length, chooses the entry. The seed
 * builder works the other way, putting the index of each matching entry in front of a golden
 * message. Both rely on the same list, so changing its order changes what stored inputs decode.
 */
#include "protocol/ProtocolFuzzTarget.h"

#include <algorithm>
#include <functional>
#include <map>

#include "protocol/GoldenMessages.h"
#include "protocol/Serialization.h"

#ifdef ZAV_LIBFUZZER_SEEDS
#include <cstdlib>
#include <filesystem>
#include <fstream>
#endif

namespace zavtest {

namespace {

using DecodeFunction = std::function<void(const std::string& message, const FuzzDecoder&)>;

// Decodes, then writes the decoded value again, so values that only bad
// bytes can produce also pass through the writers.
template <typename T>
DecodeFunction DecodeAs() {
    return [](const std::string& message, const FuzzDecoder& d) {
        T value{};
        // Only the read is guarded: its archive exceptions end the run quietly and skip the write,
        // while an exception from the write leaves the function.
        try {
            DeserializeData(value, message, d.kind, d.peerVersion, d.peerFlag);
        } catch (const boost::archive::archive_exception&) {
            return;
        }
        std::string again;
        // Side 0 is the server, which writes the version-dependent fields, so a frame read as a
        // client goes out with them again when the peer version calls for them.
        SerializeData(value, again, d.kind, d.peerVersion, 0);
    };
}

const std::map<std::string, DecodeFunction>& DecodersByType() {
    static const std::map<std::string, DecodeFunction> decoders = {
        {"TrackerData", DecodeAs<TrackerData>()},
        {"TrainerData", DecodeAs<TrainerData>()},
        {"ImageData", DecodeAs<ImageData>()},
        {"DoroCommandData", DecodeAs<DoroCommandData>()},
        {"ModelData", DecodeAs<ModelData>()},
        {"ModelIDData", DecodeAs<ModelIDData>()},
        {"ModelStatusData", DecodeAs<ModelStatusData>()},
        {"ModelStatusData[]", DecodeAs<std::vector<ModelStatusData>>()},
        {"ModelModificationData", DecodeAs<ModelModificationData>()},
        {"CameraImageTransferData", DecodeAs<CameraImageTransferData>()},
        {"GroupImageTransferData", DecodeAs<GroupImageTransferData>()},
        {"TrackerConfiguration", DecodeAs<TrackerConfiguration>()},
        {"CameraConfiguration", DecodeAs<CameraConfiguration>()},
        {"ExtrinsicParameters", DecodeAs<ExtrinsicParameters>()},
        {"TMatrix<float>", DecodeAs<TMatrix<float>>()},
    };
    return decoders;
}

std::vector<FuzzDecoder> BuildDecoders() {
    // Frame records are read by clients, for servers of every version
    // rule; command records are read by the server.
    const std::vector<std::string> frames = {"TrackerData", "TrainerData", "ImageData"};
    std::vector<FuzzDecoder> list;
    // Each kind gives 21 entries: 3 frame types with 3 versions and 12 other types with one, 42 in
    // all. The map iterates in key order, so CameraConfiguration is entry 0 for kind 1 and entry
    // 21 for kind 2.
    for (const int kind : {1, 2}) {
        for (const auto& entry : DecodersByType()) {
            const bool frame = std::find(frames.begin(), frames.end(), entry.first) != frames.end();
            if (frame) {
                for (const char* version : {"1.0", "5.0.0.0-5e1f0a2", "2.1"}) {
                    list.push_back({entry.first, kind, version, 1});
                }
            } else {
                list.push_back({entry.first, kind, "1.0", 0});
            }
        }
    }
    return list;
}

}  // namespace

const std::vector<FuzzDecoder>& FuzzDecoders() {
    static const std::vector<FuzzDecoder> decoders = BuildDecoders();
    return decoders;
}

std::vector<std::string> FuzzSeedInputs() {
    std::vector<std::string> inputs;
    const std::vector<FuzzDecoder>& decoders = FuzzDecoders();
    for (const GoldenCase& c : GoldenCases()) {
        for (std::size_t i = 0; i < decoders.size(); ++i) {
            if (decoders[i].type == c.type && decoders[i].kind == c.kind) {
                // The index must fit in one byte, which limits the list to 256 entries; being
                // below the list's length, it passes the modulo unchanged.
                inputs.push_back(std::string(1, static_cast<char>(i)) + c.encoded);
            }
        }
    }
    return inputs;
}

}  // namespace zavtest

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::vector<zavtest::FuzzDecoder>& decoders = zavtest::FuzzDecoders();
    // With 42 entries, a first byte of 50 selects entry 8, ModelData of kind 1.
    const zavtest::FuzzDecoder& decoder = decoders[data[0] % decoders.size()];
    const std::string message(reinterpret_cast<const char*>(data) + 1, size - 1);
    // The lookup finds its key because the list was built from this same map.
    zavtest::DecodersByType().at(decoder.type)(message, decoder);
    return 0;
}

#ifdef ZAV_LIBFUZZER_SEEDS
// In the libFuzzer build: writes the golden inputs into the seed folder
// named by ZAV_FUZZ_SEED_DIR before fuzzing starts.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* folder = std::getenv("ZAV_FUZZ_SEED_DIR");
    if (folder == nullptr || *folder == '\0') return 0;
    std::filesystem::create_directories(folder);
    const std::vector<std::string> seeds = zavtest::FuzzSeedInputs();
    for (std::size_t i = 0; i < seeds.size(); ++i) {
        // Binary mode keeps newline bytes in the seeds untranslated, and truncation replaces a
        // file left by an earlier run.
        std::ofstream out(std::string(folder) + "/golden-" + std::to_string(i),
                          std::ios::binary | std::ios::trunc);
        out << seeds[i];
    }
    return 0;
}
#endif
