#include "views/TrackerView.h"

#include <FL/Fl.H>
#include <GL/gl.h>
#include <GL/glu.h>

#include <cmath>
#include <limits>
#include <map>
#include <mutex>
#include <set>

#include "base/ClientSettings.h"
#include "base/RefreshRequest.h"
#include "base/UnitCommand.h"
#include "base/UnitSelection.h"
#include "cameras/CalibrationFile.h"
#include "cameras/DistortionMap.h"
#include "pool/ZAVInterface.h"
#include "pool/ZAVInterfaceAccessor.h"
#include "views/CameraDescription.h"
#include "views/EmbeddedAssets.h"
#include "views/GLDraw.h"
#include "views/TextureFont.h"
#include "views/TrackerViewGeometry.h"

using zavclient::ClientSettings;
using zavclient::ColourRGBA;
using zavclient::WidgetBase;

namespace {

constexpr float kPi = 3.14159265f;
// The box of a camera setting that the unit refused, saying why.
constexpr const char* kOptionsTitle = "Tracking options";
// Targets: orientation cube edge and the height of the name above the
// target, for display style 0 (axes) and 1 (cubes).
constexpr float kCubeSize = 0.07f;
constexpr float kNameHeightAxes = 0.05f;
constexpr float kNameHeightCube = 0.065f;
// Names are centred horizontally and sit above their anchor.
constexpr int kNameFlags = zavclient::kTextCentreH | zavclient::kTextAbove;
// Text scale per metre of eye distance, so labels keep their screen size.
constexpr float kNameScalePerMetre = 0.00035f;
constexpr double kPointRadius = 0.005;
// Marker spheres: 16 slices and stacks, or 8 for a marker whose sphere is
// under kSmallSpherePixels in radius on the screen, where the finer one
// looks the same and costs four times the vertices (software GL spends most
// of a frame on marker spheres otherwise).
constexpr int kPointSlices[2] = {16, 8};
constexpr double kSmallSpherePixels = 3.0;

// The views that exist. A redraw request queued through Fl::awake names its
// view; the main thread redraws it only while it is still in this set (views
// are created and deleted on the main thread, so it cannot go in between).
std::mutex g_liveMutex;
std::set<const TrackerView*> g_liveViews;

TrackerView::UnitPickedHandler g_unitPicked = nullptr;

// Advanced by any thread when the units changed; every view that finds it
// past the generation its volumes follow builds them all again.
std::atomic<unsigned> g_volumeGeneration{0};
int g_volumeBuilds = 0;  // main thread only

ZAVInterface* Tracker() {
    return GetZAVInterface();
}

// Multiplies GL's current matrix by a row-major pose (GL takes columns).
void MultiplyPose(const TMatrix<float>& pose) {
    GLfloat columns[16];
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) columns[c * 4 + r] = pose(r, c);
    }
    glMultMatrixf(columns);
}

std::array<float, 3> Translation(const TMatrix<float>& pose) {
    return {pose(0, 3), pose(1, 3), pose(2, 3)};
}

// A camera record for ReadCameraDescription, with a correction map the record
// owns released when it goes.
struct ParsedCamera {
    KOA_CAMERA camera{};
    ParsedCamera() {
        koa_init_camera(&camera, 0);
        camera.dist2cormap = nullptr;
    }
    ~ParsedCamera() { koad_destroy_dist2cormap(&camera); }
    ParsedCamera(const ParsedCamera&) = delete;
    ParsedCamera& operator=(const ParsedCamera&) = delete;
};

