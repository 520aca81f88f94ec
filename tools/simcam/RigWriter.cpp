/*
 * Turns a set of rig options into files that describe one simulated unit. WriteRig resolves the
 * folder, builds the cameras with rigfixture and saves one calibration file per camera, then
 * WriteList saves the plug-in list that refers to them. The keys from RigCameraKeys tie both
 * halves together, since they name the files and fill the list's camera entries. Failures come
 * back as false with a message in the error argument.
 */
#include "simcam/RigWriter.h"

#include <filesystem>
#include <set>
#include <sstream>

#include "simcam/RigFixture.h"
#include "cameras/CalibrationFile.h"
#include "foundation/XMLConfig.h"

namespace simcam {

namespace {

std::string Number(double value) {
    // Ten significant digits without padding: 60.0 becomes "60" and 29.97 stays "29.97", where
    // std::to_string would write "29.970000".
    std::ostringstream out;
    out.precision(10);
    out << value;
    return out.str();
}

// Two targets with distinct constellations (one wandering, one orbiting) and
// a loose marker, all within the volume 1 to 2 m ahead that every rig sees.
void AddScene(XMLSection& settings) {
    XMLSection& wander = settings.section("target", 0);
    wander.setString("id", "1");
    wander.setString("markerCount", "4");
    wander.setString("size", "0.12");
    wander.setString("motion", "random");
    wander.setString("position", "0 0 1.5");
    wander.setString("amplitude", "0.15");
    wander.setString("angle", "20");

    // With its centre 1.6 m ahead and a radius of 0.25 m, the orbit stays between 1.35 and 1.85 m
    // in depth, whichever way its plane is turned.
    XMLSection& orbit = settings.section("target", 1);
    orbit.setString("id", "2");
    orbit.setString("markerCount", "5");
    orbit.setString("size", "0.15");
    orbit.setString("motion", "orbit");
    orbit.setString("position", "0 0 1.6");
    orbit.setString("radius", "0.25");
    orbit.setString("period", "6");

    XMLSection& loose = settings.section("looseMarker", 0);
    loose.setString("motion", "random");
    loose.setString("position", "0.1 -0.1 1.3");
    loose.setString("amplitude", "0.1");
}

bool WriteList(const RigOptions& options, const std::vector<std::string>& keys,
               const std::string& folder, std::string& error) {
    XMLConfig list;
    XMLSection& plugin = list.root.section("plugin", 0);
    plugin.setString("path", options.library);
    XMLSection& instance = plugin.section("classes", 0).section("instance", 0);
    instance.setString("name", "SimulatedCamera");
    XMLSection& settings = instance.section("settings", 0);
    settings.setString("seed", std::to_string(options.seed));
    settings.setString("pacing", options.pacing);
    settings.setString("calibrationFolder", folder);
    for (const std::string& key : keys) settings.setString("camera", key);
    // The image size is fixed because RigOptions has none. WriteRig sets only the distortion and
    // the fisheye flag of the intrinsics, so another size here needs a matching change there.
    settings.setString("imageWidth", "640");
    settings.setString("imageHeight", "480");
    settings.setString("framerate", Number(options.framerate));
    // The set sorts the rates and drops duplicates, so the chosen rate is offered exactly once: 60
    // gives "30 60 120" and 50 gives "30 50 60 120".
    std::set<double> rates{30.0, 60.0, 120.0, options.framerate};
    std::string rateList;
    for (double rate : rates) rateList += (rateList.empty() ? "" : " ") + Number(rate);
    settings.setString("framerates", rateList);
    settings.setString("noise", Number(options.noise));
    settings.setString("dropout", Number(options.dropout));
    settings.setString("ghosts", std::to_string(options.ghosts));
    settings.setString("shuffle", options.shuffle ? "1" : "0");
    AddScene(settings);
    std::string path = folder + "/" + options.listName;
    // The name "grabber" matches the outermost element that PluginList in SimCamFixture.cpp writes
    // as text.
    if (!list.save(path, "grabber")) {
        error = "cannot write the plug-in list " + path;
        return false;
    }
    return true;
}

}  // namespace

std::vector<std::string> RigCameraKeys(RigKind kind) {
    std::size_t count = kind == RigKind::Stereo ? 2 : 4;
    std::vector<std::string> keys;
    for (std::size_t i = 0; i < count; ++i) keys.push_back("simcam" + std::to_string(i));
    return keys;
}

bool WriteRig(const RigOptions& options, std::string& error) {
    std::error_code failure;
    // The list stores this absolute path, so it does not depend on the directory the tool was
    // started in. The folder must already exist, as nothing here creates it. The error_code
    // overloads report a failure as a value instead of throwing.
    std::filesystem::path folder = std::filesystem::canonical(options.folder, failure);
    // A regular file also has a canonical path, hence the second test.
    if (failure || !std::filesystem::is_directory(folder, failure)) {
        error = "no such folder: " + options.folder;
        return false;
    }
    KOA::CameraIntrinsics intrinsics;
    for (int i = 0; i < 4; ++i) intrinsics.distortion[i] = options.distortion[i];
    intrinsics.fisheye = options.fisheye;
    rigfixture::Rig rig = options.kind == RigKind::Stereo
                              ? rigfixture::MakeStereoRig([&] {
                                    rigfixture::StereoOptions stereo;
                                    stereo.intrinsics = intrinsics;
                                    return stereo;
                                }())
                              : rigfixture::MakeFourCameraRig(intrinsics);
    std::vector<std::string> keys = RigCameraKeys(options.kind);
    // Key i must belong to camera i. RigCameraKeys gives 2 or 4 keys, the same number of cameras
    // as the rig built above.
    for (std::size_t i = 0; i < keys.size(); ++i) {
        std::string path = (folder / ("kesa_" + keys[i] + ".cam")).string();
        if (!koa_writecam(path.c_str(), &rig[i])) {
            error = "cannot write the calibration file " + path;
            return false;
        }
    }
    // Written last, so a calibration file that fails leaves no new list pointing at an incomplete
    // set.
    return WriteList(options, keys, folder.string(), error);
}

}  // namespace simcam
