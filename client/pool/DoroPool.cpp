#include "pool/DoroPool.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <optional>
#include <thread>

#include "connection/StreamMessageReader.h"
#include "foundation/Logger.h"
#include "pool/ShortTimeSlice.h"
#include "pool/UnitRefusalReason.h"

namespace {

// The capability flag of a unit that may share a pool with other units.
constexpr unsigned int kCapabilityInterconnectable = 2u;
// Result codes of a refused join.
constexpr int kRefusedCapabilities = 9;
constexpr int kRefusedFramerate = 10;
// The name of a unit that no discovery service has named.
constexpr const char* kDefaultUnitName = "ZAV";
// The longest wait of the pool thread for the next stream message of any
// unit, once per pass: the wait a single unit's stream read would make.
constexpr auto kStreamWait = std::chrono::duration<double>(kStreamReadWait);
// How often that wait looks at the units' streams: far less than the
// millisecond after which a server replaces a frame nobody took.
constexpr auto kStreamLookPause = std::chrono::microseconds(100);
// Pauses are cut into slices of this length so that a cancel is seen soon.
constexpr auto kPauseSlice = std::chrono::milliseconds(5);

}  // namespace

ZAVInterface* DoroPool::Create() {
    return new DoroPool();
}

DoroPool::DoroPool(std::shared_ptr<DoroUnitFactory> factory, const DoroPoolConnectPolicy& policy)
    : m_factory(factory != nullptr ? std::move(factory)
                                   : std::make_shared<DoroDefaultUnitFactory>()),
      m_policy(policy) {
    m_idLists.emplace_back();
    m_currentIds = &m_idLists.back();
}

DoroPool::~DoroPool() {
    if (OnPoolThread()) {
        // The thread would have to join itself; the owner destroys the pool
        // from another thread.
        LOG << "DoroPool destroyed on its own thread" << std::endl;
    }
    DisconnectAll();
    // A pool thread started after DisconnectAll emptied the pool (a
    // concurrent Connect) still ends here before the members go.
    StopThread();
    if (!OnPoolThread()) Join();
}

// ---- Units of the pool

std::uint32_t DoroPool::Connect(const std::string& address, const std::atomic<int>* cancel,
                                int* error) {
    return ConnectWithId(address, cancel, error, kUnitId);
}

std::uint32_t DoroPool::ConnectLocal() {
    int error = 0;
    return Connect("local", nullptr, &error);
}

std::uint32_t DoroPool::ConnectWithId(const std::string& address, const std::atomic<int>* cancel,
                                      int* error, std::uint32_t unitId) {
    std::unique_lock<std::mutex> pool(m_poolMutex);
    // The pool thread and the units' status threads pause while a unit
    // connects: in the product every unit shares one channel, and a status
    // poll of another unit must not take the newcomer's replies.
    StopThread();
    for (const auto& entry : UnitsInOrder()) StopUnit(*entry.second);

    const int secondPort = kSecondPortBase + 2 * static_cast<int>(m_units.size());
    // A refusal kept from an earlier connect is not this one's.
    SetUnitRefusalReason(kNoUnit, std::string());
    UnitPtr unit = ConnectAttempts(address, cancel, error, secondPort);
    if (unit == nullptr) {
        pool.unlock();
        if (m_started.load()) Start();
        return 0;
    }

    double rate = 0.0;
    const int refusal = JoinRefusal(*unit, rate);
    unit->WatchCancel(nullptr);
    // Cancelled after the unit connected: the caller asked for no unit, and
    // the reads that the cancel cut short leave none fit to join.
    if (Cancelled(cancel)) {
        unit->Disconnect();
        unit.reset();
        pool.unlock();
        if (m_started.load()) Start();
        return 0;
    }
    if (refusal != 0) {
        // Only the newcomer is turned away; the pool keeps its units.
        unit->Disconnect();
        unit.reset();
        pool.unlock();
        if (error != nullptr) *error = refusal;
        if (m_started.load()) Start();
        return 0;
    }

    if (std::optional<ChannelClaim> claim = unit->HeldClaim())
        m_keptClaims.emplace(claim->Name(), *claim);

    // The configuration the unit's first reads kept: no further command.
    CameraConfiguration configuration;
    unit->KeptCameraConfiguration(configuration);
    std::sort(configuration.supported_framerates.begin(), configuration.supported_framerates.end());
    {
        std::lock_guard<std::mutex> settings(m_settingsMutex);
        m_supportedFramerates = configuration.supported_framerates;
    }
    m_poolFramerate = static_cast<float>(rate);
    m_merger.SetFrameRate(static_cast<float>(rate));

    unit->AddListener(this);
    unit->SetUnitName(UnitNameOf(address));
    unit->SetUnitAddress(address);
    unit->SetUnitId(unitId);

    UnitPtr replaced;
    {
        std::lock_guard<std::mutex> units(m_unitMutex);
        replaced = TakeUnit(unitId);
        StoreUnit(unitId, unit);
        RebuildUnitIds();
    }
    m_lastUnitId = unitId;
    pool.unlock();

    if (replaced != nullptr) {
        // The unit that had this id is stopped and freed (the pool thread
        // may hold it to the end of a pass). It is not told to disconnect:
        // the newcomer's handshake has taken over the server's channel, and
        // a "disconnect" now would pause the server under the newcomer. It
        // has left the pool all the same, and the listeners hear so.
        ReportUnitsLeft({replaced});
        StopUnit(*replaced);
        replaced.reset();
    }
    if (m_started.load()) Start();
    return unitId;
}

