#include "shell/PluginLoader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <exception>
#include <memory>
#include <set>

#include <Poco/ClassLoader.h>
#include <Poco/Exception.h>
#include <Poco/Glob.h>
#include <Poco/Manifest.h>
#include <Poco/Path.h>

#include "foundation/FileUtils.h"
#include "foundation/Logger.h"
#include "pool/ZAVInterface.h"
#include "shell/IZAVTrackExtension.h"

namespace Norvek {

namespace {

using ExtensionLoader = Poco::ClassLoader<IZAVTrackExtension>;

bool OwnedByUserOrRoot(const struct stat& info) {
    return info.st_uid == ::geteuid() || info.st_uid == 0;
}

bool WritableByOthers(const struct stat& info) {
    return (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

// The path with every link resolved; empty when it does not exist.
std::string RealPath(const std::string& path) {
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                         &std::free);
    return resolved ? std::string(resolved.get()) : std::string();
}

// Why the folder `folder` (resolved, absolute) or one above it lets others
// change what lies below; empty when nothing does. `own` marks the library's
// own folder, where others could add libraries even when it is sticky.
std::string FolderProblem(std::string folder, bool own) {
    for (;;) {
        struct stat info {};
        if (::stat(folder.c_str(), &info) != 0) return "folder " + folder + " cannot be examined";
        if (!OwnedByUserOrRoot(info)) return "folder " + folder + " belongs to another user";
        const bool sticky = (info.st_mode & S_ISVTX) != 0;
        if (WritableByOthers(info) && (own || !sticky)) {
            return "folder " + folder + " is writable by others";
        }
        if (folder == "/") return std::string();
        own = false;
        const std::string::size_type slash = folder.rfind('/');
        folder = slash == 0 ? "/" : folder.substr(0, slash);
    }
}

// Loads one library into `loader`; false (and a log line) when it cannot be.
bool LoadLibrary(ExtensionLoader& loader, const std::string& path) {
    const std::string unsafe = PluginLoader::UnsafeReason(path);
    if (!unsafe.empty()) {
        LOG << "Extension library " << path << " refused: " << unsafe << std::endl;
        return false;
    }
    try {
        // By the resolved path: what was checked is what is loaded.
        loader.loadLibrary(RealPath(path));
        return true;
    } catch (const Poco::Exception& e) {
        LOG << "Extension library " << path << " not loaded: " << e.displayText() << std::endl;
    } catch (const std::exception& e) {
        LOG << "Extension library " << path << " not loaded: " << e.what() << std::endl;
    } catch (...) {
        LOG << "Extension library " << path << " not loaded: unknown error" << std::endl;
    }
    return false;
}

// One object of the class `name`, or null (and a log line).
IZAVTrackExtension* CreateExtension(ExtensionLoader& loader, const std::string& name) {
    try {
        const ExtensionLoader::Meta* meta = loader.findClass(name);
        if (meta != nullptr) return meta->create();
        LOG << "Extension class " << name << " not found" << std::endl;
    } catch (const Poco::Exception& e) {
        LOG << "Extension class " << name << " not created: " << e.displayText() << std::endl;
    } catch (const std::exception& e) {
        LOG << "Extension class " << name << " not created: " << e.what() << std::endl;
    } catch (...) {
        LOG << "Extension class " << name << " not created: unknown error" << std::endl;
    }
    return nullptr;
}

}  // namespace

std::string PluginLoader::DefaultPattern() {
    const std::string program = KOA::GetExecutablePath();
    const std::string::size_type slash = program.rfind('/');
    const std::string folder =
        slash == std::string::npos ? std::string(".") : program.substr(0, slash);
    return folder + "/../zavtrack-plugins/*.dll";
}

std::string PluginLoader::UnsafeReason(const std::string& path) {
    const std::string real = RealPath(path);
    if (real.empty()) return "it cannot be found";
    struct stat info {};
    if (::stat(real.c_str(), &info) != 0) return "it cannot be examined";
    if (!S_ISREG(info.st_mode)) return "it is not a regular file";
    if (!OwnedByUserOrRoot(info)) return "it belongs to another user";
    if (WritableByOthers(info)) return "it is writable by others";
    const std::string::size_type slash = real.rfind('/');
    const std::string problem = FolderProblem(slash == 0 ? "/" : real.substr(0, slash), true);
    if (!problem.empty()) return problem;
    // A link in the plug-in folder counts as that folder's entry: others who
    // may write there could have made it point to any library.
    const std::string::size_type linkSlash = path.rfind('/');
    const std::string linkFolder =
        RealPath(linkSlash == std::string::npos ? "." : path.substr(0, linkSlash + 1));
    return linkFolder.empty() ? "its folder cannot be found" : FolderProblem(linkFolder, true);
}

void PluginLoader::LoadPlugins(const std::string& pattern, ClientUI* ui, ZAVInterface* tracker) {
    LoadLibraries(pattern, m_extensions);
    for (IZAVTrackExtension* extension : m_extensions) {
        if (tracker != nullptr) tracker->AddExtensionListener(extension);
        extension->Initialize(ui, tracker);
    }
}

void PluginLoader::LoadLibraries(const std::string& pattern,
                                 std::set<IZAVTrackExtension*>& extensions) {
    // Destroyed at the end: the manifests go, the libraries stay loaded and
    // the objects stay alive (they are not marked for deletion).
    ExtensionLoader loader;
    std::set<std::string> paths;
    try {
        Poco::Glob::glob(pattern, paths);
    } catch (const Poco::Exception& e) {
        LOG << "Extension libraries " << pattern << " not listed: " << e.displayText() << std::endl;
        return;
    }
    for (const std::string& path : paths) LoadLibrary(loader, path);
    std::set<std::string> created;
    for (const ExtensionLoader::Iterator::Pair* library : loader) {
        for (const ExtensionLoader::Meta* meta : *library->second) {
            const std::string name = meta->name();
            // A class that an earlier library declared already has its object.
            if (!created.insert(name).second) continue;
            if (IZAVTrackExtension* extension = CreateExtension(loader, name)) {
                extensions.insert(extension);
            }
        }
    }
}

}  // namespace Norvek
