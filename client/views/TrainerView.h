#pragma once
// The 3D view of the "New device model" page. It drives the training of a
// new target model on the selected tracking unit: it switches the unit into
// training mode and back, draws the model as the unit's trainer builds it
// (a sphere per model point, stippled grey edges, the point count), turns
// the trainer's failure states into a message the idle tick shows, and
// stores the trained model on the unit under a name the user chooses. The
// training itself runs on the unit; the view only sends mode switches and
// the save request and receives the trainer's records as a listener of the
// tracker interface.
//
// Whether training runs is never kept here: the view asks the unit's mode
// each time it needs it. A save after the unit was lost since its training
// began goes to the unit that answers then: the same server, gone on after
// a stop, still holds the trained model; one started anew refuses it as
// invalid, and the save says that that server never trained it.
//
// Threads: OnTrainerData runs on the pool's thread. It copies the record and
// sets the pending message under the data mutex and asks the main thread for
// a redraw through Fl::awake; it touches no widget, GL state or selection.
// Everything else runs on the FLTK main thread, except that the save's unit
// commands run on a short-lived worker while the main thread keeps the
// window going (zavclient::CallKeepingLoop): such a command may wait for a
// stopped server up to its reply time-out. Lock order: the data mutex
// (WorkspaceView) is taken alone and never held while a box is open or the
// tracker interface is called; the set of live views (in the source file) is
// taken alone too.
//
// Shell hooks: the Save Model window and the camera image window belong to
// the shell, above this library. The shell installs them at start-up with
// SetSaveModelDialog and SetCameraWindowCloser; tests install fakes. Without
// a dialog hook every save ends as cancelled. The shell's installation:
//   TrainerView::SetSaveModelDialog([](std::string& name, int& id) {
//       return ClientUI::Instance().RunSaveModelDialog(name, id);
//   });
//   TrainerView::SetCameraWindowCloser(&CloseCameraWindow);

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/UnitReadBack.h"
#include "pool/IDoroClientListener.h"
#include "protocol/TrainerData.h"
#include "views/ColourTable.h"
#include "views/ModelNameRules.h"
#include "views/WorkspaceView.h"

class ZAVInterface;

class TrainerView : public zavclient::WorkspaceView, public IDoroClientListener {
public:
    // Shows the Save Model window and waits for it: true when the user
    // pressed "Save", with the typed name and the chosen model ID.
    using SaveModelDialog = std::function<bool(std::string& name, int& modelId)>;
    static void SetSaveModelDialog(SaveModelDialog dialog);
    // Closes the camera image window (before training starts, so that its
    // image transfer does not run beside the training).
    using CameraWindowCloser = std::function<void()>;
    static void SetCameraWindowCloser(CameraWindowCloser closer);

    // Entries of the point colour table.
    static constexpr std::size_t kColourCount = 65536;
    // Model names are cut to this many bytes.
    static constexpr std::size_t kMaxModelNameBytes = zavclient::kMaxModelNameBytes;
    // Size of the drawn model points, metres.
    static constexpr float kPointSize = 0.005f;

    TrainerView(int x, int y, int width, int height, const char* label = nullptr);
    ~TrainerView() override;
    TrainerView(const TrainerView&) = delete;
    TrainerView& operator=(const TrainerView&) = delete;

    // A unit is selected and reports training mode; a unit whose mode cannot
    // be read is not training.
    bool IsTraining() const;
    // Whether a training is under way as far as the client knows, for the
    // words of a quit: as IsTraining while the unit the view switched to
    // training is in the pool; once it left the pool (its server silent,
    // which may still train), until the view ends the training or a unit
    // connects.
    bool IsTrainingUnderWay() const;
    // Asks about a stopped training's model that waits to be saved, as
    // leaving the page does (a cancelled or failed save starts nothing);
    // then closes the camera window, switches the selected unit to training
    // and marks the coming model as unsaved. Without a selected unit only the
    // camera window closes.
    void StartTraining();
    // Switches a training unit back to tracking; the model stays and can
    // still be saved.
    void StopTraining();
    // As StopTraining, and nothing is left to save.
    void DiscardTraining();
    // Stores the trained model under a name from the Save Model window. True
    // when the caller may go on (saved, nothing to save, or the user declined
    // to save); false when the save was cancelled or failed. With askFirst the
    // user is asked first whether to save at all.
    bool SaveModel(bool askFirst);
    // Idle tick: tells what the unit holds of a save it did not answer, once
    // it answers again (UnconfirmedSaveName); shows a pending trainer failure
    // message once, then ends the failed training by switching the unit to
    // tracking.
    void ShowTrainerMessage();
    // The name of a save that the unit has not answered yet (under way, or
    // ended without the answer and not read back since); empty when there
    // is none.
    std::string UnconfirmedSaveName() const;
    // The box text of such a save.
    static std::string UnconfirmedSaveText(const std::string& name);
    // Such a save as a quit names it: the name and the model ID the model
    // carries if the unit stored it (the chosen ID is set by a command of its
    // own, after the store); for an overwrite, the step the unit has not
    // answered (under way, or ended without the answer and not read back
    // since) and where the models are; empty when there is none.
    std::string UnconfirmedSaveWork() const;
    // Nothing to rebuild: the view keeps no widget state of the unit.
    void Refresh() {}

