#include "shell/ReachBatonModels.h"

#include <algorithm>
#include <cstdio>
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

// What an install that the unit refused left: the model's name, the code,
// and whether a model it replaced is gone (removed and not put back).
struct RefusedInstall {
    std::string name;
    int code = 0;
    bool replacedLost = false;
};

// Puts back the model an install removed; false when the unit refused it.
bool PutBack(ZAVInterface& zav, std::uint32_t unit, const ModelData& old) {
    return zav.AddModel(unit, old) == 0;
}

// The Reach Baton models of `paths` on the unit, each replacing a stored
// model of its name (whose ID and status it takes). A model the unit does
// not take leaves the one it was to replace in place (put back).
std::vector<RefusedInstall> InstallModels(ZAVInterface& zav, std::uint32_t unit,
                                          const std::vector<std::string>& paths) {
    std::vector<RefusedInstall> refused;
    for (const std::string& path : paths) {
        ModelData model;
        // A model without points could never be tracked; the reader has
        // already refused coordinates that are not finite.
        if (!ReadModelBinary(path, model) || !IsReservedName(model.name) || model.points.empty()) {
            continue;
        }
        model.name.erase(0, 1);
        ModelData old;
        bool removed = false;
        if (zav.GetModelData(unit, model.name, old) == 0) {
            removed = zav.RemoveModel(unit, model.name) == 0;
            model.id = old.id;
            model.status = old.status;
        }
        const int added = zav.AddModel(unit, model);
        if (added == 0) continue;
        refused.push_back({model.name, added, removed && !PutBack(zav, unit, old)});
    }
    return refused;
}

// Says which models the unit did not take, on standard error (also in
// daemon mode) and in a box.
void TellRefused(const std::vector<RefusedInstall>& refused) {
    if (refused.empty()) return;
    std::string text = "The unit did not take these Reach Baton models:";
    for (const RefusedInstall& install : refused) {
        text += "\n" + install.name + " (code " + std::to_string(install.code) + ")";
        if (install.replacedLost) {
            text += ": the unit's earlier model of that name was removed and could not be put back";
        }
    }
    std::fprintf(stderr, "zav-client: %s\n", text.c_str());
    ConnectionServices& services = GetConnectionServices();
    if (!services.IsDaemonMode()) services.ShowMessage("Reach Baton models", text);
}

}  // namespace

void InstallReachBatonModels() {
    ZAVInterface& zav = *GetZAVInterface();
    const std::uint32_t unit = GetSelectedUnitId();
    if (!zav.IsStarted() || unit == 0) return;
    ConnectionServices& services = GetConnectionServices();
    const std::vector<std::string> paths = ModelFiles(services.ReachBatonFolder());
    // The models' commands wait beside a live window; the box comes after
    // them, on this thread.
    std::vector<RefusedInstall> refused;
    zavclient::CallUnitVoid([&] { refused = InstallModels(zav, unit, paths); });
    TellRefused(refused);
}
