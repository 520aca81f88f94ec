// Loading camera plug-ins from plug-in lists.

#include <dlfcn.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "simcam/SimCamFixture.h"
#include "TestSupport.h"
#include "cameras/CameraDevices.h"
#include "cameras/CameraPluginLoader.h"
#include "cameras/PluginPath.h"
#include "foundation/FileUtils.h"
#include "foundation/ZAVException.h"

using Norvek::CameraPluginLoader;
using Norvek::IPlugin;

namespace {

// Runs the plug-in loader against a real shared library, with lists that are either written to a
// temporary folder or handed over as strings. The table test fills placeholders in a list
// template, sends it through Load, which turns the ending into an enum and two texts, and then
// compares those texts and the number of plug-ins held. Other tests follow a single loader through
// several lists, since what it already holds decides whether a later list may create nothing. The
// rest cover path prefixes, star patterns, lookups by name and category, and the device table.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
    // The search string must not be empty: an empty one matches at every position, so the loop
    // would not end.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
        text.replace(at, from.size(), to);
        // Continue behind the inserted text, so that a replacement containing the searched text is
        // not expanded again.
        at += to.size();
    }
    return text;
}

bool LibraryLoaded(const std::string& path) {
    // RTLD_NOLOAD only asks whether the library is already resident; without it the probe would
    // load the library itself and always find it.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) return false;
    // A successful probe adds a reference to the library. Giving it back keeps the probe from
    // holding the library in memory, which would spoil the check that it is gone.
    dlclose(handle);
    return true;
}

// Each failure value stands for one exception type caught in Load; any other exception passes
// through and fails the running test.
enum class Outcome { Loaded, InvalidXML, LibraryLoad, ClassNotFound };

// Loads the list and tells which way it ended, with the exception's texts.
Outcome Load(CameraPluginLoader& loader, const std::string& path, std::string& where,
             std::string& what) {
    try {
        loader.LoadPluginList(path);
        // Both texts stay as the caller passed them, so callers start with empty strings and a
        // loaded list is expected to leave them empty.
        return Outcome::Loaded;
    } catch (const Norvek::InvalidXMLException& e) {
        where = e.where();
        what = e.what();
        return Outcome::InvalidXML;
    } catch (const Norvek::LibraryLoadException& e) {
        where = e.where();
        what = e.what();
        return Outcome::LibraryLoad;
    } catch (const Norvek::ClassNotFoundException& e) {
        where = e.where();
        what = e.what();
        return Outcome::ClassNotFound;
    }
}

// Expected when a list parses but leaves the loader without a single plug-in, whether entries are
// absent, misspelt or lack instances.
const char* const kNoClasses = "Invalid XML file. No classes found in XML.";

}  // namespace

