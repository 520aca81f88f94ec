#pragma once
// The client's object for one tracking unit: its connection, the source of
// its frames and its status thread.
//
// - The pool thread reads the unit's stream (PollData) and hands a new
//   frame to the listeners (DispatchData). The event record, the new-frame
//   flag and the sequence check live on that thread.
// - The status thread (Run) asks the server's status once per period; a
//   failed request ends it and clears the running flag, which the pool
//   reads to drop the unit. Between polls it watches the server's silence:
//   a server that sent no frame and no reply for the silence bound
//   (DoroClient::SilenceBound), and is not busy with a command it took
//   (DoroClient::ServerSilent), is lost, and the unit is marked not
//   connected as well as not running.
// - The overrides of the connection's operations keep copies of slowly
//   changing unit values and serve them without a command.
//
// - The values the main window shows once a second (the frame rate, the
//   camera configuration, the server's tracker mode and version, the model
//   list the device lists show) are kept
//   by this object and renewed by its own commands: after a connect, on
//   every status poll and after a setter that changes them was answered
//   (the pose filters only after a connect and after their setters).
//   The main thread reads them (Kept*) without a command, so it never waits
//   for a server that is slow to answer, nor behind another thread's
//   command on this connection.
//
// Locks: the cache lock (m_cacheMutex) guards the cached reference, camera
// poses, calibration texts, camera groups, legacy value, capabilities and
// the kept values.
// It is a leaf: it is never held while a command runs (so never together
// with the connection lock) and no callback runs under it. The flags that
// several threads read are atomics.
//
// The object must be stopped and joined before it is destroyed; the
// destructor does it for an owner that did not.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "connection/DoroClient.h"
#include "connection/DoroClientData.h"
#include "connection/IDoroThreadListener.h"
#include "connection/UnitMode.h"
#include "foundation/LoopingThread.h"
#include "foundation/MessageSource.h"

