#pragma once
// The update descriptor: an INI text whose "Settings" section names the
// company, the application and the offered version, and whose "Linux32"
// section says where the update can be had. This decides what a fetched
// descriptor means for the running application.

#include <string>

// The running application as the descriptor must name it.
struct UpdateApplication {
    std::string company;
    std::string application;
    std::string currentVersion;
    // The offered version the user chose to skip; empty when none.
    std::string skippedVersion;
};

// What a descriptor offers: `available` with the update location and the
// offered version text, or nothing to act on.
struct UpdateOffer {
    bool available = false;
    std::string location;
    std::string offered;
};

// Reads the descriptor `body` (line ends LF or CR LF). An offer is made
// when the four values are present, the company and application equal the
// own ones exactly (letter case included), the offered version is not the
// skipped one and is newer than the current version, and the location is a
// web address (http:// or https://).
UpdateOffer EvaluateUpdateDescriptor(const std::string& body, const UpdateApplication& own);
