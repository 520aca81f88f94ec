// The extension plug-in loader: libraries from a plug-in folder, one object
// per extension class, each registered as an extension listener and
// initialised once with the user interface and the tracker interface;
// broken libraries skipped with a log line; libraries that others could
// change refused; and the sample extension receiving the frames of
// zav-server on the simulated camera.

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "LogCapture.h"
#include "TestSupport.h"
#include "connection/ZavServerProcess.h"
#include "pool/DoroPool.h"
#include "pool/DoroUnitFactory.h"
#include "remote/ShmTestSupport.h"
#include "shell/ClientUI.h"
#include "shell/IZAVTrackExtension.h"
#include "shell/PluginLoader.h"
#include "support/FakeZAVInterface.h"
#include "support/SampleExtension.h"

namespace fs = std::filesystem;

namespace {

// A fake tracker interface that keeps the extension listeners added.
class ExtensionRecordingInterface : public zavtest::FakeZAVInterface {
public:
    void AddExtensionListener(IDoroClientExtensionListener* listener) override {
        // Every call is appended in call order, repeats included, so comparing this list with an
        // expected one catches a double registration as well as a wrong order.
        added.push_back(listener);
        FakeZAVInterface::AddExtensionListener(listener);
    }
    std::vector<IDoroClientExtensionListener*> added;
};

// The sample library's view of its objects, through the copy at `path`
// that the loader loaded (none when it did not).
std::vector<SampleExtensionState> SampleStates(const std::string& path) {
    // An empty result covers three cases: the library is not in the process, an entry point is
    // missing, or the library reports no objects. Callers compare the size before they trust the
    // contents.
    std::vector<SampleExtensionState> states;
    // RTLD_NOLOAD only finds a library that is already in the process and never loads one. Without
    // it this check would load the very library whose absence some tests want to prove.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) return states;
    // Looking the functions up through this handle matters when two copies of the library are
    // loaded: both export the same names, and each copy has its own objects to report.
    auto count =
        reinterpret_cast<SampleExtensionCountFunction>(dlsym(handle, SAMPLE_EXTENSION_COUNT));
    auto state =
        reinterpret_cast<SampleExtensionStateFunction>(dlsym(handle, SAMPLE_EXTENSION_STATE));
    if (count != nullptr && state != nullptr) {
        for (int i = 0; i < count(); ++i) {
            // A fresh zeroed record for each index, so nothing carries over from the previous
            // object; an index the library rejects is left out of the result.
            SampleExtensionState one{};
            if (state(i, &one)) states.push_back(one);
        }
    }
    // A successful dlopen adds a reference even with RTLD_NOLOAD. Giving it back leaves the
    // library's lifetime as it was before the call, however often a test polls.
    dlclose(handle);
    return states;
}

class PluginLoaderTest : public ::testing::Test {
protected:
    // The folder path is built from m_dir, so m_dir must stay declared before m_folder: members
    // are initialised in declaration order, not in the order of this list.
    PluginLoaderTest() : m_folder(m_dir.path() + "/zavtrack-plugins") {
        fs::create_directory(m_folder);
        // Set explicitly because the mode of a new folder depends on the umask. With umask 002 it
        // would be 0775, a group-writable folder, which the loader refuses.
        fs::permissions(m_folder, fs::perms(0755));
    }

    // Copies `library` into the plug-in folder as `name` (owner-only
    // writable); its path.
    std::string Add(const std::string& library, const std::string& name) {
        const std::string path = m_folder + "/" + name;
        fs::copy_file(library, path);
        // The copy may take over a group-writable mode from the build tree, which would turn a
        // loading test into a refusal.
        fs::permissions(path, fs::perms(0755));
        return path;
    }
    std::string Pattern() const { return m_folder + "/*.dll"; }