// The tracking volume of the selected unit's pair at `index`, from the
// calibration, extrinsics and reference the pool holds. False when there is
// nothing to build (fewer than two cameras, no calibration, a pair that
// names missing cameras, an unreadable calibration).
bool ComputeVolume(int index, ConvexSolid& volume) {
    ZAVInterface* tracker = Tracker();
    if (tracker == nullptr) return false;
    const std::uint32_t unit = GetSelectedUnitId();
    TMatrix<float> reference = TMatrix<float>::Identity();
    tracker->GetReference(unit, reference);
    // A singular reference is reported and used as it is.
    zavclient::InvertMatrix(reference);

    ExtrinsicParameters extrinsics;
    tracker->GetExtrinsicParameters(unit, extrinsics);
    int cameras = 0;
    tracker->GetNumCameras(unit, cameras);
    if (cameras < 2) return false;
    std::vector<std::string> calibration;
    if (tracker->DownloadCalibrationData(unit, calibration) != 0) return false;

    const std::vector<CameraGroup>& groups = GetSelectedUnitGroups();
    if (index < 0 || static_cast<std::size_t>(index) >= groups.size()) return false;
    const std::vector<unsigned int>& members =
        groups[static_cast<std::size_t>(index)].camera_indices;
    if (members.size() < 2) return false;
    const std::size_t a = members[0], b = members[1];
    if (a >= calibration.size() || b >= calibration.size() || a >= extrinsics.matrices.size() ||
        b >= extrinsics.matrices.size())
        return false;
    ParsedCamera first, second;
    if (!zavclient::ReadCameraDescription(calibration[a], &first.camera) ||
        !zavclient::ReadCameraDescription(calibration[b], &second.camera))
        return false;
    volume = zavclient::BuildVolumeSolid(reference, extrinsics.matrices[a], extrinsics.matrices[b],
                                         first.camera, second.camera);
    return true;
}

}  // namespace

// ---- Construction

void TrackerView::SetUnitPickedHandler(UnitPickedHandler handler) {
    g_unitPicked = handler;
}

TrackerView::TrackerView(int x, int y, int width, int height, const char* label)
    : WorkspaceView(x, y, width, height, label) {
    m_colours = zavclient::MakeColourTable(kColourCount);
    std::lock_guard<std::mutex> lock(g_liveMutex);
    g_liveViews.insert(this);
}

TrackerView::~TrackerView() {
    {
        std::lock_guard<std::mutex> lock(g_liveMutex);
        g_liveViews.erase(this);
    }
    // The toggle buttons' textures and the display lists belong to this
    // view's context: free them while it is current.
    if (MakeOwnContextCurrent()) {
        ForgetListsOfOtherContext();
        DeleteLists();
    }
    m_toggle[0].reset();
    m_toggle[1].reset();
}

// ---- Listener

void TrackerView::OnTrackerData(std::uint32_t unitId, const TrackerData& data) {
    {
        std::lock_guard<std::mutex> lock(m_dataMutex);
        m_frameUnit = unitId;
        m_frame.timestamp = data.timestamp;
        m_frame.seqnumber = data.seqnumber;
        // Assignment reuses the stored lists' memory.
        m_frame.target_poses = data.target_poses;
        m_frame.data_points = data.data_points;
        m_frame.identified_points = data.identified_points;
    }
    RequestRedraw();
}

void TrackerView::OnUnitDisconnected(std::uint32_t /*unitId*/, const std::string& name,
                                     const std::string& /*address*/) {
    {
        std::lock_guard<std::mutex> lock(m_dataMutex);
        m_disconnectName = name;
    }
    // The name is stored before the flag, so whoever takes the flag finds it.
    m_pendingDisconnect.store(true);
}

void TrackerView::OnUnitChanged(std::uint32_t /*unitId*/) {
    // Any change of any unit rebuilds every volume of the selected unit in
    // every view; the flags themselves are set by the main thread at each
    // view's next volume drawing.
    g_volumeGeneration.fetch_add(1);
    RequestRedraw();
}

bool TrackerView::TakeDisconnect() {
    return m_pendingDisconnect.exchange(false);
}

std::string TrackerView::GetDisconnectName() {
    std::lock_guard<std::mutex> lock(m_dataMutex);
    return m_disconnectName;
}

void TrackerView::RequestRedraw() {
    if (m_redrawQueued.exchange(true)) return;
    if (Fl::awake(&TrackerView::RedrawOnMainThread, this) != 0) {
        // FLTK's queue is full: let a later frame try again.
        m_redrawQueued.store(false);
    }
}

