#pragma once
// The interface of a client extension: a class in a plug-in library that
// the client loads at start (shell/PluginLoader.h). The object receives the
// tracker interface's extension events (it is registered as an extension
// listener with its own address, so IDoroClientExtensionListener is its
// first base) and is handed the client's user interface and tracker
// interface once, by Initialize.
//
// A library declares its classes with Poco's class-library manifest
// (POCO_BEGIN_MANIFEST(IZAVTrackExtension) ... POCO_END_MANIFEST); each class
// must be creatable without arguments. Extension events arrive on the
// tracker interface's pool thread; Initialize runs on the main thread.

#include "pool/IDoroClientExtensionListener.h"

class ClientUI;
class ZAVInterface;

class IZAVTrackExtension : public IDoroClientExtensionListener {
public:
    virtual void Initialize(ClientUI* ui, ZAVInterface* tracker) = 0;
    // Poco's class loader deletes objects through this type.
    virtual ~IZAVTrackExtension() = default;
};
