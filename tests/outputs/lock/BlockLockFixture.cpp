// One party of the output block's readers' lock in a process of its own, so
// that a test can run it where the test itself cannot be: in a process-ID
// namespace of its own, or with a preloaded library. Its exit code says
// what happened.
//
// Usage: block_lock_fixture <role> <segment key> <semaphore key> <ms> [<marker>]
//   reader: opens the block as a reader and takes the readers' lock (trying
//           for up to 4 s, so that it may recover a lock left by a reader
//           that ended); inside the lock it makes the file <marker>, which
//           must not exist (another reader inside), holds the lock <ms>,
//           removes the file and unlocks.
//           0 locked alone, 1 never locked, 2 no block, 3 another reader was
//           inside, 4 the unlock failed.
//   client: attaches to the block as its writer (as a client of another
//           namespace sharing the System V objects would) and runs the
//           client's recovery of the readers' lock every 50 ms for <ms>.
//           0 done, 2 no block.

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "outputs/OutputBlock.h"

namespace {

using Clock = std::chrono::steady_clock;

int RunReader(OutputBlock& block, std::chrono::milliseconds hold, const std::string& marker) {
    if (!block.Open()) return 2;
    const auto deadline = Clock::now() + std::chrono::seconds(4);
    bool locked = false;
    while (!locked && Clock::now() < deadline) locked = block.Lock();
    if (!locked) return 1;
    const int inside = open(marker.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (inside < 0) {
        block.Unlock();
        return 3;
    }
    close(inside);
    std::this_thread::sleep_for(hold);
    unlink(marker.c_str());
    return block.Unlock() ? 0 : 4;
}

int RunClientRecovery(OutputBlock& block, std::chrono::milliseconds period) {
    if (!block.Create()) return 2;
    const auto deadline = Clock::now() + period;
    while (Clock::now() < deadline) {
        block.FreeLockOfEndedReader();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fputs(
            "usage: block_lock_fixture reader|client <segment key> <semaphore key> <ms> "
            "[<marker>]\n",
            stderr);
        return 64;
    }
    const std::string role = argv[1];
    OutputBlockKeys keys;
    keys.segmentKey = std::atoi(argv[2]);
    keys.semaphoreKey = std::atoi(argv[3]);
    const std::chrono::milliseconds ms(std::atoi(argv[4]));
    OutputBlock block(keys);
    if (role == "reader" && argc > 5) return RunReader(block, ms, argv[5]);
    if (role == "client") return RunClientRecovery(block, ms);
    std::fprintf(stderr, "block_lock_fixture: unknown role %s\n", role.c_str());
    return 64;
}
