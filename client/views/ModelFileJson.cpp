// The JSON model file.

#include <cmath>
#include <exception>
#include <sstream>
#include <string>

#include <Poco/Dynamic/Var.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include "foundation/Utf8Text.h"
#include "foundation/ZAVException.h"
#include "protocol/json/JSONModelFormat.h"
#include "views/ModelFile.h"
#include "views/ModelFileIo.h"
#include "views/ModelJson.h"

bool WriteModelJson(const std::string& path, const ModelData& model) {
    // The texts are written as they are (no Unicode escapes); bytes that are
    // not UTF-8 (possible in a name from a binary file) would make a file
    // that no JSON reader takes.
    if (!KOA::IsValidUtf8(model.name) || !KOA::IsValidUtf8(model.uuid)) return false;
    if (!HasFiniteValues(model)) return false;
    std::string text;
    try {
        // The objects keep no insertion order, so the members come out in
        // ascending key order at every level.
        std::ostringstream out;
        JSONSerialization::ObjectToJson(model).stringify(out, 4);
        text = out.str();
    } catch (const std::exception&) {
        return false;
    }
    return zavclient::WriteWholeFile(path, text);
}

namespace {

// The file's w of every point is a number as well, which the record keeps.
bool HasFiniteWeights(const ModelData& model) {
    for (const TVector<float>& point : model.points)
        if (!std::isfinite(point.w)) return false;
    return true;
}

}  // namespace

bool ReadModelJson(const std::string& path, ModelData& model, std::string* problem) {
    zavclient::FileInput in;
    std::string text;
    if (!in.Open(path) || !in.ReadRest(text)) return false;
    try {
        Poco::JSON::Parser parser;
        const Poco::Dynamic::Var root = parser.parse(text);
        if (root.isEmpty() || root.type() != typeid(Poco::JSON::Object::Ptr)) return false;
        if (!zavclient::JSONDeserialization::JsonToModelData(
                root.extract<Poco::JSON::Object::Ptr>(), model))
            return false;
        if (!HasFiniteValues(model) || !HasFiniteWeights(model)) {
            if (problem != nullptr) *problem = kNonFiniteProblem;
            return false;
        }
        return true;
    } catch (const zavclient::JSONDeserialization::ModelValueError& refused) {
        if (problem != nullptr) *problem = refused.what();
        return false;
    } catch (const Norvek::ZAVException&) {
        // Edges not generated for an implausibly large model.
        return false;
    } catch (const std::exception&) {
        // Syntax errors, values of the wrong kind and missing values all
        // make the file unreadable as a model.
        return false;
    }
}
