/*
 * Takes the port from the environment only when the whole text is a number in range; otherwise the
 * VRPN output's default applies.
 */
#include "shell/VRPNStartPort.h"

#include <cstdlib>

#include "outputs/VRPNOutput.h"

int VRPNStartPort() {
    const char* text = std::getenv("ZAV_CLIENT_VRPN_PORT");
    if (text == nullptr || *text == '\0') return VRPNOutput::kDefaultPort;
    char* end = nullptr;
    const long port = std::strtol(text, &end, 10);
    if (*end != '\0' || port < 0 || port > 65535) return VRPNOutput::kDefaultPort;
    return static_cast<int>(port);
}
