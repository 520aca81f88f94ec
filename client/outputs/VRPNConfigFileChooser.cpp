/*
 * Runs the file dialog, stores its answer in the output before asking for a UI refresh, and
 * returns it.
 */
#include "outputs/VRPNConfigFileChooser.h"

#include "base/FileChoosers.h"
#include "base/RefreshRequest.h"
#include "outputs/VRPNOutput.h"

std::string ChooseVRPNConfigFile(VRPNOutput& output) {
    const std::string path =
        zavclient::ChooseFile("Choose VRPN configuration", {"*.cfg"}, "", "", true);
    output.SetConfigFile(path);
    RequestUIRefresh();
    return path;
}
