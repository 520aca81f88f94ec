#include "views/TrainerView.h"

#include <FL/Fl.H>
#include <FL/glut.H>
#include <GL/gl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <thread>
#include <utility>

#include "base/LoopKeepingCall.h"
#include "base/MessageBox.h"
#include "base/ModalWait.h"
#include "base/RefreshRequest.h"
#include "base/UnitCommand.h"
#include "base/UnitReadBack.h"
#include "base/UnitSelection.h"
#include "connection/UnitMode.h"
#include "foundation/Utf8Text.h"
#include "pool/UnitRefusalReason.h"
#include "pool/ZAVInterface.h"
#include "pool/ZAVInterfaceAccessor.h"
#include "views/GLDraw.h"
#include "views/ModelNameRules.h"
#include "views/WindowText.h"

namespace {

constexpr const char* kSavingTitle = "Model saving";
// Said of a step whose outcome the idle tick reads back later.
constexpr const char* kToldLater = "\nWhat the unit holds is told once it answers again.";
// Result codes of the unit that a save tells apart. Every other failure
// of a unit that gives no reason is one the unit did not answer.
constexpr int kNotConnected = 3;
constexpr int kNoAnswer = 4;
constexpr int kModelNotFound = 5;
constexpr int kModelExists = 6;
constexpr int kModelInvalid = 7;
// An overwrite stores the trained model as "<name> (new)" and renames the
// model it replaces to "<name> (replaced)" (a number added while such a
// name is taken) until the new model has the name.
constexpr const char* kNewWord = "new";
constexpr const char* kAsideWord = "replaced";
using zavclient::kOutcomeUnknown;
// How often the idle tick asks the unit about a save it did not answer.
constexpr std::chrono::seconds kReadBackInterval{1};
constexpr int kSphereSlices = 16;
constexpr int kSphereStacks = 16;
// Edges: grey, dashed (factor 2, every other bit).
constexpr GLint kStippleFactor = 2;
constexpr GLushort kStipplePattern = 0xAAAA;
constexpr float kEdgeGrey = 0.3f;
// Colour of a model point that the current frame does not see.
constexpr float kUnseenColour[3] = {0.7f, 0.7f, 0.8f};

const char* const kLostCorrespondenceText =
    "The training method lost correspondence between 3D points\n"
    "of successive frames. If the model has not been completed,\n"
    "please restart the training procedure and make sure\n"
    "object motion is slow and smooth and enough points remain\n"
    "visible.";
const char* const kTooManyPointsText =
    "The training procedure was aborted because the maximum\n"
    "number of allowed device points was exceeded.\n"
    "Devices are not allowed to contain more than 100 markers.";

// The views that exist. A redraw request queued through Fl::awake names its
// view; the main thread redraws it only while it is still in this set (views
// are created and deleted on the main thread, so none goes in between).
std::mutex g_liveMutex;
std::set<const TrainerView*> g_liveViews;

// Installed by the shell (main thread only).
TrainerView::SaveModelDialog g_saveModelDialog;
TrainerView::CameraWindowCloser g_cameraWindowCloser;

TVector<float> Centroid(const std::vector<TVector<float>>& points) {
    TVector<float> sum(0.0f, 0.0f, 0.0f);
    if (points.empty()) return sum;
    for (const TVector<float>& p : points) sum = sum + p;
    const float n = static_cast<float>(points.size());
    return TVector<float>(sum.x / n, sum.y / n, sum.z / n);
}

// p transformed by the pose's rotation and translation.
TVector<float> Transform(const TMatrix<float>& m, const TVector<float>& p) {
    return TVector<float>(m(0, 0) * p.x + m(0, 1) * p.y + m(0, 2) * p.z + m(0, 3),
                          m(1, 0) * p.x + m(1, 1) * p.y + m(1, 2) * p.z + m(1, 3),
                          m(2, 0) * p.x + m(2, 1) * p.y + m(2, 2) * p.z + m(2, 3));
}

ZAVInterface* Tracker() {
    return GetZAVInterface();
}

// A "Model saving" box with the text as it is (no format directives).
void ShowText(const std::string& text) {
    zavclient::ShowMessage(kSavingTitle, "%s", text.c_str());
}

// Every command of the view goes the one way of a page's unit commands: it
// may wait up to the reply time-out for a server that stopped inside it.
int UnitCall(const std::function<int()>& command) {
    return zavclient::CallUnit(command);
}

// Whether the quit is forced: the save sends no further command, and says
// where it leaves the models.
bool QuitForced() {
    return zavclient::IsQuitForced();
}

using zavclient::Held;
using zavclient::Not;
using zavclient::Settle;
using zavclient::Unanswered;

Held ReadBack(ZAVInterface& tracker, std::uint32_t unit, const std::string& name) {
    return zavclient::ReadBackModel(tracker, unit, name);
}

}  // namespace

