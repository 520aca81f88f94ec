/*
 * Prepares the files the simulated camera plug-in is loaded from, and loads it. The keys returned
 * by WriteCalibrations go into CameraSettings, whose fragment, with scene settings added if
 * wanted, goes into PluginList; LoadCamera then stores that text and hands it to the loader. File
 * errors and a list without a camera are thrown as std::runtime_error.
 */
#include "simcam/SimCamFixture.h"

#include <fstream>
#include <stdexcept>

#include "cameras/CalibrationFile.h"
#include "cameras/DetectorModeSettings.h"

namespace simfixture {

std::vector<std::string> WriteCalibrations(const rigfixture::Rig& rig, const std::string& folder) {
    std::vector<std::string> keys;
    for (std::size_t i = 0; i < rig.size(); ++i) {
        std::string key = "cam" + std::to_string(i);
        std::string path = folder + "/kesa_" + key + ".cam";
        if (!koa_writecam(path.c_str(), &rig[i])) throw std::runtime_error("cannot write " + path);
        keys.push_back(key);
    }
    return keys;
}

std::string CameraSettings(const std::vector<std::string>& keys, const std::string& folder) {
    std::string text = "<calibrationFolder>" + folder + "</calibrationFolder>";
    for (const std::string& key : keys) text += "<camera>" + key + "</camera>";
    return text;
}

std::string PluginList(const std::vector<std::string>& settingsFragments,
                       const std::string& library) {
    std::string text = "<grabber><plugin><path>" + library + "</path><classes>";
    // Each fragment becomes an instance of its own inside a single plugin element, so several
    // cameras share one library entry.
    for (const std::string& settings : settingsFragments)
        text += "<instance><name>SimulatedCamera</name><settings>" + settings +
                "</settings></instance>";
    return text + "</classes></plugin></grabber>";
}

void WriteFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary);
    out << content;
    // A stream that could not be opened stays in its failed state through the write, so this one
    // test covers that case too.
    if (!out) throw std::runtime_error("cannot write " + path);
}

Norvek::ICameraPlugin* LoadCamera(Norvek::CameraPluginLoader& loader, const std::string& folder,
                                  const std::string& list) {
    std::string path = folder + "/simcam.xml";
    WriteFile(path, list);
    loader.LoadPluginList(path);
    std::vector<Norvek::IPlugin*> cameras;
    loader.GetPluginsByCategory("Norvek::ICameraPlugin", cameras);
    if (cameras.empty()) throw std::runtime_error("no camera plug-in in " + path);
    // The cast has no run-time check and relies on the category asked for above. The pointer is
    // usable only while the loader keeps the plug-in.
    return static_cast<Norvek::ICameraPlugin*>(cameras.front());
}

void UseTrackingSettings(PointDetector& detector, int imageHeight) {
    // The processing thread switches frame-to-frame matching on when it
    // creates a detector, then hands it the mode's settings.
    detector.timeMatching = true;
    // The height has to go in before the settings are applied: deriving changes this local object,
    // and only the last call touches the detector.
    DetectorModeSettings settings;
    settings.DeriveForImageHeight(imageHeight);
    settings.ApplyTrackingSettings(detector);
}

}  // namespace simfixture
