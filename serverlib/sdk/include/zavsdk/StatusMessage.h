#pragma once
// The result of Tracker::Systemcheck.

namespace Norvek {
namespace zavsdk {

enum StatusMessage {
    OK = 0,
    NOT_INITIALIZED = 1,
    DISCONNECTED = 2,
    ERR_GENERAL = 3,
    ERR_TIMEOUT = 4,
    ERR_NOCAMS_FOUND = 5,
    ERR_NOTENOUGHTCAMS_FOUND = 6,
    ERR_INITERROR = 7,
    ERR_CANNOT_START_CAMS = 8,
    ERR_CANNOT_SETUP_CAMS = 9
};

}  // namespace zavsdk
}  // namespace Norvek