std::string DoroPool::UnitNameOf(const std::string& address) {
    std::lock_guard<std::mutex> settings(m_settingsMutex);
    const auto known = m_knownUnits.find(address);
    return known != m_knownUnits.end() ? known->second : kDefaultUnitName;
}

DoroPool::UnitPtr DoroPool::ConnectAttempts(const std::string& address,
                                            const std::atomic<int>* cancel, int* error,
                                            int secondPort) {
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                      std::chrono::duration<double>(m_policy.giveUpSeconds));
    // A channel that a killed server left behind is held by nobody until a
    // server started again takes it over, which may take that server a few
    // seconds. Such a channel is tried for every attempt a missing one gets
    // and beyond them for `leftOverSeconds`, as an attempt on it would have
    // waited for its answer; it is not waited out on every attempt.
    for (int attempt = 0;; ++attempt) {
        if (Cancelled(cancel) || (attempt > 0 && std::chrono::steady_clock::now() >= deadline))
            break;
        UnitPtr unit = m_factory->MakeUnit(address);
        unit->SetConnectDeadline(deadline);
        // Watched through the connect sequence, the unit's first reads and
        // the join rules (ConnectWithId ends the watch): a cancelled connect
        // waits for no reply of a server that stopped.
        unit->WatchCancel(cancel);
        int attemptError = 0;
        unit->Connect(address, kFirstPort, secondPort, cancel, &attemptError);
        if (error != nullptr) *error = attemptError;
        // Another client process holds the unit's channel: trying again
        // only repeats the refusal while it runs. The reason names the unit
        // and the holder for the connection error.
        const std::string refusal = unit->ClaimRefusal("Tracking unit " + UnitNameOf(address));
        if (!refusal.empty()) {
            SetUnitRefusalReason(kNoUnit, refusal);
            break;
        }
        PauseUnlessCancelled(m_policy.pauseSeconds, cancel);
        if (unit->IsConnected() && unit->ConnectCompleted()) return unit;
        // A server that accepted and then failed the sequence (killed or
        // stopped inside it) has no unit to give: it is told that the client
        // leaves, and tried again as a unit that did not connect.
        if (unit->IsConnected()) unit->Disconnect();
        const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
        // A unit whose channel this pool connected through before (its claim
        // is kept) is being reconnected: its server, ended however it was, is looked
        // for as one started again after a crash would be, also while its
        // channel does not exist.
        const bool reconnecting =
            unit->ChannelMissing() && m_keptClaims.count(unit->ClaimName()) != 0;
        const bool awaitingServer =
            (unit->ChannelLeftOver() || reconnecting) && spent.count() < m_policy.leftOverSeconds;
        if (attempt >= m_policy.retries && !awaitingServer) break;
    }
    return nullptr;
}