// ---- Shell hooks

void TrainerView::SetSaveModelDialog(SaveModelDialog dialog) {
    g_saveModelDialog = std::move(dialog);
}

void TrainerView::SetCameraWindowCloser(CameraWindowCloser closer) {
    g_cameraWindowCloser = std::move(closer);
}

// ---- Construction

TrainerView::TrainerView(int x, int y, int width, int height, const char* label)
    : WorkspaceView(x, y, width, height, label) {
    m_colours = zavclient::MakeColourTable(kColourCount);
    std::lock_guard<std::mutex> lock(g_liveMutex);
    g_liveViews.insert(this);
}

TrainerView::~TrainerView() {
    std::lock_guard<std::mutex> lock(g_liveMutex);
    g_liveViews.erase(this);
}

// ---- Names and messages

std::string TrainerView::CleanModelName(const std::string& name) {
    return zavclient::CleanModelName(name);
}

bool TrainerView::IsReservedModelName(const std::string& name) {
    return zavclient::IsReservedModelName(name);
}

std::string TrainerView::TrainerStatusMessage(int status) {
    switch (status) {
        case 1:
        case 3:
            return kLostCorrespondenceText;
        case 2:
            return kTooManyPointsText;
        default:
            return std::string();
    }
}

std::string TrainerView::RefusalCause(int result, const std::string& reason,
                                      const std::string& name) {
    if (result == kModelInvalid) return "Model is invalid.";
    if (result == kModelExists) return "A model named " + name + " already exists.";
    if (!reason.empty()) return "The unit reports: " + reason;
    if (result == kNoAnswer || result == kNotConnected ||
        result == ZAVInterface::kResultUnknownUnit)
        return "The unit did not answer.";
    return "The unit refused it with code " + std::to_string(result) + ".";
}

std::string TrainerView::SaveFailureText(int result, const std::string& reason,
                                         const std::string& name) {
    return "Could not save model. " + RefusalCause(result, reason, name);
}

// ---- Training

bool TrainerView::IsTraining() const {
    const std::uint32_t unit = GetSelectedUnitId();
    ZAVInterface* tracker = Tracker();
    if (unit == 0 || tracker == nullptr) return false;
    int mode = UNIT_MODE_TRACKING;
    return tracker->GetMode(unit, mode) == ZAVInterface::kResultOk && mode == UNIT_MODE_TRAINING;
}

bool TrainerView::IsTrainingUnderWay() const {
    if (IsTraining()) return true;
    const std::uint32_t unit = m_trainingUnit.load();
    ZAVInterface* tracker = Tracker();
    if (unit == 0 || tracker == nullptr) return false;
    // A unit in the pool says its mode; one that left it (its server silent
    // past the bound, the loss not yet followed by a connect) keeps the
    // training it was given: its server may train on.
    int mode = UNIT_MODE_TRACKING;
    return tracker->GetMode(unit, mode) != ZAVInterface::kResultOk;
}

void TrainerView::StartTraining() {
    // A new training replaces a stopped one's model: one that waits to be
    // saved is asked about as leaving the page asks, and a save that is
    // cancelled or fails starts nothing. A training under way goes on (the
    // unit stays in its mode), so nothing is asked then.
    if (!IsTraining() && !SaveModel(true)) return;
    if (g_cameraWindowCloser) g_cameraWindowCloser();
    const std::uint32_t unit = GetSelectedUnitId();
    ZAVInterface* tracker = Tracker();
    if (unit == 0 || tracker == nullptr) return;
    // Lets the camera window disappear before the unit changes its mode.
    Fl::check();
    {
        std::lock_guard<std::mutex> lock(m_dataMutex);
        m_pendingMessage.clear();
        m_failureTaken = false;
        m_lostUnits.clear();
    }
    const int switched = UnitCall([&] { return tracker->SwitchMode(unit, UNIT_MODE_TRAINING); });
    if (switched == ZAVInterface::kResultOk) m_trainingUnit = unit;
    m_modelSaved = false;
    RequestUIRefresh();
}

void TrainerView::EndTraining() {
    m_trainingUnit = 0;
    const std::uint32_t unit = GetSelectedUnitId();
    if (unit == 0) return;
    ZAVInterface* tracker = Tracker();
    if (tracker != nullptr && IsTraining())
        UnitCall([&] { return tracker->SwitchMode(unit, UNIT_MODE_TRACKING); });
    RequestUIRefresh();
}

