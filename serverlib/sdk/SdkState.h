#pragma once
// The library's process-wide state behind every Tracker object. The objects
// are made when the library is loaded, in the order declared here, and
// destroyed in the reverse order: the servers go before the creator releases
// the tracker (which stops the processing thread), and the hub listener, the
// listener list, the image buffer and the locks outlive the tracker.
//
// Lock order: _image_mutex, then the tracker's own locks (taken inside the
// tracker calls), then _mutex. The processing thread holds the tracker's
// processing and data locks when it takes _mutex in the hub listener; it
// never takes _image_mutex.
//
// The construction, Shutdown and the server switches change _server,
// _shm_server, _shm_tracker and _rest_server without a lock: the
// application calls them from one thread at a time.

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include <boost/thread/mutex.hpp>

#include "protocol/RawImageData.h"
#include "remote/rest/DoroRestServer.h"
#include "remote/shm/DoroSocketServer.h"
#include "sdk/HubListener.h"
#include "server/TrackerInterface.h"
#include "server/TrackerInterfaceCreator.h"
#include "zavsdk/Listener.h"
#include "zavsdk/ZavString.h"

namespace Norvek {
namespace zavsdk {

// The SDK lock: guards _listeners and the hub listener's last frame.
extern boost::mutex _mutex;
// Serialises GetImage calls, which fill _image_data and hand out pointers
// into it outside the tracker's lock.
extern boost::mutex _image_mutex;
// The one image buffer of the process.
extern RawImageData _image_data;
// The application's listeners in registration order; not owned.
extern std::vector<Listener*> _listeners;
// The library's one tracker listener and its caller identity towards the
// tracker.
extern HubListener _hub_listener;
// Owns the process's current tracker interface.
extern TrackerInterfaceCreator _server;
// The shared-memory command server and the tracker it was made for (kept
// alive by the server itself), so that a new tracker gets a new server.
extern std::shared_ptr<DoroSocketServer> _shm_server;
extern TrackerInterface* _shm_tracker;
// Appended to the command server's segment names: empty in the product;
// taken from ZAV_SHM_SUFFIX when the library is loaded, and tests set it,
// so that they never touch the segments of a live server.
extern std::string _shm_segment_suffix;
// The REST server.
extern std::shared_ptr<DoroRestServer> _rest_server;
// Number of Tracker objects alive; the last one to go shuts the tracker down.
extern std::atomic<int> _tracker_count;

// The current tracker interface; empty before the first Tracker.
std::shared_ptr<TrackerInterface> CurrentTracker();
// The current tracker. Only a constructed Tracker calls this, so there is
// one; should there be none, the caller gets NotInitializedException rather
// than a crash.
std::shared_ptr<TrackerInterface> RequireTracker();

// The text of a string; a moved-from string (no buffer) reads as empty.
std::string Text(const Utils::ZavString& text);

}  // namespace zavsdk
}  // namespace Norvek
