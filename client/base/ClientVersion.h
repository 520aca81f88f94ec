#pragma once
// The desktop client's version text, shown by "-v", the usage text, the About
// page and the update check.

namespace zavclient {

constexpr const char* kClientVersion = "6.0.0.0-9b2c4d7 (x64)";

}  // namespace zavclient