void TrackerView::RedrawOnMainThread(void* view) {
    auto* self = static_cast<TrackerView*>(view);
    {
        std::lock_guard<std::mutex> lock(g_liveMutex);
        if (g_liveViews.count(self) == 0) return;
    }
    self->m_redrawQueued.store(false);
    self->redraw();
}

// ---- Tracking-options operations

void TrackerView::SetShutter(double seconds) {
    ZAVInterface* tracker = Tracker();
    if (tracker == nullptr || tracker->GetNumUnits() == 0) return;
    const std::uint32_t unit = GetSelectedUnitId();
    zavclient::CallUnitTellingRefusal(kOptionsTitle, "the shutter change", [&] {
        return tracker->SetShutter(unit, static_cast<float>(seconds));
    });
    RequestUIRefresh();
}

void TrackerView::SetIrIntensity(int level) {
    ZAVInterface* tracker = Tracker();
    if (tracker == nullptr || tracker->GetNumUnits() == 0) return;
    const std::uint32_t unit = GetSelectedUnitId();
    zavclient::CallUnit([&] { return tracker->SetLegacyValue51(unit, level); });
}

void TrackerView::SetFramerate(int index) {
    ZAVInterface* tracker = Tracker();
    if (tracker == nullptr) return;
    CameraConfiguration configuration;
    const std::uint32_t unit = GetSelectedUnitId();
    zavclient::CallUnit([&] { return tracker->GetCameraConfiguration(unit, configuration); });
    const std::vector<float>& rates = configuration.supported_framerates;
    if (index < 0 || static_cast<std::size_t>(index) >= rates.size()) return;
    const float rate = rates[static_cast<std::size_t>(index)];
    if (rate == configuration.trigger_frequency) return;
    zavclient::CallUnitTellingRefusal(kOptionsTitle, "the frame rate change", [&] {
        return tracker->SetFramerate(unit, static_cast<double>(rate));
    });
    RequestUIRefresh();
}

void TrackerView::SetPositionFilter(double value) {
    ZAVInterface* tracker = Tracker();
    if (tracker == nullptr || !tracker->IsStarted()) return;
    // With the merge off the units are told: beside a live window.
    zavclient::CallUnit([&] { return tracker->SetPositionFilter(ZAVInterface::kAllUnits, value); });
    ClientSettings::Instance().SetPositionFilter(ClientSettings::kFilterSettings,
                                                 static_cast<float>(value));
}

void TrackerView::SetOrientationFilter(double value) {
    ZAVInterface* tracker = Tracker();
    if (tracker == nullptr || !tracker->IsStarted()) return;
    zavclient::CallUnit(
        [&] { return tracker->SetOrientationFilter(ZAVInterface::kAllUnits, value); });
    ClientSettings::Instance().SetOrientationFilter(ClientSettings::kFilterSettings,
                                                    static_cast<float>(value));
}

void TrackerView::SetTremorReduction(bool on) {
    ZAVInterface* tracker = Tracker();
    if (tracker == nullptr || !tracker->IsStarted()) return;
    tracker->SetPrismFilterEnabled(on);
    ClientSettings::Instance().SetTremorReduction(ClientSettings::kFilterSettings, on);
}

double TrackerView::GetPositionFilter() {
    ZAVInterface* tracker = Tracker();
    if (tracker == nullptr || !tracker->IsStarted()) return 0.0;
    const std::vector<std::uint32_t>& ids = tracker->GetUnitIds();
    if (ids.empty()) return 0.0;
    double value = 0.0;
    tracker->GetPositionFilter(ids.front(), value);
    return value < 0.0 ? 0.0 : value;
}

double TrackerView::GetOrientationFilter() {
    ZAVInterface* tracker = Tracker();
    if (tracker == nullptr || !tracker->IsStarted()) return 0.0;
    const std::vector<std::uint32_t>& ids = tracker->GetUnitIds();
    if (ids.empty()) return 0.0;
    double value = 0.0;
    tracker->GetOrientationFilter(ids.front(), value);
    return value < 0.0 ? 0.0 : value;
}

