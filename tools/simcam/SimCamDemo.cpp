// simcam-demo: writes a configuration folder for a simulated stereo unit with
// targets in motion, ready for a tracking server started on the grabber
// "simcam": the cameras' calibration files, the plug-in list "simcam.xml",
// the tracker settings "server.cfg" with the unit's frame rate, and models.db
// with the targets' models ("model1" with id 1, "model2" with id 2, ...)
// active.
//
//   simcam-demo --out FOLDER [--targets N]
//
// The servers read their configuration folder from $HOME/.zavkesa, so FOLDER
// is usually SOMEHOME/.zavkesa with the server run under HOME=SOMEHOME.

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "foundation/TrackerConfig.h"
#include "simcam/SimCamFixture.h"
#include "simcam/SimCameraUnit.h"
#include "tracking/DeviceModelDB.h"

namespace {

const char* const kUsage = "usage: simcam-demo --out FOLDER [--targets N (1 to 4, default 3)]\n";
const int kMaxTargets = 4;
// The demo unit's frame rate. The plug-in list offers it, but the tracking
// server sets the cameras to the trigger frequency of its settings (30 when
// none is stored), so server.cfg carries it too.
const int kFrameRate = 60;

// Targets in random smooth motion side by side, 1.3 to 1.6 m ahead of the
// unit, where both cameras of the stereo rig see them.
std::string Scene(int count) {
    std::string xml =
        "<pacing>realtime</pacing><seed>5</seed><framerates>30 60 120</framerates>"
        "<framerate>" +
        std::to_string(kFrameRate) + "</framerate>";
    for (int i = 0; i < count; ++i) {
        const float x = -0.2f + 0.14f * static_cast<float>(i);
        const float y = (i % 2 == 0) ? -0.06f : 0.06f;
        const float z = 1.3f + 0.1f * static_cast<float>(i);
        xml += "<target><id>" + std::to_string(i + 1) + "</id>" +
               simunit::MarkerXml(simunit::Constellation(static_cast<unsigned>(i))) +
               "<motion>random</motion><position>" + std::to_string(x) + " " + std::to_string(y) +
               " " + std::to_string(z) +
               "</position><amplitude>0.04</amplitude><angle>15</angle></target>";
    }
    return xml;
}

// Stores the demo's frame rate as the trigger frequency in folder/server.cfg,
// keeping whatever else the file holds.
bool WriteSettings(const std::string& folder, std::string& error) {
    TrackerConfig& settings = TrackerConfig::Inst();
    settings.Load(folder + "/server.cfg");
    settings.SetTriggerFrequency(static_cast<float>(kFrameRate));
    if (!settings.Save()) {
        error = "cannot write " + folder + "/server.cfg";
        return false;
    }
    return true;
}

// Replaces every model in folder/models.db with the targets' models, active.
// Each model gets the id of its target (1, 2, ...): the outputs that key
// targets by id (a shared-memory slot, a VRPN sensor, a DTrack body) keep
// them apart only when the ids differ.
bool WriteModels(const std::string& folder, int count, std::string& error) {
    DeviceModelDB* db = DeviceModelDB::Inst();
    if (!db->Open(folder + "/models.db")) {
        error = "cannot open " + folder + "/models.db";
        return false;
    }
    for (const std::string& name : db->GetModelList()) db->RemoveModel(name);
    db->ResetExtModels();
    for (int i = 0; i < count; ++i) {
        const int id = i + 1;
        DeviceModel model = simunit::MakeModel(simunit::ModelName(id),
                                               simunit::Constellation(static_cast<unsigned>(i)));
        model.id = id;
        db->AddModel(model);
    }
    if (!db->Close()) {
        error = "cannot write " + folder + "/models.db";
        return false;
    }
    return true;
}

bool MakeFolder(const std::string& folder, std::string& error) {
    if (::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST) {
        struct stat info {};
        if (::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return true;
    }
    error = "cannot create the folder " + folder + ": " + std::strerror(errno);
    return false;
}

bool ParseTargets(const std::string& text, int& count) {
    if (text.size() != 1 || text[0] < '1' || text[0] > '0' + kMaxTargets) return false;
    count = text[0] - '0';
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::string folder;
    int targets = 3;
    std::vector<std::string> args(argv + 1, argv + argc);
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& option = args[i];
        if (option == "--help" || option == "-h") {
            std::cout << kUsage;
            return 0;
        }
        if (option != "--out" && option != "--targets") {
            std::cerr << "simcam-demo: unknown option " << option << "\n" << kUsage;
            return 2;
        }
        if (i + 1 >= args.size()) {
            std::cerr << "simcam-demo: " << option << " needs a value\n" << kUsage;
            return 2;
        }
        const std::string& value = args[++i];
        if (option == "--out") {
            folder = value;
        } else if (!ParseTargets(value, targets)) {
            std::cerr << "simcam-demo: --targets takes 1 to " << kMaxTargets << "\n" << kUsage;
            return 2;
        }
    }
    if (folder.empty()) {
        std::cerr << "simcam-demo: --out is needed\n" << kUsage;
        return 2;
    }
    std::string error;
    if (!MakeFolder(folder, error)) {
        std::cerr << "simcam-demo: " << error << "\n";
        return 1;
    }
    try {
        const std::vector<std::string> keys =
            simfixture::WriteCalibrations(rigfixture::MakeStereoRig(), folder);
        simfixture::WriteFile(
            folder + "/simcam.xml",
            simfixture::PluginList({simfixture::CameraSettings(keys, folder) + Scene(targets)}));
    } catch (const std::exception& e) {
        std::cerr << "simcam-demo: " << e.what() << "\n";
        return 1;
    }
    if (!WriteSettings(folder, error) || !WriteModels(folder, targets, error)) {
        std::cerr << "simcam-demo: " << error << "\n";
        return 1;
    }
    std::cout << "wrote a simulated stereo unit with " << targets
              << (targets == 1 ? " target" : " targets") << " to " << folder
              << " (grabber simcam)\n";
    return 0;
}
