/*
 * Plays a pool of tracking units in memory, so that code using the client interface can be tested
 * without devices. A test adds units or scripts what Connect does, sets results to force, and
 * afterwards reads the units' state or the log of calls. An operation typically locks m_mutex,
 * writes its log entry if it keeps one, asks for a forced result, finds its unit and then reads or
 * changes it. Listeners are called only after the mutex is released, since it is not recursive and
 * a listener may call back in.
 */
#include "support/FakeZAVInterface.h"

#include <algorithm>
#include <chrono>
#include <sstream>
#include <thread>

#include "connection/AnsweredRefusal.h"
#include "pool/CameraGroupPose.h"
#include "protocol/RawImageData.h"

namespace zavtest {

namespace {

// Result of a model operation for a name the unit does not hold, as a
// real unit answers it.
constexpr int kNoSuchModel = 5;
// Result of AddModel for a name the unit already holds.
constexpr int kModelExists = 6;
// Register's answers.
constexpr int kRegisterCancelled = 36;

// Gives the id as it stands in the log: a call for all units reads as -1, as in "SystemCheck(-1)",
// and not as the large unsigned number.
std::string IdText(std::uint32_t unitId) {
    return unitId == ZAVInterface::kAllUnits ? "-1" : std::to_string(unitId);
}

// Builds one log line from the operation and its arguments, separated by commas without spaces:
// Entry("SetModelStatus", "3", "tool", 1) gives "SetModelStatus(3,tool,1)" and Entry("Start")
// gives "Start()". Tests compare these texts, so a change of format breaks them. Values print as a
// stream prints them by default: bools as 1 or 0, floating-point numbers with six significant
// digits.
template <typename... Args>
std::string Entry(const std::string& operation, const Args&... args) {
    std::ostringstream out;
    out << operation << '(';
    // Empty before the first argument and a comma from then on. With no arguments the fold below
    // expands to nothing and the variable is not used, hence the attribute.
    [[maybe_unused]] const char* separator = "";
    ((out << separator << args, separator = ","), ...);
    out << ')';
    return out.str();
}

// Given to a unit whose spec lists no groups. The camera keys have the same form as the names
// GetCameraUUID answers, so the two can be matched.
CameraGroup DefaultGroup() {
    CameraGroup group;
    group.name = "Group 0";
    group.camera_indices = {0, 1};
    group.camera_keys = {"cam0", "cam1"};
    return group;
}

}  // namespace

// ---- Scripting and inspection

void FakeZAVInterface::ScriptConnect(const ConnectScript& script) {
    // Scripts form a queue: each Connect takes the oldest one, and a Connect that finds none left
    // uses a default-made script.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_connectScripts.push_back(script);
}

// The groups get a name and no cameras. An empty list of names leaves the spec without groups, and
// AddUnitLocked then puts in the default group.
FakeUnitSpec UnitWithGroups(const std::vector<std::string>& names) {
    FakeUnitSpec spec;
    for (const std::string& name : names) {
        CameraGroup group;
        group.name = name;
        spec.groups.push_back(group);
    }
    return spec;
}

ModelData NamedModel(const std::string& name, int status, int id) {
    ModelData model;
    model.name = name;
    model.status = status;
    model.id = id;
    return model;
}

// Puts a unit into the pool directly: no Connect entry in the log, no script used up and no
// listener told.
std::uint32_t FakeZAVInterface::AddUnit(const FakeUnitSpec& spec, const std::string& address) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return AddUnitLocked(spec, address);
}

// Plays a unit that goes away by itself. Listeners are told and nothing is logged, whereas
// Disconnect is logged and tells no listener. An unknown id does nothing.
void FakeZAVInterface::DropUnit(std::uint32_t unitId) {
    std::string name;
    std::string address;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const FakeUnit* unit = Find(unitId);
        if (unit == nullptr) return;
        // Name and address are copied now because the erase below destroys the unit that `unit`
        // points to, and the listeners need both afterwards.
        name = unit->spec.name;
        address = unit->address;
        m_units.erase(unitId);
        RebuildIds();
    }
    // The scope above has released the mutex, so a listener may ask the fake about its units from
    // inside the callback, and it already finds this one gone.
    for (IDoroClientListener* listener : ListenersCopy()) {
        listener->OnUnitDisconnected(unitId, name, address);
    }
}

// The next unit added gets this id and later ones count up from it: after SetNextUnitId(7) two
// units become 7 and 8. The id must not be one already held, since AddUnitLocked stores by id and
// would replace that unit. 0 is also what Connect returns when it fails.
void FakeZAVInterface::SetNextUnitId(std::uint32_t id) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_nextId = id;
}

// The status is what SystemCheck returns for this unit as long as no result is forced. As with the
// other setters for one unit, an unknown id is ignored.
void FakeZAVInterface::SetSystemCheck(std::uint32_t unitId, int status) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (FakeUnit* unit = Find(unitId)) unit->spec.systemCheck = status;
}

void FakeZAVInterface::SetTrackerMode(std::uint32_t unitId, int mode) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (FakeUnit* unit = Find(unitId)) unit->trackerMode = mode;
}

// The status becomes the return value of GetSynchronizationStatus, and the value its output.
void FakeZAVInterface::SetSynchronization(int status, float value) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_syncStatus = status;
    m_syncValue = value;
}

void FakeZAVInterface::SetStartDelay(int milliseconds) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_startDelayMs = milliseconds;
}

// Forces what the named operation returns, until it is set back with 0. The name must be the text
// the operation itself passes to Forced or Resolve; for SetReferenceDefault that is
// "SetReferenceAbsolute", the operation it calls.
void FakeZAVInterface::SetResult(const std::string& operation, int result) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (result == 0) {
        m_forced.erase(operation);
    } else {
        m_forced[operation] = result;
    }
}

// Forces the result for the next `times` calls and then lets the operation work again. With times
// = 2, the first call lowers the count to 1, the second lowers it to 0 and removes the entry, and
// both return the result; the third runs normally.
void FakeZAVInterface::SetResultTimes(const std::string& operation, int result, int times) {
    // SetResult locks the mutex itself, so it has to run before the lock is taken here; the other
    // way round this thread would block on its own lock.
    SetResult(operation, result);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_forcedTimes[operation] = times;
}

// Like SetResult, with a reason: each time Forced hands out the result, it also notes this text as
// the unit's answered refusal.
void FakeZAVInterface::SetRefusal(const std::string& operation, int result,
                                  const std::string& reason) {
    SetResult(operation, result);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_forcedReasons[operation] = reason;
}

// Found units are handed out by AddListener and not from here, so they have to be set before the
// listener under test is added.
void FakeZAVInterface::AddDiscoveredUnit(const std::string& name, const std::string& address) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_discovered.emplace_back(name, address);
}

void FakeZAVInterface::SetDiscoveryError(int error) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_discoveryError = error;
}

void FakeZAVInterface::SetRegisterResult(int result) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_registerResult = result;
}

void FakeZAVInterface::SetRegistrationError(double error) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_registrationError = error;
}

// The count is held for the unit and pair together, while SetRegistrationPoints holds its points
// for the pair alone.
void FakeZAVInterface::SetRegistrationCount(std::uint32_t unitId, unsigned int pair, int count) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_registrationCounts[{unitId, pair}] = count;
}

void FakeZAVInterface::SetRegistrationPoints(unsigned int pair,
                                             const std::vector<TVector<float>>& points) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_registrationPoints[pair] = points;
}

// Sets only what DetectBroadcastAddress finds. The address in use changes through
// SetBroadcastAddress.
void FakeZAVInterface::SetDetectedBroadcastAddress(const std::string& address) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_detectedBroadcastAddress = address;
}

