#pragma once
// Units of the registration's synthetic scene behind fake command servers:
// each unit's calibration texts, camera groups, reference and camera poses
// are those of one unit of the scene and are kept here; everything else
// goes to the unit's fake server. The scene's camera images reach the pool
// through the servers' streams (SendImages).

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "connection/DoroClientThread.h"
#include "connection/FakeCommandServer.h"
#include "pool/DoroUnitFactory.h"
#include "pool/FakeUnits.h"
#include "protocol/Serialization.h"
#include "registration/RegistrationScene.h"

namespace zavtest {

// A unit whose cameras are those of one unit of the scene: the calibration
// texts, camera groups, reference and camera poses that the registration
// reads and sets are kept here; everything else goes to its fake server.
class SceneUnit : public DoroClientThread {
public:
    SceneUnit(const std::string& suffix, const regtest::SceneUnit& scene)
        // Never taken for dead while a busy machine delays its server.
        : DoroClientThread(suffix, FakeUnitTimeouts(kPatientReply)),
          m_scene(scene),
          m_reference(scene.reference) {}

    int DownloadCalibrationData(std::vector<std::string>& texts) override {
        texts = m_scene.calibration;
        return kResultOk;
    }
    int GetCameraGroups(std::vector<CameraGroup>& groups) override {
        groups = m_scene.groups;
        return kResultOk;
    }
    int GetReference(TMatrix<float>& matrix) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        matrix = m_reference;
        return kResultOk;
    }
    int SetReferenceAbsolute(const TMatrix<float>& matrix) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_reference = matrix;
        return kResultOk;
    }
    int SetReferenceDefault() override { return SetReferenceAbsolute(TMatrix<float>::Identity()); }
    int SetExtrinsicParameters(const ExtrinsicParameters& parameters) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_applied.push_back(parameters);
        return kResultOk;
    }

    TMatrix<float> Reference() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_reference;
    }
    std::vector<ExtrinsicParameters> Applied() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_applied;
    }

private:
    const regtest::SceneUnit& m_scene;
    std::mutex m_mutex;
    TMatrix<float> m_reference;
    std::vector<ExtrinsicParameters> m_applied;
};

class SceneUnitFactory : public DoroUnitFactory {
public:
    void Map(const std::string& address, const std::string& suffix,
             const regtest::SceneUnit& scene) {
        m_units[address] = {suffix, &scene};
    }
    std::shared_ptr<DoroClientThread> MakeUnit(const std::string& address) override {
        const auto& entry = m_units.at(address);
        auto unit = std::make_shared<SceneUnit>(entry.first, *entry.second);
        m_made[address] = unit;
        return unit;
    }
    std::shared_ptr<SceneUnit> Made(const std::string& address) { return m_made.at(address); }

private:
    std::map<std::string, std::pair<std::string, const regtest::SceneUnit*>> m_units;
    std::map<std::string, std::shared_ptr<SceneUnit>> m_made;
};

inline bool SendImages(FakeCommandServer& server, const ImageData& frame) {
    std::string body;
    SerializeData(frame, body, Norvek::Protocol::kPortableBinaryArchive, AnnouncedVersion(),
                  Norvek::Protocol::kServerSide);
    // A loaded machine can keep the pool's thread from its stream for a while,
    // holding the segment's lock longer than one real-time send waits for
    // it: the frame is offered again until it is written, then waited for
    // until it is taken. Both waits are generous and end as soon as they can.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!server.SendStream(DoroSharedMem::kMessageImageData, body)) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return server.WaitStreamTaken(10.0);
}

}  // namespace zavtest