bool TrackerView::GetTremorReduction() {
    ZAVInterface* tracker = Tracker();
    if (tracker == nullptr || !tracker->IsStarted()) return false;
    bool on = false;
    tracker->GetPrismFilterEnabled(on);
    return on;
}

// ---- Drawing

TrackerData TrackerView::CopyFrame() {
    std::lock_guard<std::mutex> lock(m_dataMutex);
    return m_frame;
}

void TrackerView::draw() {
    if (!shown()) return;
    const TrackerData frame = CopyFrame();
    ZAVInterface* tracker = DrawWorkspaceOfRunningTracker();
    if (tracker == nullptr) return;
    if (m_showUnits) DrawUnits();
    if (m_showVolumes) DrawVolumes();
    DrawTargets(frame);
    if (m_showPoints) DrawPoints(frame);
    zavclient::DrawAxes(false);
    DrawWidgets();
    DrawToggle();
}

void TrackerView::DrawTargets(const TrackerData& frame) {
    const bool cubes = m_displayStyle == 1;
    for (const DevicePose& target : frame.target_poses) {
        const TMatrix<float>& pose = target.transformation_matrix;
        if (m_showTargetNames) {
            DrawDeviceName(Translation(pose), target, kNameFlags,
                           cubes ? kNameHeightCube : kNameHeightAxes);
        }
        glPushMatrix();
        MultiplyPose(pose);
        if (cubes) {
            zavclient::DrawOrientationCube(kCubeSize);
        } else {
            zavclient::DrawAxes(false);
        }
        glPopMatrix();
    }
}

void TrackerView::DrawPoints(const TrackerData& frame) {
    ForgetListsOfOtherContext();
    const GLuint spheres[2] = {SphereList(0), SphereList(1)};
    // Pixels per metre at eye distance 1, from the scene's projection.
    const double pixelsPerMetre = m_projection[5] * m_viewport[3] / 2.0;
    const double* mv = m_modelView;
    glEnable(GL_COLOR_MATERIAL);
    for (const DataPoint& point : frame.data_points) {
        const TVector<float>& p = point.position;
        const double depth = -(mv[2] * p.x + mv[6] * p.y + mv[10] * p.z + mv[14]);
        const bool small =
            depth > 0.0 && kPointRadius * pixelsPerMetre / depth < kSmallSpherePixels;
        glPushMatrix();
        glTranslatef(p.x, p.y, p.z);
        const ColourRGBA& colour = PointColour(point.id);
        glColor3f(colour.r, colour.g, colour.b);
        glCallList(spheres[small ? 1 : 0]);
        glPopMatrix();
    }
    glDisable(GL_COLOR_MATERIAL);
}

unsigned TrackerView::SphereList(int detail) {
    unsigned& list = m_sphereLists[detail];
    if (list != 0) return list;
    list = glGenLists(1);
    GLUquadric* quadric = gluNewQuadric();
    glNewList(list, GL_COMPILE);
    gluSphere(quadric, kPointRadius, kPointSlices[detail], kPointSlices[detail]);
    glEndList();
    gluDeleteQuadric(quadric);
    return list;
}

void TrackerView::DrawToggle() {
    const int x = w() - kToggleRight, y = h() - kToggleTop;
    for (auto& button : m_toggle) {
        if (button) button->SetPosition(x, y);
    }
    const std::unique_ptr<zavclient::Widget>& shown = m_toggle[m_displayStyle == 1 ? 1 : 0];
    if (shown) shown->Draw(w(), h());
}

ZAVInterface* TrackerView::DrawWorkspaceOfRunningTracker() {
    WorkspaceView::draw();
    StoreSceneMatrices();
    ZAVInterface* tracker = Tracker();
    if (tracker == nullptr || !tracker->IsStarted()) {
        // Without a running tracker only the grid and the origin are shown.
        zavclient::DrawAxes(false);
        return nullptr;
    }
    return tracker;
}

void TrackerView::StoreSceneMatrices() {
    glGetDoublev(GL_MODELVIEW_MATRIX, m_modelView);
    glGetDoublev(GL_PROJECTION_MATRIX, m_projection);
    glGetIntegerv(GL_VIEWPORT, m_viewport);
    m_haveScene = true;
}