// When on, Register blocks until CancelRegistration is called. This lets a test look at the time
// while a registration runs, together with WaitForRegisterEntered.
void FakeZAVInterface::SetRegisterWaitsForCancel(bool wait) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_registerWaitsForCancel = wait;
}

// Returns true once Register has been entered, or false after the timeout. Register sets the flag
// and leaves it set, so a Register entered before this call counts as well.
bool FakeZAVInterface::WaitForRegisterEntered(int timeoutMs) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_registerChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                      [this] { return m_registerEntered; });
}

// Chooses what SetModelData does when a model is renamed to a name that another model holds:
// replace that other model, or refuse with kModelExists.
void FakeZAVInterface::SetRenameReplaces(bool replaces) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_renameReplaces = replaces;
}

// The key is the name under which SetValue and GetValue keep the number, for example "Shutter",
// and not the name of an operation. Values without a setter of their own, such as "TrackerActive",
// are given to a unit this way.
void FakeZAVInterface::SetUnitValue(std::uint32_t unitId, const std::string& key, double value) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (FakeUnit* unit = Find(unitId)) unit->values[key] = value;
}

// Copies the whole unit out under the lock, so the test can look at it at leisure while other
// threads go on using the fake. For an unknown id `unit` is left as it was.
bool FakeZAVInterface::FindUnit(std::uint32_t unitId, FakeUnit& unit) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    const FakeUnit* found = Find(unitId);
    if (found == nullptr) return false;
    unit = *found;
    return true;
}

// False means that either the unit or the model is missing; `model` is then unchanged.
bool FakeZAVInterface::FindModel(std::uint32_t unitId, const std::string& name,
                                 ModelData& model) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    const FakeUnit* unit = Find(unitId);
    if (unit == nullptr) return false;
    for (const ModelData& held : unit->models) {
        if (held.name == name) {
            model = held;
            return true;
        }
    }
    return false;
}

// Names come in the order the unit holds its models, and an unknown unit gives an empty list. A
// test that must tell the two apart uses FindUnit.
std::vector<std::string> FakeZAVInterface::ModelNames(std::uint32_t unitId) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::string> names;
    if (const FakeUnit* unit = Find(unitId)) {
        for (const ModelData& model : unit->models) names.push_back(model.name);
    }
    return names;
}

// `otherwise` comes back both for an unknown unit and for a value that was never set. The fallback
// GetValue uses for the same key plays no part here.
double FakeZAVInterface::UnitValue(std::uint32_t unitId, const std::string& key,
                                   double otherwise) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    const FakeUnit* unit = Find(unitId);
    if (unit == nullptr) return otherwise;
    const auto value = unit->values.find(key);
    return value == unit->values.end() ? otherwise : value->second;
}

std::vector<std::string> FakeZAVInterface::Calls() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls;
}

// Counts entries that begin with the prefix, so the prefix should reach as far as the test means:
// "GetModel" counts GetModelData and GetModelStatus alike, "GetModelData(" just the first, and
// "GetModelData(2," only those for unit 2.
int FakeZAVInterface::CountCalls(const std::string& prefix) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<int>(std::count_if(m_calls.begin(), m_calls.end(), [&](const auto& call) {
        return call.compare(0, prefix.size(), prefix) == 0;
    }));
}

// Needs the whole entry, arguments and closing bracket included, as Entry writes it.
bool FakeZAVInterface::HasCall(const std::string& call) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return std::find(m_calls.begin(), m_calls.end(), call) != m_calls.end();
}

void FakeZAVInterface::ClearCalls() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.clear();
}

int FakeZAVInterface::ConnectScriptsLeft() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<int>(m_connectScripts.size());
}

// ---- Helpers (called under m_mutex unless they say otherwise)

int FakeZAVInterface::Resolve(const std::string& operation, std::uint32_t unitId, FakeUnit*& unit) {
    // Finds one unit and the result the operation has to give. A forced result wins over an
    // unknown unit, so a test can force an error for either. The unit may be nullptr whenever the
    // result is not kResultOk, so callers check the result before using it. Operations that accept
    // kAllUnits use Forced and Targets instead, because this looks up a single id.
    unit = Find(unitId);
    const int forced = Forced(operation);
    if (forced != kResultOk) return forced;
    return unit == nullptr ? kResultUnknownUnit : kResultOk;
}

int FakeZAVInterface::Forced(const std::string& operation) const {
    // An operation must ask only once per call: asking uses up one of the times set by
    // SetResultTimes, and that is why a const method changes the maps.
    const auto forced = m_forced.find(operation);
    if (forced == m_forced.end()) return kResultOk;
    const auto reason = m_forcedReasons.find(operation);
    // The reason is noted on every forced answer that has one, before the result goes back, so
    // that the caller finds it when it handles the refusal.
    if (reason != m_forcedReasons.end()) Norvek::Client::NoteAnsweredRefusal(reason->second);
    return CountDown(forced);
}

int FakeZAVInterface::CountDown(std::map<std::string, int>::iterator forced) const {
    // The result is copied first, because the erase below ends the life of the entry it is read
    // from.
    const int result = forced->second;
    const auto times = m_forcedTimes.find(forced->first);
    // Without an entry in m_forcedTimes the result stays forced for good. With one, the last
    // counted call removes both entries but still returns the result.
    if (times != m_forcedTimes.end() && --times->second <= 0) {
        m_forcedTimes.erase(times);
        m_forced.erase(forced);
    }
    return result;
}

void FakeZAVInterface::Log(const std::string& entry) {
    m_calls.push_back(entry);
}

// The pointer stays good while other units come and go, since a std::map does not move its
// entries, but only until this unit is erased. Callers therefore use it under the lock they
// already hold.
FakeUnit* FakeZAVInterface::Find(std::uint32_t unitId) {
    const auto unit = m_units.find(unitId);
    return unit == m_units.end() ? nullptr : &unit->second;
}

const FakeUnit* FakeZAVInterface::Find(std::uint32_t unitId) const {
    const auto unit = m_units.find(unitId);
    return unit == m_units.end() ? nullptr : &unit->second;
}

// Builds the unit from the spec and fills in what the spec leaves out. Both AddUnit and a
// successful Connect end here, so units from either way are alike.
std::uint32_t FakeZAVInterface::AddUnitLocked(const FakeUnitSpec& spec,
                                              const std::string& address) {
    FakeUnit unit;
    unit.id = m_nextId++;
    unit.address = address;
    unit.spec = spec;
    if (unit.spec.groups.empty()) unit.spec.groups.push_back(DefaultGroup());
    unit.models = spec.models;
    unit.trackerMode = spec.trackerMode;
    // Without given extrinsics each camera gets an identity matrix. The std::max keeps a negative
    // camera count from turning into a huge size_t.
    if (spec.extrinsics.empty()) {
        unit.extrinsics.matrices.assign(static_cast<size_t>(std::max(spec.numCameras, 0)),
                                        TMatrix<float>::Identity());
    } else {
        unit.extrinsics.matrices = spec.extrinsics;
    }
    unit.calibration = spec.calibration;
    // Both rates are set from the start, so UnitValue finds 60 for them even before any setter
    // ran.
    unit.values["Framerate"] = 60.0;
    unit.values["MeasuredFramerate"] = 60.0;
    const std::uint32_t id = unit.id;
    m_units[id] = unit;
    RebuildIds();
    return id;
}

// GetUnitIds hands out a reference to a vector, so the ids are kept in one next to the map. It has
// to be rebuilt after each change of m_units; the order is ascending by id, as in the map.
void FakeZAVInterface::RebuildIds() {
    m_unitIds.clear();
    for (const auto& entry : m_units) m_unitIds.push_back(entry.first);
}

