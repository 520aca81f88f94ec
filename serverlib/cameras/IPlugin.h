#pragma once
// Base class of every object that the plug-in loader creates from a plug-in
// library. The loader configures new objects through Settings and finds them
// again by name and category.

#include <string>

#include "foundation/XMLSection.h"
#include "foundation/ZavExport.h"

namespace Norvek {

// Exported: plug-in objects are made in one library and used in another,
// which may itself be a shared library built with hidden symbols.
class ZAV_EXPORT IPlugin {
public:
    // Plug-in objects are destroyed through this destructor when their
    // library is unloaded.
    virtual ~IPlugin() = default;

    // Called once per settings section of the plug-in list, in order. The
    // section is valid only during the call: a plug-in copies what it keeps.
    virtual void Settings(XMLSection const& settings) {}
    virtual std::string GetName() const = 0;
    virtual std::string GetCategory() const = 0;

    // Reserved slots that keep the layout stable for plug-ins built against
    // this interface; the system never calls them.
    virtual void ReservedPlugin0() {}
    virtual void ReservedPlugin1() {}
};

}  // namespace Norvek
