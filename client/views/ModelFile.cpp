/*
 * Routes each read or write of a model file to the JSON or the binary functions through one shared
 * test of the extension, so both directions agree on the format.
 */
#include "views/ModelFile.h"

namespace {

bool IsJson(const std::string& extension) {
    return extension == "json";
}

}  // namespace

bool WriteModelFile(const std::string& extension, const std::string& path, const ModelData& model) {
    return IsJson(extension) ? WriteModelJson(path, model) : WriteModelBinary(path, model);
}

bool ReadModelFile(const std::string& extension, const std::string& path, ModelData& model,
                   std::string* problem) {
    return IsJson(extension) ? ReadModelJson(path, model, problem)
                             : ReadModelBinary(path, model, problem);
}