// Turns an id into the units it means: all of them for kAllUnits, one for a known id, none
// otherwise. An empty result also comes from kAllUnits while no unit is connected, and callers
// answer both cases alike with kResultUnknownUnit.
std::vector<FakeUnit*> FakeZAVInterface::Targets(std::uint32_t unitId) {
    std::vector<FakeUnit*> targets;
    if (unitId == kAllUnits) {
        for (auto& entry : m_units) targets.push_back(&entry.second);
    } else if (FakeUnit* unit = Find(unitId)) {
        targets.push_back(unit);
    }
    return targets;
}

// Shared body of the setters for plain numbers. The number is stored in the unit's `values` under
// `key`, where GetValue, UnitValue and SetUnitValue find it as well.
int FakeZAVInterface::SetValue(const char* operation, std::uint32_t unitId, const std::string& key,
                               double value, bool allowAll) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Logged before any check, so that refused calls appear too. SetShutter(1, 2.5f) is logged as
    // "SetShutter(1,2.5)".
    Log(Entry(operation, IdText(unitId), value));
    const int forced = Forced(operation);
    if (forced != 0) return forced;
    // Setters meant for a single unit refuse kAllUnits here. Without this check Targets would
    // apply the value to every unit.
    if (unitId == kAllUnits && !allowAll) return kResultUnknownUnit;
    const auto targets = Targets(unitId);
    if (targets.empty()) return kResultUnknownUnit;
    for (FakeUnit* unit : targets) unit->values[key] = value;
    return kResultOk;
}

// Shared body of the getters for plain numbers. `out` is written only on success. The stored
// double is cast to the caller's type, so 2.7 read as an int gives 2.
template <typename T>
int FakeZAVInterface::GetValue(const char* operation, std::uint32_t unitId, const std::string& key,
                               T& out, double otherwise) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Log(Entry(operation, IdText(unitId)));
    FakeUnit* unit = nullptr;
    const int result = Resolve(operation, unitId, unit);
    if (result != kResultOk) return result;
    const auto value = unit->values.find(key);
    // `otherwise` stands in for a value that nobody has set on this unit yet.
    out = static_cast<T>(value == unit->values.end() ? otherwise : value->second);
    return kResultOk;
}

// Must be called without m_mutex held, since ListenersCopy takes it. Each listener hears of one id
// before the next id is announced.
void FakeZAVInterface::NotifyUnitChanged(const std::vector<std::uint32_t>& ids) {
    const auto listeners = ListenersCopy();
    for (std::uint32_t id : ids) {
        for (IDoroClientListener* listener : listeners) listener->OnUnitChanged(id);
    }
}

// Walking a copy lets a listener add or remove listeners from inside its callback without
// upsetting the loop. The copy holds plain pointers, so a listener has to stay alive until the
// round is over.
std::vector<IDoroClientListener*> FakeZAVInterface::ListenersCopy() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_listeners;
}

// Gives the end iterator when there is no such model. The iterator points into a vector, so adding
// or erasing models can make it invalid.
std::vector<ModelData>::iterator FakeZAVInterface::FindModelIn(FakeUnit& unit,
                                                               const std::string& name) {
    return std::find_if(unit.models.begin(), unit.models.end(),
                        [&](const ModelData& model) { return model.name == name; });
}

// ---- Units of the pool

std::uint32_t FakeZAVInterface::Connect(const std::string& address, const std::atomic<int>* cancel,
                                        int* error) {
    // Plays one connection attempt: take a script, wait out its delay while watching the cancel
    // flag, then fail, give up or add the unit. A return of 0 means no unit; `error` then tells a
    // failure (not 0) from a cancel (0). On success `error` is not written.
    ConnectScript script;
    {
        // The lock covers only the log entry and the taking of the script. Waiting under it would
        // stop every other call for the length of the delay.
        std::lock_guard<std::mutex> lock(m_mutex);
        Log(Entry("Connect", address));
        if (!m_connectScripts.empty()) {
            script = m_connectScripts.front();
            m_connectScripts.pop_front();
        }
    }
    // The flag is optional: with nullptr the attempt cannot be cancelled.
    const auto cancelled = [cancel] { return cancel != nullptr && cancel->load() != 0; };
    const auto end =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(script.joinDelayMs);
    // Read once before the loop, so a cancel set in advance counts even with a delay of 0. Once
    // seen it stays seen, even if the flag is cleared again during the wait.
    bool sawCancel = cancelled();
    // A cancel ends the wait at the next look, about 2 ms later at best. A script with
    // ignoreCancel sits out the full delay, like a join that cannot be broken off.
    while (std::chrono::steady_clock::now() < end && (!sawCancel || script.ignoreCancel)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        sawCancel = sawCancel || cancelled();
    }
    // Checked before the cancel, so a scripted error is reported even when the attempt was also
    // cancelled.
    if (script.error != 0) {
        if (error != nullptr) *error = script.error;
        return 0;
    }
    // With ignoreCancel this is passed over and the unit joins although the caller cancelled,
    // which is the late join such a test needs.
    if (sawCancel && !script.ignoreCancel) {
        if (error != nullptr) *error = 0;
        return 0;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    return AddUnitLocked(script.unit, address);
}

// Runs as a connection to "local": it is logged as "Connect(local)" and uses up the next script
// like any other. The error code is dropped, so the caller sees a failure only as id 0.
std::uint32_t FakeZAVInterface::ConnectLocal() {
    int error = 0;
    return Connect("local", nullptr, &error);
}

// Logged even when the id is unknown; the erase then changes nothing.
void FakeZAVInterface::Disconnect(std::uint32_t unitId) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Log(Entry("Disconnect", IdText(unitId)));
    m_units.erase(unitId);
    RebuildIds();
}

void FakeZAVInterface::DisconnectAll() {
    std::lock_guard<std::mutex> lock(m_mutex);
    Log(Entry("DisconnectAll"));
    m_units.clear();
    RebuildIds();
    // After this the pool counts as stopped, and units that join later need a new Start. Removing
    // the last unit through Disconnect leaves the flag set.
    m_started = false;
}

bool FakeZAVInterface::IsStarted() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Started without units reads as not started. After the last unit is disconnected, a new one
    // makes this true again without another Start.
    return m_started && !m_units.empty();
}

bool FakeZAVInterface::IsConnected(std::uint32_t unitId) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return Find(unitId) != nullptr;
}

unsigned int FakeZAVInterface::GetNumUnits() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<unsigned int>(m_units.size());
}

const std::vector<std::uint32_t>& FakeZAVInterface::GetUnitIds() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_unitIds;
}

// ---- Listeners and start

void FakeZAVInterface::AddListener(IDoroClientListener* listener) {
    // Adds the listener once, then tells it at once about the units and the error set for
    // discovery. Adding the same listener again keeps a single entry but repeats these messages.
    std::vector<std::pair<std::string, std::string>> discovered;
    int discoveryError = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (std::find(m_listeners.begin(), m_listeners.end(), listener) == m_listeners.end()) {
            m_listeners.push_back(listener);
        }
        // Copied so that the callbacks below can run without the lock.
        discovered = m_discovered;
        discoveryError = m_discoveryError;
    }
    for (const auto& unit : discovered) listener->OnUnitDiscovered(unit.first, unit.second, true);
    if (discoveryError != 0) listener->OnDiscoveryError(discoveryError);
}

void FakeZAVInterface::RemoveListener(IDoroClientListener* listener) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_listeners.erase(std::remove(m_listeners.begin(), m_listeners.end(), listener),
                      m_listeners.end());
}

void FakeZAVInterface::AddExtensionListener(IDoroClientExtensionListener* listener) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (std::find(m_extensionListeners.begin(), m_extensionListeners.end(), listener) ==
        m_extensionListeners.end()) {
        m_extensionListeners.push_back(listener);
    }
}

void FakeZAVInterface::RemoveExtensionListener(IDoroClientExtensionListener* listener) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_extensionListeners.erase(
        std::remove(m_extensionListeners.begin(), m_extensionListeners.end(), listener),
        m_extensionListeners.end());
}

