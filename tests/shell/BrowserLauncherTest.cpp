// The browser launcher with fake browsers on PATH: shell scripts that write
// their arguments into a log file named after them.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <dirent.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "base/MessageBox.h"
#include "shell/BrowserLauncher.h"
#include "shell/HelpMenu.h"
#include "support/GuiTestSupport.h"

namespace {

class BrowserLauncherTest : public testing::Test {
protected:
    // A fake browser `name` in the PATH folder: records the number of its
    // arguments, each argument on a line, then "END".
    void FakeBrowser(const std::string& name) { WriteProgram(name, FakeScript(name)); }
    std::string FakeScript(const std::string& name) const {
        return "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" END > '" + Log(name) + "'\n";
    }
    // An executable file the system cannot run: its exec fails.
    void BrokenBrowser(const std::string& name) { WriteProgram(name, "not a program\n"); }
    void WriteProgram(const std::string& name, const std::string& content) {
        const std::string path = bin.file(name);
        std::ofstream(path) << content;
        chmod(path.c_str(), 0755);
    }
    std::string Log(const std::string& name) const { return logs.file(name + ".log"); }
    // The arguments the fake `name` got, once it has finished; empty when it
    // did not run.
    std::vector<std::string> Arguments(const std::string& name) const {
        std::string text;
        if (!zavtest::PollUntil(
                [&] {
                    text = zavtest::ReadFile(Log(name));
                    return text.size() >= 4 && text.compare(text.size() - 4, 4, "END\n") == 0;
                },
                10.0))
            return {};
        std::vector<std::string> lines;
        size_t start = 0;
        for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
            lines.push_back(text.substr(start, end - start));
        lines.pop_back();  // END
        if (lines.empty() || lines.front() != std::to_string(lines.size() - 1)) return {"?"};
        lines.erase(lines.begin());
        return lines;
    }
    bool Ran(const std::string& name) const { return access(Log(name).c_str(), F_OK) == 0; }

