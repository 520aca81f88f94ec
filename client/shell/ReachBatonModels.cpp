#include "shell/ReachBatonModels.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "base/UnitCommand.h"
#include "base/UnitSelection.h"
#include "pool/ZAVInterfaceAccessor.h"
#include "shell/ConnectionServices.h"
#include "views/ModelFile.h"

namespace {

bool IsReservedName(const std::string& name) {
    return name == "_ReachBaton_A" || name == "_ReachBaton_B" || name == "_ReachBaton_C" ||
           name == "_ReachBaton_D";
}

// The paths that "<folder>/*.nrm" matches, sorted (hidden files excluded, as
// a shell pattern leaves them out).
std::vector<std::string> ModelFiles(const std::string& folder) {
    std::vector<std::string> paths;
    std::error_code error;
    std::filesystem::directory_iterator entries(folder, error);
    if (error) return paths;
    for (const auto& entry : entries) {
        const std::string file = entry.path().filename().string();
        if (file.empty() || file[0] == '.') continue;
        if (entry.path().extension() != ".nrm") continue;
        paths.push_back(entry.path().string());
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

// The Reach Baton models of `paths` on the unit, each replacing a stored
// model of its name (whose ID and status it takes).
void InstallModels(ZAVInterface& zav, std::uint32_t unit, const std::vector<std::string>& paths) {
    for (const std::string& path : paths) {
        ModelData model;
        // A model without points could never be tracked; the reader has
        // already refused coordinates that are not finite.
        if (!ReadModelBinary(path, model) || !IsReservedName(model.name) || model.points.empty()) {
            continue;
        }
        model.name.erase(0, 1);
        ModelData old;
        if (zav.GetModelData(unit, model.name, old) == 0) {
            zav.RemoveModel(unit, model.name);
            model.id = old.id;
            model.status = old.status;
        }
        zav.AddModel(unit, model);
    }
}

}  // namespace

void InstallReachBatonModels() {
    ZAVInterface& zav = *GetZAVInterface();
    const std::uint32_t unit = GetSelectedUnitId();
    if (!zav.IsStarted() || unit == 0) return;
    ConnectionServices& services = GetConnectionServices();
    const std::vector<std::string> paths = ModelFiles(services.ReachBatonFolder());
    // The models' commands wait beside a live window.
    zavclient::CallUnitVoid([&] { InstallModels(zav, unit, paths); });
}