// Each list is written to {DIR}/list.xml; {LIB} is the simulated camera
// library, {DIR} the list's folder, which also holds a link libsim.so to the
// library and a text file fake.so.
TEST(PluginLoaderTest, PluginListCases) {
    // The list and the expected message are templates that go through the same placeholder
    // filling; the location is compared as it stands.
    struct Case {
        const char* name;
        const char* list;
        Outcome outcome;
        const char* where;
        const char* what;
        // Plug-ins held after the call, also after a failure. The list asking for SimulatedCamera
        // and then NoSuchCamera expects 1, because the first instance was made before the second
        // one failed.
        std::size_t plugins;
    };
    const std::string instance = "<instance><name>SimulatedCamera</name></instance>";
    // Section names must match in case while key names need not: Path and NAME work, Plugin and
    // Classes are passed over. The location tells the stage of a library failure: LoadPlugins(190)
    // when the pattern matches no file, LoadPlugins(204) when a match will not load. Both messages
    // name the pattern, not the file.
    const Case cases[] = {
        {"one instance", "<g><plugin><path>{LIB}</path><classes>{I}</classes></plugin></g>",
         Outcome::Loaded, "", "", 1},
        {"two instances and two entries",
         "<g><plugin><path>{LIB}</path><classes>{I}{I}</classes></plugin>"
         "<plugin><path>{LIB}</path><classes>{I}</classes></plugin></g>",
         Outcome::Loaded, "", "", 3},
        {"key names in any case",
         "<g><plugin><Path>{LIB}</Path><classes><instance><NAME>SimulatedCamera</NAME>"
         "</instance></classes></plugin></g>",
         Outcome::Loaded, "", "", 1},
        {"section Plugin is not plugin",
         "<g><Plugin><path>{LIB}</path><classes>{I}</classes></Plugin></g>", Outcome::InvalidXML,
         "LoadPluginList(139)", kNoClasses, 0},
        {"section Classes is not classes",
         "<g><plugin><path>{LIB}</path><Classes>{I}</Classes></plugin></g>", Outcome::InvalidXML,
         "LoadPluginList(139)", kNoClasses, 0},
        {"section Instance is not instance",
         "<g><plugin><path>{LIB}</path><classes><Instance><name>SimulatedCamera</name>"
         "</Instance></classes></plugin></g>",
         Outcome::InvalidXML, "LoadPluginList(139)", kNoClasses, 0},
        {"classes holding text is a key",
         "<g><plugin><path>{LIB}</path><classes>SimulatedCamera</classes></plugin></g>",
         Outcome::InvalidXML, "LoadPluginList(139)", kNoClasses, 0},
        {"entry without classes never looks at its path",
         "<g><plugin><path>{DIR}/nothing*.so</path></plugin></g>", Outcome::InvalidXML,
         "LoadPluginList(139)", kNoClasses, 0},
        {"no plugin entries", "<g/>", Outcome::InvalidXML, "LoadPluginList(139)", kNoClasses, 0},
        {"class no library lists",
         "<g><plugin><path>{LIB}</path><classes>{I}<instance><name>NoSuchCamera</name>"
         "</instance></classes></plugin></g>",
         Outcome::ClassNotFound, "CreateClass(177)", "Could not create class: NoSuchCamera", 1},
        {"class name is case-sensitive",
         "<g><plugin><path>{LIB}</path><classes><instance><name>simulatedcamera</name>"
         "</instance></classes></plugin></g>",
         Outcome::ClassNotFound, "CreateClass(177)", "Could not create class: simulatedcamera", 0},
        {"pattern matching nothing",
         "<g><plugin><path>{DIR}/nothing*.so</path><classes>{I}</classes></plugin></g>",
         Outcome::LibraryLoad, "LoadPlugins(190)", "Could not find plugin: {DIR}/nothing*.so", 0},
        {"matching file that is no library",
         "<g><plugin><path>{DIR}/fake*.so</path><classes>{I}</classes></plugin></g>",
         Outcome::LibraryLoad, "LoadPlugins(204)", "Could not load library: {DIR}/fake*.so", 0},
        {"XML_PATH names the list's folder",
         "<g><plugin><path>$XML_PATH/libsim*.so</path><classes>{I}</classes></plugin></g>",
         Outcome::Loaded, "", "", 1},
        {"XML_PATH counts only at the start",
         "<g><plugin><path>x$XML_PATH/libsim.so</path><classes>{I}</classes></plugin></g>",
         Outcome::LibraryLoad, "LoadPlugins(190)", "Could not find plugin: x$XML_PATH/libsim.so",
         0},
        {"ORIGIN names the program's folder",
         "<g><plugin><path>$ORIGIN/no-such-plugin*.so</path><classes>{I}</classes></plugin></g>",
         Outcome::LibraryLoad, "LoadPlugins(190)",
         "Could not find plugin: {EXEDIR}/no-such-plugin*.so", 0},
        {"not XML", "<g><plugin>", Outcome::InvalidXML, "LoadPluginList(101)",
         "Cannot load XML file at: {DIR}/list.xml", 0},
    };
    // The folder that $ORIGIN must expand to is that of the running test program, so it has to be
    // found at run time.
    std::string exeDir = std::filesystem::path(KOA::GetExecutablePath()).parent_path().string();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case needs a folder of its own, because create_symlink throws if the link already
        // exists.
        zavtest::TempDir dir;
        std::filesystem::create_symlink(simfixture::LibraryPath(), dir.file("libsim.so"));
        simfixture::WriteFile(dir.file("fake.so"), "not a library\n");
        // The order of these steps does not matter: the instance text holds no placeholder, and
        // {EXEDIR} does not contain {DIR} with its opening brace.
        auto fill = [&](std::string text) {
            text = Replace(text, "{I}", instance);
            text = Replace(text, "{LIB}", simfixture::LibraryPath());
            text = Replace(text, "{EXEDIR}", exeDir);
            return Replace(text, "{DIR}", dir.path());
        };
        simfixture::WriteFile(dir.file("list.xml"), fill(c.list));

        // A fresh loader matters here: one that still held a plug-in from an earlier case would
        // accept a list that creates nothing.
        CameraPluginLoader loader;
        std::string where, what;
        EXPECT_EQ(Load(loader, dir.file("list.xml"), where, what), c.outcome);
        EXPECT_EQ(where, c.where);
        EXPECT_EQ(what, fill(c.what));
        EXPECT_EQ(loader.GetPlugins().size(), c.plugins);
    }
}