int DoroPool::JoinRefusal(DoroClientThread& unit, double& rate) {
    const UnitPtr first = m_units.empty() ? nullptr : m_units.begin()->second;

    unsigned int flags = 0;
    if (unit.GetCapabilities(flags) == DoroClient::kResultOk) {
        bool mayJoin = first == nullptr;
        if ((flags & kCapabilityInterconnectable) != 0 && first != nullptr) {
            unsigned int firstFlags = 0;
            mayJoin = first->GetCapabilities(firstFlags) != DoroClient::kResultOk ||
                      (firstFlags & kCapabilityInterconnectable) != 0;
        }
        if (!mayJoin) return kRefusedCapabilities;
    }

    // The rates the units' own reads keep (the newcomer's first reads, the
    // member's last status poll or setter): a member whose server stopped
    // keeps no connect waiting.
    rate = 0.0;
    if (unit.KeptFramerate(rate) != DoroClient::kResultOk) {
        rate = 0.0;
        return 0;
    }
    if (first != nullptr) {
        double firstRate = 0.0;
        // Exactly equal: units whose rates differ at all cannot be merged.
        if (first->KeptFramerate(firstRate) == DoroClient::kResultOk && firstRate != rate) {
            return kRefusedFramerate;
        }
    }
    return 0;
}

void DoroPool::Disconnect(std::uint32_t unitId) {
    LetGoOf(unitId);
    UnitPtr unit;
    bool unitsRemain = false;
    {
        std::lock_guard<std::mutex> pool(m_poolMutex);
        std::lock_guard<std::mutex> units(m_unitMutex);
        if (FindUnit(unitId) == nullptr) return;
        StopThread();
        // A registration cannot go on without all of its units; it ends
        // while the unit's connection still stands, so that every unit,
        // this one included, gets its reference back.
        StopRegistration();
        unit = TakeUnit(unitId);
        RebuildUnitIds();
        RebuildTargetTable();
        unitsRemain = !m_units.empty();
        if (!unitsRemain) m_started = false;
    }
    ReportUnitsLeft({unit});
    unit->LetGo();
    StopUnit(*unit);
    if (unit->IsConnected()) unit->Disconnect();
    unit.reset();
    if (unitsRemain) Start();
}

void DoroPool::DisconnectAll() {
    LetGoOf(kAllUnits);
    std::vector<UnitPtr> units;
    {
        std::lock_guard<std::mutex> pool(m_poolMutex);
        std::lock_guard<std::mutex> unitLock(m_unitMutex);
        // Before the units go, so that they get their references back.
        StopRegistration();
        units = TakeAllUnits();
        RebuildUnitIds();
        m_started = false;
        // Under the pool mutex, after the map is empty: no Start can mark the
        // thread alive again, so the join below ends.
        StopThread();
    }
    if (OnPoolThread()) {
        LOG << "DisconnectAll on the pool thread: the thread ends after its pass" << std::endl;
    } else {
        Join();
    }
    ReportUnitsLeft(units);
    for (const UnitPtr& unit : units) {
        // Also a unit that joined after the first let-go above.
        unit->LetGo();
        StopUnit(*unit);
        if (unit->IsConnected()) unit->Disconnect();
    }
}

bool DoroPool::IsStarted() {
    return m_unitCount.load() != 0 && m_started.load();
}

bool DoroPool::IsConnected(std::uint32_t unitId) {
    std::lock_guard<std::mutex> table(m_tableMutex);
    const UnitPtr unit = FindUnit(unitId);
    return unit != nullptr && unit->IsConnected();
}

unsigned int DoroPool::GetNumUnits() {
    return m_unitCount.load();
}

const std::vector<std::uint32_t>& DoroPool::GetUnitIds() {
    return *m_currentIds.load();
}

// ---- Start and the pool thread

void DoroPool::Start() {
    std::unique_lock<std::mutex> pool(m_poolMutex);
    if (m_units.empty()) return;
    const auto units = UnitsInOrder();
    {
        // The merge switch is read and acted on under the unit mutex, as
        // SetMergeStreams does, so that the two never interleave.
        std::lock_guard<std::mutex> unitLock(m_unitMutex);
        if (m_merger.GetMergeStreams()) {
            for (const auto& entry : units) entry.second->DisableFiltering();
        }
    }
    for (const auto& entry : units) entry.second->AfterConnect();
    for (const auto& entry : units) entry.second->StartThread();
    pool.unlock();

    // The model synchronisation takes the pool mutex itself.
    SyncModels();

    pool.lock();
    // A unit may have left meanwhile; the last one leaving stopped the pool.
    if (m_units.empty()) return;
    RebuildTargetTable();
    KOA::LoopingThread::StartThread();
    m_started = true;
}