void TrainerView::StopTraining() {
    EndTraining();
}

void TrainerView::DiscardTraining() {
    EndTraining();
    m_modelSaved = true;
}

void TrainerView::ShowTrainerMessage() {
    SettleUnconfirmedSave();
    std::string message;
    {
        std::lock_guard<std::mutex> lock(m_dataMutex);
        if (m_pendingMessage.empty()) return;
        message = m_pendingMessage;
        m_failureTaken = true;
    }
    // The selection belongs to the main thread, so a failure of a unit that
    // is no longer (or was never) selected is dropped here, not on the pool
    // thread.
    const std::uint32_t unit = GetSelectedUnitId();
    if (unit != 0) zavclient::ShowMessage("Trainer message", "%s", message.c_str());
    {
        std::lock_guard<std::mutex> lock(m_dataMutex);
        m_pendingMessage.clear();
    }
    ZAVInterface* tracker = Tracker();
    m_trainingUnit = 0;
    if (unit != 0 && tracker != nullptr)
        UnitCall([&] { return tracker->SwitchMode(unit, UNIT_MODE_TRACKING); });
}

void TrainerView::OnTrainerData(std::uint32_t /*unitId*/, const TrainerData& data) {
    {
        std::lock_guard<std::mutex> lock(m_dataMutex);
        m_data = data;
        ++m_records;
        if (data.state == 0) {
            // A training runs (again): its failure is a new one.
            m_failureTaken = false;
        } else if (!m_failureTaken) {
            const std::string message = TrainerStatusMessage(data.state);
            if (!message.empty()) m_pendingMessage = message;
        }
    }
    RequestRedraw();
}

void TrainerView::OnUnitDisconnected(std::uint32_t unitId, const std::string& /*name*/,
                                     const std::string& /*address*/) {
    std::lock_guard<std::mutex> lock(m_dataMutex);
    m_lostUnits.insert(unitId);
}

void TrainerView::OnUnitConnected(std::uint32_t /*unitId*/) {
    // From a connect on, the pool's units say whether they train.
    m_trainingUnit = 0;
}

bool TrainerView::LostSinceTraining(std::uint32_t unit) {
    std::lock_guard<std::mutex> lock(m_dataMutex);
    return m_lostUnits.count(unit) != 0;
}

std::size_t TrainerView::ModelPointCount() {
    std::lock_guard<std::mutex> lock(m_dataMutex);
    return m_data.model.points.size();
}

std::string TrainerView::PendingTrainerMessage() {
    std::lock_guard<std::mutex> lock(m_dataMutex);
    return m_pendingMessage;
}

// ---- Saving

bool TrainerView::SaveModel(bool askFirst) {
    const std::uint32_t unit = GetSelectedUnitId();
    if (unit == 0) return true;
    if (askFirst) {
        if (m_modelSaved || ModelPointCount() == 0) return true;
        const int answer = zavclient::ShowChoice(kSavingTitle, "Save device model?", "No", "Yes",
                                                 nullptr, nullptr);
        if (answer != 1) {
            m_modelSaved = true;
            return true;
        }
    }
    return RunSaveDialog(unit);
}

bool TrainerView::RunSaveDialog(std::uint32_t unit) {
    for (;;) {
        std::string typed;
        int modelId = 0;
        if (!g_saveModelDialog || !g_saveModelDialog(typed, modelId) || typed.empty()) {
            return false;
        }
        const std::string name = CleanModelName(typed);
        if (name.empty()) continue;
        if (IsReservedModelName(name)) {
            zavclient::ShowMessage(kSavingTitle, "%s", zavclient::kReservedModelNameText);
            continue;
        }
        ZAVInterface* tracker = Tracker();
        if (tracker == nullptr || !tracker->IsConnected(unit)) {
            // A save asked while the unit is away (on the way out of a lost
            // connection) says so rather than nothing.
            ShowText("Could not save model " + name + ". The unit is not connected.");
            return false;
        }
        int status = 0;
        const int known = UnitCall([&] { return tracker->GetModelStatus(unit, name, status); });
        if (known != ZAVInterface::kResultOk && known != kModelNotFound) {
            // Without the unit's answer nothing says whether the name is free.
            ShowText(SaveFailureText(known, std::string(), name));
            return false;
        }
        if (known == ZAVInterface::kResultOk) {
            const int answer = zavclient::ShowChoice(
                kSavingTitle,
                "Device model named %s already exists.\nWould you like to overwrite this model?",
                "No", "Yes", nullptr, nullptr, name.c_str());
            if (answer != 1) continue;
            return StoreModel(*tracker, unit, name, modelId, true);
        }
        return StoreModel(*tracker, unit, name, modelId, false);
    }
}

