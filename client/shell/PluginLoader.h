#pragma once
// The extension plug-in loader: loads the libraries that match a file
// pattern, creates one object of every extension class they declare
// (shell/IZAVTrackExtension.h), registers each with the tracker interface
// as an extension listener and hands it the user interface and the tracker
// interface.
//
// Only libraries that nobody else can change are loaded: the file and every
// folder above it must belong to this user or to root, and neither the file
// nor its own folder may be writable by group or others; a folder further up
// may be, when it is sticky (as /tmp is), since others cannot then replace
// the entries of this user. A library that is refused or fails to load is
// skipped with a log line, and so is a class that cannot be created.
//
// Runs on the FLTK main thread at start-up.

#include <set>
#include <string>

class ClientUI;
class IZAVTrackExtension;
class ZAVInterface;

namespace Norvek {

class PluginLoader {
public:
    PluginLoader() = default;
    // Frees the set only: the extensions stay registered with the tracker
    // interface, which may still call them, and their libraries stay loaded
    // until the process ends.
    virtual ~PluginLoader() = default;
    PluginLoader(const PluginLoader&) = delete;
    PluginLoader& operator=(const PluginLoader&) = delete;

    // The product's pattern: "*.dll" in the folder "zavtrack-plugins" beside
    // the program's folder (<program folder>/../zavtrack-plugins/*.dll), so
    // the working folder never decides which code the client runs.
    static std::string DefaultPattern();

    // Loads the libraries (LoadLibraries), then registers every extension
    // created with `tracker` and calls its Initialize (ui, tracker), in the
    // set's order.
    void LoadPlugins(const std::string& pattern, ClientUI* ui, ZAVInterface* tracker);
    // Loads every library that matches `pattern` (in path order) and adds one
    // object of each class to `extensions`: a class that several libraries
    // declare is created once, from the first of them. A missing folder or
    // no match adds nothing.
    static void LoadLibraries(const std::string& pattern,
                              std::set<IZAVTrackExtension*>& extensions);

    // Why the library at `path` must not be loaded, or empty when it may.
    static std::string UnsafeReason(const std::string& path);

    const std::set<IZAVTrackExtension*>& Extensions() const { return m_extensions; }

private:
    std::set<IZAVTrackExtension*> m_extensions;
};

}  // namespace Norvek