    zavtest::TempDir bin;
    zavtest::TempDir logs;
    zavtest::ScopedEnv path{"PATH", bin.path()};
};

// Children of this process that have ended but were not reaped.
int ZombieChildren() {
    int zombies = 0;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return -1;
    while (dirent* entry = readdir(proc)) {
        const std::string stat = zavtest::ReadFile(std::string("/proc/") + entry->d_name + "/stat");
        const size_t paren = stat.rfind(')');
        if (paren == std::string::npos) continue;
        char state = 0;
        int parent = 0;
        if (std::sscanf(stat.c_str() + paren + 1, " %c %d", &state, &parent) == 2 &&
            parent == getpid() && state == 'Z')
            ++zombies;
    }
    closedir(proc);
    return zombies;
}

TEST_F(BrowserLauncherTest, ProbeOrder) {
    const struct {
        std::vector<std::string> present;
        std::string started;
    } cases[] = {{{"firefox", "opera"}, "firefox"},
                 {{"netscape", "xdg-open", "firefox"}, "xdg-open"},
                 {{"htmlview", "xdg-open"}, "htmlview"},
                 {{"netscape"}, "netscape"},
                 {{}, ""}};
    for (const auto& c : cases) {
        zavtest::TempDir folder;
        zavtest::ScopedEnv onlyThese("PATH", "relative/bin:" + folder.path());
        for (const std::string& name : c.present) {
            const std::string file = folder.file(name);
            std::ofstream(file) << FakeScript(name);
            chmod(file.c_str(), 0755);
        }
        EXPECT_EQ(!c.started.empty(), OpenInBrowser("http://www.norvek.com/"));
        for (const std::string& name : c.present) {
            if (name == c.started) {
                EXPECT_EQ(std::vector<std::string>{"http://www.norvek.com/"}, Arguments(name))
                    << "not exactly one argument";
            } else {
                EXPECT_FALSE(Ran(name)) << name;
            }
            std::remove(Log(name).c_str());
        }
    }
}

// What is not a runnable program is passed over: a file without the
// execute permission, a folder, a file whose exec fails. The child whose
// exec failed never returns into the client's code, and no child is left
// unreaped.
TEST_F(BrowserLauncherTest, PassesOverWhatCannotRun) {
    WriteProgram("htmlview", "#!/bin/sh\nexit 0\n");
    chmod(bin.file("htmlview").c_str(), 0644);
    mkdir(bin.file("xdg-open").c_str(), 0755);
    BrokenBrowser("firefox");
    FakeBrowser("chromium-browser");
    const pid_t self = getpid();
    const std::string escaped = logs.file("child-returned");
    const bool started = OpenInBrowser("http://www.norvek.com/");
    if (getpid() != self) {
        std::ofstream(escaped) << "a child returned from the launcher\n";
        _exit(0);
    }
    EXPECT_TRUE(started);
    EXPECT_EQ(std::vector<std::string>{"http://www.norvek.com/"}, Arguments("chromium-browser"));
    EXPECT_FALSE(Ran("firefox"));
    EXPECT_EQ(0, ZombieChildren());
    EXPECT_FALSE(zavtest::PollUntil([&] { return access(escaped.c_str(), F_OK) == 0; }, 0.5));

    // Nothing runnable at all: false.
    BrokenBrowser("chromium-browser");
    EXPECT_FALSE(OpenInBrowser("http://www.norvek.com/"));
    EXPECT_EQ(0, ZombieChildren());
}

// The URL reaches the browser as one argument, byte for byte: no shell ever
// reads it.
TEST_F(BrowserLauncherTest, UrlReachesTheBrowserUnchanged) {
    FakeBrowser("xdg-open");
    const std::string marker = logs.file("injected");
    const std::string urls[] = {
        "http://www.norvek.com/a;touch " + marker + ";b",
        "https://www.norvek.com/$(touch " + marker + ")/`touch " + marker + "`?a=1&b='2' \"c\"",
        "HTTP://www.norvek.com/x|y>z<w",
    };
    for (const std::string& url : urls) {
        SCOPED_TRACE(url);
        ASSERT_TRUE(OpenInBrowser(url));
        EXPECT_EQ(std::vector<std::string>{url}, Arguments("xdg-open"));
        std::remove(Log("xdg-open").c_str());
    }
    EXPECT_FALSE(Ran("injected"));
    EXPECT_NE(0, access(marker.c_str(), F_OK));
}

// Only web addresses are opened: nothing that a browser could read as an
// option, no other scheme, no control characters.
TEST_F(BrowserLauncherTest, RefusesWhatIsNoWebAddress) {
    FakeBrowser("xdg-open");
    const char* const refused[] = {"-http://www.norvek.com/",
                                   "--new-window",
                                   "",
                                   "file:///etc/passwd",
                                   "javascript:alert(1)",
                                   "www.norvek.com",
                                   "http://a\nb",
                                   " http://www.norvek.com/"};
    for (const char* url : refused) {
        EXPECT_FALSE(IsWebAddress(url)) << url;
        EXPECT_FALSE(OpenInBrowser(url)) << url;
    }
    EXPECT_FALSE(Ran("xdg-open"));
}

TEST_F(BrowserLauncherTest, HelpOpensTheHomePage) {
    std::vector<std::string> boxes;
    zavclient::SetMessageBoxResponder([&](zavclient::MessageBoxRequest& box) {
        boxes.push_back(box.title + "|" + box.text);
        return 0;
    });
    FakeBrowser("xdg-open");
    HelpMenuCallback(nullptr, nullptr);
    EXPECT_EQ(std::vector<std::string>{zavclient::kHomePage}, Arguments("xdg-open"));
    EXPECT_TRUE(boxes.empty());

    // No browser: the user is told.
    std::remove(bin.file("xdg-open").c_str());
    HelpMenuCallback(nullptr, nullptr);
    EXPECT_EQ(std::vector<std::string>{"Error|Could not launch web browser"}, boxes);
    zavclient::SetMessageBoxResponder(nullptr);
}

}  // namespace
