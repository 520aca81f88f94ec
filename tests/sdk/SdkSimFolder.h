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
#include "tracking/DeviceModelDB.h"

namespace sdktest {

struct StillTarget {
    int id;  // the model is "model<id>"
    simunit::Points markers;
    TVector<float> position;
    TVector<float> degrees;  // about x, then y, then z
};

inline std::vector<StillTarget> Scene() {
    return {{1, simunit::Constellation(0, 5), TVector<float>(-0.15f, 0.0f, 1.4f),
             TVector<float>(0.0f, 0.0f, 0.0f)},
            {2, simunit::Constellation(1, 5), TVector<float>(0.15f, 0.05f, 1.6f),
             TVector<float>(10.0f, 30.0f, 0.0f)}};
}

// The simulator's pose of a still target: Rz * Ry * Rx, then the position.
inline TMatrix<float> TruePose(const StillTarget& target) {
    const double degree = M_PI / 180.0;
    const double a = target.degrees.x * degree;
    const double b = target.degrees.y * degree;
    const double c = target.degrees.z * degree;
    const double rx[9] = {1, 0, 0, 0, std::cos(a), -std::sin(a), 0, std::sin(a), std::cos(a)};
    const double ry[9] = {std::cos(b), 0, std::sin(b), 0, 1, 0, -std::sin(b), 0, std::cos(b)};
    const double rz[9] = {std::cos(c), -std::sin(c), 0, std::sin(c), std::cos(c), 0, 0, 0, 1};
    auto product = [](const double* p, const double* q, double* out) {
        for (int r = 0; r < 3; ++r)
            for (int k = 0; k < 3; ++k) {
                out[3 * r + k] = 0;
                for (int j = 0; j < 3; ++j) out[3 * r + k] += p[3 * r + j] * q[3 * j + k];
            }
    };
    double yx[9];
    double zyx[9];
    product(ry, rx, yx);
    product(rz, yx, zyx);
    TMatrix<float> pose = TMatrix<float>::Identity();
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k) pose(r, k) = static_cast<float>(zyx[3 * r + k]);
    pose.SetTranslation(target.position);
    return pose;
}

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
                                  {simfixture::CameraSettings(m_keys, m_dir.path()) + SceneXml()}));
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
    static std::string Vector(const TVector<float>& v) {
        return std::to_string(v.x) + " " + std::to_string(v.y) + " " + std::to_string(v.z);
    }
    static std::string SceneXml() {
        std::string xml =
            "<pacing>realtime</pacing><seed>5</seed><framerates>60 250</framerates>"
            "<framerate>60</framerate>";
        for (const StillTarget& t : Scene()) {
            xml += "<target><id>" + std::to_string(t.id) + "</id>" + simunit::MarkerXml(t.markers) +
                   "<position>" + Vector(t.position) + "</position><rotation>" + Vector(t.degrees) +
                   "</rotation></target>";
        }
        return xml;
    }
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
