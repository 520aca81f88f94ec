#include "remote/rest/SystemCheckText.h"

namespace Norvek {

std::string SystemCheckText(int code) {
    switch (code) {
        case 0:
            return "OK";
        case 10:
            return "NOT_INITIALIZED";
        // 27: the plug-in waits for its cameras to come back; 29: the
        // plug-in reports one or more cameras disconnected.
        case 27:
        case 29:
            return "DISCONNECTED";
        case 30:
            return "ERR_NOCAMS_FOUND";
        case 31:
            return "ERR_NOTENOUGHTCAMS_FOUND";
        case 32:
            return "ERR_INITERROR";
        case 33:
            return "ERR_CANNOT_START_CAMS";
        case 34:
            return "ERR_CANNOT_SETUP_CAMS";
        default:
            // 28, 35 and every code the tracker is not known to give: a code
            // that is not 0 reports a fault.
            return "ERR_GENERAL";
    }
}

}  // namespace Norvek