void DoroPool::Init() {
    m_poolThreadId = std::this_thread::get_id();
    // The thread must run soon after it wakes, also on a busy machine, to
    // take each frame before the server replaces it; it runs only briefly.
    RequestShortTimeSlice();
}

void DoroPool::Shutdown() {
    m_poolThreadId = std::thread::id();
}

void DoroPool::Run() {
    // Passes follow one another without the base's yield between them: each
    // pass ends in a wait for the units' streams, and a yield on a busy
    // machine hands the processor to another thread for a whole time slice,
    // long enough for a server to replace a frame that nobody took.
    while (Alive()) Pass();
}

void DoroPool::Pass() {
    std::vector<UnitPtr> units;
    bool tookMessage = false;
    bool anyDead = false;
    {
        std::lock_guard<std::mutex> dispatch(m_dispatchMutex);
        unsigned int version = 0;
        {
            // The units of this pass. The stream reads take no pool lock:
            // a command that holds the pool mutex for a long exchange (a
            // model operation) must not stop the frames, which are also
            // what tells that the unit's server lives.
            std::lock_guard<std::mutex> table(m_tableMutex);
            version = m_unitMapVersion.load();
            units.reserve(m_units.size());
            for (const auto& entry : m_units) units.push_back(entry.second);
        }
        for (const UnitPtr& unit : units) {
            // Each unit only takes what is there: the pass waits once for
            // all units below, so a silent unit delays no other unit's frame.
            tookMessage = unit->PollData(0.0) || tookMessage;
        }
        // The units stay alive through `units` while their frames go out
        // without a pool lock, even when another thread takes them out of
        // the pool; a unit that has left (and been reported) sends nothing
        // more.
        for (const UnitPtr& unit : units) {
            if (m_unitMapVersion.load() != version && !InPool(unit)) continue;
            try {
                unit->DispatchData();
            } catch (const std::exception& e) {
                LOG << "Pool thread: dispatch failed: " << e.what() << std::endl;
            } catch (...) {
                LOG << "Pool thread: dispatch failed with an unknown exception" << std::endl;
            }
            anyDead = anyDead || !unit->IsRunning() || !unit->IsConnected();
        }
    }
    // A unit of this pass may have been disconnected meanwhile; the removal
    // looks at the units still in the pool and goes on when none is dead.
    if (Alive() && anyDead) RemoveDeadUnits();
    WaitForStreams(units, tookMessage);
}

bool DoroPool::InPool(const UnitPtr& unit) const {
    std::lock_guard<std::mutex> table(m_tableMutex);
    for (const auto& entry : m_units) {
        if (entry.second == unit) return true;
    }
    return false;
}

void DoroPool::ReportUnitsLeft(const std::vector<UnitPtr>& units) {
    if (units.empty()) return;
    // A pass that took its units before they left may still be handing on
    // their frames: it ends before the listeners hear of the leave, so that
    // no frame of a unit that has gone reaches them afterwards. On the pool
    // thread the pass is this thread's own, and it skips units that left.
    if (!OnPoolThread()) {
        std::lock_guard<std::mutex> dispatch(m_dispatchMutex);
    }
    for (const UnitPtr& unit : units) {
        NotifyUnitDisconnected(unit->UnitId(), unit->UnitName(), unit->UnitAddress());
    }
}

void DoroPool::WaitForStreams(const std::vector<UnitPtr>& units, bool tookMessage) const {
    const unsigned int version = m_unitMapVersion.load();
    const auto end = std::chrono::steady_clock::now() +
                     std::chrono::duration_cast<std::chrono::steady_clock::duration>(kStreamWait);
    // After a pass that took a message another may wait already; after one
    // that took none, the first look comes after a pause, so that a message
    // that cannot be read never makes the thread spin.
    bool look = tookMessage;
    for (;;) {
        if (look) {
            for (const UnitPtr& unit : units) {
                if (unit->StreamMayHoldMessage()) return;
            }
        }
        look = true;
        // A stop, a start or a change of the units begins a new pass at once.
        if (!Alive() || m_unitMapVersion.load() != version ||
            std::chrono::steady_clock::now() >= end) {
            return;
        }
        std::this_thread::sleep_for(kStreamLookPause);
    }
}

