#pragma once
// Loads the camera plug-in libraries named in a plug-in list (an XML file) and
// creates the plug-in objects it lists, handing each its settings sections.
// The loader only grows: libraries and objects of every list it was given stay
// until it is destroyed, which destroys the objects and unloads the libraries.

#include <string>
#include <vector>

#include <Poco/ClassLoader.h>

#include "cameras/IPlugin.h"
#include "foundation/XMLConfig.h"

namespace Norvek {

class CameraPluginLoader {
public:
    CameraPluginLoader();
    ~CameraPluginLoader();
    CameraPluginLoader(const CameraPluginLoader&) = delete;
    CameraPluginLoader& operator=(const CameraPluginLoader&) = delete;

    // Reads the list file and processes it. Throws InvalidXMLException when the
    // file cannot be read or parsed, and whatever processing throws.
    void LoadPluginList(const std::string& path);
    // The same for a list held in text; path stands for the file's location
    // (the folder "$XML_PATH" names).
    void LoadPluginListString(const std::string& text, const std::string& path);
    // Processes an already read list: for every "plugin" entry with a
    // "classes" section, loads the libraries of its "path" pattern and creates
    // and configures its instances.
    void LoadPluginList(const XMLConfig& config, const std::string& path);

    // Loads every library that matches the pattern (Poco glob wildcards).
    void LoadPlugins(const std::string& pattern);
    // Creates one object of the named class from the first loaded library (by
    // path) that lists it; the loader keeps its ownership.
    IPlugin* CreateClass(const std::string& name);

    const std::vector<IPlugin*>& GetPlugins() const { return m_plugins; }
    // Clear out, then append every plug-in whose name (category) equals the
    // text exactly, in creation order.
    void GetPluginsByName(const std::string& name, std::vector<IPlugin*>& out) const;
    void GetPluginsByCategory(const std::string& category, std::vector<IPlugin*>& out) const;

private:
    void CreateInstances(const XMLSection& classes);

    Poco::ClassLoader<IPlugin> m_loader;
    std::vector<IPlugin*> m_plugins;       // in creation order, owned by m_loader
    std::vector<std::string> m_libraries;  // one entry per successful load
};

}  // namespace Norvek