void FakeZAVInterface::Start() {
    int delayMs = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Logged before the delay, so a test can see that Start has begun while IsStarted is still
        // false.
        Log(Entry("Start"));
        delayMs = m_startDelayMs;
    }
    // Sleeps without the lock, so other calls go on during a slow start.
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    std::lock_guard<std::mutex> lock(m_mutex);
    m_started = true;
}

// ---- Model states of all units

void FakeZAVInterface::SaveModelStates() {
    std::lock_guard<std::mutex> lock(m_mutex);
    Log(Entry("SaveModelStates"));
    // States are kept by model name and not by unit. If units 1 and 2 both hold "tool" with states
    // 1 and 0, the saved state is 0, since units are visited in ascending id order. Clearing first
    // drops names that no longer exist.
    m_savedModelStates.clear();
    for (const auto& entry : m_units) {
        for (const ModelData& model : entry.second.models) {
            m_savedModelStates[model.name] = model.status;
        }
    }
}

void FakeZAVInterface::RestoreModelStates() {
    std::lock_guard<std::mutex> lock(m_mutex);
    Log(Entry("RestoreModelStates"));
    for (auto& entry : m_units) {
        for (ModelData& model : entry.second.models) {
            // A model added after the states were saved has no entry and keeps its status. The
            // saved states stay, so they can be restored more than once.
            const auto saved = m_savedModelStates.find(model.name);
            if (saved != m_savedModelStates.end()) model.status = saved->second;
        }
    }
}

// Leaves the saved states alone, so SaveModelStates, DisableAllModels and RestoreModelStates in
// this order bring the old states back.
void FakeZAVInterface::DisableAllModels() {
    std::lock_guard<std::mutex> lock(m_mutex);
    Log(Entry("DisableAllModels"));
    for (auto& entry : m_units) {
        for (ModelData& model : entry.second.models) model.status = 0;
    }
}

int FakeZAVInterface::GetNumMergedTargets(int& count) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Log(Entry("GetNumMergedTargets"));
    // The fake merges nothing. This count and the empty list from GetMergedTargetNames have to
    // agree.
    count = 0;
    return kResultOk;
}

int FakeZAVInterface::GetMergedTargetNames(std::vector<std::string>& names) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Log(Entry("GetMergedTargetNames"));
    names.clear();
    return kResultOk;
}

// ---- Discovery and broadcast address

int FakeZAVInterface::GetSynchronizationStatus(float& value) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Log(Entry("GetSynchronizationStatus"));
    value = m_syncValue;
    // The status itself is the return value, so a value other than kResultOk need not mean that
    // the call failed.
    return m_syncStatus;
}

const std::string& FakeZAVInterface::GetBroadcastAddress() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_broadcastAddress;
}

// Only reports the address set for detection. GetBroadcastAddress keeps its answer until
// SetBroadcastAddress is called with the new one.
const std::string& FakeZAVInterface::DetectBroadcastAddress() {
    std::lock_guard<std::mutex> lock(m_mutex);
    Log(Entry("DetectBroadcastAddress"));
    return m_detectedBroadcastAddress;
}

void FakeZAVInterface::SetBroadcastAddress(const std::string& address) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Log(Entry("SetBroadcastAddress", address));
    m_broadcastAddress = address;
}

int FakeZAVInterface::ReplayKnownUnits() {
    std::lock_guard<std::mutex> lock(m_mutex);
    Log(Entry("ReplayKnownUnits"));
    return kResultOk;
}

int FakeZAVInterface::RefreshUnitDiscovery() {
    std::lock_guard<std::mutex> lock(m_mutex);
    Log(Entry("RefreshUnitDiscovery"));
    return kResultOk;
}

int FakeZAVInterface::DiscoveryNoOperation() {
    return kResultOk;
}

// ---- Merge switch, unit modes and names

int FakeZAVInterface::SetMergeStreams(bool on) {
    // The switch is not kept; a test sees it in the log as "SetMergeStreams(1)" or
    // "SetMergeStreams(0)".
    std::lock_guard<std::mutex> lock(m_mutex);
    Log(Entry("SetMergeStreams", on));
    return Forced("SetMergeStreams");
}

// Accepts one unit or kAllUnits. The mode matters later: StartRegistration looks at it for every
// unit.
int FakeZAVInterface::SwitchMode(std::uint32_t unitId, UnitMode mode) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Log(Entry("SwitchMode", IdText(unitId), static_cast<int>(mode)));
    const int forced = Forced("SwitchMode");
    if (forced != 0) return forced;
    const auto targets = Targets(unitId);
    if (targets.empty()) return kResultUnknownUnit;
    for (FakeUnit* unit : targets) unit->mode = mode;
    return kResultOk;
}

// Like many of the plain reads, this one is not logged, so code that polls does not fill the log.
// A result can still be forced for it.
int FakeZAVInterface::GetMode(std::uint32_t unitId, int& mode) {
    std::lock_guard<std::mutex> lock(m_mutex);
    FakeUnit* unit = nullptr;
    const int result = Resolve("GetMode", unitId, unit);
    if (result == kResultOk) mode = unit->mode;
    return result;
}

int FakeZAVInterface::GetUnitName(std::uint32_t unitId, std::string& name) {
    std::lock_guard<std::mutex> lock(m_mutex);
    FakeUnit* unit = nullptr;
    const int result = Resolve("GetUnitName", unitId, unit);
    if (result == kResultOk) name = unit->spec.name;
    return result;
}

int FakeZAVInterface::GetUnitAddress(std::uint32_t unitId, std::string& address) {
    std::lock_guard<std::mutex> lock(m_mutex);
    FakeUnit* unit = nullptr;
    const int result = Resolve("GetUnitAddress", unitId, unit);
    if (result == kResultOk) address = unit->address;
    return result;
}

// ---- Reference, extrinsics and calibration

int FakeZAVInterface::SetLegacyValue41(std::uint32_t unitId, int value) {
    return SetValue("SetLegacyValue41", unitId, "LegacyValue41", value, false);
}

int FakeZAVInterface::GetLegacyValue42(std::uint32_t unitId, int& value) {
    return GetValue("GetLegacyValue42", unitId, "LegacyValue42", value, 0.0);
}

// Puts the matrix in front of the present reference, so calls add up: A and then B leaves B * A *
// old. SetReferenceAbsolute replaces the reference instead.
int FakeZAVInterface::SetReference(std::uint32_t unitId, const TMatrix<float>& matrix) {
    std::vector<std::uint32_t> changed;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        Log(Entry("SetReference", IdText(unitId)));
        const int forced = Forced("SetReference");
        if (forced != 0) return forced;
        for (FakeUnit* unit : Targets(unitId)) {
            unit->reference = matrix * unit->reference;
            // The ids are collected under the lock because the units may not be touched once it is
            // gone; the notification needs nothing but the ids.
            changed.push_back(unit->id);
        }
        // No unit was changed, so no listener is told.
        if (changed.empty()) return kResultUnknownUnit;
    }
    NotifyUnitChanged(changed);
    return kResultOk;
}

int FakeZAVInterface::SetReferenceAbsolute(std::uint32_t unitId, const TMatrix<float>& matrix) {
    std::vector<std::uint32_t> changed;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        Log(Entry("SetReferenceAbsolute", IdText(unitId)));
        const int forced = Forced("SetReferenceAbsolute");
        if (forced != 0) return forced;
        for (FakeUnit* unit : Targets(unitId)) {
            unit->reference = matrix;
            changed.push_back(unit->id);
        }
        if (changed.empty()) return kResultUnknownUnit;
    }
    NotifyUnitChanged(changed);
    return kResultOk;
}

// Goes through SetReferenceAbsolute, so the log shows that name, and listeners are told from
// there.
int FakeZAVInterface::SetReferenceDefault(std::uint32_t unitId) {
    return SetReferenceAbsolute(unitId, TMatrix<float>::Identity());
}

