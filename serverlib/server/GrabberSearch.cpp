#include "server/GrabberSearch.h"

#include <cctype>

#include "foundation/FileUtils.h"

namespace Norvek {

namespace {

// Only one extension is known; kept as a list so that the search order stays
// explicit.
const char* const kConfigExtensions[] = {".xml"};

std::string ToLower(const std::string& text) {
    std::string lower = text;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

}  // namespace

GrabberName SplitGrabberName(const std::string& grabber) {
    const boost::filesystem::path path(grabber);
    GrabberName result;
    result.folder = path.parent_path();
    result.name = path.filename().string();
    // A name that ends in a separator has no file part.
    if (result.name == ".") result.name.clear();
    return result;
}

bool IsDeviceSearchName(const std::string& name) {
    return name.empty() || name == "default";
}

std::vector<std::string> DeviceCandidateNames(const CameraDeviceTable& devices) {
    std::vector<std::string> names;
    for (const auto& vendor : devices) {
        for (const auto& model : vendor.second) {
            // A single camera makes no stereo pair: such devices cannot track.
            if (model.second.count <= 1) continue;
            names.push_back(ToLower(model.second.vendor + "_" + model.second.model));
        }
    }
    return names;
}

std::string FindGrabberConfig(const std::string& name, GrabberSearch& search) {
    for (const char* extension : kConfigExtensions) {
        search.fileName = name + extension;
        std::vector<boost::filesystem::path> candidates;
        if (search.grabberFolder.has_root_directory()) {
            candidates.push_back(search.grabberFolder / search.fileName);
        } else {
            candidates.push_back(search.programFolder / search.grabberFolder / search.fileName);
            candidates.push_back(search.configFolder / search.grabberFolder / search.fileName);
            candidates.push_back(search.grabberFolder / search.fileName);
        }
        for (const boost::filesystem::path& candidate : candidates) {
            search.searched += candidate.string() + "\n";
            if (KOA::FileExists(candidate.string())) return candidate.string();
        }
    }
    return std::string();
}

}  // namespace Norvek