void TrackerView::DrawUnit(int index) {
    ZAVInterface* tracker = Tracker();
    if (tracker == nullptr || index < 0) return;
    const std::uint32_t unit = GetSelectedUnitId();
    ExtrinsicParameters extrinsics;
    std::vector<CameraGroup> groups;
    tracker->GetExtrinsicParameters(unit, extrinsics);
    tracker->GetCameraGroups(unit, groups);
    if (static_cast<std::size_t>(index) >= groups.size()) return;
    const std::vector<unsigned int>& members =
        groups[static_cast<std::size_t>(index)].camera_indices;
    if (members.size() < 2 || members[0] >= extrinsics.matrices.size() ||
        members[1] >= extrinsics.matrices.size())
        return;
    const int type = HousingModel::TypeForCameras(Translation(extrinsics.matrices[members[0]]),
                                                  Translation(extrinsics.matrices[members[1]]));
    std::unique_ptr<HousingModel>& housing = m_housings[type];
    if (!housing) housing = std::make_unique<HousingModel>(type);
    m_currentHousing = housing.get();

    TMatrix<float> pose = TMatrix<float>::Identity();
    if (tracker->GetCameraGroupPose(unit, static_cast<unsigned>(index), pose) != 0) return;

    glDisable(GL_CULL_FACE);
    glDisable(GL_COLOR_MATERIAL);
    glColor4f(1.f, 1.f, 1.f, 1.f);
    housing->SetColour(
        zavclient::HousingColour(m_unitSelection, index, GetSelectedGroupIndex(), groups.size()));
    glPushMatrix();
    MultiplyPose(pose);
    glTranslatef(0.f, 0.f, zavclient::HousingLift(type));
    glRotatef(180.f, 0.f, 0.f, 1.f);
    glRotatef(90.f, 1.f, 0.f, 0.f);
    housing->Draw();
    glPopMatrix();
    glEnable(GL_CULL_FACE);
    glDisable(GL_COLOR_MATERIAL);
}

void TrackerView::DrawUnits() {
    const int count = static_cast<int>(GetSelectedUnitGroups().size());
    for (int i = 0; i < count; ++i) DrawUnit(i);
}

void TrackerView::PrepareVolumeCache(std::size_t count) {
    ForgetListsOfOtherContext();
    const unsigned generation = g_volumeGeneration.load();
    // The lists hold the volumes of one unit's pairs: another selected unit
    // (even one with as many pairs) has every volume built again.
    const std::uint32_t unit = GetSelectedUnitId();
    if (generation != m_volumeGeneration || unit != m_volumeUnit) {
        m_volumeGeneration = generation;
        m_volumeUnit = unit;
        for (std::size_t i = 0; i < count; ++i) m_volumeRebuild[static_cast<int>(i)] = true;
    }
    // The tables hold exactly the selected unit's pairs. When the count
    // changed, every pair is built again and lists of pairs that are gone
    // are deleted rather than left behind.
    if (m_volumeRebuild.size() != count) {
        m_volumeRebuild.clear();
        for (std::size_t i = 0; i < count; ++i) m_volumeRebuild[static_cast<int>(i)] = true;
    }
    if (m_volumeLists.size() != count && count != 0) {
        for (const auto& entry : m_volumeLists) {
            if (entry.second != -1) glDeleteLists(static_cast<GLuint>(entry.second), 1);
        }
        m_volumeLists.clear();
        for (std::size_t i = 0; i < count; ++i) m_volumeLists[static_cast<int>(i)] = -1;
    }
}

void TrackerView::ForgetListsOfOtherContext() {
    if (m_listContext == context()) return;
    m_listContext = context();
    m_sphereLists[0] = m_sphereLists[1] = 0;
    m_volumeLists.clear();
    m_volumeRebuild.clear();
}

void TrackerView::DeleteLists() {
    for (unsigned& list : m_sphereLists) {
        if (list != 0) glDeleteLists(list, 1);
        list = 0;
    }
    for (const auto& entry : m_volumeLists) {
        if (entry.second != -1) glDeleteLists(static_cast<GLuint>(entry.second), 1);
    }
    m_volumeLists.clear();
    m_volumeRebuild.clear();
}