int FakeZAVInterface::GetReference(std::uint32_t unitId, TMatrix<float>& matrix) {
    std::lock_guard<std::mutex> lock(m_mutex);
    FakeUnit* unit = nullptr;
    const int result = Resolve("GetReference", unitId, unit);
    if (result == kResultOk) matrix = unit->reference;
    return result;
}

int FakeZAVInterface::GetCameraGroupPose(std::uint32_t unitId, unsigned int groupIndex,
                                         TMatrix<float>& pose) {
    std::lock_guard<std::mutex> lock(m_mutex);
    FakeUnit* unit = nullptr;
    const int result = Resolve("GetCameraGroupPose", unitId, unit);
    if (result != kResultOk) return result;
    // The index is checked here, so an index past the last group gives an error and not the
    // fallback below.
    if (groupIndex >= unit->spec.groups.size()) return kResultUnknownUnit;
    // Uses the pool's own calculation, so the fake and the real client agree on the pose. Where
    // that gives no result, for instance because a group names no usable cameras, the unit's
    // reference serves as the pose.
    if (ComputeCameraGroupPose(unit->reference, unit->extrinsics, unit->spec.groups, groupIndex,
                               pose) != kResultOk)
        pose = unit->reference;
    return kResultOk;
}

int FakeZAVInterface::GetExtrinsicParameters(std::uint32_t unitId,
                                             ExtrinsicParameters& parameters) {
    std::lock_guard<std::mutex> lock(m_mutex);
    FakeUnit* unit = nullptr;
    const int result = Resolve("GetExtrinsicParameters", unitId, unit);
    if (result == kResultOk) parameters = unit->extrinsics;
    return result;
}

// Works on a single unit, since Resolve knows no kAllUnits. The lock ends with the inner scope,
// before the listeners hear of the change.
int FakeZAVInterface::SetExtrinsicParameters(std::uint32_t unitId,
                                             const ExtrinsicParameters& parameters) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        Log(Entry("SetExtrinsicParameters", IdText(unitId)));
        FakeUnit* unit = nullptr;
        const int result = Resolve("SetExtrinsicParameters", unitId, unit);
        if (result != kResultOk) return result;
        unit->extrinsics = parameters;
    }
    NotifyUnitChanged({unitId});
    return kResultOk;
}

// Changes none of the unit's stored values. What a test can see is the log entry and one
// OnUnitChanged for each unit meant.
int FakeZAVInterface::SetCalibrationDefault(std::uint32_t unitId) {
    std::vector<std::uint32_t> changed;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        Log(Entry("SetCalibrationDefault", IdText(unitId)));
        const int forced = Forced("SetCalibrationDefault");
        if (forced != 0) return forced;
        for (FakeUnit* unit : Targets(unitId)) changed.push_back(unit->id);
        if (changed.empty()) return kResultUnknownUnit;
    }
    NotifyUnitChanged(changed);
    return kResultOk;
}

int FakeZAVInterface::GetNumCameras(std::uint32_t unitId, int& count) {
    std::lock_guard<std::mutex> lock(m_mutex);
    FakeUnit* unit = nullptr;
    const int result = Resolve("GetNumCameras", unitId, unit);
    if (result == kResultOk) count = unit->spec.numCameras;
    return result;
}

int FakeZAVInterface::DownloadCalibrationData(std::uint32_t unitId,
                                              std::vector<std::string>& texts) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Log(Entry("DownloadCalibrationData", IdText(unitId)));
    FakeUnit* unit = nullptr;
    const int result = Resolve("DownloadCalibrationData", unitId, unit);
    if (result == kResultOk) texts = unit->calibration;
    return result;
}

int FakeZAVInterface::UploadCalibrationFiles(std::uint32_t unitId,
                                             const std::vector<std::string>& texts) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The entry holds the number of texts and not their content; a test reads the content back
        // with DownloadCalibrationData.
        Log(Entry("UploadCalibrationFiles", IdText(unitId), texts.size()));
        FakeUnit* unit = nullptr;
        const int result = Resolve("UploadCalibrationFiles", unitId, unit);
        if (result != kResultOk) return result;
        // All texts are checked before any is stored, so one empty text leaves the old calibration
        // whole and no listener is told.
        for (const std::string& path : texts) {
            if (path.empty()) return 4;
        }
        unit->calibration = texts;
        // A full upload makes every camera count as calibrated, so GetUncalibratedCameras then
        // gives an empty list.
        unit->uncalibrated.clear();
    }
    NotifyUnitChanged({unitId});
    return kResultOk;
}

int FakeZAVInterface::CalibrationDataUpload(std::uint32_t unitId, int camera,
                                            const std::string& text) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Log(Entry("CalibrationDataUpload", IdText(unitId), camera));
    FakeUnit* unit = nullptr;
    const int result = Resolve("CalibrationDataUpload", unitId, unit);
    if (result != kResultOk) return result;
    if (camera < 0) return 4;
    // Grows the list as far as this camera needs. With one text held, an upload for camera 3 makes
    // four entries, of which 1 and 2 are empty. Texts already held for other cameras stay.
    if (unit->calibration.size() <= static_cast<size_t>(camera)) {
        unit->calibration.resize(static_cast<size_t>(camera) + 1);
    }
    unit->calibration[static_cast<size_t>(camera)] = text;
    return kResultOk;
}

int FakeZAVInterface::GetUncalibratedCameras(std::uint32_t unitId,
                                             std::vector<unsigned int>& cameras) {
    std::lock_guard<std::mutex> lock(m_mutex);
    FakeUnit* unit = nullptr;
    const int result = Resolve("GetUncalibratedCameras", unitId, unit);
    if (result == kResultOk) cameras = unit->uncalibrated;
    return result;
}

int FakeZAVInterface::GetCameraUUID(std::uint32_t unitId, int camera, std::string& uuid) {
    std::lock_guard<std::mutex> lock(m_mutex);
    FakeUnit* unit = nullptr;
    const int result = Resolve("GetCameraUUID", unitId, unit);
    if (result != kResultOk) return result;
    // Cameras count from 0, so a unit with two cameras answers for 0 and 1, as "cam0" and "cam1".
    if (camera < 0 || camera >= unit->spec.numCameras) return 4;
    uuid = "cam" + std::to_string(camera);
    return kResultOk;
}

// ---- Cameras, panel and server

void FakeZAVInterface::SetRawImages(std::uint32_t unitId, const RawImageData& images) {
    // For the test to set what GetRawImageData returns. It is no client operation, so it is
    // neither logged nor open to a forced result.
    std::lock_guard<std::mutex> lock(m_mutex);
    FakeUnit* unit = Find(unitId);
    if (unit != nullptr) unit->rawImages = images;
}

int FakeZAVInterface::GetRawImageData(std::uint32_t unitId, RawImageData& images) {
    std::lock_guard<std::mutex> lock(m_mutex);
    FakeUnit* unit = nullptr;
    const int result = Resolve("GetRawImageData", unitId, unit);
    if (result == kResultOk) images = unit->rawImages;
    return result;
}

int FakeZAVInterface::GetShutter(std::uint32_t unitId, float& shutter) {
    // Reads 0 until SetShutter or SetUnitValue has stored a shutter for the unit.
    return GetValue("GetShutter", unitId, "Shutter", shutter, 0.0);
}

int FakeZAVInterface::SetShutter(std::uint32_t unitId, float shutter) {
    return SetValue("SetShutter", unitId, "Shutter", shutter, false);
}

int FakeZAVInterface::SetLegacyValue51(std::uint32_t unitId, int value) {
    return SetValue("SetLegacyValue51", unitId, "LegacyValue51", value, false);
}