TEST(PluginLoaderTest, UnreadableListsNameTheirLocation) {
    zavtest::TempDir dir;
    CameraPluginLoader loader;
    try {
        loader.LoadPluginList(dir.file("missing.xml"));
        // Without this line a call that throws nothing would let the test pass.
        FAIL() << "no exception";
    } catch (const Norvek::CameraPluginLoaderException& e) {
        EXPECT_STREQ(
            e.full_description(),
            ("LoadPluginList(101): Cannot load XML file at: " + dir.file("missing.xml")).c_str());
    }
    try {
        // The XML comes from the first argument; the path only names the list in messages, and no
        // such file is written here.
        loader.LoadPluginListString("<grabber><plugin>", dir.file("list.xml"));
        FAIL() << "no exception";
    } catch (const Norvek::InvalidXMLException& e) {
        // The message has the same form as for a file, so only the location tells which of the two
        // entry points failed.
        EXPECT_STREQ(e.where(), "LoadPluginListString(92)");
        EXPECT_EQ(std::string(e.what()), "Cannot load XML file at: " + dir.file("list.xml"));
    }
}

TEST(PluginLoaderTest, LoaderOnlyGrowsAndUnloadsAtTheEnd) {
    zavtest::TempDir dir;
    std::filesystem::create_symlink(simfixture::LibraryPath(), dir.file("libsim.so"));
    // The same path serves for loading and for asking later whether the library is still resident.
    const std::string lib = dir.file("libsim.so");
    {
        // The inner scope destroys the loader before the last check, which needs its hold on the
        // library released.
        CameraPluginLoader loader;
        loader.LoadPluginListString(simfixture::PluginList({""}, "$XML_PATH/libsim.so"),
                                    dir.file("list.xml"));
        ASSERT_EQ(loader.GetPlugins().size(), 1u);
        // Kept to show further down that a failed load leaves this very object in place rather
        // than a new one.
        IPlugin* first = loader.GetPlugins()[0];

        // A later list that creates nothing is fine: the loader holds a plug-in.
        loader.LoadPluginListString("<g><plugin><path>nothing</path></plugin></g>", "x.xml");

        // A missing class fails after its library was loaded; what was made
        // before stays.
        std::string broken = "<g><plugin><path>" + lib +
                             "</path><classes><instance><name>Nope</name></instance>"
                             "</classes></plugin></g>";
        EXPECT_THROW(loader.LoadPluginListString(broken, "x.xml"), Norvek::ClassNotFoundException);
        ASSERT_EQ(loader.GetPlugins().size(), 1u);
        EXPECT_EQ(loader.GetPlugins()[0], first);
        EXPECT_TRUE(LibraryLoaded(lib));

        // Creates a plug-in without any list, from a library loaded earlier. The loader keeps the
        // new object as well, so its count goes from 1 to 2.
        EXPECT_EQ(loader.CreateClass("SimulatedCamera")->GetName(), "SimulatedCamera");
        EXPECT_EQ(loader.GetPlugins().size(), 2u);
    }
    // The last loader of the library is gone, and so is the library.
    EXPECT_FALSE(LibraryLoaded(lib));
}

// A library whose own start-up code throws a standard exception fails to
// load like any other library: the caller sees the loader's exception.
TEST(PluginLoaderTest, LibraryThatThrowsWhileLoadingIsALoadFailure) {
    CameraPluginLoader loader;
    std::string where, what;
    zavtest::TempDir dir;
    zavtest::WriteFile(dir.file("list.xml"),
                       simfixture::PluginList({""}, ZAV_THROWING_PLUGIN_LIBRARY));
    EXPECT_EQ(Load(loader, dir.file("list.xml"), where, what), Outcome::LibraryLoad);
    // The build supplies the library's path as a macro. It goes into the list as the pattern and
    // must come back unchanged in the message.
    EXPECT_EQ(what, std::string("Could not load library: ") + ZAV_THROWING_PLUGIN_LIBRARY);
    EXPECT_TRUE(loader.GetPlugins().empty());
}