void TrackerView::DrawVolume(int index) {
    const std::size_t count = GetSelectedUnitGroups().size();
    PrepareVolumeCache(count);
    if (index < 0 || static_cast<std::size_t>(index) >= count) return;
    int& list = m_volumeLists[index];
    bool& rebuild = m_volumeRebuild[index];
    if (rebuild && list != -1) {
        glDeleteLists(static_cast<GLuint>(list), 1);
        list = -1;
    }
    if (list != -1) {
        glCallList(static_cast<GLuint>(list));
        return;
    }
    const GLuint created = glGenLists(1);
    list = static_cast<int>(created);
    glNewList(created, GL_COMPILE_AND_EXECUTE);
    BuildVolume(index);
    glEndList();
    rebuild = false;
    ++g_volumeBuilds;
}

void TrackerView::DrawVolumes() {
    const int count = static_cast<int>(GetSelectedUnitGroups().size());
    for (int i = 0; i < count; ++i) DrawVolume(i);
}

void TrackerView::BuildVolume(int index) {
    glDepthMask(GL_FALSE);
    glEnable(GL_COLOR_MATERIAL);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_LIGHTING);
    ConvexSolid volume;
    if (ComputeVolume(index, volume)) {
        for (const ConvexPolygon& face : volume.faces) face.Draw();
    }
    glDepthMask(GL_TRUE);
    glDisable(GL_BLEND);
}

void TrackerView::DrawDeviceName(const std::array<float, 3>& position, const DevicePose& target,
                                 int flags, float height) {
    const float rx = RotationX(), ry = RotationY(), rz = RotationZ(), d = Distance();
    glPushMatrix();
    glColor3f(0.f, 0.f, 0.f);
    glTranslatef(position[0], position[1], position[2]);
    // Undo the scene's rotation so that the text faces the viewer.
    glRotatef(-rz, 0.f, 0.f, 1.f);
    glRotatef(-ry, 0.f, 1.f, 0.f);
    glRotatef(-rx, 1.f, 0.f, 0.f);
    const float ax = rx * kPi / 180.f, ay = ry * kPi / 180.f;
    const float ex = -d * std::sin(ay) * std::cos(ax);
    const float ey = d * std::sin(ax);
    const float ez = d * std::cos(ay) * std::cos(ax);
    const float dx = position[0] - ex, dy = position[1] - ey, dz = position[2] - ez;
    const float r = std::sqrt(dx * dx + dy * dy + dz * dz);
    zavclient::DrawTextAligned(target.name, flags, 0.f, height, 0.f, r * kNameScalePerMetre);
    glPopMatrix();
}

void TrackerView::ClearUnitCache() {
    // Each view's lists can be deleted only in its own context: each does so
    // at its next volume drawing.
    g_volumeGeneration.fetch_add(1);
}

int TrackerView::VolumeBuildCount() {
    return g_volumeBuilds;
}

int TrackerView::VolumeList(int index) const {
    if (m_listContext != context() || m_volumeGeneration != g_volumeGeneration.load() ||
        m_volumeUnit != GetSelectedUnitId())
        return -1;
    const auto found = m_volumeLists.find(index);
    if (found == m_volumeLists.end()) return -1;
    const auto flag = m_volumeRebuild.find(index);
    return flag != m_volumeRebuild.end() && flag->second ? -1 : found->second;
}

// ---- Picking and events