int FakeZAVInterface::GetPanelIntensity(std::uint32_t unitId, int& intensity) {
    return GetValue("GetPanelIntensity", unitId, "PanelIntensity", intensity, 0.0);
}

int FakeZAVInterface::GetFramerate(std::uint32_t unitId, double& rate) {
    return GetValue("GetFramerate", unitId, "Framerate", rate, 60.0);
}

int FakeZAVInterface::SetFramerate(std::uint32_t unitId, double rate) {
    // Changes only "Framerate". The measured rate has a key of its own and stays, so a test can
    // let the two differ.
    return SetValue("SetFramerate", unitId, "Framerate", rate, false);
}

int FakeZAVInterface::GetPanelVersion(std::uint32_t unitId, PanelVersion& version) {
    std::lock_guard<std::mutex> lock(m_mutex);
    FakeUnit* unit = nullptr;
    const int result = Resolve("GetPanelVersion", unitId, unit);
    if (result == kResultOk) version = PanelVersion{};
    return result;
}

// The answer is the same for every unit. SetTrackerMode changes what GetTrackerMode reads and not
// the mode given here.
int FakeZAVInterface::GetTrackerStatus(std::uint32_t unitId, TrackerStatus& status) {
    std::lock_guard<std::mutex> lock(m_mutex);
    FakeUnit* unit = nullptr;
    const int result = Resolve("GetTrackerStatus", unitId, unit);
    if (result == kResultOk) {
        status = TrackerStatus{};
        status.mode = 2;
    }
    return result;
}

// The path is logged and never opened, so a test may name a file that does not exist.
int FakeZAVInterface::UploadFile(std::uint32_t unitId, const std::string& path) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Log(Entry("UploadFile", IdText(unitId), path));
    FakeUnit* unit = nullptr;
    return Resolve("UploadFile", unitId, unit);
}

int FakeZAVInterface::GetVersionInfo(std::uint32_t unitId, std::string& version) {
    std::lock_guard<std::mutex> lock(m_mutex);
    FakeUnit* unit = nullptr;
    const int result = Resolve("GetVersionInfo", unitId, unit);
    if (result == kResultOk) version = "fake 1.0";
    return result;
}

int FakeZAVInterface::GetSerialInfo(std::uint32_t unitId, DoroSerialInfo& info) {
    std::lock_guard<std::mutex> lock(m_mutex);
    FakeUnit* unit = nullptr;
    const int result = Resolve("GetSerialInfo", unitId, unit);
    if (result == kResultOk) info = DoroSerialInfo{};
    return result;
}

// The info is not kept, and GetSerialInfo goes on giving a default-made one; only the call itself
// can be checked.
int FakeZAVInterface::SetSerialInfo(std::uint32_t unitId, const DoroSerialInfo& /*info*/) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Log(Entry("SetSerialInfo", IdText(unitId)));
    FakeUnit* unit = nullptr;
    return Resolve("SetSerialInfo", unitId, unit);
}

int FakeZAVInterface::SendLegacyText128(std::uint32_t unitId, const std::string& text) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Log(Entry("SendLegacyText128", IdText(unitId), text));
    FakeUnit* unit = nullptr;
    return Resolve("SendLegacyText128", unitId, unit);
}

int FakeZAVInterface::SystemCheck(std::uint32_t unitId) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Log(Entry("SystemCheck", IdText(unitId)));
    FakeUnit* unit = nullptr;
    const int result = Resolve("SystemCheck", unitId, unit);
    if (result != kResultOk) return result;
    // Call result and check status share one return value: a forced result or an unknown unit
    // comes first, and otherwise the status from SetSystemCheck or the unit's spec is returned.
    return unit->spec.systemCheck;
}

// ---- Models

int FakeZAVInterface::SaveTrainerModel(std::uint32_t unitId, const std::string& name, int modelId) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Log(Entry("SaveTrainerModel", IdText(unitId), name, modelId));
    FakeUnit* unit = nullptr;
    const int result = Resolve("SaveTrainerModel", unitId, unit);
    if (result != kResultOk) return result;
    // Names are unique within a unit, and FindModelIn relies on that by taking the first match.
    // SaveTrainerModel, AddModel and SetModelData each check for it.
    if (FindModelIn(*unit, name) != unit->models.end()) return kModelExists;
    ModelData model;
    model.name = name;
    model.id = modelId;
    unit->models.push_back(model);
    return kResultOk;
}

int FakeZAVInterface::GetExtendedModelList(std::uint32_t unitId, ExtendedModelList& list) {
    std::lock_guard<std::mutex> lock(m_mutex);
    FakeUnit* unit = nullptr;
    const int result = Resolve("GetExtendedModelList", unitId, unit);
    if (result != kResultOk) return result;
    // Reset only after the unit was found, so a failed call leaves the caller's list as it was.
    // The four vectors run in parallel: index i means the same model in each.
    list = ExtendedModelList{};
    for (const ModelData& model : unit->models) {
        list.names.push_back(model.name);
        list.uuids.push_back(model.uuid);
        list.statuses.push_back(model.status);
        list.ids.push_back(model.id);
    }
    return kResultOk;
}

int FakeZAVInterface::GetModelList(std::uint32_t unitId, ModelList& list) {
    std::lock_guard<std::mutex> lock(m_mutex);
    FakeUnit* unit = nullptr;
    const int result = Resolve("GetModelList", unitId, unit);
    if (result != kResultOk) return result;
    list = ModelList{};
    for (const ModelData& model : unit->models) list.names.push_back(model.name);
    return kResultOk;
}

int FakeZAVInterface::GetModelData(std::uint32_t unitId, const std::string& name, ModelData& data) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Log(Entry("GetModelData", IdText(unitId), name));
    FakeUnit* unit = nullptr;
    const int result = Resolve("GetModelData", unitId, unit);
    if (result != kResultOk) return result;
    // A missing model has its own result, so the caller can tell it from a missing unit. `data` is
    // written only when the model is found.
    const auto model = FindModelIn(*unit, name);
    if (model == unit->models.end()) return kNoSuchModel;
    data = *model;
    return kResultOk;
}

// Replaces the model called `name` with `data`. The name inside `data` may differ, and the call is
// then a rename as well.
int FakeZAVInterface::SetModelData(std::uint32_t unitId, const std::string& name,
                                   const ModelData& data) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Log(Entry("SetModelData", IdText(unitId), name));
    FakeUnit* unit = nullptr;
    const int result = Resolve("SetModelData", unitId, unit);
    if (result != kResultOk) return result;
    // Checked before the model is looked up, so unusable data is refused in the same way whether
    // or not the model exists, and nothing is changed.
    if (data.name.empty() || data.points.size() != data.edges.size()) return 7;
    const auto model = FindModelIn(*unit, name);
    if (model == unit->models.end()) return kNoSuchModel;
    // Looks for a second model only when the name changes. Without that condition the search would
    // find the model itself and take a plain update for a clash.
    const auto other = data.name != name ? FindModelIn(*unit, data.name) : unit->models.end();
    if (other != unit->models.end()) {
        if (!m_renameReplaces) return kModelExists;
        // As the unit's database does: the model under the new name goes.
        *model = data;
        // The new data has to be written before this erase. Erasing moves the later elements down,
        // so `model` would be wrong if it lay behind `other`. For the models A, B and a rename of
        // B to A, slot 1 is written first and slot 0 then erased, which leaves one model, A.
        unit->models.erase(other);
        return kResultOk;
    }
    *model = data;
    return kResultOk;
}

// Logged, unlike GetModelID, so a test can count how often the status is asked for.
int FakeZAVInterface::GetModelStatus(std::uint32_t unitId, const std::string& name, int& status) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Log(Entry("GetModelStatus", IdText(unitId), name));
    FakeUnit* unit = nullptr;
    const int result = Resolve("GetModelStatus", unitId, unit);
    if (result != kResultOk) return result;
    const auto model = FindModelIn(*unit, name);
    if (model == unit->models.end()) return kNoSuchModel;
    status = model->status;
    return kResultOk;
}

