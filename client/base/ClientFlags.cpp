/*
 * Keeps each switch in its own atomic, and the one string among them behind a mutex. The getters
 * hand out copies, so two reads in a row may see one switch before a change and another after it.
 */
#include "base/ClientFlags.h"

#include <atomic>
#include <mutex>

namespace zavclient {

namespace {

std::atomic<bool> g_daemonMode{false};
std::atomic<bool> g_sdkOutput{true};
std::atomic<bool> g_reprojection{true};
std::atomic<InitialisationMode> g_initialisationMode{kInitialiseInteractive};

// Guards the initialisation folder; a leaf lock (nothing else is taken under it).
std::mutex& FolderMutex() {
    // Built on first use, so a call made while other files' statics are still being set up finds a
    // ready mutex.
    static std::mutex mutex;
    return mutex;
}

std::string& InitialisationFolder() {
    static std::string folder;
    return folder;
}

}  // namespace

bool IsDaemonMode() {
    return g_daemonMode.load();
}
void SetDaemonMode(bool on) {
    g_daemonMode.store(on);
}

bool IsSdkOutputEnabled() {
    return g_sdkOutput.load();
}
void SetSdkOutputEnabled(bool on) {
    g_sdkOutput.store(on);
}

bool IsReprojectionEnabled() {
    return g_reprojection.load();
}
void SetReprojectionEnabled(bool on) {
    g_reprojection.store(on);
}

InitialisationMode GetInitialisationMode() {
    return g_initialisationMode.load();
}
void SetInitialisationMode(InitialisationMode mode) {
    g_initialisationMode.store(mode);
}

std::string GetInitialisationFolder() {
    // The copy is made before the lock is released; a returned reference would be read unguarded.
    std::lock_guard<std::mutex> lock(FolderMutex());
    return InitialisationFolder();
}

void SetInitialisationFolder(const std::string& folder) {
    std::lock_guard<std::mutex> lock(FolderMutex());
    InitialisationFolder() = folder;
}

// Repeats the initial values above, so change both together.
void ResetClientFlags() {
    SetDaemonMode(false);
    SetSdkOutputEnabled(true);
    SetReprojectionEnabled(true);
    SetInitialisationMode(kInitialiseInteractive);
    SetInitialisationFolder(std::string());
}

}  // namespace zavclient
