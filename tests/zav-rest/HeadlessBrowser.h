#pragma once
// Headless Chromium for browser tests: opens one page in a throw-away
// profile and is ended, with every process it started, when the object
// goes out of scope. Everything it writes stays in the folder it is given.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/SpawnProgram.h"

namespace browsertest {

// The Chromium program found on the search path, empty when there is none.
inline std::string FindChromium() {
    const char* path = std::getenv("PATH");
    std::string folders = path ? path : "/usr/bin:/bin";
    for (const char* name : {"chromium", "chromium-browser"}) {
        std::size_t start = 0;
        while (start <= folders.size()) {
            std::size_t end = folders.find(':', start);
            if (end == std::string::npos) end = folders.size();
            const std::string candidate = folders.substr(start, end - start) + "/" + name;
            if (end > start && ::access(candidate.c_str(), X_OK) == 0) return candidate;
            start = end + 1;
        }
    }
    return {};
}

class HeadlessBrowser {
public:
    // Starts `program` on `url`. `folder` receives the profile and the
    // browser's output ("browser-out.txt", "browser-err.txt"). `options`
    // are further command-line switches.
    HeadlessBrowser(const std::string& program, const std::string& url, const std::string& folder,
                    const std::vector<std::string>& options = {}) {
        const std::string profile = folder + "/profile";
        std::filesystem::create_directories(profile);
        std::vector<std::string> arguments = {program,
                                              "--headless",
                                              "--no-sandbox",
                                              "--disable-gpu",
                                              "--disable-dev-shm-usage",
                                              "--disable-crash-reporter",
                                              "--disable-breakpad",
                                              "--no-first-run",
                                              "--user-data-dir=" + profile};
        arguments.insert(arguments.end(), options.begin(), options.end());
        arguments.push_back(url);
        arguments.erase(arguments.begin());
        // Its own process group, so that ending it reaches the renderer and
        // helper processes too. Its home and its temporary files (the
        // profile's singleton folders, shared-memory files) in `folder`,
        // which the test removes: helpers ended by a signal leave theirs
        // behind.
        zavtest::SpawnedOutput output{folder + "/browser-out.txt", false,
                                      folder + "/browser-err.txt", true};
        m_pid = zavtest::SpawnProgram(
            program, arguments,
            zavtest::ChildEnvironment({{"HOME", folder}, {"TMPDIR", folder}}, {}), output);
    }
    ~HeadlessBrowser() { Stop(); }
    HeadlessBrowser(const HeadlessBrowser&) = delete;
    HeadlessBrowser& operator=(const HeadlessBrowser&) = delete;

    bool Started() const { return m_pid > 0; }

    // Asks the browser's process group to end, and kills it when it has not
    // ended within a few seconds.
    void Stop() {
        using namespace std::chrono_literals;
        if (m_pid <= 0) return;
        ::kill(-m_pid, SIGTERM);
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        int status = 0;
        while (::waitpid(m_pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(-m_pid, SIGKILL);
                ::waitpid(m_pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(50ms);
        }
        // Helpers that outlived the main process.
        ::kill(-m_pid, SIGKILL);
        m_pid = -1;
    }

private:
    pid_t m_pid = -1;
};

}  // namespace browsertest
