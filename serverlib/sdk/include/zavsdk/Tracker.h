#pragma once
// The application's handle on the tracker that runs inside its process.
//
// A Tracker holds no state of its own: every operation works on the
// library's process-wide state and reaches the tracking core through the
// process's current tracker, looked up on every call. All Tracker objects of
// a process therefore drive the same tracker and share the listeners, the
// last frame and the image buffer. Constructing a Tracker makes a new
// tracker that replaces the current one; the tracker is shut down when the
// last Tracker object is destroyed or when Shutdown is called.
//
// The construction, Shutdown and the server switches change the
// process-wide state: call them from one thread at a time. The other
// operations may be called from any thread.
//
// Every exception of the tracking core (the family of Norvek::ZAVException,
// zavsdk/Exceptions.h) reaches the application unchanged.

#include "zavsdk/Export.h"
#include "zavsdk/Image.h"
#include "zavsdk/Listener.h"
#include "zavsdk/StatusMessage.h"
#include "zavsdk/Target.h"
#include "zavsdk/TrackerData.h"
#include "zavsdk/ZavArray.h"
#include "zavsdk/ZavString.h"
#include "zavsdk/ZavVector.h"

namespace Norvek {
namespace zavsdk {

class ZAVSDK_API Tracker {
public:
    // Makes a new tracker for the configuration folder (empty: the
    // application-data folder) and the camera plug-in `grabber`, loads the
    // settings file `configFile` (empty: "server.cfg") and the model database
    // `modelDb` (empty: "models.db") from that folder, starts the cameras and
    // prints download hints for cameras without a calibration file. A
    // TrackerException shuts the tracker down again and is rethrown.
    Tracker(const Utils::ZavString& configFolder = Utils::ZavString(),
            const Utils::ZavString& configFile = Utils::ZavString(),
            const Utils::ZavString& modelDb = Utils::ZavString(),
            const Utils::ZavString& grabber = Utils::ZavString());
    // Shuts the tracker down when this is the last Tracker object alive.
    ~Tracker();
    // Copies would break the count of live Tracker objects.
    Tracker(const Tracker&) = delete;
    Tracker& operator=(const Tracker&) = delete;

    // Stops both servers and destroys the tracking server.
    static void Shutdown();

    // Creates (for the current tracker) and starts the shared-memory command
    // server. NotInitializedException before the first Tracker; IOException
    // (with the reason) when the channel's segments or locks cannot be made
    // this user's, for example because another user holds their names, or
    // when another process (zav-server, another application) serves the
    // channel, which then goes on undisturbed.
    void EnableSharedMemory();
    // Stops the command server's thread; the server is kept for a restart.
    static void DisableSharedMemory();
    // Replaces the REST server by a new one on host:port and starts it. The
    // integer is passed on to the server, which ignores it.
    // NotInitializedException before the first Tracker.
    // With glibc, the REST server bounds the process's malloc arenas to two,
    // so that the memory of image streams stays flat however many worker
    // threads they pass through; a bound set through MALLOC_ARENA_MAX (or
    // glibc.malloc.arena_max in GLIBC_TUNABLES) is kept instead.
    static void EnableRestServer(const Utils::ZavString& host, const Utils::ZavString& port,
                                 int unused = 0);
    // Stops and releases the REST server.
    static void DisableRestServer();

    // Download locations of the calibration files the cameras lack.
    Utils::ZavVector<Utils::ZavString> GetUncalibratedCameraUrls(bool silent);
    // Download locations for every camera of every camera group.
    Utils::ZavVector<Utils::ZavString> GetConnectedCameraUrls(bool silent) const;
    // Installs the calibration file of every camera ("kesa_<key>.cam") from
    // `folder`. Missing files are reported together before anything
    // changes; on a failure the previous files are restored.
    void LoadCalibrationFromLocalPath(const Utils::ZavString& folder);

    // Tracker operations (TrackerOperations.cpp)
    // Tracking runs while at least one caller wants it; every Tracker of the
    // process counts as the same caller.
    void Start();
    void Pause();
    StatusMessage Systemcheck() const;

    // Frames per second. NotSupportedException for a rate the cameras do not
    // offer; IOException when the rate is in force but could not be saved in
    // the tracker's settings file (the text says why).
    void SetFramerate(double framerate);
    double GetFramerate() const;
    Utils::ZavVector<float> GetSupportedFramerates() const;
    // The cameras' shutter time. OutOfRangeException outside the cameras'
    // range, NotSupportedException without shutter control; IOException when
    // the time is in force but could not be saved in the tracker's settings
    // file (the text says why).
    void SetExposure(double exposure);
    double GetExposure() const;
    void GetExposureRange(double& min, double& max) const;

    void EnableFiltering();
    void DisableFiltering();
    // Filter strengths in [0, 0.99]; OutOfRangeException otherwise.
    void SetPositionFilter(double strength);
    void SetOrientationFilter(double strength);
    void EnableTremorFilter();
    void DisableTremorFilter();

    // Fills `image` with the latest camera images: 1 when a new image set
    // arrived since the last call, 0 otherwise (the image then shows the
    // previous set, or nothing). The pixels belong to the library; a
    // buffer handed out is never freed while the library is loaded, and its
    // pixels may be overwritten by the next GetImage of any thread. Safe to
    // call from several threads.
    int GetImage(Image& image) const;

    // The stored targets (models). NotFoundException for an unknown name.
    Utils::ZavVector<TargetStatus> GetTargetList() const;
    Target GetTargetInfo(const Utils::ZavString& name) const;
    void SetTargetStatus(const Utils::ZavString& name, bool enabled);
    bool GetTargetStatus(const Utils::ZavString& name) const;
    // The target's marker positions (x, y, z), in the model's order.
    Utils::ZavVector<Utils::ZavArray<float, 3>> GetTargetMarkers(
        const Utils::ZavString& name) const;
    void SetTargetId(const Utils::ZavString& name, int id);

    // The reference system, a row-major 4x4 matrix: absolute, or with
    // `relative` a change of the current one.
    void SetReference(const Utils::ZavArray<float, 16>& matrix, bool relative);
    void SetDefaultReference();
    Utils::ZavArray<float, 16> GetReference() const;

    // Adds the target given as JSON text; JSONException when it does not
    // parse.
    void ImportJSONModel(const Utils::ZavString& json);
    Utils::ZavString ExportJSONModel(const Utils::ZavString& name) const;
    void RemoveTargetModel(const Utils::ZavString& name);

    Utils::ZavString GetVersionInfo() const;
    Utils::ZavString GetConfigPath() const;

    // Switches image transfer of every camera group on or off.
    void EnableImageTransfer();
    void DisableImageTransfer();

    // A copy of the last frame (time stamp 0.0 and no data before the
    // first). Must not be called from Listener::OnTrackerData.
    TrackerData GetSingleMeasurement() const;
    // The listener receives every frame and mode change until removed; a
    // listener added twice is called twice. Must not be called from
    // Listener::OnTrackerData.
    void AddTrackerListener(Listener* listener);
    void RemoveTrackerListener(Listener* listener);
    // end of tracker operations
};

}  // namespace zavsdk
}  // namespace Norvek