bool TrainerView::StoreModel(ZAVInterface& tracker, std::uint32_t unit, const std::string& name,
                             int modelId, bool replace) {
    if (replace) return ReplaceModel(tracker, unit, name, modelId);
    if (!SaveTrained(tracker, unit, name, modelId)) return false;
    // Saved once the unit says so, not once the user has read it: a quit
    // while the box is open loses nothing.
    m_modelSaved = true;
    ShowText(SavedText(name));
    return true;
}

bool TrainerView::ReplaceModel(ZAVInterface& tracker, std::uint32_t unit, const std::string& name,
                               int modelId) {
    // Every other change of the unit's models restarts its processing, which
    // in training mode begins a new, empty model. So the trained model is
    // stored first, under a free name; only then does the old model step
    // aside and the new one take its name. The old model goes last.
    int failure = ZAVInterface::kResultOk;
    const std::string newName = FreeModelName(tracker, unit, name, kNewWord, failure);
    if (failure != ZAVInterface::kResultOk) {
        ShowText(SaveFailureText(failure, std::string(), name));
        return false;
    }
    if (newName.empty()) {
        ShowText("Could not save model. The unit has no free name for it next to " + name + ".");
        return false;
    }
    if (!SaveTrained(tracker, unit, newName, modelId)) return false;
    // The trained model is on the unit from here on, whatever follows.
    m_modelSaved = true;
    const std::string keptAs = "The new model is stored as " + newName + ".";
    // Each failure names its cause: a unit that did not answer (a server
    // that died during the overwrite) or what it said.
    const auto cause = [&](int result, const std::string& to) {
        return " " + RefusalCause(result, TakeUnitRefusalReason(unit), to);
    };
    if (QuitForced()) {
        ShowText("Could not save model. The quit came before model " + name + " was replaced.\n" +
                 keptAs);
        return false;
    }
    const std::string asideName = FreeModelName(tracker, unit, name, kAsideWord, failure);
    if (asideName.empty() && failure == ZAVInterface::kResultOk) {
        ShowText("Could not save model. Model " + name +
                 " could not be replaced. The unit has no free name to put it aside.\n" + keptAs);
        return false;
    }
    const int aside =
        asideName.empty() ? failure : RunStep(Step::kAside, unit, name, newName, asideName, [&] {
            return RenameModel(tracker, unit, name, asideName);
        });
    if (aside == kOutcomeUnknown) {
        NoteUnconfirmed(Step::kAside, unit, name, newName, asideName);
        ShowText("Could not save model. The unit did not answer whether model " + name +
                 " was renamed to " + asideName + " to make way for the new one.\n" + keptAs +
                 kToldLater);
        return false;
    }
    if (aside != ZAVInterface::kResultOk) {
        ShowText("Could not save model. Model " + name + " could not be replaced." +
                 cause(aside, asideName) + "\n" + keptAs);
        return false;
    }
    if (QuitForced()) {
        ShowText("Could not save model under the name " + name + ". The quit came first.\n" +
                 keptAs + "\nThe old model is kept as " + asideName + ".");
        return false;
    }
    const int renamed = RunStep(Step::kRename, unit, name, newName, asideName,
                                [&] { return RenameModel(tracker, unit, newName, name); });
    if (renamed == kOutcomeUnknown) {
        NoteUnconfirmed(Step::kRename, unit, name, newName, asideName);
        ShowText("Could not save model under the name " + name +
                 ". The unit did not answer whether the new model " + newName +
                 " took that name.\nThe old model is kept as " + asideName + "." + kToldLater);
        return false;
    }
    if (renamed != ZAVInterface::kResultOk) {
        std::string text = "Could not save model under the name " + name + "." +
                           cause(renamed, name) + "\n" + keptAs;
        const int back = RenameModel(tracker, unit, asideName, name);
        if (back == kOutcomeUnknown)
            text += "\nThe unit did not answer whether the old model " + asideName +
                    " took back the name " + name + ".";
        else if (back != ZAVInterface::kResultOk)
            text += "\nThe old model is kept as " + asideName + ".";
        ShowText(text);
        return false;
    }
    if (QuitForced()) {
        const std::string kept = "it is kept as " + asideName + ".";
        ShowText("Model " + name + " saved\nThe quit came before the old model was removed; " +
                 kept);
        return true;
    }
    const int removed = RunStep(Step::kRemove, unit, name, newName, asideName, [&] {
        const int result = UnitCall([&] { return tracker.RemoveModel(unit, asideName); });
        if (!Unanswered(result, std::string())) return result;
        const Held left = ReadBack(tracker, unit, asideName);
        return Settle(result, Not(left), left);
    });
    if (removed == kOutcomeUnknown) {
        NoteUnconfirmed(Step::kRemove, unit, name, newName, asideName);
        ShowText("Model " + name + " saved\nThe unit did not answer whether the old model " +
                 asideName + " was removed." + kToldLater);
        return true;
    }
    if (removed != ZAVInterface::kResultOk) {
        ShowText("Model " + name + " saved\nThe old model could not be removed; it is kept as " +
                 asideName + "." + cause(removed, asideName));
        return true;
    }
    ShowText(SavedText(name));
    return true;
}