class DoroClientThread
    : public DoroClient,
      public KOA::MessageSource<IDoroThreadListener, DoroClientData, KOA::NullMutex>,
      public KOA::LoopingThread {
public:
    explicit DoroClientThread(const std::string& channelSuffix = std::string(),
                              const DoroClientTimeouts& timeouts = DoroClientTimeouts());
    ~DoroClientThread() override;

    // The connect sequence, then AfterConnect; a connection whose cancel
    // flag was set meanwhile skips AfterConnect and is disconnected again.
    void Connect(const std::string& address, int firstPort, int secondPort,
                 const std::atomic<int>* cancel, int* error) override;

    // The unit's caching overrides.
    int SetReference(const TMatrix<float>& matrix) override;
    int SetReferenceAbsolute(const TMatrix<float>& matrix) override;
    int SetReferenceDefault() override;
    int GetReference(TMatrix<float>& matrix) override;
    int SetCalibrationDefault() override;
    int UploadCalibrationFiles(const std::vector<std::string>& texts) override;
    int CalibrationDataUpload(int camera, const std::string& text) override;
    int DownloadCalibrationData(std::vector<std::string>& texts) override;
    int SetLegacyValue41(int value) override;
    int GetLegacyValue42(int& value) override;
    int GetExtrinsicParameters(ExtrinsicParameters& parameters) override;
    int SetExtrinsicParameters(const ExtrinsicParameters& parameters) override;
    int GetMeasuredFramerate(double& rate) override;
    int GetCameraGroups(std::vector<CameraGroup>& groups) override;

    // The kept values: the last answer of a renewal (its value, or the
    // value before when it failed) and that renewal's result. No command,
    // no connection lock. 3 before the first renewal; the version is kept
    // from the connect sequence.
    int KeptFramerate(double& rate) const;
    int KeptCameraConfiguration(CameraConfiguration& configuration) const;
    int KeptTrackerMode(DoroMode& mode) const;
    int KeptVersionInfo(std::string& version) const;
    // The unit's extended model list (names, statuses, IDs, UUIDs) as last
    // read: renewed after a connect, on every status poll and by the
    // pool's model operations, whose target-table rebuild reads it.
    int KeptModelList(ExtendedModelList& list) const;
    // Reads the model list (command 29), keeps it and hands out what is
    // kept afterwards with its result.
    int RenewModelList(ExtendedModelList& list);
    // Renews the frame rate (command 57) and the camera configuration (65):
    // after a connect, every status poll and a camera setter.
    void RenewCameraValues();
    // RenewCameraValues, the tracker mode (84) and the model list (29).
    void RenewKeptReads();
    // The pose filters: kept from the first reads after a connect and from
    // the read-back after each change through this object, so that the
    // main window's refresh shows them without a command. They hide the
    // connection's own commands of the same names.
    int GetPositionFilter(double& value) const;
    int GetOrientationFilter(double& value) const;
    int SetPositionFilter(double value);
    int SetOrientationFilter(double value);

    // Re-reads the unit's values after a connect or a restart of the pool's
    // units: the sequence check starts anew and the unit runs again. Does
    // nothing unless the connection is connected and the server reports
    // status 0.
    void AfterConnect();
    // Downloads the calibration texts into the cache, then the camera poses
    // (only when the download succeeded). DownloadCalibrationData answers 0
    // only after a refresh that downloaded every camera's text, 9 otherwise.
    void RefreshCalibration();

    // Pool thread: reads at most one stream message into the event record,
    // waiting up to `wait` seconds for it (0: only looks). True when a
    // record was decoded, whether it is to be handed on or not.
    bool PollData(double wait = kStreamReadWait);
    // Pool thread: hands the last message to the listeners when it is new.
    void DispatchData();

    // True from AfterConnect until a status poll fails.
    bool IsRunning() const { return m_running.load(); }
    // The capability flags, asked of the server until one query succeeds.
    int GetCapabilities(unsigned int& flags);
    int SetCapabilities(int flags);
    // 1 when the last status poll's first field was not 2 (the tracker is
    // driven from outside: the client shows external triggering), else 0.
    int GetTrackerActive(int& active) const;

    std::uint32_t UnitId() const { return m_unitId.load(); }
    void SetUnitId(std::uint32_t id) { m_unitId = id; }
    std::string UnitName() const;
    void SetUnitName(const std::string& name);
    std::string UnitAddress() const;
    void SetUnitAddress(const std::string& address);
    UnitMode GetUnitMode() const { return m_unitMode.load(); }
    void SetUnitMode(UnitMode mode) { m_unitMode = mode; }

    // The status thread's body: one poll, then the period's pause.
    void Init() override;
    void Run() override;

protected:
    void Notify(IDoroThreadListener* listener, const DoroClientData& record) override;

private:
    void PollStatus();
    // Whether the status thread polls and watches the server.
    bool Watching() const;
    // The server is gone: logged, not connected, not running.
    void LoseServer();
    // The pause of one pass, cut short when the thread is stopped.
    void PauseBetweenPolls();
    void CacheReference();
    void CacheExtrinsicParameters();
    static int SequenceNumber(const DoroClientData& record, int kind);

    // A value this object keeps for readers that must not wait for the
    // server. `ticket` orders renewals: the answer of a renewal that began
    // before the stored one is not stored over it (a status poll's read
    // that crossed a setter's read-back).
    template <typename T>
    struct Kept {
        T value{};
        int result = kResultNotConnected;
        std::uint64_t stored = 0;
    };
    // Runs `read` (a command into a local value) without the cache lock and
    // stores its answer under it.
    template <typename T, typename Read>
    void Renew(Kept<T>& kept, Read read);
    template <typename T>
    int Serve(const Kept<T>& kept, T& out) const;
    // The pose filters' kept values, read from the server.
    void RenewFilters();

    // Pool thread only (AfterConnect resets it from the pool's own calls).
    std::atomic<int> m_expectedSequence{-1};
    DoroClientData m_event;
    bool m_newFrame = false;

    std::atomic<std::uint32_t> m_unitId{0};
    std::atomic<UnitMode> m_unitMode{UNIT_MODE_TRACKING};
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_trackerActive{false};
    std::atomic<double> m_measuredFramerate{0.0};
    // Whether the server answers the frame-rate query (version 2.1 or
    // later); set by Connect, read by the cached getter without a lock.
    std::atomic<bool> m_measuredFramerateSupported{false};

    // Leaf lock of the caches below (see the file comment).
    mutable std::mutex m_cacheMutex;
    std::string m_unitName;
    std::string m_unitAddress;
    TMatrix<float> m_reference = TMatrix<float>::Identity();
    ExtrinsicParameters m_extrinsicParameters;
    int m_legacyValue = -1;
    std::vector<std::string> m_calibrationTexts;
    // Whether the last refresh downloaded every camera's text; until one
    // has, the cached texts are handed out with the refused download's 9.
    bool m_calibrationDownloaded = false;
    bool m_capabilitiesKnown = false;
    unsigned int m_capabilities = 0;
    std::vector<CameraGroup> m_cameraGroups;
    // The kept values (see the file comment) and the next renewal's ticket.
    Kept<double> m_keptFramerate;
    Kept<CameraConfiguration> m_keptCameraConfiguration;
    Kept<DoroMode> m_keptTrackerMode;
    Kept<std::string> m_keptVersionInfo;
    Kept<ExtendedModelList> m_keptModelList;
    Kept<double> m_keptPositionFilter;
    Kept<double> m_keptOrientationFilter;
    std::uint64_t m_nextTicket = 0;
};