    // Pool thread: keeps a copy of the record and notes a failure message.
    void OnTrainerData(std::uint32_t unitId, const TrainerData& data) override;
    // The pool's thread, or the thread that disconnects: notes under the
    // data mutex that the unit left. The trained model lives in the
    // trainer of the server that trained it; a unit that comes back under
    // the same id (a restarted server) does not hold it.
    void OnUnitDisconnected(std::uint32_t unitId, const std::string& name,
                            const std::string& address) override;
    // Any thread: the pool's units say from now on whether they train.
    void OnUnitConnected(std::uint32_t unitId) override;

    void draw() override;

    // State for tests and callers that need to know it (main thread).
    bool IsModelSaved() const { return m_modelSaved; }
    std::size_t ModelPointCount();
    std::string PendingTrainerMessage();

    // The name as it is stored: spaces and tabs at both ends removed, then
    // cut to at most kMaxModelNameBytes bytes where a character ends.
    static std::string CleanModelName(const std::string& name);
    // Names beginning with "reachbaton" in any case belong to the built-in
    // wand models.
    static bool IsReservedModelName(const std::string& name);
    // The message for a trainer status; empty for a status that is no
    // failure.
    static std::string TrainerStatusMessage(int status);
    // The box text for a save of the model `name` that the unit did not
    // take, by its answer: the result code and the unit's reason for it.
    static std::string SaveFailureText(int result, const std::string& reason,
                                       const std::string& name);
    // Why the unit did not take a change of its model `name`, as a sentence:
    // an invalid model, a name already taken, the unit's reason, a unit
    // that did not answer, or the unit's code.
    static std::string RefusalCause(int result, const std::string& reason, const std::string& name);

private:
    // One step of SaveModel after the optional question: loops over the
    // dialog until a name is stored, refused or given up.
    bool RunSaveDialog(std::uint32_t unit);
    // Stores the trained model under `name` and tells the user the outcome;
    // with `replace`, through ReplaceModel.
    bool StoreModel(ZAVInterface& tracker, std::uint32_t unit, const std::string& name, int modelId,
                    bool replace);
    // Stores the trained model in place of the unit's model `name`: first
    // under a free name (storing it leaves the trainer as it is, every other
    // model change restarts it), then the old model is renamed aside, the new
    // one renamed to `name` and the old one removed. A failure after the
    // first step keeps the new model under its free name and puts the old
    // model back; the box names where a model is left.
    bool ReplaceModel(ZAVInterface& tracker, std::uint32_t unit, const std::string& name,
                      int modelId);
    // Stores the trained model under `name`; a refusal shows its box and
    // gives false.
    bool SaveTrained(ZAVInterface& tracker, std::uint32_t unit, const std::string& name,
                     int modelId);
    // Idle tick: asks the unit of a save it did not answer, once it is
    // connected, whether it holds the save's model, at most once per
    // kReadBackInterval, and tells the user what it holds.
    void SettleUnconfirmedSave();
    // Trainer records received so far.
    std::uint64_t RecordCount();
    // What the unit's models show of the model ID of a model stored without
    // the unit's answer (readBack), or nothing to say (an answered store).
    struct StoredId {
        bool readBack = false;
        zavclient::Held known = zavclient::Held::kUnknown;
        int carried = -1;
        int chosen = 0;
    };
    // Gives the model `name`, stored without the unit's answer, the chosen
    // ID where the unit's copy lacks it, and reads the ID back.
    StoredId ConfirmChosenId(ZAVInterface& tracker, std::uint32_t unit, const std::string& name,
                             int modelId);
    // Gives the unit's model `from` the name `to`, keeping its data; the
    // unit's result of the read or of the rename that failed, 0 when done.
    static int RenameModel(ZAVInterface& tracker, std::uint32_t unit, const std::string& from,
                           const std::string& to);
    // "<name> (<word>)", or "<name> (<word> n)" with the first n from 2 on
    // that no model of the unit has; empty when the first 100 are all taken
    // (`failure` 0) or when the unit did not answer whether a name is taken
    // (`failure` its result code).
    static std::string FreeModelName(ZAVInterface& tracker, std::uint32_t unit,
                                     const std::string& name, const std::string& word,
                                     int& failure);
    // Whether `unit` was lost since the last training began.
    bool LostSinceTraining(std::uint32_t unit);
    // The trained model is held by no unit any more: nothing is drawn and
    // nothing is left to save.
    void ForgetTrainedModel();
    // Switches a selected unit to tracking if it trains; then a refresh.
    void EndTraining();
    void DrawTrainingModel(const TrainerData& data) const;
    void DrawStoppedModel(const TrainerData& data) const;
    void DrawPointCount(std::size_t count) const;
    void DrawEdges(const std::vector<TVector<float>>& positions,
                   const std::vector<std::vector<float>>& edges) const;
    void SetColour(std::size_t index) const;
    // Asks the main thread for one redraw, unless one is already queued.
    void RequestRedraw();
    static void RedrawOnMainThread(void* view);