bool TrackerView::PickUnit(int x, int y) {
    ZAVInterface* tracker = Tracker();
    if (tracker == nullptr || tracker->GetNumUnits() == 0) return false;
    if (!m_haveScene || !shown()) return false;
    make_current();
    // FLTK counts rows from the top (0 to height - 1), GL from the bottom.
    const int windowY = m_viewport[3] - 1 - y;
    GLfloat depth = 1.0f;
    glReadPixels(x, windowY, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &depth);
    double qx = 0, qy = 0, qz = 0;
    if (gluUnProject(x + 0.5, windowY + 0.5, depth, m_modelView, m_projection, m_viewport, &qx, &qy,
                     &qz) != GL_TRUE)
        return false;

    const std::uint32_t unit = GetSelectedUnitId();
    const std::size_t count = GetSelectedUnitGroups().size();
    std::vector<TMatrix<float>> poses(count, TMatrix<float>::Identity());
    for (std::size_t i = 0; i < count; ++i) {
        // A pair without a pose can never be the nearest.
        if (tracker->GetCameraGroupPose(unit, static_cast<unsigned>(i), poses[i]) != 0)
            poses[i](0, 3) = std::numeric_limits<float>::quiet_NaN();
    }
    const int chosen = zavclient::NearestPair(
        {static_cast<float>(qx), static_cast<float>(qy), static_cast<float>(qz)}, poses);
    if (chosen < 0) return false;
    if (g_unitPicked != nullptr) g_unitPicked(chosen);
    return true;
}

int TrackerView::handle(int event) {
    if (m_unitSelection && event == FL_PUSH && Fl::event_button() == FL_LEFT_MOUSE &&
        PickUnit(Fl::event_x(), Fl::event_y()))
        return 1;
    return WorkspaceView::handle(event);
}

void TrackerView::InitGL() {
    WorkspaceView::InitGL();
    if (m_toggle[0]) return;
    const zavclient::IconSet sets[2] = {zavclient::IconSet::StyleAxes,
                                        zavclient::IconSet::StyleCube};
    for (int k = 0; k < 2; ++k) {
        int count = 0;
        const zavclient::EmbeddedImage* images = zavclient::IconImages(sets[k], &count);
        const unsigned char* data[zavclient::Widget::kStates] = {};
        int sizes[zavclient::Widget::kStates] = {};
        for (int i = 0; i < zavclient::Widget::kStates && i < count; ++i) {
            data[i] = images[i].data;
            sizes[i] = static_cast<int>(images[i].size);
        }
        m_toggle[k] =
            std::make_unique<zavclient::Widget>(0, 0, kToggleSize, kToggleSize, data, sizes);
        m_toggle[k]->AddListener(this);
    }
}

void TrackerView::DestroyWidgets() {
    // The toggles' textures and the lists are freed in this view's context.
    const bool ownContext = MakeOwnContextCurrent();
    m_toggle[0].reset();
    m_toggle[1].reset();
    for (auto& housing : m_housings) housing.reset();
    m_currentHousing = nullptr;
    // The lists go with the widgets; the next draw builds them again.
    ForgetListsOfOtherContext();
    if (ownContext) DeleteLists();
    RequestRedraw();
    WorkspaceView::DestroyWidgets();
}

void TrackerView::OnWidgetPressed(WidgetBase* source, int direction) {
    WorkspaceView::OnWidgetPressed(source, direction);
    // Both toggle buttons receive every event; only the first one flips the
    // style, so that each click flips it once.
    if (source != nullptr && source == m_toggle[0].get()) m_displayStyle = 1 - m_displayStyle;
}

void TrackerView::OnMouse(int x, int y, int kind) {
    WorkspaceView::OnMouse(x, y, kind);
    for (auto& button : m_toggle) {
        if (button) button->HandleMouse(x, y, kind);
    }
}

// ---- Inspection

const ColourRGBA& TrackerView::PointColour(int id) const {
    return m_colours[static_cast<std::uint16_t>(id)];
}

bool TrackerView::SceneToWindow(const std::array<float, 3>& point, int& x, int& y) const {
    if (!m_haveScene) return false;
    double wx = 0, wy = 0, wz = 0;
    if (gluProject(point[0], point[1], point[2], m_modelView, m_projection, m_viewport, &wx, &wy,
                   &wz) != GL_TRUE)
        return false;
    x = static_cast<int>(std::floor(wx));
    y = m_viewport[3] - 1 - static_cast<int>(std::floor(wy));
    return true;
}

int TrackerView::CurrentHousingType() const {
    return m_currentHousing != nullptr ? m_currentHousing->GetType() : -1;
}
