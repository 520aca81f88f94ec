#include "cameras/CameraPluginLoader.h"

#include <exception>
#include <set>

#include <Poco/Exception.h>
#include <Poco/Glob.h>
#include <Poco/Path.h>

#include "cameras/PluginPath.h"
#include "foundation/FileUtils.h"
#include "foundation/ZAVException.h"

namespace Norvek {

namespace {

// Source lines that the loader's exceptions name as their location. Callers
// and logs recognise the errors by them, so they stay fixed.
constexpr int kLineListString = 92;
constexpr int kLineListFile = 101;
constexpr int kLineNoClasses = 139;
constexpr int kLineNoSuchClass = 177;
constexpr int kLineNoLibrary = 190;
constexpr int kLineLoadFailed = 204;

}  // namespace

CameraPluginLoader::CameraPluginLoader() = default;

CameraPluginLoader::~CameraPluginLoader() {
    // Every load is matched by one unload, in load order; the last one of a
    // library destroys the objects created from it and unloads it.
    for (const std::string& path : m_libraries) {
        try {
            m_loader.unloadLibrary(path);
        } catch (...) {
            // A destructor must not throw; the class loader frees the rest.
        }
    }
}

void CameraPluginLoader::LoadPluginList(const std::string& path) {
    XMLConfig config;
    if (!config.load(path)) {
        throw InvalidXMLException("LoadPluginList", kLineListFile,
                                  ("Cannot load XML file at: " + path).c_str());
    }
    LoadPluginList(config, path);
}

void CameraPluginLoader::LoadPluginListString(const std::string& text, const std::string& path) {
    XMLConfig config;
    if (!config.parse(text)) {
        throw InvalidXMLException("LoadPluginListString", kLineListString,
                                  ("Cannot load XML file at: " + path).c_str());
    }
    LoadPluginList(config, path);
}

void CameraPluginLoader::LoadPluginList(const XMLConfig& config, const std::string& path) {
    const XMLSection& root = config.root;
    std::size_t entries = root.sectionCount("plugin");
    for (std::size_t i = 0; i < entries; ++i) {
        const XMLSection& entry = root.section("plugin", i);
        // An entry without classes is skipped before its pattern is used.
        if (!entry.sectionExists("classes", 0)) continue;
        std::string pattern = entry.getString("path");
        pattern = ResolvePluginPath(pattern, KOA::GetExecutablePath(), path);
        LoadPlugins(pattern);
        CreateInstances(entry.section("classes", 0));
    }
    if (m_plugins.empty()) {
        throw InvalidXMLException("LoadPluginList", kLineNoClasses,
                                  "Invalid XML file. No classes found in XML.");
    }
}

void CameraPluginLoader::CreateInstances(const XMLSection& classes) {
    std::size_t instances = classes.sectionCount("instance");
    for (std::size_t j = 0; j < instances; ++j) {
        const XMLSection& instance = classes.section("instance", j);
        IPlugin* plugin = CreateClass(instance.getString("name"));
        std::size_t settings = instance.sectionCount("settings");
        for (std::size_t k = 0; k < settings; ++k)
            plugin->Settings(instance.section("settings", k));
    }
}

void CameraPluginLoader::LoadPlugins(const std::string& pattern) {
    std::set<std::string> paths;  // sorted by byte order
    Poco::Glob::glob(CollapseStarRuns(pattern), paths);
    if (paths.empty()) {
        throw LibraryLoadException("LoadPlugins", kLineNoLibrary,
                                   ("Could not find plugin: " + pattern).c_str());
    }
    for (const std::string& match : paths) {
        // A match in the working folder comes back as a bare file name, which
        // the system's loader would look up on its library search path
        // instead (and there perhaps find another library of that name): the
        // library is loaded by its absolute path.
        const std::string library = Poco::Path(match).absolute().toString();
        auto failed = [&pattern]() {
            return LibraryLoadException("LoadPlugins", kLineLoadFailed,
                                        ("Could not load library: " + pattern).c_str());
        };
        try {
            m_loader.loadLibrary(library);
        } catch (const Poco::Exception&) {
            throw failed();
        } catch (const std::exception&) {
            // The library's own start-up code threw.
            throw failed();
        }
        m_libraries.push_back(library);
    }
}

IPlugin* CameraPluginLoader::CreateClass(const std::string& name) {
    auto fail = [&name]() {
        return ClassNotFoundException("CreateClass", kLineNoSuchClass,
                                      ("Could not create class: " + name).c_str());
    };
    const Poco::ClassLoader<IPlugin>::Meta* meta = m_loader.findClass(name);
    if (meta == nullptr) throw fail();
    IPlugin* plugin = nullptr;
    try {
        plugin = meta->create();
        // The class's meta object now owns the plug-in and deletes it when the
        // library's manifest goes, just before the library is unloaded.
        meta->autoDelete(plugin);
    } catch (const Poco::Exception&) {
        // A class exported as a singleton cannot be created per list entry.
        throw fail();
    } catch (const std::exception&) {
        // The plug-in's constructor failed.
        throw fail();
    }
    m_plugins.push_back(plugin);
    return plugin;
}

void CameraPluginLoader::GetPluginsByName(const std::string& name,
                                          std::vector<IPlugin*>& out) const {
    out.clear();
    for (IPlugin* plugin : m_plugins) {
        if (plugin->GetName() == name) out.push_back(plugin);
    }
}

void CameraPluginLoader::GetPluginsByCategory(const std::string& category,
                                              std::vector<IPlugin*>& out) const {
    out.clear();
    for (IPlugin* plugin : m_plugins) {
        if (plugin->GetCategory() == category) out.push_back(plugin);
    }
}

}  // namespace Norvek
