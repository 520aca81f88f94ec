#pragma once
// The chooser of the VRPN configuration file behind the Interfacing page's
// "..." button.

#include <string>

class VRPNOutput;

// Asks for a "*.cfg" file and stores the answer as the output's
// configuration file, also when it is empty because the user cancelled;
// returns it.
std::string ChooseVRPNConfigFile(VRPNOutput& output);