void DoroPool::RemoveDeadUnits() {
    std::vector<UnitPtr> dead;
    {
        std::lock_guard<std::mutex> pool(m_poolMutex);
        std::lock_guard<std::mutex> unitLock(m_unitMutex);
        for (const auto& entry : UnitsInOrder()) {
            const UnitPtr& unit = entry.second;
            if (unit->IsConnected() && unit->IsRunning()) continue;
            // A registration cannot go on without all of its units.
            if (dead.empty()) StopRegistration();
            dead.push_back(TakeUnit(entry.first));
        }
        // Nothing to remove (a unit that Disconnect took out is no longer
        // here): the pool thread goes on for the units that remain.
        if (dead.empty()) return;
        // The pool thread ends after this pass unless the Start below finds
        // units to restart it for.
        StopThread();
        RebuildUnitIds();
        RebuildTargetTable();
    }
    // Told after the locks are released, so that a listener may call the
    // pool's operations.
    ReportUnitsLeft(dead);
    for (const UnitPtr& unit : dead) {
        // The status thread may still run its last pass: it must end before
        // the unit goes.
        StopUnit(*unit);
        if (unit->IsConnected()) unit->Disconnect();
    }
    dead.clear();
    // Restarts the pool thread when units remain; with none left the thread
    // ends after this pass.
    Start();
}

// ---- Dispatch

void DoroPool::OnClientData(const DoroClientData& record) {
    // The record lives in the unit until its next read on this thread, so
    // it is handed on without a copy.
    if (!m_merger.GetMergeStreams() || record.event != DORO_EVENT_TRACKER_DATA) {
        NotifyAll(record);
    } else {
        MergeFrame(record);
    }
    // The registration records the units' camera images while it runs.
    if (record.event == DORO_EVENT_IMAGE_DATA) {
        m_registration.AddFrame(record.unitId, record.imageData);
    }
}

void DoroPool::NotifyAll(const DoroClientData& record) {
    m_extensionListeners.NotifyListeners(record);
    NotifyListeners(record);
}

void DoroPool::NotifyUnitChanged(std::uint32_t unitId) {
    DoroClientData record;
    record.unitId = unitId;
    record.event = DORO_EVENT_UNIT_CHANGED;
    NotifyAll(record);
}

void DoroPool::NotifyUnitDisconnected(std::uint32_t unitId, const std::string& name,
                                      const std::string& address) {
    DoroClientData record;
    record.unitId = unitId;
    record.event = DORO_EVENT_UNIT_DISCONNECTED;
    record.unitName = name;
    record.unitAddress = address;
    NotifyAll(record);
}

void DoroPool::Notify(IDoroClientListener* listener, const DoroClientData& record) {
    switch (record.event) {
        case DORO_EVENT_TRACKER_DATA:
            listener->OnTrackerData(record.unitId, record.trackerData);
            break;
        case DORO_EVENT_TRAINER_DATA:
            listener->OnTrainerData(record.unitId, record.trainerData);
            break;
        case DORO_EVENT_IMAGE_DATA:
            listener->OnImageData(record.unitId, record.imageData);
            break;
        case DORO_EVENT_UNIT_CHANGED:
            listener->OnUnitChanged(record.unitId);
            break;
        case DORO_EVENT_UNIT_DISCONNECTED:
            listener->OnUnitDisconnected(record.unitId, record.unitName, record.unitAddress);
            break;
        case DORO_EVENT_UNIT_FOUND:
        case DORO_EVENT_UNIT_LOST:
            listener->OnUnitDiscovered(record.unitName, record.unitAddress,
                                       record.event == DORO_EVENT_UNIT_FOUND);
            break;
        case DORO_EVENT_DISCOVERY_ERROR:
            listener->OnDiscoveryError(record.errorValue);
            break;
        default:
            break;
    }
}

// ---- Listeners

void DoroPool::AddListener(IDoroClientListener* listener) {
    if (listener == nullptr) return;
    MessageSource::AddListener(listener);
    std::map<std::string, std::string> known;
    {
        std::lock_guard<std::mutex> settings(m_settingsMutex);
        known = m_knownUnits;
    }
    // The units known so far, to this listener only (also when it was
    // already registered), with no lock held.
    for (const auto& entry : known) {
        DoroClientData record;
        record.event = DORO_EVENT_UNIT_FOUND;
        record.unitAddress = entry.first;
        record.unitName = entry.second;
        try {
            Notify(listener, record);
        } catch (const std::exception& e) {
            LOG << "A listener failed: " << e.what() << std::endl;
        } catch (...) {
            LOG << "A listener failed with an unknown exception" << std::endl;
        }
    }
}

