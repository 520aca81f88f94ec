#pragma once
// TEMPORARY: minimal forms of pieces that are being built beside the
// start-up (the tracker interface's accessor with its shut-down, and the unit
// connection). Each keeps the name and the calling form the start-up uses,
// and only as much behaviour as the start-up and its tests need. This file
// goes away as soon as the real pieces are in the tree.

#include <string>

#include "pool/ZAVInterface.h"

// ---- The client's tracker interface ---------------------------------------
// The process-wide pool, made on first use. ZAV_CLIENT_SHM_SUFFIX (tests only)
// is appended to the channel's segment names, as zav-server's ZAV_SHM_SUFFIX.
ZAVInterface* ClientTrackerInterface();
// Deletes the pool (stops and disconnects every unit); nothing may use it
// afterwards. Does nothing when none was made.
void DestroyClientTrackerInterface();
bool HasClientTrackerInterface();

// ---- Unit connection -------------------------------------------------------
bool ConnectUnit(const std::string& name, const std::string& address, bool reconnect, int attempts,
                 bool quiet);
void ConnectByName(const std::string& name);
void AfterConnect();
void OnConnectionLost();
class ClientUI;
// The hidden File/Connect item's command; nothing to choose from yet.
bool ConnectToOtherUnits(ClientUI& ui);
