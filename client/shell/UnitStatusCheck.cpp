#include "shell/UnitStatusCheck.h"

#include "base/UnitCommand.h"
#include "pool/ZAVInterfaceAccessor.h"
#include "shell/ConnectionServices.h"
#include "shell/UnitConnection.h"

namespace {

// The status that marks a hardware error worth asking about again.
constexpr int kHardwareStatus = 27;

}  // namespace

std::string StatusCodeText(int status) {
    const std::string code = std::to_string(status);
    switch (status) {
        case 27:
        case 28:
        case 32:
        case 33:
        case 34:
        case 35:
            return "ZAV hardware error (code " + code +
                   "). Please verify that your ZAV is correctly connected\nto your system. If "
                   "problems persist please contact your supplier.";
        case 29:
            return "One or more cameras seem to have been disconnected.";
        case 30:
            return "No ZAV systems could be detected.";
        case 31:
            return "An incorrect number of cameras is connected to the system.";
        case kStatusConnectionLost:
            // The code says only that no answer came: the server may have
            // ended, be stopped, or be too busy to answer in time.
            return "The unit's status check got no answer:\nits tracking server ended, is "
                   "stopped or did not answer in time.";
        default:
            return "ZAV system error (code " + code + ").";
    }
}

bool DescribeStatusCode(std::uint32_t unitId, std::string& text, int* checked) {
    SetHardwareError(false);
    ZAVInterface* zav = GetZAVInterface();
    // The check and the disconnect of a unit that failed it are commands:
    // they wait beside a live window.
    const int status = zavclient::CallUnit([&] { return zav->SystemCheck(unitId); });
    if (checked != nullptr) *checked = status;
    if (status == 0) {
        text.clear();
        return true;
    }
    zavclient::CallUnitVoid([&] { zav->Disconnect(unitId); });
    // The caller reacts to the failed check itself.
    GetConnectionServices().ForgetLostUnitReport();
    GetConnectionServices().RequestUIRefresh();
    text = StatusCodeText(status);
    if (status == kHardwareStatus) SetHardwareError(true);
    return false;
}
