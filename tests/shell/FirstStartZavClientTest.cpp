// The first start of the zav-client program: with no settings file it shows
// the agreement window before anything else; closing it without accepting
// ends the program with 0 and leaves no settings file.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "shell/AgreementText.h"
#include "support/GuiTestSupport.h"

// Last: Xlib defines macros (Success, None) that other headers use as names.
#include "ScreenshotSupport.h"

namespace {

// Output-block keys of this test, far from the product's.
int BlockKey() {
    static const int key = 0x5B000000 + static_cast<int>(getpid() % 0xFFFF) * 4;
    return key;
}

pid_t StartClient(const std::string& home) {
    const std::string blockKey = std::to_string(BlockKey());
    const std::string semaphoreKey = std::to_string(BlockKey() + 1);
    const pid_t pid = fork();
    if (pid != 0) return pid;
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", home.c_str(), 1);
    setenv("ZAV_CLIENT_SHM_SUFFIX", ("_firststart" + std::to_string(getppid())).c_str(), 1);
    setenv("ZAV_CLIENT_BLOCK_KEY", blockKey.c_str(), 1);
    setenv("ZAV_CLIENT_SEM_KEY", semaphoreKey.c_str(), 1);
    setenv("ZAV_CLIENT_BOX_LOG", (home + "/boxes.txt").c_str(), 1);
    setenv("ZAV_CLIENT_UPDATE_URL", "", 1);
    setenv("LSAN_OPTIONS", "suppressions=" ZAV_TEST_DATA_DIR "/client-lsan.supp", 1);
    const int out = ::open((home + "/client.out").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    dup2(out, STDOUT_FILENO);
    dup2(out, STDERR_FILENO);
    char* const argv[] = {const_cast<char*>(ZAV_CLIENT_PROGRAM), nullptr};
    execv(ZAV_CLIENT_PROGRAM, argv);
    _exit(127);
}

// The exit code, or -1 when the process did not end within `seconds`.
int WaitForExit(pid_t pid, double seconds) {
    int status = 0;
    if (!zavtest::PollUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, seconds)) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::vector<std::string> SettingsFiles(const std::string& home) {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home)) {
        if (entry.path().filename() == "zavclient.ini") found.push_back(entry.path().string());
    }
    return found;
}

TEST(FirstStartZavClientTest, ClosingTheAgreementEndsWithoutSettings) {
    ASSERT_TRUE(zavtest::OpenDisplay());
    zavtest::TempDir home;
    const std::string title = zavclient::AgreementWindowTexts().title;
    const pid_t client = StartClient(home.path());
    std::vector<unsigned char> rgb;
    int width = 0;
    int height = 0;
    const bool shown = zavtest::PollUntil(
        [&] { return shelltest::ReadWindowByTitle(title, rgb, width, height); }, 60.0);
    EXPECT_TRUE(shown) << zavtest::ReadFile(home.file("client.out"));
    if (shown) {
        EXPECT_EQ(480, width);
        EXPECT_EQ(460, height);
        // The picture is only looked at: give the client a moment to draw.
        usleep(500 * 1000);
        EXPECT_TRUE(shelltest::SaveWindowByTitle(
            title, zavtest::ScreenshotFolder() + "/agreement-window-client.png"));
        EXPECT_TRUE(shelltest::RequestCloseByTitle(title));
    }
    EXPECT_EQ(0, WaitForExit(client, 60.0)) << zavtest::ReadFile(home.file("client.out"));
    EXPECT_EQ(std::vector<std::string>{}, SettingsFiles(home.path()));
    EXPECT_EQ("", zavtest::ReadFile(home.file("boxes.txt")));
}

}  // namespace
