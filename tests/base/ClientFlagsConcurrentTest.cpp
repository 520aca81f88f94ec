#include "base/ClientFlags.h"

#include <atomic>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace {

using namespace zavclient;

// The data-output listener reads the sdk output flag on the pool thread and
// the calibration worker reads the initialisation folder, while the main
// thread may change them: every value read is one that was written whole.
TEST(ClientFlagsConcurrentTest, ReadersOnOtherThreadsSeeWholeValues) {
    ResetClientFlags();
    const std::string longFolder(200, 'f');
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        while (!stop.load()) {
            (void)IsSdkOutputEnabled();
            (void)IsDaemonMode();
            const std::string folder = GetInitialisationFolder();
            if (!folder.empty() && folder != "/a" && folder != longFolder) ++torn;
        }
    });
    for (int i = 0; i < 2000; ++i) {
        SetSdkOutputEnabled(i % 2 == 0);
        SetDaemonMode(i % 3 == 0);
        SetInitialisationFolder(i % 2 == 0 ? "/a" : longFolder);
    }
    stop.store(true);
    reader.join();
    EXPECT_EQ(torn.load(), 0);
    ResetClientFlags();
    EXPECT_TRUE(IsSdkOutputEnabled());
    EXPECT_EQ(GetInitialisationFolder(), "");
}

}  // namespace
