#pragma once
// The configuration folder of a tracker on the simulated camera plug-in, as
// an SDK application passes it to Tracker: the calibrations of a stereo rig
// (unless left out), the plug-in list "simcam.xml" (grabber "simcam"), a
// server.cfg with 60 frames per second and a models.db with the models of
// two targets that stand still in the scene, so that their true poses are
// known.

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "foundation/TMatrix.h"
#include "foundation/TVector.h"
#include "foundation/TrackerConfig.h"
#include "simcam/RigFixture.h"
#include "simcam/SimCamFixture.h"
#include "simcam/SimCameraUnit.h"
#include "support/StillScene.h"
#include "tracking/DeviceModelDB.h"

namespace sdktest {

using stillscene::Scene;
using stillscene::StillTarget;
using stillscene::TruePose;

class SdkSimFolder {
public:
    static constexpr const char* kGrabber = "simcam";

    explicit SdkSimFolder(bool withCalibrations = true) {
        const rigfixture::Rig rig = rigfixture::MakeStereoRig();
        m_keys = simfixture::WriteCalibrations(rig, m_dir.path());
        if (!withCalibrations) {
            for (const std::string& key : m_keys) std::remove(CalibrationFile(key).c_str());
        }
        simfixture::WriteFile(m_dir.file("simcam.xml"),
                              simfixture::PluginList(
                                  {simfixture::CameraSettings(m_keys, m_dir.path()) + stillscene::SceneXml()}));
        simfixture::WriteFile(m_dir.file("server.cfg"), "[Triggering]\nTriggerFrequency=60\n");
        WriteModels();
    }
    SdkSimFolder(const SdkSimFolder&) = delete;
    SdkSimFolder& operator=(const SdkSimFolder&) = delete;

    const std::string& path() const { return m_dir.path(); }
    // The cameras' keys in camera order.
    const std::vector<std::string>& keys() const { return m_keys; }
    std::string file(const std::string& name) const { return m_dir.file(name); }
    std::string CalibrationFile(const std::string& key) const {
        return m_dir.file("kesa_" + key + ".cam");
    }

private:
    // Written through this program's model database and closed again, so
    // that the tracker reads the file as it would any other.
    void WriteModels() {
        DeviceModelDB* db = DeviceModelDB::Inst();
        db->Close();
        db->Open(m_dir.file("models.db"));
        for (const std::string& name : db->GetModelList()) db->RemoveModel(name);
        for (const StillTarget& t : Scene())
            db->AddModel(simunit::MakeModel("model" + std::to_string(t.id), t.markers));
        db->Close();
    }

    zavtest::TempDir m_dir;
    std::vector<std::string> m_keys;
};

}  // namespace sdktest