    zavtest::TempDir m_dir;
    std::string m_folder;
    ExtensionRecordingInterface m_tracker;
};

TEST_F(PluginLoaderTest, NoFolderLoadsNothingAndSaysNothing) {
    zavtest::LogCapture log;
    Norvek::PluginLoader loader;
    loader.LoadPlugins(m_dir.path() + "/missing/*.dll", &ClientUI::Instance(), &m_tracker);
    EXPECT_TRUE(loader.Extensions().empty());
    EXPECT_TRUE(m_tracker.added.empty());
    // A missing folder is a normal setup, not an error, so even a harmless log line fails here.
    EXPECT_EQ("", log.text());
}

TEST_F(PluginLoaderTest, TwoClassesGiveTwoObjectsEachRegisteredAndInitialisedOnce) {
    const std::string sample = Add(ZAV_SAMPLE_EXTENSION_LIBRARY, "sample.dll");
    Norvek::PluginLoader loader;
    loader.LoadPlugins(Pattern(), &ClientUI::Instance(), &m_tracker);

    ASSERT_EQ(2u, loader.Extensions().size());
    // Registered with their own addresses, once each, in the set's order.
    std::vector<IDoroClientExtensionListener*> expected(loader.Extensions().begin(),
                                                        loader.Extensions().end());
    // Compares pointers, length and order at once: two extensions must give exactly two
    // registrations, with the same addresses the loader hands out.
    EXPECT_EQ(expected, m_tracker.added);
    const std::vector<SampleExtensionState> states = SampleStates(sample);
    ASSERT_EQ(2u, states.size());
    std::set<std::string> classes;
    for (const SampleExtensionState& state : states) {
        classes.insert(state.className);
        EXPECT_EQ(1, state.initializeCalls) << state.className;
        // The state holds untyped pointers, so only the address can be compared.
        EXPECT_EQ(static_cast<void*>(&ClientUI::Instance()), state.ui);
        // The cast to ZAVInterface comes first because a base class part may lie at another
        // address than the whole object; going straight to void* could compare the wrong one.
        EXPECT_EQ(static_cast<void*>(static_cast<ZAVInterface*>(&m_tracker)), state.tracker);
    }
    // Being a set, this would shrink to one name if both objects were of the same class, which the
    // count of two above would not show.
    EXPECT_EQ((std::set<std::string>{"SampleExtensionA", "SampleExtensionB"}), classes);
}

TEST_F(PluginLoaderTest, BrokenLibrariesAreSkippedWithALogLine) {
    {
        // The inner block closes the stream, so the text is on disk before the loader opens the
        // file.
        std::ofstream garbage(m_folder + "/a-garbage.dll");
        garbage << "not a library";
    }
    // Neither group nor others may write, so the file gets past the permission check and fails at
    // loading. Otherwise the log would say "refused" instead of "not loaded".
    fs::permissions(m_folder + "/a-garbage.dll", fs::perms(0644));
    Add(ZAV_THROWING_PLUGIN_LIBRARY, "b-throwing.dll");
    // The prefixes a, b and c put both broken libraries ahead of the good one in path order, so a
    // loader that stopped at the first failure would find no extension.
    const std::string sample = Add(ZAV_SAMPLE_EXTENSION_LIBRARY, "c-sample.dll");

    zavtest::LogCapture log;
    Norvek::PluginLoader loader;
    loader.LoadPlugins(Pattern(), &ClientUI::Instance(), &m_tracker);

    // The libraries after the broken ones still load.
    EXPECT_EQ(2u, loader.Extensions().size());
    EXPECT_EQ(2u, SampleStates(sample).size());
    const std::string text = log.text();
    EXPECT_NE(std::string::npos, text.find(m_folder + "/a-garbage.dll not loaded")) << text;
    EXPECT_NE(std::string::npos, text.find(m_folder + "/b-throwing.dll not loaded")) << text;
}

TEST_F(PluginLoaderTest, TwoLibrariesWithTheSameClassesGiveOneObjectPerClass) {
    const std::string first = Add(ZAV_SAMPLE_EXTENSION_LIBRARY, "one.dll");
    // A real copy, not a link: the dynamic linker recognises the same file under another name and
    // would hand back the first library again.
    const std::string second = Add(ZAV_SAMPLE_EXTENSION_LIBRARY, "two.dll");
    Norvek::PluginLoader loader;
    loader.LoadPlugins(Pattern(), &ClientUI::Instance(), &m_tracker);

    EXPECT_EQ(2u, loader.Extensions().size());
    EXPECT_EQ(2u, m_tracker.added.size());
    // Each class comes from the first library (in path order) declaring it.
    EXPECT_EQ(2u, SampleStates(first).size());
    // Holds whether the second library was unloaded again or stays loaded without objects, since
    // SampleStates returns nothing in both cases.
    EXPECT_EQ(0u, SampleStates(second).size());
}

TEST_F(PluginLoaderTest, LibrariesOthersCouldChangeAreRefused) {
    const bool root = geteuid() == 0;
    // Apart from the first row and the sticky parent, each row spoils one thing only, so a failure
    // names its cause. The sticky bit (01777) stops users from renaming or deleting entries of
    // others, which is enough for a folder further up. In the plug-in folder itself it is not,
    // because anyone could still add a new library there.
    const struct {
        const char* what;
        unsigned folderMode;
        unsigned fileMode;
        // Mode of the folder above the plug-in folder.
        unsigned parentMode;
        // Owner of the file and of the folder; -1 leaves it.
        int fileOwner;
        int folderOwner;
        bool loaded;
    } cases[] = {
        {"a safe folder", 0755, 0755, 0700, -1, -1, true},
        {"a folder writable by others", 0757, 0755, 0700, -1, -1, false},
        {"a folder writable by the group", 0775, 0755, 0700, -1, -1, false},
        {"a sticky folder writable by all", 01777, 0755, 0700, -1, -1, false},
        {"a file writable by others", 0755, 0757, 0700, -1, -1, false},
        {"a file writable by the group", 0755, 0775, 0700, -1, -1, false},
        {"a folder further up writable by all", 0755, 0755, 0777, -1, -1, false},
        {"a sticky folder further up writable by all", 0755, 0755, 01777, -1, -1, true},
        {"a file of another user", 0755, 0755, 0700, 4242, -1, false},
        {"a folder of another user", 0755, 0755, 0700, -1, 4242, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Only root can give a file away.
        if ((c.fileOwner >= 0 || c.folderOwner >= 0) && !root) continue;
        // A new folder for each case gives each copy its own path and file, so a library still
        // loaded from an earlier case cannot be mistaken for this one.
        zavtest::TempDir dir;
        const std::string parent = dir.path() + "/parent";
        const std::string folder = parent + "/zavtrack-plugins";
        fs::create_directories(folder);
        const std::string library = folder + "/sample.dll";
        fs::copy_file(ZAV_SAMPLE_EXTENSION_LIBRARY, library);
        // chmod ignores the umask, so the modes are exactly those of the table, including the
        // sticky bit.
        ASSERT_EQ(0, chmod(library.c_str(), c.fileMode));
        ASSERT_EQ(0, chmod(folder.c_str(), c.folderMode));
        ASSERT_EQ(0, chmod(parent.c_str(), c.parentMode));
        if (c.fileOwner >= 0) {
            // A group of -1 leaves the group unchanged, so only the owner differs from the
            // accepted case.
            ASSERT_EQ(0, chown(library.c_str(), c.fileOwner, -1));
        }
        if (c.folderOwner >= 0) {
            ASSERT_EQ(0, chown(folder.c_str(), c.folderOwner, -1));
        }

        zavtest::LogCapture log;
        ExtensionRecordingInterface tracker;
        Norvek::PluginLoader loader;
        loader.LoadPlugins(folder + "/*.dll", &ClientUI::Instance(), &tracker);
        EXPECT_EQ(c.loaded ? 2u : 0u, loader.Extensions().size());
        EXPECT_EQ(c.loaded ? 2u : 0u, SampleStates(library).size());
        // Checks both directions: a refused library must be named in the log, and a loaded one
        // must not be. The line names the library even when a folder is the reason.
        EXPECT_EQ(!c.loaded, log.text().find(library + " refused") != std::string::npos)
            << log.text();
        // The temporary folder must be removable again.
        chmod(parent.c_str(), 0700);
    }
}

TEST_F(PluginLoaderTest, ALinkInAFolderOthersMayWriteIsRefused) {
    // The library itself lies in a safe folder; the link to it does not.
    const std::string safe = m_dir.path() + "/safe";
    fs::create_directory(safe);
    fs::permissions(safe, fs::perms(0755));
    const std::string library = safe + "/sample.dll";
    fs::copy_file(ZAV_SAMPLE_EXTENSION_LIBRARY, library);
    fs::permissions(library, fs::perms(0755));
    fs::create_symlink(library, m_folder + "/link.dll");
    // Opened up only after the link is in place. The target and its folder stay at 0755, so the
    // link's own folder is the only reason left to refuse.
    fs::permissions(m_folder, fs::perms(0777));

    zavtest::LogCapture log;
    Norvek::PluginLoader loader;
    loader.LoadPlugins(Pattern(), &ClientUI::Instance(), &m_tracker);
    EXPECT_TRUE(loader.Extensions().empty());
    // Asking by the target's path also finds a library loaded through the link, since the linker
    // compares the files and not their names.
    EXPECT_TRUE(SampleStates(library).empty());
    EXPECT_NE(std::string::npos, log.text().find(m_folder + "/link.dll refused")) << log.text();
    fs::permissions(m_folder, fs::perms(0755));
}

TEST(PluginLoaderPatternTest, ThePluginFolderIsBesideTheProgramWhateverTheWorkingFolder) {
    const std::string program = fs::read_symlink("/proc/self/exe").string();
    const std::string expected =
        fs::path(program).parent_path().string() + "/../zavtrack-plugins/*.dll";
    const fs::path before = fs::current_path();
    zavtest::TempDir elsewhere;
    fs::current_path(elsewhere.path());
    const std::string pattern = Norvek::PluginLoader::DefaultPattern();
    // Restored before the check and before the temporary folder is removed, so later tests do not
    // run in a folder that is gone.
    fs::current_path(before);
    EXPECT_EQ(expected, pattern);
}

TEST(PluginLoaderZavServerTest, TheSampleExtensionReceivesTheServersFrames) {
    zavtest::TempDir dir;
    const std::string folder = dir.path() + "/zavtrack-plugins";
    fs::create_directory(folder);
    fs::permissions(folder, fs::perms(0755));
    const std::string library = folder + "/sample.dll";
    fs::copy_file(ZAV_SAMPLE_EXTENSION_LIBRARY, library);
    fs::permissions(library, fs::perms(0755));

    zavtest::ShmNames names;
    zavtest::ZavServerHome home;
    // The server and the pool get the same suffix and so meet on the same shared memory objects,
    // apart from those of other runs.
    zavtest::ZavServerProcess server(home, names.suffix());
    DoroPool pool(std::make_shared<DoroSuffixUnitFactory>(names.suffix()));
    Norvek::PluginLoader loader;
    // Loaded before the unit connects, so both extensions are already registered when the first
    // frame arrives.
    loader.LoadPlugins(folder + "/*.dll", &ClientUI::Instance(), &pool);
    ASSERT_EQ(2u, loader.Extensions().size());

    // The server runs as its own process and needs time to start; connecting waits until its
    // shared memory object exists.
    ASSERT_TRUE(
        zavtest::PollUntil([&] { return fs::exists(names.objectPath("ZAVSHMEM_DAT")); }, 30.0));
    int error = 0;
    testing::internal::CaptureStdout();
    const std::uint32_t unit = pool.Connect("local", nullptr, &error);
    ASSERT_NE(0u, unit) << "error " << error << "\n" << server.Output();
    pool.Start();
    testing::internal::GetCapturedStdout();
    // Frames arrive over time, so the states are read anew on each poll until both objects have
    // counted at least 10, or 60 seconds have passed.
    EXPECT_TRUE(zavtest::PollUntil(
        [&] {
            const std::vector<SampleExtensionState> states = SampleStates(library);
            return states.size() == 2 && states[0].trackerFrames >= 10 &&
                   states[1].trackerFrames >= 10;
        },
        60.0))
        << server.Output();
    for (const SampleExtensionState& state : SampleStates(library)) {
        EXPECT_EQ(static_cast<void*>(static_cast<ZAVInterface*>(&pool)), state.tracker);
    }
    // The loader is declared after the pool and so destroyed before it; disconnecting here happens
    // while the extension objects still exist.
    pool.DisconnectAll();
}

}  // namespace
