/*
 * Keeps the table of fuzz targets, runs one of them on one input and gives them a scratch folder
 * for their files. RunFuzzTarget points g_currentInput at the input during the call, so that a
 * failing FuzzExpect deep inside a target can print it to g_reportFd before aborting. Both are
 * plain globals without a lock, so a process must run one input at a time. The first call of
 * ScratchFolder makes the folder, and the other file helpers work on paths that the targets build
 * from it.
 */
#include "fuzz/FuzzTargets.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <unistd.h>

namespace zavfuzz {

namespace {

// The input being run, for the report of a failed expectation.
const std::string* g_currentInput = nullptr;
int g_reportFd = 2;

// Writes two digits a byte, so 0x0A gives "0a". Input beyond the limit is cut and marked with
// "...".
std::string Hex(const std::string& bytes, std::size_t limit) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < bytes.size() && i < limit; ++i) {
        const unsigned char b = static_cast<unsigned char>(bytes[i]);
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    if (bytes.size() > limit) text += "...";
    return text;
}

void RemoveScratchFolder() {
    // Errors go into this variable because an exception leaving an exit handler would end the
    // process through std::terminate.
    std::error_code ignored;
    std::filesystem::remove_all(ScratchFolder(), ignored);
}

std::string MakeScratchFolder() {
    const char* base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    // The test command's run tag (see zavtest::RunTag), when it runs these.
    const char* tag = std::getenv("ZAV_TEST_RUN");
    std::string pattern = std::string(base) + "/zavfuzz." +
                          (tag != nullptr && *tag != '\0' ? std::string(tag) + "." : "") + "XXXXXX";
    // mkdtemp replaces the six X characters in place, so the pattern itself becomes the name of
    // the new folder.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    return pattern;
}

}  // namespace

const std::vector<FuzzTarget>& FuzzTargets() {
    static const std::vector<FuzzTarget> targets = {
        {"CalibrationFile", FuzzCalibrationFile, CalibrationFileSeeds},
        {"DeviceModelDB", FuzzDeviceModelDB, DeviceModelDBSeeds},
        {"ConfigFile", FuzzConfigFile, ConfigFileSeeds},
        {"XMLConfig", FuzzXMLConfig, XMLConfigSeeds},
        {"ReferenceFile", FuzzReferenceFile, ReferenceFileSeeds},
        {"PluginList", FuzzPluginList, PluginListSeeds},
    };
    return targets;
}

const FuzzTarget* FindFuzzTarget(const std::string& name) {
    for (const FuzzTarget& target : FuzzTargets()) {
        // The pointer stays valid for the rest of the run, as it points into the static table.
        if (name == target.name) return &target;
    }
    return nullptr;
}

int RunFuzzTarget(const FuzzTarget& target, const std::string& input) {
    // The string belongs to the caller, so the pointer is cleared after the run and does not
    // outlive it.
    g_currentInput = &input;
    const int result =
        target.run(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
    g_currentInput = nullptr;
    return result;
}

void FuzzExpect(bool condition, const char* what) {
    if (condition) return;
    ::dprintf(g_reportFd, "Fuzz finding: %s\n", what);
    if (g_currentInput != nullptr) {
        ::dprintf(g_reportFd, "Input (%zu bytes, hex): %s\n", g_currentInput->size(),
                  Hex(*g_currentInput, 4096).c_str());
    }
    std::abort();
}

void SetFuzzReportFd(int fd) {
    g_reportFd = fd;
}

const std::string& ScratchFolder() {
    // Never destroyed: the exit handler that removes the folder runs after
    // the destructors of static objects made before it was registered.
    static const std::string* folder = [] {
        auto* made = new std::string(MakeScratchFolder());
        std::atexit(RemoveScratchFolder);
        return made;
    }();
    return *folder;
}

void ClearScratchFolder() {
    std::error_code ignored;
    std::vector<std::filesystem::path> entries;
    for (const auto& entry : std::filesystem::directory_iterator(ScratchFolder(), ignored)) {
        // The names are collected first because removing entries while the directory is being
        // iterated leaves it unspecified what the iterator still visits.
        entries.push_back(entry.path());
    }
    for (const auto& entry : entries) std::filesystem::remove_all(entry, ignored);
}

void WriteScratchFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    // Closing flushes the buffered bytes, so a write that fails only then, on a full disk for
    // instance, still shows in the check below.
    out.close();
    FuzzExpect(static_cast<bool>(out), "the scratch file could not be written");
}

std::string ReadScratchFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace zavfuzz
