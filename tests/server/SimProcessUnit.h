#pragma once
// The processing thread over the simulated camera plug-in in real-time
// pacing, for the tests of the thread and of what drives it: calibration
// files, plug-in list and model database in a temporary folder, two targets
// (one standing still, one orbiting slowly), and the thread, created paused.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "cameras/CameraPluginLoader.h"
#include "foundation/TrackerConfig.h"
#include "server/TrackerProcess.h"
#include "simcam/SimCamFixture.h"
#include "simcam/SimCamTruth.h"
#include "simcam/SimTrackingUnit.h"
#include "tracking/DeviceModelDB.h"

namespace processtest {

using Clock = std::chrono::steady_clock;

// Polls until `done` holds; false when `seconds` passed first. The default
// is generous: on a busy machine the thread may need long for its frames.
inline bool WaitFor(const std::function<bool()>& done, double seconds = 60.0) {
    const Clock::time_point end =
        Clock::now() + std::chrono::milliseconds(static_cast<int>(seconds * 1000));
    while (!done()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

inline void EmptyModelDatabase() {
    DeviceModelDB* db = DeviceModelDB::Inst();
    for (const std::string& name : db->GetModelList()) db->RemoveModel(name);
    db->ResetExtModels();
}

// Two targets: one standing still, one orbiting slowly through the volume.
inline std::vector<simunit::TargetSetup> Scene() {
    return {{1, simunit::Constellation(0, 5), "<position>-0.15 0 1.4</position>"},
            {2, simunit::Constellation(1, 5),
             "<motion>orbit</motion><position>0.15 0.05 1.6</position><rotation>10 30 0"
             "</rotation><radius>0.03</radius><period>8</period><axis>0.3 1 0.2</axis>"}};
}

// The simulated camera and its models in a temporary folder, and a
// processing thread over them, created paused.
class SimProcessUnit {
public:
    explicit SimProcessUnit(double framerate) {
        DeviceModelDB* db = DeviceModelDB::Inst();
        db->Close();
        db->Open(m_dir.file("models.db"));
        EmptyModelDatabase();
        std::string scene =
            "<pacing>realtime</pacing><seed>5</seed><framerates>60 250"
            "</framerates><framerate>" +
            std::to_string(framerate) + "</framerate>";
        for (const simunit::TargetSetup& t : Scene()) {
            scene += "<target><id>" + std::to_string(t.id) + "</id>" +
                     simunit::MarkerXml(t.markers) + t.motion + "</target>";
            db->AddModel(simunit::MakeModel("model" + std::to_string(t.id), t.markers));
        }
        const std::vector<std::string> keys = simfixture::WriteCalibrations(m_rig, m_dir.path());
        // The thread sets the cameras' rate from the settings.
        TrackerConfig::Inst().SetTriggerFrequency(static_cast<float>(framerate));
        camera = simfixture::LoadCamera(
            m_loader, m_dir.path(),
            simfixture::PluginList({simfixture::CameraSettings(keys, m_dir.path()) + scene}));
        truthOf = SimCamFindGroundTruth(simfixture::LibraryPath().c_str());
        process = std::make_unique<TrackerProcess>(m_dir.path(), camera, DORO_MODE_PAUSED);
    }
    ~SimProcessUnit() {
        process.reset();
        if (camera != nullptr) camera->Stop();
        EmptyModelDatabase();
        DeviceModelDB::Inst()->Close();
    }
    SimProcessUnit(const SimProcessUnit&) = delete;
    SimProcessUnit& operator=(const SimProcessUnit&) = delete;

    // Stops the loop and waits for the thread to end.
    void Stop() {
        process->StopThread();
        process->TryJoinFor(5000);
    }

private:
    zavtest::TempDir m_dir;
    rigfixture::Rig m_rig = rigfixture::MakeStereoRig();
    Norvek::CameraPluginLoader m_loader;

public:
    Norvek::ICameraPlugin* camera = nullptr;
    SimCamGroundTruthFunction truthOf = nullptr;
    std::unique_ptr<TrackerProcess> process;
};

}  // namespace processtest