std::string TrainerView::SavedText(const std::string& name) {
    const StoredId id = std::exchange(m_storedId, StoredId());
    const std::string chosen = std::to_string(id.chosen);
    if (!id.readBack) return "Model " + name + " saved";
    if (id.known == Held::kYes && id.carried == id.chosen)
        return "Model " + name +
               " saved\nThe unit did not answer the save; read back from the unit, the model "
               "carries model ID " +
               chosen + ".";
    if (id.known == Held::kYes)
        return "Model " + name + ": stored, but not confirmed with the chosen model ID " + chosen +
               ": the unit holds it with model ID " + std::to_string(id.carried) + ".";
    return "Model " + name +
           ": stored, but its model ID is not confirmed: the unit did not confirm that it "
           "carries the chosen ID " +
           chosen + ".";
}

std::string TrainerView::FreeModelName(ZAVInterface& tracker, std::uint32_t unit,
                                       const std::string& name, const std::string& word,
                                       int& failure) {
    // A unit that says every name is taken (a faulty one) ends the search
    // rather than holding the window for ever.
    constexpr int kMostTries = 100;
    failure = ZAVInterface::kResultOk;
    int status = 0;
    std::string candidate = name + " (" + word + ")";
    for (int n = 2; n <= kMostTries + 1; ++n) {
        const int known = UnitCall([&] { return tracker.GetModelStatus(unit, candidate, status); });
        if (known == kModelNotFound) return candidate;
        if (known != ZAVInterface::kResultOk) {
            failure = known;
            return std::string();
        }
        candidate = name + " (" + word + " " + std::to_string(n) + ")";
    }
    return std::string();
}

bool TrainerView::SaveTrained(ZAVInterface& tracker, std::uint32_t unit, const std::string& name,
                              int modelId) {
    // While the unit has not answered, a quit names the save as unconfirmed
    // (also when a reply that does not decode ends the save).
    m_saving = name;
    m_savingId = modelId;
    m_storedId = StoredId();
    struct Done {
        std::string& saving;
        ~Done() { saving.clear(); }
    } done{m_saving};
    int result = UnitCall([&] { return tracker.SaveTrainerModel(unit, name, modelId); });
    // Taken in any case, so that no reason outlives the save it belongs to.
    const std::string reason = TakeUnitRefusalReason(unit);
    // A quit that let the units go ended the wait: the unit took the store
    // and its answer never came.
    const bool cutShort = QuitForced() && result != ZAVInterface::kResultOk && reason.empty();
    if (Unanswered(result, reason) || cutShort) {
        const Held stored = ReadBack(tracker, unit, name);
        result = Settle(result, stored, Not(stored));
        // Stored without the answer: the model still takes the chosen id,
        // as the answered save gives it, and the box says the ID the unit's
        // models show.
        if (result == ZAVInterface::kResultOk)
            m_storedId = ConfirmChosenId(tracker, unit, name, modelId);
    }
    m_saving.clear();
    if (result == ZAVInterface::kResultOk) return true;
    if (result == kOutcomeUnknown) {
        // The unit is asked again once it answers (a server that goes on, or
        // one started anew after the reconnect); until then the user is told
        // only what was seen.
        m_unconfirmed = UnconfirmedSave{Step::kStore, unit, name, "", "", modelId, RecordCount()};
        ShowText(UnconfirmedSaveText(name));
        return false;
    }
    if (result == kModelInvalid && LostSinceTraining(unit)) {
        // The connection was lost since the training: the server that
        // answers now holds no trained model. A server that went on after a
        // pause still holds it, and its save above went through.
        ForgetTrainedModel();
        ShowText("Could not save model " + name +
                 ". The connection to the unit was lost since the training, and the tracking "
                 "server that answers now holds no trained model: it was started anew and never "
                 "trained this one. Train the model again.");
        return false;
    }
    ShowText(SaveFailureText(result, reason, name));
    return false;
}