// The status is stored as given, without a check of its range. DisableAllModels uses 0 for a model
// that is off.
int FakeZAVInterface::SetModelStatus(std::uint32_t unitId, const std::string& name, int status) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Log(Entry("SetModelStatus", IdText(unitId), name, status));
    FakeUnit* unit = nullptr;
    const int result = Resolve("SetModelStatus", unitId, unit);
    if (result != kResultOk) return result;
    const auto model = FindModelIn(*unit, name);
    if (model == unit->models.end()) return kNoSuchModel;
    model->status = status;
    return kResultOk;
}

int FakeZAVInterface::GetModelID(std::uint32_t unitId, const std::string& name, int& modelId) {
    std::lock_guard<std::mutex> lock(m_mutex);
    FakeUnit* unit = nullptr;
    const int result = Resolve("GetModelID", unitId, unit);
    if (result != kResultOk) return result;
    const auto model = FindModelIn(*unit, name);
    if (model == unit->models.end()) return kNoSuchModel;
    modelId = model->id;
    return kResultOk;
}

int FakeZAVInterface::SetModelID(std::uint32_t unitId, const std::string& name, int modelId) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Log(Entry("SetModelID", IdText(unitId), name, modelId));
    FakeUnit* unit = nullptr;
    const int result = Resolve("SetModelID", unitId, unit);
    if (result != kResultOk) return result;
    const auto model = FindModelIn(*unit, name);
    if (model == unit->models.end()) return kNoSuchModel;
    model->id = modelId;
    return kResultOk;
}

int FakeZAVInterface::AddModel(std::uint32_t unitId, const ModelData& data) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Log(Entry("AddModel", IdText(unitId), data.name));
    FakeUnit* unit = nullptr;
    const int result = Resolve("AddModel", unitId, unit);
    if (result != kResultOk) return result;
    // A model already held is not overwritten; changing it is the work of SetModelData.
    if (FindModelIn(*unit, data.name) != unit->models.end()) return kModelExists;
    unit->models.push_back(data);
    return kResultOk;
}

int FakeZAVInterface::RemoveModel(std::uint32_t unitId, const std::string& name) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Log(Entry("RemoveModel", IdText(unitId), name));
    FakeUnit* unit = nullptr;
    const int result = Resolve("RemoveModel", unitId, unit);
    if (result != kResultOk) return result;
    // The iterator is used for the erase at once and not afterwards, since the erase makes it
    // invalid. Models behind the removed one keep their order.
    const auto model = FindModelIn(*unit, name);
    if (model == unit->models.end()) return kNoSuchModel;
    unit->models.erase(model);
    return kResultOk;
}

// ---- Pose filters

int FakeZAVInterface::SetPositionFilter(std::uint32_t unitId, double value) {
    // The two pose filters are the setters that accept kAllUnits. The value is then stored in each
    // unit, so reading any one of them gives it back.
    return SetValue("SetPositionFilter", unitId, "PositionFilter", value, true);
}

int FakeZAVInterface::SetOrientationFilter(std::uint32_t unitId, double value) {
    return SetValue("SetOrientationFilter", unitId, "OrientationFilter", value, true);
}

int FakeZAVInterface::GetPositionFilter(std::uint32_t unitId, double& value) {
    return GetValue("GetPositionFilter", unitId, "PositionFilter", value, 0.0);
}

int FakeZAVInterface::GetOrientationFilter(std::uint32_t unitId, double& value) {
    return GetValue("GetOrientationFilter", unitId, "OrientationFilter", value, 0.0);
}

// The switch belongs to the pool as a whole, so there is no unit to look up and the call cannot
// fail here.
int FakeZAVInterface::GetPrismFilterEnabled(bool& on) {
    std::lock_guard<std::mutex> lock(m_mutex);
    on = m_prismFilter;
    return kResultOk;
}

int FakeZAVInterface::SetPrismFilterEnabled(bool on) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Log(Entry("SetPrismFilterEnabled", on));
    m_prismFilter = on;
    return kResultOk;
}

namespace {

// The tremor-reduction ranges a pool starts with.
std::pair<float, float> DefaultRange(const std::string& name) {
    // Used by the getters below for a range that has not been set. The names must match the macro
    // arguments letter for letter.
    if (name == "TranslationSpeedRange") return {0.001f, 0.05f};
    if (name == "OrientationSpeedRange") return {0.1f, 5.0f};
    if (name == "TranslationOffsetRange") return {0.01f, 0.1f};
    // This is the range for "OrientationOffsetRange", the remaining name the macro is used with. A
    // new range without a line of its own above would get these values too.
    return {2.0f, 20.0f};
}

}  // namespace

// Writes a setter and a getter for one range of the pool. ## joins the name into the method names
// and # turns it into the key and the log text: for TranslationSpeedRange the setter logs
// "SetTranslationSpeedRange(0.001,0.05)" and stores under "TranslationSpeedRange". The getter
// falls back to DefaultRange and is not logged.
#define ZAV_FAKE_RANGE(Name)                                                     \
    int FakeZAVInterface::Set##Name(const std::pair<float, float>& range) {      \
        std::lock_guard<std::mutex> lock(m_mutex);                               \
        Log(Entry("Set" #Name, range.first, range.second));                      \
        m_ranges[#Name] = range;                                                 \
        return kResultOk;                                                        \
    }                                                                            \
    int FakeZAVInterface::Get##Name(std::pair<float, float>& range) {            \
        std::lock_guard<std::mutex> lock(m_mutex);                               \
        const auto stored = m_ranges.find(#Name);                                \
        range = stored == m_ranges.end() ? DefaultRange(#Name) : stored->second; \
        return kResultOk;                                                        \
    }

// Each name has to be declared as a Set and Get pair in the class, as the macro only defines them.
ZAV_FAKE_RANGE(TranslationSpeedRange)
ZAV_FAKE_RANGE(OrientationSpeedRange)
ZAV_FAKE_RANGE(TranslationOffsetRange)
ZAV_FAKE_RANGE(OrientationOffsetRange)

#undef ZAV_FAKE_RANGE

// ---- Registration of several units

int FakeZAVInterface::GetRegistrationError(double& error) {
    std::lock_guard<std::mutex> lock(m_mutex);
    error = m_registrationError;
    return kResultOk;
}

// A pair without a set count reads as 0 and still gives kResultOk. The unit is not looked up, so
// the counts work for ids that are not connected.
int FakeZAVInterface::GetRegistrationCount(std::uint32_t unitId, unsigned int index, int& count) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_registrationCounts.find({unitId, index});
    count = found != m_registrationCounts.end() ? found->second : 0;
    return kResultOk;
}

int FakeZAVInterface::StartRegistration() {
    std::lock_guard<std::mutex> lock(m_mutex);
    Log(Entry("StartRegistration"));
    const int forced = Forced("StartRegistration");
    if (forced != 0) return forced;
    // Every unit has to be in registration mode, so SwitchMode must come first. One unit in
    // another mode refuses the start and leaves the recording flag as it was. With no units the
    // loop finds nothing to object to and recording starts.
    for (const auto& entry : m_units) {
        if (entry.second.mode != UNIT_MODE_REGISTRATION) return 14;
    }
    m_recording = true;
    return kResultOk;
}

int FakeZAVInterface::StopRegistrationRecording() {
    std::lock_guard<std::mutex> lock(m_mutex);
    Log(Entry("StopRegistrationRecording"));
    m_recording = false;
    return kResultOk;
}

int FakeZAVInterface::IsRegistrationRecording(bool& recording) {
    std::lock_guard<std::mutex> lock(m_mutex);
    recording = m_recording;
    return kResultOk;
}

// Tells WaitForRegisterEntered that it has begun, waits for a cancel if the test asked for that,
// and returns either the cancelled result or the one set by SetRegisterResult.
int FakeZAVInterface::Register() {
    std::unique_lock<std::mutex> lock(m_mutex);
    Log(Entry("Register"));
    m_registerEntered = true;
    m_registerChanged.notify_all();
    if (m_registerWaitsForCancel) {
        // The wait releases the mutex, which lets CancelRegistration take it from another thread.
        // The condition is tested first, so a cancel that came earlier ends the wait at once.
        m_registerChanged.wait(lock, [this] { return m_registerCancelled; });
    }
    // Also looked at without waiting, so a cancel sent before Register still counts. The flag is
    // used up here, and the next Register runs normally.
    if (m_registerCancelled) {
        m_registerCancelled = false;
        return kRegisterCancelled;
    }
    return m_registerResult;
}

// Does not wait for Register to return. If none is running, the cancel is kept for the next one.
int FakeZAVInterface::CancelRegistration() {
    std::lock_guard<std::mutex> lock(m_mutex);
    Log(Entry("CancelRegistration"));
    m_registerCancelled = true;
    m_registerChanged.notify_all();
    return kResultOk;
}

int FakeZAVInterface::ApplyRegistration() {
    std::lock_guard<std::mutex> lock(m_mutex);
    Log(Entry("ApplyRegistration"));
    return kResultOk;
}

// The unit id plays no part: all units see the same points for a pair. A pair without points
// empties the caller's vector, so nothing from an earlier call is left in it.
int FakeZAVInterface::GetRegistrationPoints(std::uint32_t /*unitId*/, unsigned int index,
                                            std::vector<TVector<float>>& points) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_registrationPoints.find(index);
    if (found != m_registrationPoints.end())
        points = found->second;
    else
        points.clear();
    return kResultOk;
}

// The lengths are not kept. The log shows them in the order given, so a test can check both the
// values and their order.
int FakeZAVInterface::SetReferenceDeviceLengths(float first, float second, float third) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Log(Entry("SetReferenceDeviceLengths", first, second, third));
    return Forced("SetReferenceDeviceLengths");
}

