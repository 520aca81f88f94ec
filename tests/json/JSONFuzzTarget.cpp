#include "json/JSONFuzzTarget.h"

#include <cmath>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include <Poco/Exception.h>
#include <Poco/JSON/Parser.h>

#include "json/JSONGoldenTexts.h"
#include "protocol/json/JSONDeserialization.h"
#include "protocol/json/JSONModelFormat.h"

#ifdef ZAV_LIBFUZZER_SEEDS
#include <cstdlib>
#include <filesystem>
#include <fstream>
#endif

namespace zavtest {

namespace {

using Poco::Dynamic::Var;
using Poco::JSON::Array;
using Poco::JSON::Object;

// Escapes GoogleTest's driver as a failure and libFuzzer as a crash.
[[noreturn]] void Finding(const std::string& what) {
    throw std::logic_error("JSON reader finding: " + what);
}

// Every JSONException of the readers names one of them as its location.
void CheckReaderException(const Norvek::JSONException& e) {
    static const char* const kReaders[] = {"CheckObjectHasKeys(", "CheckValidObject(",
                                           "CheckValidVar(",      "IsNumeric(",
                                           "JsonToObject(",       "GenerateFullyConnectedEdges("};
    const std::string where = e.where() ? e.where() : "";
    for (const char* reader : kReaders) {
        if (where.rfind(reader, 0) == 0 && e.what() != nullptr && *e.what() != '\0') {
            return;
        }
    }
    Finding(std::string("unexpected JSONException at ") + where);
}

// Runs one reader; true when it returned. The documented exceptions end it
// quietly, any other escapes.
template <typename Read>
bool Survives(Read&& read) {
    try {
        read();
        return true;
    } catch (const Norvek::JSONException& e) {
        CheckReaderException(e);
    } catch (const Poco::Exception&) {
        // The JSON library's own errors pass through the readers by design.
    }
    return false;
}

// A failed matrix read must leave the caller's matrix as it was.
template <typename Read>
void ReadMatrix(Read&& read) {
    TMatrix<float> matrix;
    for (int i = 0; i < 16; ++i) {
        matrix.m[i] = 42.0f + static_cast<float>(i);
    }
    const TMatrix<float> before = matrix;
    if (!Survives([&] { read(matrix); }) &&
        std::memcmp(before.m, matrix.m, sizeof(matrix.m)) != 0) {
        Finding("a failed matrix read changed the matrix");
    }
}

bool SameModel(const ModelData& a, const ModelData& b) {
    return a.name == b.name && a.uuid == b.uuid && a.id == b.id && a.status == b.status &&
           a.points == b.points && a.edges == b.edges;
}

// Floats next to the largest float are written with a text that reads back
// above it, which the library's conversion refuses; real models stay far
// below.
bool WithinExportRange(const ModelData& model) {
    auto fits = [](float v) { return std::fabs(v) < 1e38f; };
    for (const TVector<float>& p : model.points) {
        if (!fits(p.x) || !fits(p.y) || !fits(p.z) || !fits(p.w)) return false;
    }
    for (const std::vector<float>& row : model.edges) {
        for (const float v : row) {
            if (!fits(v)) return false;
        }
    }
    return true;
}

// A model that was read must survive the export and the import unchanged.
void CheckModelRoundTrip(const ModelData& model) {
    if (!WithinExportRange(model)) return;
    std::ostringstream text;
    JSONSerialization::ObjectToJson(model).stringify(text, 4);
    ModelData back;
    try {
        Poco::JSON::Parser parser;
        JSONDeserialization::JsonToObject(parser.parse(text.str()).extract<Object::Ptr>(), back);
    } catch (const Norvek::ZAVException& e) {
        Finding("exported model not readable: " + std::string(e.what()) + "\n" + text.str());
    } catch (const Poco::Exception& e) {
        Finding("exported model not readable: " + e.displayText() + "\n" + text.str());
    }
    if (!SameModel(model, back)) {
        Finding("model changed by export and import:\n" + text.str());
    }
}

void ReadObject(const Object::Ptr& object) {
    ModelIDData id;
    Survives([&] { JSONDeserialization::JsonToObject(object, id); });
    ModelStatusData status;
    Survives([&] { JSONDeserialization::JsonToObject(object, status); });
    ModelData model;
    if (Survives([&] { JSONDeserialization::JsonToObject(object, model); })) {
        CheckModelRoundTrip(model);
    }
}

void ReadBody(const Var& body) {
    Survives([&] { JSONDeserialization::CheckValidVar(body); });
    Survives([&] { JSONDeserialization::IsNumeric(body); });
    Survives([&] { JSONDeserialization::RetrieveNumericKeyFromVar<float>(body, "Exposure"); });
    Survives([&] { JSONDeserialization::RetrieveNumericKeyFromVar<double>(body, "Framerate"); });
    for (const char* key : {"TransformationMatrix", "ReferenceMatrix"}) {
        ReadMatrix([&](TMatrix<float>& m) { JSONDeserialization::ParseReference(body, m, key); });
    }
    if (body.type() == typeid(Object::Ptr)) {
        ReadObject(body.extract<Object::Ptr>());
    } else if (body.type() == typeid(Array::Ptr)) {
        const Array::Ptr array = body.extract<Array::Ptr>();
        ReadMatrix([&](TMatrix<float>& m) { JSONDeserialization::JsonToObject(array, m); });
    }
}

}  // namespace

std::vector<std::string> JSONFuzzSeedInputs() {
    std::vector<std::string> inputs;
    for (const JSONGoldenText& golden : JSONGoldenTexts()) {
        inputs.push_back(golden.text);
    }
    for (const std::string& sample : JSONReaderSamples()) {
        inputs.push_back(sample);
    }
    return inputs;
}

}  // namespace zavtest

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    // A text the parser refuses reaches the readers as an empty body, as a
    // request body does.
    Poco::Dynamic::Var body;
    try {
        Poco::JSON::Parser parser;
        body = parser.parse(text);
    } catch (const Poco::Exception&) {
    }
    zavtest::ReadBody(body);
    return 0;
}

#ifdef ZAV_LIBFUZZER_SEEDS
// In the libFuzzer build: writes the seed texts into the folder named by
// ZAV_FUZZ_SEED_DIR before fuzzing starts.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* folder = std::getenv("ZAV_FUZZ_SEED_DIR");
    if (folder == nullptr || *folder == '\0') return 0;
    std::filesystem::create_directories(folder);
    const std::vector<std::string> seeds = zavtest::JSONFuzzSeedInputs();
    for (std::size_t i = 0; i < seeds.size(); ++i) {
        std::ofstream out(std::string(folder) + "/seed-" + std::to_string(i),
                          std::ios::binary | std::ios::trunc);
        out << seeds[i];
    }
    return 0;
}
#endif
