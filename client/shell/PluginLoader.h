#pragma once
// The extension plug-in loader. Loading is not built yet: no library is
// loaded and no extension is registered.

#include <set>
#include <string>

class ClientUI;
class ZAVInterface;

namespace Norvek {

class IZAVTrackExtension;

class PluginLoader {
public:
    PluginLoader() = default;
    virtual ~PluginLoader() = default;
    // Would load every library matching `pattern`; loads nothing yet.
    void LoadPlugins(const std::string& pattern, ClientUI* ui, ZAVInterface* tracker);

private:
    std::set<IZAVTrackExtension*> m_extensions;
};

}  // namespace Norvek
