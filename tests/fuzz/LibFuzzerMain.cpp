// The libFuzzer entry of the reader fuzz targets (built only into the
// libFuzzer program). ZAV_FUZZ_TARGET names the target to run; when
// ZAV_FUZZ_SEED_DIR names a folder, it is emptied and filled with the
// target's seeds before fuzzing starts, so every run starts from the same
// corpus.

#ifdef ZAV_LIBFUZZER_MAIN

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "fuzz/FuzzTargets.h"

namespace {

const zavfuzz::FuzzTarget* g_target = nullptr;

void WriteSeeds(const std::string& folder) {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    std::filesystem::create_directories(folder);
    const std::vector<std::string> seeds = g_target->seeds();
    for (std::size_t i = 0; i < seeds.size(); ++i) {
        std::ofstream out(folder + "/seed-" + std::to_string(i), std::ios::binary);
        out << seeds[i];
    }
}

}  // namespace

// The targets open many short-lived streams and files per input. A smaller
// quarantine and no filling of fresh blocks make a run several times faster
// without weakening the checks that matter here; ASAN_OPTIONS still
// overrides these defaults.
extern "C" const char* __asan_default_options() {
    return "quarantine_size_mb=16:max_malloc_fill_size=0";
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* name = std::getenv("ZAV_FUZZ_TARGET");
    g_target = name != nullptr ? zavfuzz::FindFuzzTarget(name) : nullptr;
    if (g_target == nullptr) {
        std::fprintf(stderr, "Set ZAV_FUZZ_TARGET to one of:");
        for (const zavfuzz::FuzzTarget& target : zavfuzz::FuzzTargets()) {
            std::fprintf(stderr, " %s", target.name);
        }
        std::fprintf(stderr, "\n");
        std::exit(2);
    }
    // -close_fd_mask closes standard error later on; findings keep a copy.
    const int report = ::dup(2);
    if (report >= 0) zavfuzz::SetFuzzReportFd(report);
    const char* folder = std::getenv("ZAV_FUZZ_SEED_DIR");
    if (folder != nullptr && *folder != '\0') WriteSeeds(folder);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return zavfuzz::RunFuzzTarget(*g_target,
                                  std::string(reinterpret_cast<const char*>(data), size));
}

#endif  // ZAV_LIBFUZZER_MAIN