std::string TrainerView::UnconfirmedSaveText(const std::string& name) {
    return "Model " + name +
           ": the unit did not answer whether it stored the model. What the unit holds is told "
           "once it answers again.";
}

std::string TrainerView::UnconfirmedSaveWork() const {
    if (!m_saving.empty()) {
        UnconfirmedSave store;
        store.name = m_saving;
        store.modelId = m_savingId;
        return StepWork(store);
    }
    if (m_stepUnderWay) return StepWork(*m_stepUnderWay);
    if (m_unconfirmed) return StepWork(*m_unconfirmed);
    return std::string();
}

std::string TrainerView::StepWork(const UnconfirmedSave& save) {
    switch (save.step) {
        case Step::kStore: {
            std::string text = "the save of the trained model as " + save.name;
            if (save.modelId != 0)
                text +=
                    " (stored without the unit's answer, the model carries model ID 0, not "
                    "the chosen ID " +
                    std::to_string(save.modelId) + ")";
            return text;
        }
        case Step::kAside:
            return "the renaming of model " + save.name + " to " + save.asideName +
                   ", to make way for the new model stored as " + save.newName;
        case Step::kRename:
            return "the renaming of the new model " + save.newName + " to " + save.name +
                   "; the old model is kept as " + save.asideName;
        case Step::kRemove:
            return "the removal of the old model " + save.asideName +
                   "; the new model is saved as " + save.name;
    }
    return std::string();
}

int TrainerView::RunStep(Step step, std::uint32_t unit, const std::string& name,
                         const std::string& newName, const std::string& asideName,
                         const std::function<int()>& command) {
    m_stepUnderWay = UnconfirmedSave{step, unit, name, newName, asideName, 0, RecordCount()};
    struct Done {
        std::optional<UnconfirmedSave>& step;
        ~Done() { step.reset(); }
    } done{m_stepUnderWay};
    return command();
}

void TrainerView::ForgetTrainedModel() {
    {
        std::lock_guard<std::mutex> lock(m_dataMutex);
        m_data = TrainerData();
        m_pendingMessage.clear();
    }
    m_modelSaved = true;
    redraw();
}

std::string TrainerView::UnconfirmedSaveName() const {
    if (!m_saving.empty()) return m_saving;
    return m_unconfirmed && m_unconfirmed->step == Step::kStore ? m_unconfirmed->name
                                                                : std::string();
}

void TrainerView::NoteUnconfirmed(Step step, std::uint32_t unit, const std::string& name,
                                  const std::string& newName, const std::string& asideName) {
    m_unconfirmed = UnconfirmedSave{step, unit, name, newName, asideName, 0, RecordCount()};
}

std::string TrainerView::SettledText(const UnconfirmedSave& save,
                                     const std::function<bool(const std::string&)>& holds) {
    const std::string stored = "The new model is stored as " + save.newName + ".";
    const std::string kept = "The old model is kept as " + save.asideName + ".";
    switch (save.step) {
        case Step::kStore:
            if (holds(save.name)) return "Model " + save.name + " saved";
            return "Could not save model. The unit answered again and does not hold model " +
                   save.name + ".";
        case Step::kAside:
            if (holds(save.asideName) && !holds(save.name))
                return "Could not save model. The unit answered again: model " + save.name +
                       " is kept as " + save.asideName + ".\n" + stored;
            if (holds(save.name) && !holds(save.asideName))
                return "Could not save model. The unit answered again: model " + save.name +
                       " keeps its name.\n" + stored;
            break;
        case Step::kRename:
            if (holds(save.name) && !holds(save.newName))
                return "Model " + save.name + " saved\n" + kept;
            if (holds(save.newName) && !holds(save.name))
                return "Could not save model under the name " + save.name +
                       ". The unit answered again: the new model did not take that name.\n" +
                       stored + "\n" + kept;
            break;
        case Step::kRemove:
            if (holds(save.asideName)) return "Model " + save.name + " saved\n" + kept;
            return "Model " + save.name + " saved\nThe old model " + save.asideName +
                   " was removed.";
    }
    // Neither or both: named as the unit holds them.
    std::string held;
    std::string missing;
    for (const std::string* model : {&save.name, &save.newName, &save.asideName}) {
        if (model->empty()) continue;
        std::string& list = holds(*model) ? held : missing;
        list += (list.empty() ? "" : ", ") + *model;
    }
    return "Could not save model " + save.name + ". The unit answered again; it holds " +
           (held.empty() ? "none of " + missing
                         : held + (missing.empty() ? "" : ", not " + missing)) +
           ".";
}