// ---- Configuration, extended data and images

int FakeZAVInterface::GetCapabilities(std::uint32_t unitId, unsigned int& flags) {
    std::lock_guard<std::mutex> lock(m_mutex);
    FakeUnit* unit = nullptr;
    const int result = Resolve("GetCapabilities", unitId, unit);
    if (result == kResultOk) flags = unit->spec.capabilities;
    return result;
}

int FakeZAVInterface::SetAlgorithmConfiguration(std::uint32_t unitId,
                                                const TrackerConfiguration& configuration) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Log(Entry("SetAlgorithmConfiguration", IdText(unitId)));
    FakeUnit* unit = nullptr;
    const int result = Resolve("SetAlgorithmConfiguration", unitId, unit);
    // Kept whole, and returned as it was by GetAlgorithmConfiguration. A refused call leaves the
    // earlier one in place.
    if (result == kResultOk) unit->algorithmConfiguration = configuration;
    return result;
}

int FakeZAVInterface::GetAlgorithmConfiguration(std::uint32_t unitId,
                                                TrackerConfiguration& configuration) {
    std::lock_guard<std::mutex> lock(m_mutex);
    FakeUnit* unit = nullptr;
    const int result = Resolve("GetAlgorithmConfiguration", unitId, unit);
    if (result == kResultOk) configuration = unit->algorithmConfiguration;
    return result;
}

// Held apart from the algorithm configuration, so setting one does not touch the other.
int FakeZAVInterface::SetCameraConfiguration(std::uint32_t unitId,
                                             const CameraConfiguration& configuration) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Log(Entry("SetCameraConfiguration", IdText(unitId)));
    FakeUnit* unit = nullptr;
    const int result = Resolve("SetCameraConfiguration", unitId, unit);
    if (result == kResultOk) unit->cameraConfiguration = configuration;
    return result;
}

int FakeZAVInterface::GetCameraConfiguration(std::uint32_t unitId,
                                             CameraConfiguration& configuration) {
    std::lock_guard<std::mutex> lock(m_mutex);
    FakeUnit* unit = nullptr;
    const int result = Resolve("GetCameraConfiguration", unitId, unit);
    if (result == kResultOk) configuration = unit->cameraConfiguration;
    return result;
}

int FakeZAVInterface::SetExtData(std::uint32_t unitId, bool on) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Log(Entry("SetExtData", IdText(unitId), on ? 1 : 0));
    const int forced = Forced("SetExtData");
    if (forced != 0) return forced;
    // The switch works for all units together; a single id is refused even if that unit exists.
    // With kAllUnits and no units the call succeeds, unlike SwitchMode, which then reports an
    // unknown unit.
    if (unitId != kAllUnits) return kResultNotSupported;
    // Stored in each unit, because GetExtData asks for one unit at a time. A unit that joins later
    // does not take over the setting.
    for (auto& entry : m_units) entry.second.extData = on;
    return kResultOk;
}

int FakeZAVInterface::GetExtData(std::uint32_t unitId, bool& on) {
    std::lock_guard<std::mutex> lock(m_mutex);
    FakeUnit* unit = nullptr;
    const int result = Resolve("GetExtData", unitId, unit);
    if (result == kResultOk) on = unit->extData;
    return result;
}

int FakeZAVInterface::GetSensorPixelSize(std::uint32_t unitId, double& size) {
    return GetValue("GetSensorPixelSize", unitId, "SensorPixelSize", size, 0.0);
}

int FakeZAVInterface::GetMeasuredFramerate(std::uint32_t unitId, double& rate) {
    // Reads a value of its own and not the rate from SetFramerate. A test moves it with
    // SetUnitValue under "MeasuredFramerate".
    return GetValue("GetMeasuredFramerate", unitId, "MeasuredFramerate", rate, 60.0);
}

int FakeZAVInterface::GetTrackerActive(std::uint32_t unitId, int& active) {
    return GetValue("GetTrackerActive", unitId, "TrackerActive", active, 0.0);
}

// No images start to flow; camera and mode are only logged, and the result tells whether the unit
// exists or a result was forced.
int FakeZAVInterface::SetImageTransfer(std::uint32_t unitId, int camera, int mode) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Log(Entry("SetImageTransfer", IdText(unitId), camera, mode));
    FakeUnit* unit = nullptr;
    return Resolve("SetImageTransfer", unitId, unit);
}

int FakeZAVInterface::SetGroupTransfer(std::uint32_t unitId, int group, int mode) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Log(Entry("SetGroupTransfer", IdText(unitId), group, mode));
    FakeUnit* unit = nullptr;
    return Resolve("SetGroupTransfer", unitId, unit);
}

int FakeZAVInterface::GetCameraGroups(std::uint32_t unitId, std::vector<CameraGroup>& groups) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Log(Entry("GetCameraGroups", IdText(unitId)));
    FakeUnit* unit = nullptr;
    const int result = Resolve("GetCameraGroups", unitId, unit);
    // Never empty on success, since AddUnitLocked puts in the default group when the spec lists
    // none.
    if (result == kResultOk) groups = unit->spec.groups;
    return result;
}

// Reads the tracker mode from the spec or SetTrackerMode, which is separate from the unit mode
// that SwitchMode sets and GetMode reads. It is held as an int and cast on the way out.
int FakeZAVInterface::GetTrackerMode(std::uint32_t unitId, DoroMode& mode) {
    std::lock_guard<std::mutex> lock(m_mutex);
    FakeUnit* unit = nullptr;
    const int result = Resolve("GetTrackerMode", unitId, unit);
    if (result == kResultOk) mode = static_cast<DoroMode>(unit->trackerMode);
    return result;
}

}  // namespace zavtest
