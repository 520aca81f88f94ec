#pragma once
// Saving the client's settings file with its failure said: the file is
// replaced in one step (a temporary file next to it, flushed, renamed over
// it), so a save that fails (a folder that cannot be written, a full disk)
// leaves the old file whole; what failed and where goes to the report, and
// the caller gets the same text for a box when a window is there to show it.

#include <iostream>
#include <string>

namespace zavclient {

class ClientSettings;

// Saves `settings`. Empty when the file was written; otherwise the text
// that says which file could not be written and why, after a line on
// `report` that says the same.
std::string SaveSettings(ClientSettings& settings, std::ostream& report = std::cerr);

}  // namespace zavclient