void DoroPool::RemoveListener(IDoroClientListener* listener) {
    MessageSource::RemoveListener(listener);
}

void DoroPool::AddExtensionListener(IDoroClientExtensionListener* listener) {
    m_extensionListeners.AddListener(listener);
}

void DoroPool::RemoveExtensionListener(IDoroClientExtensionListener* listener) {
    m_extensionListeners.RemoveListener(listener);
}

// ---- Modes, names and addresses

namespace {

// One command of a mode switch.
enum class ModeStep { EndRegistration, Training, Tracking, ImageOn, ImageOff };

// The commands that take a unit from `current` to `next`, in order.
std::vector<ModeStep> ModeSteps(int current, int next) {
    using S = ModeStep;
    const bool known = current >= UNIT_MODE_TRACKING && current <= UNIT_MODE_IMAGE;
    if (!known || current == next) return {};
    switch (next) {
        case UNIT_MODE_TRACKING:
            if (current == UNIT_MODE_TRAINING) return {S::Tracking};
            if (current == UNIT_MODE_REGISTRATION) return {S::EndRegistration, S::ImageOff};
            return {S::ImageOff};
        case UNIT_MODE_TRAINING:
            if (current == UNIT_MODE_REGISTRATION) {
                return {S::EndRegistration, S::ImageOff, S::Training};
            }
            return {S::ImageOff, S::Training};
        case UNIT_MODE_REGISTRATION:
            if (current == UNIT_MODE_TRAINING) return {S::Tracking, S::ImageOn};
            return {S::ImageOn};
        case UNIT_MODE_IMAGE:
            if (current == UNIT_MODE_TRAINING) return {S::Tracking, S::ImageOn};
            if (current == UNIT_MODE_REGISTRATION) return {S::EndRegistration, S::ImageOn};
            return {S::ImageOn};
        default:
            return {};
    }
}

}  // namespace

int DoroPool::SwitchMode(std::uint32_t unitId, UnitMode mode) {
    std::lock_guard<std::mutex> units(m_unitMutex);
    if (unitId != kAllUnits && FindUnit(unitId) == nullptr) return kResultUnknownUnit;
    int result = kResultOk;
    for (const auto& entry : UnitsInOrder()) {
        if (unitId != kAllUnits && entry.first != unitId) continue;
        const int unitResult = SwitchUnitMode(*entry.second, mode);
        if (result == kResultOk) result = unitResult;
    }
    return result;
}

int DoroPool::SwitchUnitMode(DoroClientThread& unit, UnitMode mode) {
    for (ModeStep step : ModeSteps(unit.GetUnitMode(), mode)) {
        int result = kResultOk;
        switch (step) {
            case ModeStep::EndRegistration:
                StopRegistration();
                break;
            case ModeStep::Training:
                result = unit.SwitchToTraining();
                break;
            case ModeStep::Tracking:
                result = unit.SwitchToTracking();
                break;
            case ModeStep::ImageOn:
                result = unit.SwitchImageMode(true);
                break;
            case ModeStep::ImageOff:
                result = unit.SwitchImageMode(false);
                break;
        }
        // The unit stays in the mode it was in, as far as the pool knows:
        // the rest of the switch would act on a unit in an unknown state.
        if (result != kResultOk) return result;
    }
    unit.SetUnitMode(mode);
    return kResultOk;
}

int DoroPool::GetMode(std::uint32_t unitId, int& mode) {
    // The mode is the unit's own atomic record: read under the leaf lock of
    // the unit map, so that a view drawing on the main thread never waits
    // for another thread's command to a unit that is slow to answer.
    std::lock_guard<std::mutex> table(m_tableMutex);
    const UnitPtr unit = FindUnit(unitId);
    if (unit == nullptr) return kResultUnknownUnit;
    mode = unit->GetUnitMode();
    return kResultOk;
}

int DoroPool::GetUnitName(std::uint32_t unitId, std::string& name) {
    const UnitPtr unit = LookUpUnit(unitId);
    if (unit == nullptr) return kResultUnknownUnit;
    name = unit->UnitName();
    return kResultOk;
}