// Patterns relative to the working folder (and lists named by a relative
// path with "$XML_PATH") load the library in that folder, not one of the same
// name on the system's library search path.
TEST(PluginLoaderTest, RelativePatternsLoadFromTheWorkingFolder) {
    zavtest::TempDir dir;
    std::filesystem::create_symlink(simfixture::LibraryPath(), dir.file("libsim.so"));
    // The working folder belongs to the whole process, so the destructor puts it back even when an
    // ASSERT leaves the test early. Being declared after the temporary folder, this object is
    // destroyed first.
    struct WorkingFolder {
        explicit WorkingFolder(const std::string& folder) : saved(std::filesystem::current_path()) {
            std::filesystem::current_path(folder);
        }
        ~WorkingFolder() { std::filesystem::current_path(saved); }
        std::filesystem::path saved;
    } here(dir.path());
    // A name without a slash makes dlopen search the system's library path, so the loader has to
    // turn such a match into a path first. The last pattern ends up as the same bare name, because
    // the list path "list.xml" has no folder part.
    for (const char* pattern : {"libsim.so", "./libsim.so", "libsi*.so", "$XML_PATH/libsim.so"}) {
        SCOPED_TRACE(pattern);
        CameraPluginLoader loader;
        loader.LoadPluginListString(simfixture::PluginList({""}, pattern), "list.xml");
        ASSERT_EQ(loader.GetPlugins().size(), 1u);
        EXPECT_EQ(loader.GetPlugins()[0]->GetName(), "SimulatedCamera");
    }
}

TEST(PluginLoaderTest, FindsPluginsByExactNameAndCategory) {
    zavtest::TempDir dir;
    CameraPluginLoader loader;
    loader.LoadPluginListString(simfixture::PluginList({"", ""}), dir.file("list.xml"));
    // Starts with a stale entry, to show that a lookup replaces the contents of the list instead
    // of adding to them.
    std::vector<IPlugin*> out{nullptr};
    loader.GetPluginsByCategory("Norvek::ICameraPlugin", out);
    EXPECT_EQ(out, loader.GetPlugins());
    EXPECT_EQ(out.size(), 2u);
    loader.GetPluginsByName("SimulatedCamera", out);
    EXPECT_EQ(out.size(), 2u);
    loader.GetPluginsByName("simulatedcamera", out);
    EXPECT_TRUE(out.empty());
    // The list is empty at this point, so a stale entry is put back to show that a search without
    // a match clears it too.
    out.push_back(nullptr);
    loader.GetPluginsByCategory("Norvek::IOtherPlugin", out);
    EXPECT_TRUE(out.empty());
}

TEST(PluginLoaderTest, SettingsSectionsReachThePluginInOrder) {
    zavtest::TempDir dir;
    // Two settings sections of one instance add up: one camera from each.
    std::string list = "<g><plugin><path>" + simfixture::LibraryPath() +
                       "</path><classes><instance><name>SimulatedCamera</name>"
                       "<settings><camera>a</camera></settings>"
                       "<settings><camera>b</camera></settings>"
                       "</instance></classes></plugin></g>";
    CameraPluginLoader loader;
    loader.LoadPluginListString(list, dir.file("list.xml"));
    // The cast is unchecked and relies on the list creating a camera plug-in; at() throws if the
    // loader holds none.
    auto* camera = static_cast<Norvek::ICameraPlugin*>(loader.GetPlugins().at(0));
    ASSERT_EQ(camera->GetNumCameras(), 2);
    std::string key;
    EXPECT_EQ(camera->GetCameraKey(0, key), 0);
    EXPECT_EQ(key, "a");
    EXPECT_EQ(camera->GetCameraKey(1, key), 0);
    EXPECT_EQ(key, "b");
}

