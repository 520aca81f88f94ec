#include "views/EditView.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <exception>
#include <functional>

#include "base/FileChoosers.h"
#include "base/LoopKeepingCall.h"
#include "base/MessageBox.h"
#include "base/ModalWait.h"
#include "base/RefreshRequest.h"
#include "base/UnitCommand.h"
#include "base/UnitReadBack.h"
#include "base/UnitSelection.h"
#include "foundation/FileUtils.h"
#include "foundation/Utf8Text.h"
#include "pool/UnitRefusalReason.h"
#include "pool/ZAVInterfaceAccessor.h"
#include "views/EditModel.h"
#include "views/ModelFile.h"
#include "views/ModelNameRules.h"
#include "views/TrainerView.h"
#include "views/WorkspaceView.h"

namespace zavclient {

namespace {

// Result code of a write onto a name another model has.
constexpr int kResultExists = 6;

constexpr const char* kSaveTitle = "Model saving";
constexpr const char* kExportTitle = "Model export";
constexpr const char* kImportTitle = "Model import";
constexpr const char* kReadTitle = "Model reading";
// Said of a change whose outcome the idle tick reads back later.
constexpr const char* kToldLater = " What the unit holds is told once it answers again.";

double SystemClock() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

double (*g_clock)() = &SystemClock;

// The tracker interface when a unit is selected, else null.
ZAVInterface* SelectedUnitInterface() {
    if (GetSelectedUnitId() == 0) return nullptr;
    return GetZAVInterface();
}

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// "No" (0) / "Yes" (1) question; true only for "Yes".
bool AskNoYes(const char* title, const char* format, const std::string& argument) {
    return ShowChoice(title, format, "No", "Yes", nullptr, nullptr, argument.c_str()) == 1;
}

// A unit command of the page (CallUnit: the window stays live while the
// unit answers); a reply that does not decode counts as no answer.
int Call(const std::function<int()>& command) {
    try {
        return CallUnit(command);
    } catch (const std::exception&) {
        return kUnitNoAnswer;
    }
}

// Whether the selected unit holds a model of that name.
bool UnitHasModel(ZAVInterface* zav, const std::string& name) {
    int status = 0;
    const std::uint32_t unit = GetSelectedUnitId();
    return Call([&] { return zav->GetModelStatus(unit, name, status); }) == 0;
}

// How often the idle tick asks the unit about a change it did not answer.
constexpr std::chrono::seconds kReadBackInterval{1};

}  // namespace

EditView::EditView(int x, int y, int width, int height, const char* label)
    : Fl_Group(x, y, width, height, label), m_colours(MakeColourTable(kColourCount)) {}

EditView::~EditView() = default;

double EditView::Now() {
    return g_clock();
}

void EditView::SetClockForTesting(double (*clock)()) {
    g_clock = clock != nullptr ? clock : &SystemClock;
}

// ---- Selection and fields

void EditView::SelectModel(const char* name) {
    ZAVInterface* zav = SelectedUnitInterface();
    if (zav == nullptr) return;
    if (name != nullptr) {
        const std::string wanted = name;
        const std::uint32_t unit = GetSelectedUnitId();
        ModelData read;
        const int result = Call([&] { return zav->GetModelData(unit, wanted, read); });
        if (result != 0) {
            // Nothing is shown, so nothing empty can be saved under the
            // model's name.
            m_model.reset();
            m_modelName.clear();
            m_unchanged = ModelData();
            RedrawEditor();
            ShowMessage(kReadTitle, "%s",
                        ("Could not read model " + wanted + " from the unit. " +
                         TrainerView::RefusalCause(result, TakeUnitRefusalReason(unit), wanted))
                            .c_str());
            return;
        }
        m_modelName = wanted;
        m_model = std::make_unique<ModelData>(read);
        m_unchanged = *m_model;
    } else {
        m_model.reset();
        m_modelName.clear();
        m_unchanged = ModelData();
    }
    RedrawEditor();
}

std::string EditView::GetModelName() const {
    return m_model ? m_modelName : std::string();
}

void EditView::SetModelName(const std::string& name) {
    if (m_model) m_model->name = name;
}

int EditView::GetModelId() const {
    return m_model ? m_model->id : 0;
}

void EditView::SetModelId(int id) {
    if (m_model) m_model->id = id;
}

int EditView::GetModelStatus() const {
    return m_model ? m_model->status : 0;
}

void EditView::SetModelStatus(int status) {
    if (m_model) m_model->status = status;
}

bool EditView::ReadUnitModel(ModelData& model) const {
    ZAVInterface* zav = SelectedUnitInterface();
    if (zav == nullptr) return false;
    const std::uint32_t unit = GetSelectedUnitId();
    const std::string name = m_modelName;
    return Call([&] { return zav->GetModelData(unit, name, model); }) == 0;
}

bool EditView::IsModified() const {
    if (!m_model || GetSelectedUnitId() == 0) return false;
    return !SameModel(*m_model, m_unchanged);
}

// ---- Saving and removing

// A rename's checks: the reserved name, and a name the unit already holds.
// A rename onto another model's name is refused even when the user accepts
// overwriting it: the unit would replace that model with this one, losing
// it, so the save fails as any write onto an existing model does.
bool EditView::CheckRename(const std::string& newName) {
    if (Lower(newName).rfind("reachbaton", 0) == 0) {
        ShowMessage(kSaveTitle,
                    "Model name \"ReachBaton\" is reserved. Please enter a different model name.");
        return false;
    }
    if (UnitHasModel(SelectedUnitInterface(), newName)) {
        if (AskNoYes(kSaveTitle, "Overwrite existing model %s?", newName))
            ReportSaveError(kResultExists, std::string(), newName);
        return false;
    }
    return true;
}

void EditView::ReportSaveError(int result, const std::string& reason, const std::string& name) {
    // The text as it is: a name is never read as a format.
    ShowMessage(kSaveTitle, "%s", TrainerView::SaveFailureText(result, reason, name).c_str());
}

bool EditView::SaveChanges(bool ask) {
    ZAVInterface* zav = SelectedUnitInterface();
    if (zav == nullptr) return false;
    if (!m_model) return true;
    // Whether there is anything to save is known here; a unit that cannot
    // read the model (stopped, or the model removed by another client) must
    // not keep the user from leaving the page or the program.
    if (ask) {
        if (!IsModified() || IsAwaitingReadBack()) return true;
        if (!AskNoYes(kSaveTitle, "Save changes to model %s?", m_modelName)) return true;
    }
    // Cut where a character ends, so that the name stays UTF-8.
    m_model->name = KOA::CutUtf8(m_model->name, kMaxNameBytes);
    if (m_model->name != m_modelName && !CheckRename(m_model->name)) return false;

    const std::uint32_t unit = GetSelectedUnitId();
    const ModelData sent = *m_model;
    const std::string former = m_modelName;
    int result = 0;
    std::string reason;
    {
        // Unconfirmed while the unit has not answered, up to the end of the
        // read-back: a quit meanwhile names the change so (also when a reply
        // that does not decode ends the save).
        const UnderWay underWay(*this, UnconfirmedChange{unit, former, sent});
        try {
            result = CallUnit([&] { return zav->SetModelData(unit, former, sent); });
        } catch (const std::exception&) {
            result = -1;
        }
        // Taken in any case, so that no reason outlives the save it belongs to.
        reason = TakeUnitRefusalReason(unit);
        // A quit that let the units go ended the wait: the unit took the save
        // and its answer never came.
        const bool cutShort = IsQuitForced() && result != 0 && reason.empty();
        if (Unanswered(result, reason) || cutShort)
            result = ReadBackChange(*zav, unit, former, sent);
    }
    if (result == kOutcomeUnknown) {
        // Asked again by the idle tick once the unit answers; until then a
        // quit names the change as not confirmed.
        m_unconfirmed.push_back(UnconfirmedChange{unit, former, sent});
        ShowMessage(kSaveTitle, "%s", UnconfirmedChangeText(sent.name).c_str());
        return false;
    }
    if (result != 0) {
        ReportSaveError(result, reason, sent.name);
        return false;
    }
    TakeSavedChange(former, sent);
    ShowMessage(kSaveTitle, "Model %s saved", m_modelName.c_str());
    return true;
}

int EditView::ReadBackChange(ZAVInterface& zav, std::uint32_t unit, const std::string& former,
                             const ModelData& sent) {
    // Changed: the unit holds the model as it was sent under its name.
    const Held changed = ReadBack([&] {
        ModelData held;
        const int read = zav.GetModelData(unit, sent.name, held);
        if (read == 0 && !SameModel(held, sent)) return kUnitModelNotFound;
        return read;
    });
    // The former state: a renamed model's old name, or the same model as it
    // was when the change did not come.
    const Held was = changed == Held::kUnknown ? Held::kUnknown
                     : sent.name != former     ? ReadBackModel(zav, unit, former)
                                               : Not(changed);
    return Settle(kUnitNoAnswer, changed, was);
}

void EditView::TakeSavedChange(const std::string& former, const ModelData& sent) {
    // The working model is the saved one still, unless the user went on to
    // another model; then the list shows the new name.
    if (m_model && m_modelName == former) {
        m_modelName = sent.name;
        m_unchanged = sent;
    }
}

std::string EditView::UnconfirmedChangeText(const std::string& name) {
    return "Model " + name +
           ": the unit did not answer whether it stored the change. What the unit holds is told "
           "once it answers again.";
}

bool EditView::IsAwaitingReadBack() const {
    // The working model as it was sent in a save the unit did not answer:
    // nothing new to save, and what the unit holds is told later.
    return m_model && std::any_of(m_unconfirmed.begin(), m_unconfirmed.end(),
                                  [this](const UnconfirmedChange& change) {
                                      return change.change == Change::kSave &&
                                             m_modelName == change.former &&
                                             SameModel(*m_model, change.sent);
                                  });
}

EditView::UnderWay::UnderWay(EditView& view, UnconfirmedChange change)
    : m_view(view), m_index(view.m_unconfirmed.size()) {
    view.m_unconfirmed.push_back(std::move(change));
}

EditView::UnderWay::~UnderWay() {
    auto& list = m_view.m_unconfirmed;
    if (m_index < list.size()) list.erase(list.begin() + static_cast<std::ptrdiff_t>(m_index));
}

std::string EditView::ChangeWork(const UnconfirmedChange& change) {
    switch (change.change) {
        case Change::kSave:
            break;
        case Change::kRemove:
            return "the removal of model " + change.former;
        case Change::kImport:
            return "the import of model " + change.sent.name;
    }
    return "the changes to model " + change.sent.name;
}

std::string EditView::UnconfirmedChangeWork() const {
    std::string text;
    for (const UnconfirmedChange& change : m_unconfirmed)
        text += (text.empty() ? "" : " and ") + ChangeWork(change);
    return text;
}

std::string EditView::SettledText(ZAVInterface& zav, const UnconfirmedChange& change) {
    if (change.change == Change::kRemove) {
        const Held left = ReadBackModel(zav, change.unit, change.former);
        if (left == Held::kUnknown) return std::string();
        return left == Held::kNo ? "Model " + change.former + " was removed."
                                 : "Could not remove model " + change.former +
                                       ". The unit answered again and still holds it.";
    }
    if (change.change == Change::kImport) {
        const Held held = ReadBackModel(zav, change.unit, change.sent.name);
        if (held == Held::kUnknown) return std::string();
        return held == Held::kYes ? "Model import successful: model " + change.sent.name + "."
                                  : "Error saving imported model to tracking unit. The unit "
                                    "answered again and does not hold model " +
                                        change.sent.name + ".";
    }
    const int result = ReadBackChange(zav, change.unit, change.former, change.sent);
    if (result == kOutcomeUnknown) return std::string();
    if (result != 0)
        return "Could not save model " + change.sent.name +
               ". The unit answered again and does not hold the change.";
    TakeSavedChange(change.former, change.sent);
    return "Model " + change.sent.name + " saved";
}

void EditView::SettleUnconfirmedChange() {
    if (m_unconfirmed.empty() || IsLoopKeepingCallRunning()) return;
    const auto now = std::chrono::steady_clock::now();
    if (now < m_nextReadBack) return;
    m_nextReadBack = now + kReadBackInterval;
    // The oldest first, one a tick: each box is told on its own.
    const UnconfirmedChange change = m_unconfirmed.front();
    ZAVInterface* zav = GetZAVInterface();
    if (zav == nullptr || !zav->IsConnected(change.unit)) return;
    const std::string text = SettledText(*zav, change);
    if (text.empty()) return;
    m_unconfirmed.erase(m_unconfirmed.begin());
    if (!m_unconfirmed.empty()) m_nextReadBack = now;
    const char* title = change.change == Change::kRemove   ? "Remove model"
                        : change.change == Change::kImport ? kImportTitle
                                                           : kSaveTitle;
    ShowMessage(title, "%s", text.c_str());
    // The list shows the names the unit holds.
    RequestUIRefresh();
}

bool EditView::RemoveModel() {
    ZAVInterface* zav = SelectedUnitInterface();
    if (zav == nullptr || !m_model) return false;
    if (!AskNoYes("Remove model", "Remove model %s?", m_model->name)) return false;
    const std::uint32_t unit = GetSelectedUnitId();
    const std::string name = m_model->name;
    const UnconfirmedChange removal{unit, name, ModelData(), Change::kRemove};
    int result = 0;
    std::string reason;
    {
        // A quit before the unit said what it did names the removal as not
        // confirmed.
        const UnderWay underWay(*this, removal);
        result = Call([&] { return zav->RemoveModel(unit, name); });
        reason = TakeUnitRefusalReason(unit);
        // Removed without the answer: the unit says whether it still holds it.
        if (Unanswered(result, reason)) {
            const Held left = ReadBackModel(*zav, unit, name);
            result = Settle(result, Not(left), left);
        }
    }
    if (result == kOutcomeUnknown) {
        // Told once the unit answers again (the idle tick).
        m_unconfirmed.push_back(removal);
        ShowMessage("Remove model", "%s",
                    ("The unit did not answer whether it removed model " + name + "." + kToldLater)
                        .c_str());
    } else if (result != 0 && result != kUnitModelNotFound) {
        ShowMessage("Remove model", "%s",
                    ("Could not remove model " + name + ". " +
                     TrainerView::RefusalCause(result, reason, name))
                        .c_str());
        return false;
    }
    m_model.reset();
    RedrawEditor();
    return true;
}

// ---- Geometry

void EditView::CenterModel() {
    if (m_model) CenterPoints(*m_model);
    RedrawEditor();
}

void EditView::CenterOnPoint() {
    if (m_model) CenterOnPointOf(*m_model, GetSelectedPoint());
    RedrawEditor();
}

void EditView::RemovePoint() {
    const int selected = GetSelectedPoint();
    if (m_model && selected >= 0) {
        RemovePointOf(*m_model, selected);
        m_selectedPoint = -1;
    }
    RedrawEditor();
}

void EditView::TranslateModel(double dx, double dy, double dz) {
    if (m_model) TranslatePoints(*m_model, dx, dy, dz);
    RedrawEditor();
}

void EditView::RotateModel(double ax, double ay, double az) {
    if (m_model) RotatePoints(*m_model, ax, ay, az);
    RedrawEditor();
}

// ---- Files

void EditView::ExportModel() {
    if (SelectedUnitInterface() == nullptr) return;
    if (!m_model) {
        ShowMessage(kExportTitle, "Please select a model to export first");
        return;
    }
    // The file gets the unit's stored copy, not the working model.
    ModelData stored;
    if (!ReadUnitModel(stored)) {
        ShowMessage(kExportTitle, "Error reading model data from tracking unit");
        return;
    }
    std::string path =
        ChooseFile("Enter export filename", {"*.nrm", "*.json"}, m_modelName, "", true);
    if (path.empty()) return;
    std::string extension = Lower(KOA::GetExtension(path, false));
    if (extension != "nrm" && extension != "json") {
        path += ".nrm";
        extension = "nrm";
    }
    if (KOA::FileExists(path) && !AskNoYes("File exists", "Do you want to overwrite %s?", path))
        return;
    if (WriteModelFile(extension, path, stored)) {
        ShowMessage(kExportTitle, "Model export successful");
    } else if (!HasFiniteValues(stored)) {
        ShowMessage(kExportTitle, "Error writing model data: %s", kNonFiniteProblem);
    } else {
        ShowMessage(kExportTitle, "Error writing model data");
    }
}

std::string EditView::ImportModel() {
    ZAVInterface* zav = SelectedUnitInterface();
    if (zav == nullptr) return std::string();
    const std::string path = ChooseFile("Enter filename", {"*.{nrm,json}"}, "", "", false);
    if (path.empty()) return std::string();
    ModelData record;
    std::string problem;
    if (!ReadModelFile(Lower(KOA::GetExtension(path, false)), path, record, &problem)) {
        if (problem.empty())
            ShowMessage(kImportTitle, "Error reading model data");
        else
            ShowMessage(kImportTitle, "Error reading model data: %s", problem.c_str());
        return std::string();
    }
    // The file's name passes the rules of a name typed in the Save Model
    // window, as any name that goes to the unit does.
    record.name = CleanModelName(record.name);
    if (record.name.empty()) {
        ShowMessage(kImportTitle, "Error reading model data: the model has no name");
        return std::string();
    }
    if (IsReservedModelName(record.name)) {
        ShowMessage(kImportTitle, "%s", kReservedModelNameText);
        return std::string();
    }
    if (UnitHasModel(zav, record.name)) {
        ShowMessage(kImportTitle, "Device model already exists");
        return record.name;
    }
    const std::uint32_t unit = GetSelectedUnitId();
    const UnconfirmedChange imported{unit, std::string(), record, Change::kImport};
    int result = 0;
    {
        // A quit before the unit said what it did names the import as not
        // confirmed.
        const UnderWay underWay(*this, imported);
        result = Call([&] { return zav->AddModel(unit, record); });
        // Added without the answer: the unit says whether it holds it.
        if (Unanswered(result, TakeUnitRefusalReason(unit))) {
            const Held held = ReadBackModel(*zav, unit, record.name);
            result = Settle(result, held, Not(held));
        }
    }
    // A binary file carries no status: such a model starts switched off.
    // A status answer decodes nothing, so nothing is thrown here.
    if (result == 0) {
        CallUnitTellingRefusal(
            kImportTitle, "the status of the imported model " + record.name,
            [&] { return zav->SetModelStatus(unit, record.name, record.status); });
    }
    if (result == kOutcomeUnknown) {
        // Told once the unit answers again (the idle tick).
        m_unconfirmed.push_back(imported);
        ShowMessage(kImportTitle, "%s",
                    ("The unit did not answer whether it stored the imported model " + record.name +
                     "." + kToldLater)
                        .c_str());
        return std::string();
    }
    if (result != 0) {
        ShowMessage(kImportTitle, "Error saving imported model to tracking unit");
        return std::string();
    }
    ShowMessage(kImportTitle, "Model import successful");
    RedrawEditor();
    return record.name;
}

// ---- Views

void EditView::AddView(Fl_Widget* view) {
    if (view != nullptr) m_views.push_back(view);
}

void EditView::RedrawEditor() {
    redraw();
    for (Fl_Widget* view : m_views) view->redraw();
}

void EditView::DestroyWidgets() {
    for (Fl_Widget* view : m_views) {
        if (auto* workspace = dynamic_cast<WorkspaceView*>(view)) workspace->DestroyWidgets();
    }
}

int EditView::GetSelectedPoint() const {
    if (!m_model || m_selectedPoint < 0 ||
        static_cast<std::size_t>(m_selectedPoint) >= m_model->points.size())
        return -1;
    return m_selectedPoint;
}

const ColourRGBA& EditView::PointColour(std::size_t index) const {
    return m_colours[index % m_colours.size()];
}

}  // namespace zavclient
