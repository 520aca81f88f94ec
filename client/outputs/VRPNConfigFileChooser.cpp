#include "outputs/VRPNConfigFileChooser.h"

#include "outputs/VRPNOutput.h"
#include "shell/FileChoosers.h"
#include "shell/RefreshRequest.h"

std::string ChooseVRPNConfigFile(VRPNOutput& output) {
    const std::string path =
        zavclient::ChooseFile("Choose VRPN configuration", {"*.cfg"}, "", "", true);
    output.SetConfigFile(path);
    RequestUIRefresh();
    return path;
}
