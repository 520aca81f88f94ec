#pragma once
// Fuzz entry points for the readers of the files that the system reads: the
// camera calibration files, the model database, the INI and XML settings
// files, the reference-system file and the camera plug-in list.
//
// Each target takes one input as the whole content of such a file. Read
// errors are the expected answer to bad bytes; a crash, a sanitizer report, a
// hang or a broken promise of the reader (for instance: a file the system
// wrote itself that it cannot read again) is a finding, reported through
// FuzzExpect. Each target also makes its seed inputs with the project's own
// writers, so fuzzing starts from files the system really produces.
//
// With Clang the targets build into one libFuzzer program (LibFuzzerMain.cpp)
// that runs the target named by ZAV_FUZZ_TARGET; every build drives them from
// GoogleTest as well (FuzzTargetsTest.cpp).

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zavfuzz {

struct FuzzTarget {
    const char* name;
    // Reads one input; always returns 0 (libFuzzer's convention).
    int (*run)(const std::uint8_t* data, std::size_t size);
    // Inputs written by the project's own writers.
    std::vector<std::string> (*seeds)();
};

// Every target, in a fixed order.
const std::vector<FuzzTarget>& FuzzTargets();
// The target of that name, or null.
const FuzzTarget* FindFuzzTarget(const std::string& name);

// Runs the target on one input, which FuzzExpect then shows when it fails.
int RunFuzzTarget(const FuzzTarget& target, const std::string& input);

// A broken promise of the code under test: prints what and the current input
// (as hex) to the report descriptor and aborts, so that both libFuzzer and a
// test program stop there with the input at hand.
void FuzzExpect(bool condition, const char* what);
// Where FuzzExpect reports; standard error (2) unless set.
void SetFuzzReportFd(int fd);

// A folder of this process for the files the targets read and write, below
// /dev/shm when it is usable (cheap file I/O), else below /tmp. Made on first
// use and removed when the process exits.
const std::string& ScratchFolder();
// Removes everything inside the scratch folder.
void ClearScratchFolder();
// Replaces a file's content; FuzzExpect fails when it cannot be written.
void WriteScratchFile(const std::string& path, const std::string& content);
// A file's whole content, empty when it cannot be read.
std::string ReadScratchFile(const std::string& path);

// The entry points, one per reader.
int FuzzCalibrationFile(const std::uint8_t* data, std::size_t size);
std::vector<std::string> CalibrationFileSeeds();
int FuzzDeviceModelDB(const std::uint8_t* data, std::size_t size);
std::vector<std::string> DeviceModelDBSeeds();
int FuzzConfigFile(const std::uint8_t* data, std::size_t size);
std::vector<std::string> ConfigFileSeeds();
int FuzzXMLConfig(const std::uint8_t* data, std::size_t size);
std::vector<std::string> XMLConfigSeeds();
int FuzzReferenceFile(const std::uint8_t* data, std::size_t size);
std::vector<std::string> ReferenceFileSeeds();
int FuzzPluginList(const std::uint8_t* data, std::size_t size);
std::vector<std::string> PluginListSeeds();

}  // namespace zavfuzz