int DoroPool::GetUnitAddress(std::uint32_t unitId, std::string& address) {
    const UnitPtr unit = LookUpUnit(unitId);
    if (unit == nullptr) return kResultUnknownUnit;
    address = unit->UnitAddress();
    return kResultOk;
}

// ---- Unit map and tables

DoroPool::UnitPtr DoroPool::FindUnit(std::uint32_t unitId) const {
    const auto found = m_units.find(unitId);
    return found != m_units.end() ? found->second : nullptr;
}

std::vector<std::pair<std::uint32_t, DoroPool::UnitPtr>> DoroPool::UnitsInOrder() const {
    return {m_units.begin(), m_units.end()};
}

DoroPool::UnitPtr DoroPool::LookUpUnit(std::uint32_t unitId) const {
    std::lock_guard<std::mutex> table(m_tableMutex);
    return FindUnit(unitId);
}

std::vector<std::pair<std::uint32_t, DoroPool::UnitPtr>> DoroPool::UnitsSnapshot() const {
    std::lock_guard<std::mutex> table(m_tableMutex);
    return UnitsInOrder();
}

void DoroPool::StoreUnit(std::uint32_t unitId, UnitPtr unit) {
    std::lock_guard<std::mutex> table(m_tableMutex);
    m_units[unitId] = std::move(unit);
    m_unitCount = static_cast<unsigned int>(m_units.size());
    ++m_unitMapVersion;
}

DoroPool::UnitPtr DoroPool::TakeUnit(std::uint32_t unitId) {
    std::lock_guard<std::mutex> table(m_tableMutex);
    const auto found = m_units.find(unitId);
    if (found == m_units.end()) return nullptr;
    UnitPtr unit = std::move(found->second);
    m_units.erase(found);
    m_unitCount = static_cast<unsigned int>(m_units.size());
    ++m_unitMapVersion;
    return unit;
}

std::vector<DoroPool::UnitPtr> DoroPool::TakeAllUnits() {
    std::lock_guard<std::mutex> table(m_tableMutex);
    std::vector<UnitPtr> units;
    for (auto& entry : m_units) units.push_back(std::move(entry.second));
    m_units.clear();
    m_unitCount = 0;
    ++m_unitMapVersion;
    return units;
}

void DoroPool::RebuildUnitIds() {
    std::vector<std::uint32_t> ids;
    for (const auto& entry : m_units) ids.push_back(entry.first);
    std::lock_guard<std::mutex> table(m_tableMutex);
    if (ids == *m_currentIds.load()) return;
    m_idLists.push_back(std::move(ids));
    m_currentIds = &m_idLists.back();
}

void DoroPool::RebuildTargetTable() {
    m_merger.RebuildTargetTable(DoroPoolMerger::CollectModelLists(UnitsInOrder()));
}

std::vector<float> DoroPool::SupportedFramerates() const {
    std::lock_guard<std::mutex> settings(m_settingsMutex);
    return m_supportedFramerates;
}

// ---- Merge, model synchronisation and registration

void DoroPool::MergeFrame(const DoroClientData& record) {
    NotifyAll(m_merger.MergeFrame(record));
}

void DoroPool::SyncModels() {
    SynchronizeModels();
}

void DoroPool::StopRegistration() {
    m_registration.StopRegistration();
}

// ---- Helpers

bool DoroPool::Cancelled(const std::atomic<int>* cancel) {
    return cancel != nullptr && cancel->load() != 0;
}

void DoroPool::PauseUnlessCancelled(double seconds, const std::atomic<int>* cancel) {
    const auto end = std::chrono::steady_clock::now() +
                     std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                         std::chrono::duration<double>(seconds));
    while (!Cancelled(cancel)) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= end) return;
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(end - now, kPauseSlice));
    }
}

void DoroPool::StopUnit(DoroClientThread& unit) {
    unit.StopThread();
    unit.Join();
}

void DoroPool::LetGoOf(std::uint32_t unitId) {
    std::lock_guard<std::mutex> table(m_tableMutex);
    for (const auto& entry : m_units) {
        if (unitId == kAllUnits || entry.first == unitId) entry.second->LetGo();
    }
}

bool DoroPool::OnPoolThread() const {
    return m_poolThreadId.load() == std::this_thread::get_id();
}