    // Guarded by m_dataMutex: the latest record, the pending message and
    // whether the current run's failure was already taken for showing (so a
    // record still in flight after the switch to tracking brings no second
    // box; a record of a running training or a new start clears it).
    TrainerData m_data;
    std::string m_pendingMessage;
    bool m_failureTaken = false;
    std::uint64_t m_records = 0;
    // The units lost since the last training began: a refusal of the save
    // by one of them means a server that did not train the model.
    std::set<std::uint32_t> m_lostUnits;

    // Main thread only.
    bool m_modelSaved = true;
    // A step of a save the unit did not answer: the store of the trained
    // model under `name`, or one of the overwrite's steps: the old model
    // `name` renamed aside to `asideName`, the new model `newName` renamed to
    // `name`, the old model removed. With the chosen id and the records
    // received when the step ended so (a later record belongs to a training
    // the save did not store).
    enum class Step { kStore, kAside, kRename, kRemove };
    struct UnconfirmedSave {
        Step step = Step::kStore;
        // The unit of the save: the one asked later, whichever is selected.
        std::uint32_t unit = 0;
        std::string name;
        std::string newName;
        std::string asideName;
        int modelId = 0;
        std::uint64_t records = 0;
    };
    // The box text once the unit says which of the step's models it holds.
    static std::string SettledText(const UnconfirmedSave& save,
                                   const std::function<bool(const std::string&)>& holds);
    // Notes an overwrite step without its answer for the idle tick.
    void NoteUnconfirmed(Step step, std::uint32_t unit, const std::string& name,
                         const std::string& newName, const std::string& asideName);
    // Runs `command`, the unit's part of an overwrite step, with the step
    // named under way (m_stepUnderWay) until it returns.
    int RunStep(Step step, std::uint32_t unit, const std::string& name, const std::string& newName,
                const std::string& asideName, const std::function<int()>& command);
    // A save or an overwrite step as a quit names it.
    static std::string StepWork(const UnconfirmedSave& save);
    std::optional<UnconfirmedSave> m_unconfirmed;
    // The overwrite step whose commands are under way: a quit meanwhile
    // leaves it as the unit holds it, not confirmed.
    std::optional<UnconfirmedSave> m_stepUnderWay;
    // The name and the chosen id of the store under way (the unit not yet
    // answered).
    std::string m_saving;
    // What the last save's store read back of the model ID (ConfirmChosenId),
    // for the box that tells the save; SavedText takes it.
    StoredId m_storedId;
    // The box of a stored model `name`: "Model <name> saved", with the model
    // ID the unit's models show where the unit did not answer the store; a
    // model whose chosen ID they do not show is named stored, not confirmed.
    std::string SavedText(const std::string& name);
    int m_savingId = 0;
    std::chrono::steady_clock::time_point m_nextReadBack{};
    std::vector<zavclient::ColourRGBA> m_colours;

    std::atomic<bool> m_redrawQueued{false};
    // The unit the view switched to training, until it ends the training or
    // a unit connects; written on the main thread and by OnUnitConnected.
    std::atomic<std::uint32_t> m_trainingUnit{0};
};