TEST(PluginLoaderTest, ResolvesFolderPrefixes) {
    struct Case {
        const char* pattern;
        const char* executable;
        const char* list;
        const char* expected;
    };
    // The slash after a prefix is optional: with the program in /opt/unit/bin,
    // "$ORIGINplugins/libcam.so" becomes "/opt/unit/bin/plugins/libcam.so". An empty program path
    // leaves $ORIGIN standing, while a list name without a folder makes $XML_PATH and its slash
    // vanish. A prefix further inside the pattern stays as text.
    const Case cases[] = {
        {"$ORIGIN/plugins/libcam*.so", "/opt/unit/bin/server", "/etc/l.xml",
         "/opt/unit/bin/plugins/libcam*.so"},
        {"$ORIGINplugins/libcam.so", "/opt/unit/bin/server", "/etc/l.xml",
         "/opt/unit/bin/plugins/libcam.so"},
        {"$ORIGIN/libcam.so", "", "/etc/l.xml", "$ORIGIN/libcam.so"},
        {"$XML_PATH/cams/libcam.so", "/opt/unit/bin/server", "/etc/zav/list.xml",
         "/etc/zav/cams/libcam.so"},
        {"$XML_PATH/libcam.so", "/opt/unit/bin/server", "list.xml", "libcam.so"},
        {"/usr/lib/$ORIGIN/libcam.so", "/opt/unit/bin/server", "/etc/l.xml",
         "/usr/lib/$ORIGIN/libcam.so"},
        {"plugins/libcam.so", "/opt/unit/bin/server", "/etc/l.xml", "plugins/libcam.so"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Norvek::ResolvePluginPath(c.pattern, c.executable, c.list), c.expected)
            << c.pattern;
    }
}

TEST(PluginLoaderTest, RunsOfStarsCollapseToOne) {
    // Backslashes are doubled by the C++ literals. In "a\\***b" the single backslash escapes the
    // first star and the two after it shrink to one, which leaves "a\\**b". A question mark ends a
    // run, so stars on either side of it are not merged.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"lib**sim.so", "lib*sim.so"},
        {"****", "*"},
        {"/opt/**/plugins/***/lib*cam*.so", "/opt/*/plugins/*/lib*cam*.so"},
        {"a*?*?**b", "a*?*?*b"},
        {"[**]x", "[*]x"},
        // An escaped star is a literal one; the wildcard after it stays.
        {"a\\**b", "a\\**b"},
        {"a\\***b", "a\\**b"},
        // An escaped backslash does not escape the star after it.
        {"a\\\\**b", "a\\\\*b"},
        {"end\\", "end\\"},
        {"", ""},
    };
    for (const auto& [pattern, collapsed] : cases)
        EXPECT_EQ(Norvek::CollapseStarRuns(pattern), collapsed) << pattern;
}

// A pattern with a long run of stars is matched as with one star (matching
// the run as it stands takes time exponential in its length).
TEST(PluginLoaderTest, LongRunsOfStarsMatchAtOnce) {
    zavtest::TempDir dir;
    std::filesystem::create_symlink(simfixture::LibraryPath(), dir.file("libsim.so"));
    // A long name that does not match gives the matcher many ways to split it among the stars.
    zavtest::WriteFile(dir.file("a-rather-long-file-name-that-the-glob-tries-hard.txt"), "x");
    const std::string stars(40, '*');

    CameraPluginLoader loader;
    loader.LoadPluginListString(simfixture::PluginList({""}, dir.path() + "/lib" + stars + ".so"),
                                dir.file("list.xml"));
    EXPECT_EQ(loader.GetPlugins().size(), 1u);

    // No file in the folder ends in z, so the match must fail, which is the slow case: every split
    // has to be ruled out first.
    const std::string nothing = dir.path() + "/" + stars + "z";
    // Stays empty if nothing is thrown, so the comparison at the end also catches a missing
    // exception.
    std::string what;
    try {
        loader.LoadPlugins(nothing);
    } catch (const Norvek::LibraryLoadException& e) {
        what = e.what();
    }
    // The message names the pattern as it was given.
    EXPECT_EQ(what, "Could not find plugin: " + nothing);
}

TEST(PluginLoaderTest, DeviceTablesAreEqualAndIndependent) {
    Norvek::CameraDeviceTable first = Norvek::RetrieveAvailableCameraDevices();
    Norvek::CameraDeviceTable second = Norvek::RetrieveAvailableCameraDevices();
    ASSERT_EQ(first.size(), 1u);
    const Norvek::CameraModel& ace = first.at("Basler").at("Ace");
    EXPECT_EQ(ace.vendor, "Basler");
    EXPECT_EQ(ace.model, "Ace");
    EXPECT_EQ(ace.count, 2);
    EXPECT_TRUE(ace.vendorInfo.empty());
    EXPECT_TRUE(ace.modelInfo.empty());
    // Changing one table must not show in the other, so the two calls may not share their entries.
    first["Basler"]["Ace"].count = 7;
    EXPECT_EQ(second.at("Basler").at("Ace").count, 2);
}
