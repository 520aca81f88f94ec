#pragma once
// A configuration folder for a tracking server over the simulated camera
// plug-in: the plug-in list "simcam.xml" (so the grabber name is "simcam"),
// the cameras' calibration files, and the paths of "server.cfg" and
// "models.db". The scene is the two targets of SimProcessUnit; their models
// go into the model database once the server has opened it (AddSceneModels).
// The cameras run at 60 frames per second in real-time pacing.

#include <string>
#include <vector>

#include "TestSupport.h"
#include "server/SimProcessUnit.h"
#include "simcam/RigFixture.h"
#include "simcam/SimCamFixture.h"
#include "support/ScopedSettings.h"
#include "tracking/DeviceModelDB.h"

namespace servertest {

class SimServerFolder {
public:
    static constexpr const char* kGrabber = "simcam";

    // Writes the plug-in list; the calibration files only when asked.
    explicit SimServerFolder(bool withCalibrations = true) {
        if (withCalibrations) WriteCalibrations();
        WritePluginList(CameraSettings());
    }
    ~SimServerFolder() {
        processtest::EmptyModelDatabase();
        DeviceModelDB::Inst()->Close();
    }
    SimServerFolder(const SimServerFolder&) = delete;
    SimServerFolder& operator=(const SimServerFolder&) = delete;

    const std::string& path() const { return m_dir.path(); }
    std::string file(const std::string& name) const { return m_dir.file(name); }
    std::string settingsFile() const { return file("server.cfg"); }
    std::string modelsFile() const { return file("models.db"); }

    void WriteCalibrations() { simfixture::WriteCalibrations(m_rig, path()); }
    // The simulated camera's settings: keys, calibration folder and scene.
    std::string CameraSettings() const {
        std::string scene =
            "<pacing>realtime</pacing><seed>5</seed><framerates>60 250</framerates>"
            "<framerate>60</framerate>";
        for (const simunit::TargetSetup& t : processtest::Scene()) {
            scene += "<target><id>" + std::to_string(t.id) + "</id>" +
                     simunit::MarkerXml(t.markers) + t.motion + "</target>";
        }
        return simfixture::CameraSettings({"cam0", "cam1"}, path()) + scene;
    }
    // "simcam.xml" with one simulated camera over the settings; without
    // settings the plug-in list has nothing for the camera model.
    void WritePluginList(const std::string& settings) {
        const std::string list =
            settings.empty()
                ? "<grabber><plugin><path>" + simfixture::LibraryPath() +
                      "</path><classes><instance><name>SimulatedCamera</name></instance>"
                      "</classes></plugin></grabber>"
                : simfixture::PluginList({settings});
        simfixture::WriteFile(file("simcam.xml"), list);
    }
    // The scene's two models, as stored models of the open model database.
    static void AddSceneModels() {
        for (const simunit::TargetSetup& t : processtest::Scene())
            DeviceModelDB::Inst()->AddModel(
                simunit::MakeModel("model" + std::to_string(t.id), t.markers));
    }

private:
    zavtest::TempDir m_dir;
    rigfixture::Rig m_rig = rigfixture::MakeStereoRig();
    // The cameras' rate comes from the settings when tracking starts.
    support::ScopedSettings m_rate{{{"Triggering", "TriggerFrequency"}},
                                   {{{"Triggering", "TriggerFrequency"}, "60"}}};
};

}  // namespace servertest
