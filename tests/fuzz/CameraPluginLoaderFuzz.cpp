// Fuzz target of the camera plug-in list: the input is the whole list file.
// The list is parsed and walked as the loader walks it, and then handed to
// the loader with every library pattern replaced by one in a folder that does
// not exist: libraries named by fuzzed input are never loaded.

#include <filesystem>

#include <Poco/Exception.h>

#include "cameras/CameraPluginLoader.h"
#include "cameras/PluginPath.h"
#include "foundation/StringCompare.h"
#include "foundation/XMLConfig.h"
#include "foundation/ZAVException.h"
#include "fuzz/FuzzTargets.h"

namespace zavfuzz {

namespace {

const char kExecutable[] = "/opt/unit/bin/server";

std::string NoLibraryFolder() {
    return ScratchFolder() + "/no-plugins";
}

// Reads an entry the way the loader does: the resolved pattern, the class
// names and each instance's settings.
void WalkEntry(const XMLSection& entry, const std::string& listPath) {
    const std::string pattern = entry.getString("path");
    try {
        Norvek::ResolvePluginPath(pattern, kExecutable, listPath);
    } catch (const Poco::Exception&) {
        FuzzExpect(false, "resolving a library pattern threw a Poco exception");
    }
    if (!entry.sectionExists("classes", 0)) return;
    const XMLSection& classes = entry.section("classes", 0);
    for (std::size_t j = 0; j < classes.sectionCount("instance"); ++j) {
        const XMLSection& instance = classes.section("instance", j);
        instance.getString("name");
        for (std::size_t k = 0; k < instance.sectionCount("settings"); ++k) {
            const XMLSection& settings = instance.section("settings", k);
            for (const XMLKey& key : settings.keys()) settings.getString(key.name);
        }
    }
}

// Replaces the entry's library pattern by one that matches nothing. False
// when that did not work, and the list must not reach the loader.
bool RedirectEntry(XMLSection& entry, const std::string& safePattern) {
    entry.keys().remove_if(
        [](const XMLKey& key) { return NamesEqualIgnoringCase(key.name, "path"); });
    entry.setString("path", safePattern);
    return entry.getString("path") == safePattern;
}

// A plug-in list with one entry per pattern.
void FillPluginList(XMLConfig& list, const std::vector<std::string>& patterns) {
    for (std::size_t i = 0; i < patterns.size(); ++i) {
        XMLSection& entry = list.root.section("plugin", i);
        entry.setString("path", patterns[i]);
        XMLSection& instance = entry.section("classes", 0).section("instance", 0);
        instance.setString("name", i == 0 ? "SimulatedCamera" : "BaslerCamera");
        XMLSection& settings = instance.section("settings", 0);
        settings.setString("calibrationFolder", "/var/lib/zav");
        settings.setString("camera", "cam0");
        settings.setString("camera", "cam1");
        settings.setValue("imageHeight", 480);
        instance.section("settings", 1).setString("pacing", "lockstep");
    }
}

}  // namespace

int FuzzPluginList(const std::uint8_t* data, std::size_t size) {
    XMLConfig config;
    if (!config.parse(std::string(reinterpret_cast<const char*>(data), size))) return 0;
    const std::string listPath = ScratchFolder() + "/lists/grabber.xml";
    bool withClasses = false;
    const std::size_t entries = config.root.sectionCount("plugin");
    for (std::size_t i = 0; i < entries; ++i) {
        const XMLSection& entry = static_cast<const XMLConfig&>(config).root.section("plugin", i);
        WalkEntry(entry, listPath);
        withClasses = withClasses || entry.sectionExists("classes", 0);
    }

    const std::string folder = NoLibraryFolder();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    const std::string safePattern = folder + "/*.so";
    for (std::size_t i = 0; i < entries; ++i) {
        if (!RedirectEntry(config.root.section("plugin", i), safePattern)) return 0;
    }
    // The first entry with classes finds no library; without one, the list
    // creates nothing. Either is the loader's own exception, nothing else.
    Norvek::CameraPluginLoader loader;
    try {
        loader.LoadPluginList(config, listPath);
        FuzzExpect(false, "a list without loadable libraries created plug-ins");
    } catch (const Norvek::LibraryLoadException&) {
        FuzzExpect(withClasses, "a list without classes tried to load a library");
    } catch (const Norvek::InvalidXMLException&) {
        FuzzExpect(!withClasses, "a list with classes did not try to load its library");
    } catch (...) {
        FuzzExpect(false, "the loader threw something other than its own exceptions");
    }
    return 0;
}

std::vector<std::string> PluginListSeeds() {
    const std::string path = ScratchFolder() + "/seed.xml";
    std::vector<std::string> seeds;
    for (const std::vector<std::string>& patterns :
         {std::vector<std::string>{"$XML_PATH/libzav_simcam.so"},
          std::vector<std::string>{"$ORIGIN/plugins/libcam*.so", "/usr/lib/zav/libbasler?.so"}}) {
        XMLConfig list;
        FillPluginList(list, patterns);
        FuzzExpect(list.save(path, "grabber"), "the seed plug-in list cannot be saved");
        seeds.push_back(ReadScratchFile(path));
    }
    ClearScratchFolder();
    return seeds;
}

}  // namespace zavfuzz