std::uint64_t TrainerView::RecordCount() {
    std::lock_guard<std::mutex> lock(m_dataMutex);
    return m_records;
}

void TrainerView::SettleUnconfirmedSave() {
    if (!m_unconfirmed || zavclient::IsLoopKeepingCallRunning()) return;
    const auto now = std::chrono::steady_clock::now();
    if (now < m_nextReadBack) return;
    m_nextReadBack = now + kReadBackInterval;
    // The unit of the save, whichever is selected now: it is the one whose
    // holdings the box tells and the one that gets the chosen id.
    const UnconfirmedSave save = *m_unconfirmed;
    const std::uint32_t unit = save.unit;
    ZAVInterface* tracker = Tracker();
    if (unit == 0 || tracker == nullptr || !tracker->IsConnected(unit)) return;
    std::map<std::string, bool> held;
    for (const std::string* model : {&save.name, &save.newName, &save.asideName}) {
        if (model->empty() || held.count(*model) != 0) continue;
        int status = 0;
        const int known = UnitCall([&] { return tracker->GetModelStatus(unit, *model, status); });
        if (known != ZAVInterface::kResultOk && known != kModelNotFound) return;
        held[*model] = known == ZAVInterface::kResultOk;
    }
    m_unconfirmed.reset();
    const auto holds = [&](const std::string& model) { return held[model]; };
    if (save.step == Step::kStore && holds(save.name)) {
        // Stored: the model takes the chosen id, as the answered save gives
        // it. It is the view's model still, unless a training sent records
        // since.
        m_storedId = ConfirmChosenId(*tracker, unit, save.name, save.modelId);
        if (RecordCount() == save.records) m_modelSaved = true;
        ShowText(SavedText(save.name));
        return;
    }
    ShowText(SettledText(save, holds));
}

TrainerView::StoredId TrainerView::ConfirmChosenId(ZAVInterface& tracker, std::uint32_t unit,
                                                   const std::string& name, int modelId) {
    StoredId id;
    id.readBack = true;
    id.chosen = modelId;
    const auto read = [&] {
        ModelData held;
        const int result = tracker.GetModelData(unit, name, held);
        if (result == ZAVInterface::kResultOk) id.carried = held.id;
        return result;
    };
    id.known = zavclient::ReadBack(read);
    if (id.known == Held::kYes && id.carried != modelId) {
        // Whatever the unit answers to the ID, its models say what it did.
        UnitCall([&] { return tracker.SetModelID(unit, name, modelId); });
        id.known = zavclient::ReadBack(read);
    }
    return id;
}

int TrainerView::RenameModel(ZAVInterface& tracker, std::uint32_t unit, const std::string& from,
                             const std::string& to) {
    ModelData model;
    const int read = UnitCall([&] { return tracker.GetModelData(unit, from, model); });
    if (read != ZAVInterface::kResultOk) return read;
    model.name = to;
    const int renamed = UnitCall([&] { return tracker.SetModelData(unit, from, model); });
    if (!Unanswered(renamed, std::string())) return renamed;
    const Held moved = ReadBack(tracker, unit, to);
    return Settle(renamed, moved,
                  moved == Held::kUnknown ? Held::kUnknown : ReadBack(tracker, unit, from));
}

// ---- Redraw requests

void TrainerView::RequestRedraw() {
    if (m_redrawQueued.exchange(true)) return;
    if (Fl::awake(&TrainerView::RedrawOnMainThread, this) != 0) {
        // FLTK's queue is full: let a later record try again.
        m_redrawQueued.store(false);
    }
}

void TrainerView::RedrawOnMainThread(void* view) {
    auto* self = static_cast<TrainerView*>(view);
    {
        std::lock_guard<std::mutex> lock(g_liveMutex);
        if (g_liveViews.count(self) == 0) return;
    }
    self->m_redrawQueued.store(false);
    self->redraw();
}

// ---- Drawing

