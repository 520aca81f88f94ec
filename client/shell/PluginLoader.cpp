#include "shell/PluginLoader.h"

namespace Norvek {

void PluginLoader::LoadPlugins(const std::string&, ClientUI*, ZAVInterface*) {}

}  // namespace Norvek
