/*
 * Reads four values from the descriptor text and passes them through a chain of checks, each of
 * which returns the still unavailable offer on failure, so location and version are filled in only
 * once the last check has passed.
 */
#include "shell/UpdateDescriptor.h"

#include "foundation/ConfigFile.h"
#include "shell/BrowserLauncher.h"
#include "shell/VersionCompare.h"

UpdateOffer EvaluateUpdateDescriptor(const std::string& body, const UpdateApplication& own) {
    ConfigFile descriptor;
    descriptor.LoadFromMemory(body);
    const std::string company = descriptor.GetString("CompanyName", "Settings");
    const std::string application = descriptor.GetString("ApplicationName", "Settings");
    const std::string version = descriptor.GetString("ApplicationVersion", "Settings");
    // The platform section is "Linux32" whatever the processor.
    const std::string location = descriptor.GetString("UpdateLocation", "Linux32");
    UpdateOffer offer;
    if (company.empty() || application.empty() || version.empty() || location.empty()) return offer;
    if (company != own.company || application != own.application) return offer;
    // The skipped version is matched as text, not by its numbers: with "6.1" skipped, "6.1.0" goes
    // on to the comparison below.
    if (version == own.skippedVersion) return offer;
    if (!IsNewerVersion(version, own.currentVersion)) return offer;
    // The location is later opened in a browser: only a web address is offered.
    if (!IsWebAddress(location)) return offer;
    offer.available = true;
    offer.location = location;
    offer.offered = version;
    return offer;
}