void TrainerView::draw() {
    if (!shown() || !visible_r()) return;
    TrainerData data;
    {
        std::lock_guard<std::mutex> lock(m_dataMutex);
        data = m_data;
    }
    WorkspaceView::draw();

    const std::uint32_t unit = GetSelectedUnitId();
    if (unit == 0) {
        zavclient::DrawAxes(false);
        return;
    }
    glEnable(GL_COLOR_MATERIAL);
    ZAVInterface* tracker = Tracker();
    int mode = UNIT_MODE_TRACKING;
    const bool training = tracker != nullptr &&
                          tracker->GetMode(unit, mode) == ZAVInterface::kResultOk &&
                          mode == UNIT_MODE_TRAINING;
    if (training) {
        DrawTrainingModel(data);
    } else {
        DrawStoppedModel(data);
    }
    DrawPointCount(data.model.points.size());
    zavclient::DrawAxes(false);
    DrawWidgets();
}

void TrainerView::SetColour(std::size_t index) const {
    const zavclient::ColourRGBA& c = m_colours[index % m_colours.size()];
    glColor4f(c.r, c.g, c.b, c.a);
}

// Grey stippled lines for every entry [a][b] > 0 whose points exist; a
// symmetric matrix draws each edge twice. Rows or columns beyond the point
// list (a malformed record) are skipped.
void TrainerView::DrawEdges(const std::vector<TVector<float>>& positions,
                            const std::vector<std::vector<float>>& edges) const {
    glColor3f(kEdgeGrey, kEdgeGrey, kEdgeGrey);
    glLineWidth(1.0f);
    glEnable(GL_LINE_STIPPLE);
    glLineStipple(kStippleFactor, kStipplePattern);
    glBegin(GL_LINES);
    const std::size_t rows = std::min(edges.size(), positions.size());
    for (std::size_t a = 0; a < rows; ++a) {
        const std::size_t columns = std::min(edges[a].size(), positions.size());
        for (std::size_t b = 0; b < columns; ++b) {
            if (!(edges[a][b] > 0.0f)) continue;
            glVertex3f(positions[a].x, positions[a].y, positions[a].z);
            glVertex3f(positions[b].x, positions[b].y, positions[b].z);
        }
    }
    glEnd();
    glDisable(GL_LINE_STIPPLE);
}

// The model in the unit's current view of it: every point moved by the
// inverse of the training pose, less the centroid of the model points.
void TrainerView::DrawTrainingModel(const TrainerData& data) const {
    const std::vector<TVector<float>>& points = data.model.points;
    glPushMatrix();
    TMatrix<float> inverse = data.transformation_matrix;
    inverse.Inverse();  // a singular pose stays as it is
    const TVector<float> c = Centroid(points);
    std::vector<TVector<float>> q;
    q.reserve(points.size());
    for (const TVector<float>& p : points) q.push_back(Transform(inverse, p) - c);

    glEnable(GL_LIGHTING);
    for (std::size_t j = 0; j < q.size(); ++j) {
        // A point without an index (a short record) counts as unseen.
        const bool seen = j < data.data_indices.size() && data.data_indices[j] != -1;
        glPushMatrix();
        glTranslatef(q[j].x, q[j].y, q[j].z);
        if (seen) {
            SetColour(j);
            glutSolidSphere(kPointSize, kSphereSlices, kSphereStacks);
        } else {
            glColor3fv(kUnseenColour);
            glutSolidCube(kPointSize);
        }
        glPopMatrix();
    }
    glDisable(GL_COLOR_MATERIAL);
    glDisable(GL_LIGHTING);
    DrawEdges(q, data.model.edges);
    glEnable(GL_LIGHTING);
    glPopMatrix();
}

// The model as stored in the record, centred on the origin: what stays on
// the screen after the training stopped.
void TrainerView::DrawStoppedModel(const TrainerData& data) const {
    const std::vector<TVector<float>>& points = data.model.points;
    const TVector<float> c = Centroid(points);
    std::vector<TVector<float>> q;
    q.reserve(points.size());
    for (const TVector<float>& p : points) q.push_back(p - c);

    glDisable(GL_LIGHTING);
    DrawEdges(q, data.model.edges);
    glEnable(GL_LIGHTING);
    for (std::size_t j = 0; j < q.size(); ++j) {
        glPushMatrix();
        glTranslatef(q[j].x, q[j].y, q[j].z);
        SetColour(j);
        glutSolidSphere(kPointSize, kSphereSlices, kSphereStacks);
        glPopMatrix();
    }
}

// "Model points:" and the count in the top-left corner, in window pixels.
void TrainerView::DrawPointCount(std::size_t count) const {
    zavclient::WindowTextLine line;
    line.text = "Model points:    " + std::to_string(count);
    line.x = 10.0f;
    line.y = static_cast<float>(h() - 14);
    line.colour = {0.0f, 0.0f, 0.0f, 1.0f};
    zavclient::DrawWindowText(w(), h(), line);
}
