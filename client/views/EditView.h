#pragma once
// The model editor of the "Edit device model" page: a working copy of one
// target model of the selected tracking unit, the operations that change it,
// saving it back to the unit, removing the model, and exporting and
// importing model files (".nrm", ".json").
//
// The editor draws nothing itself: its views (three projection views and a
// 3D view, registered by the main window) read the working model on every
// draw and event and change the selected point. Redrawing the editor
// redraws the group, then every registered view in registration order.
//
// The editor reaches the unit through GetZAVInterface, always for the unit
// selected at the moment of the call, and tells the user everything through
// the client's message boxes and file chooser.
//
// Threads: everything runs on the FLTK main thread, except that each unit
// command runs on CallUnit's short-lived worker while the main thread keeps
// the window going with the page's input held: the command reads what it
// is given, and nothing here changes until it is back, so there is no lock.

#include <FL/Fl_Group.H>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "protocol/ModelData.h"
#include "views/ColourTable.h"

class ZAVInterface;

namespace zavclient {

class EditView : public Fl_Group {
public:
    // Entries of the colour table the views colour points with.
    static constexpr std::size_t kColourCount = 65536;
    // Bytes a saved model name keeps at most (cut where a character ends).
    static constexpr std::size_t kMaxNameBytes = 40;
    // A release this soon (seconds) after a press that selected nothing
    // clears the selection.
    static constexpr double kQuickClickSeconds = 0.2;

    // Like every FLTK group, the editor is left open for its children (the
    // views' cells); the builder ends it.
    EditView(int x, int y, int width, int height, const char* label = nullptr);
    ~EditView() override;
    EditView(const EditView&) = delete;
    EditView& operator=(const EditView&) = delete;

    // ---- Selection and fields

    // With a name: reads the selected unit's model of that name into a new
    // working model (left empty when the read fails). With null: drops the
    // working model. Nothing without a selected unit. Redraws the editor.
    void SelectModel(const char* name);
    // The model name, or empty without a working model.
    std::string GetModelName() const;
    void SetModelName(const std::string& name);
    int GetModelId() const;
    void SetModelId(int id);
    int GetModelStatus() const;
    void SetModelStatus(int status);
    // Whether the working model differs from the copy it was read as (or
    // last saved as); false without a unit or a working model. Known here,
    // without asking the unit: the quit path asks it from inside modal
    // loops, where a command could wait behind another thread's command to
    // a stopped server, and a unit that cannot read the model (stopped, or
    // the model removed by another client) must not make changes look saved.
    bool IsModified() const;

    // ---- Saving and removing

    // Writes the working model to the unit. True when the caller may go on
    // (saved, unchanged, declined); false when the save failed or was refused.
    bool SaveChanges(bool ask);
    // Asks, then removes the model from the unit and drops the working model.
    bool RemoveModel();
    // Idle tick: once the unit of a save it did not answer is connected, at
    // most once per second, asks it what it holds and tells the user.
    void SettleUnconfirmedChange();
    // A change (a save, a removal, an import) the unit did not answer and
    // that is not read back yet, as a quit names it; empty when there is
    // none.
    std::string UnconfirmedChangeWork() const;
    // The box text of such a save.
    static std::string UnconfirmedChangeText(const std::string& name);
    // Whether the working model is the one sent in a save that the unit has
    // not answered (under way, or waiting to be read back): nothing new to
    // save, and a quit names it as not confirmed.
    bool IsAwaitingReadBack() const;

    // ---- Geometry (each redraws the editor)

    void CenterModel();
    void CenterOnPoint();
    void RemovePoint();
    void TranslateModel(double dx, double dy, double dz);
    void RotateModel(double ax, double ay, double az);

    // ---- Files

    void ExportModel();
    // The imported (or already held) model's name, or empty.
    std::string ImportModel();

    // ---- Views

    // Registers a view; the editor does not own it.
    void AddView(Fl_Widget* view);
    const std::vector<Fl_Widget*>& Views() const { return m_views; }
    // Requests a redraw of the group, then of every view.
    void RedrawEditor();
    // Lets the 3D views release their GL objects (before their context goes).
    void DestroyWidgets();

    // The working model, or null.
    ModelData* WorkingModel() { return m_model.get(); }
    const ModelData* WorkingModel() const { return m_model.get(); }
    // The selected point's index, -1 when none or when the index is not a
    // point of the working model.
    int GetSelectedPoint() const;
    void SetSelectedPoint(int index) { m_selectedPoint = index; }
    const std::vector<ColourRGBA>& Colours() const { return m_colours; }
    // Point i's colour (the table wraps after kColourCount points).
    const ColourRGBA& PointColour(std::size_t index) const;

    // ---- Clock of the views' quick-click rule

    // Seconds (time of day as a double) from the installed clock.
    static double Now();
    // Replaces the clock; null restores the system clock. For tests.
    static void SetClockForTesting(double (*clock)());

private:
    // Reads the selected unit's model of the model name; false on a failed
    // or throwing read.
    bool ReadUnitModel(ModelData& model) const;
    bool CheckRename(const std::string& newName);
    // The box for a save the unit did not take, in the trainer's words.
    void ReportSaveError(int result, const std::string& reason, const std::string& name);
    // The result of a save of `sent` (the model `former` before it) that the
    // unit did not answer, by what the unit holds: 0, the no-answer code, or
    // kOutcomeUnknown when it does not say.
    static int ReadBackChange(ZAVInterface& zav, std::uint32_t unit, const std::string& former,
                              const ModelData& sent);
    // The unit holds `sent`: the working model, if it is still the model
    // `former`, is saved as that.
    void TakeSavedChange(const std::string& former, const ModelData& sent);

    // A change the unit did not answer: a save (its unit, the model's name
    // before it and the model sent), a removal of the model `former`, or an
    // import of the model sent.
    enum class Change { kSave, kRemove, kImport };
    struct UnconfirmedChange {
        std::uint32_t unit = 0;
        std::string former;
        ModelData sent;
        Change change = Change::kSave;
    };
    // A change on its way to the unit: named as unconfirmed while its
    // command and the read-back after it wait (a quit meanwhile leaves it as
    // the unit holds it), taken off the list when they are done.
    class UnderWay {
    public:
        UnderWay(EditView& view, UnconfirmedChange change);
        ~UnderWay();
        UnderWay(const UnderWay&) = delete;
        UnderWay& operator=(const UnderWay&) = delete;

    private:
        EditView& m_view;
        std::size_t m_index;
    };
    // The box once the unit says what it holds of `change`; empty while it
    // does not say.
    std::string SettledText(ZAVInterface& zav, const UnconfirmedChange& change);
    static std::string ChangeWork(const UnconfirmedChange& change);
    // Every change the unit has not confirmed, oldest first: those under way
    // and those whose outcome the unit did not tell yet. A later change
    // never drops an earlier one. Main thread only; a change under way is
    // always the last (the page takes no input while it waits).
    std::vector<UnconfirmedChange> m_unconfirmed;
    std::chrono::steady_clock::time_point m_nextReadBack{};

    std::unique_ptr<ModelData> m_model;
    // The working model as it was read from the unit or last saved there:
    // what IsModified compares with.
    ModelData m_unchanged;
    std::string m_modelName;
    int m_selectedPoint = -1;
    std::vector<Fl_Widget*> m_views;
    std::vector<ColourRGBA> m_colours;
};

}  // namespace zavclient
