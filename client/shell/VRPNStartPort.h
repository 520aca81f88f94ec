#pragma once
// The port the VRPN output is started on, by the start-up and by the
// Interfacing page's "Start".

// VRPN's own port, unless ZAV_CLIENT_VRPN_PORT (set only by tests, so that
// they never take the product's port) names another one from 0 (any free
// port) to 65535.
int VRPNStartPort();
