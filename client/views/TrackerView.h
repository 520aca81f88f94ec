#pragma once
// The client's live 3D view on the "Tracking options" page: in the tracking
// units' reference coordinates it draws the housings of the selected unit's
// camera pairs, each pair's tracking volume, every tracked target with its
// name and the 3D marker points coloured by identifier. It receives frames
// as a listener of the tracker interface, carries out the tracking-options
// controls (shutter, IR lighting, frame rate, motion filters, tremor
// reduction, display switches) and lets the user pick a camera pair by
// clicking its housing. The set-up, registration and origin-calibration
// views derive from it.
//
// Threads: OnTrackerData runs on the pool's thread, OnUnitDisconnected on it
// or on the thread that took the unit out of the pool, OnUnitChanged on
// whatever thread changed a unit. They only copy or mark
// under a lock or through atomics and ask the main thread for a redraw
// through Fl::awake; they never touch a widget or GL. Everything else
// (drawing, picking, the display lists, the operations of the controls)
// runs on the FLTK main thread.
//
// Locks: the data mutex (WorkspaceView) guards the stored frame and the
// disconnect name and is taken alone; the set of live views (in the source
// file) is taken alone too. Neither is held while calling out.
//
// Display lists: each view compiles its marker spheres and tracking volumes
// (one per camera-pair index of the selected unit; selecting another unit
// builds them again) in its own GL context, keeps them with that
// context and frees them there (DestroyWidgets, hide, destruction); a list
// id is never used in another view's context. The tables belong to the main
// thread; other threads only advance an atomic process-wide "rebuild"
// generation that each view's next volume drawing turns into per-index
// rebuild flags.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "pool/IDoroClientListener.h"
#include "protocol/TrackerData.h"
#include "views/ColourTable.h"
#include "views/HousingModel.h"
#include "views/Widget.h"
#include "views/WorkspaceView.h"

class ZAVInterface;

class TrackerView : public zavclient::WorkspaceView, public IDoroClientListener {
public:
    // Called with the camera-pair index the user picked in the view; the
    // shell installs the function that selects that entry of its unit
    // choice and refreshes the main window.
    using UnitPickedHandler = void (*)(int index);
    static void SetUnitPickedHandler(UnitPickedHandler handler);

    // Entries of the point colour table, one per 16-bit point identifier.
    static constexpr std::size_t kColourCount = 65536;
    // The display-style toggle's size and place (lower-left corner relative
    // to the window's top-right corner, y upwards).
    static constexpr int kToggleSize = 55;
    static constexpr int kToggleRight = 70;
    static constexpr int kToggleTop = 330;

    TrackerView(int x, int y, int width, int height, const char* label = nullptr);
    ~TrackerView() override;

    // ---- Listener (pool's thread, or the thread that changed a unit)

    // Stores a copy of the frame (the last one of any unit wins) and asks
    // for a redraw.
    void OnTrackerData(std::uint32_t unitId, const TrackerData& data) override;
    // Remembers that a unit was dropped and its name, for the idle tick.
    void OnUnitDisconnected(std::uint32_t unitId, const std::string& name,
                            const std::string& address) override;
    // Marks every volume of the selected unit for rebuilding and asks for a
    // redraw; the arguments are not used.
    void OnUnitChanged(std::uint32_t unitId) override;

    // Main thread: true once per reported loss, with the dropped unit's name.
    bool TakeDisconnect();
    std::string GetDisconnectName();

    // ---- Tracking-options operations (main thread)

    void SetShutter(double seconds);
    void SetIrIntensity(int level);
    // Sends the supported frame rate at `index` when it differs from the
    // current one; an index outside the list sends nothing.
    void SetFramerate(int index);
    void SetPositionFilter(double value);
    void SetOrientationFilter(double value);
    void SetTremorReduction(bool on);
    double GetPositionFilter();
    double GetOrientationFilter();
    bool GetTremorReduction();

    // Display switches; they take effect at the next draw.
    void SetShowTargetNames(bool on) { m_showTargetNames = on; }
    void SetShowPoints(bool on) { m_showPoints = on; }
    void SetShowUnits(bool on) { m_showUnits = on; }
    void SetShowVolumes(bool on) { m_showVolumes = on; }
    bool GetShowTargetNames() const { return m_showTargetNames; }
    bool GetShowPoints() const { return m_showPoints; }
    bool GetShowUnits() const { return m_showUnits; }
    bool GetShowVolumes() const { return m_showVolumes; }
    // Picking a pair by clicking its housing (and the red highlight).
    void SetUnitSelection(bool on) { m_unitSelection = on; }
    bool GetUnitSelection() const { return m_unitSelection; }
    // 0: targets as coordinate axes; 1: as orientation cubes.
    int GetDisplayStyle() const { return m_displayStyle; }

    // ---- Drawing pieces (main thread, inside this view's GL context)

    void DrawUnit(int index);
    void DrawUnits();
    void DrawVolume(int index);
    void DrawVolumes();
    // Emits the tracking volume of the pair at `index` (GL state included).
    void BuildVolume(int index);
    // The target's name above `position`, facing the viewer at a constant
    // size on the screen.
    void DrawDeviceName(const std::array<float, 3>& position, const DevicePose& target, int flags,
                        float height);
    // Has every view build all its volumes again at its next drawing (each
    // deletes its old lists in its own context then); callable without a
    // current context.
    static void ClearUnitCache();
    // Selects the camera pair whose housing lies under the window point
    // (x, y; FLTK's coordinates, y downwards). False when none is there.
    bool PickUnit(int x, int y);

    // ---- WorkspaceView and FLTK overrides

    void draw() override;
    int handle(int event) override;
    void InitGL() override;
    void DestroyWidgets() override;
    void OnWidgetPressed(zavclient::WidgetBase* source, int direction) override;
    void OnMouse(int x, int y, int kind) override;

    // ---- Inspection (tests and benchmarks)

    // The colour of a point identifier (its low 16 bits pick the entry).
    const zavclient::ColourRGBA& PointColour(int id) const;
    // The housing type chosen by the last DrawUnit, -1 before any.
    int CurrentHousingType() const;
    zavclient::Widget* ToggleButton(int which) const { return m_toggle[which].get(); }
    // Where a scene point appeared in the last draw, in FLTK's window
    // coordinates (y downwards); false before the first draw.
    bool SceneToWindow(const std::array<float, 3>& point, int& x, int& y) const;
    // Display lists compiled for volumes since the program started.
    static int VolumeBuildCount();
    // The display list this view replays for a pair's volume, or -1 (none,
    // or due to be built again).
    int VolumeList(int index) const;

protected:
    // For the views built on this one (set-up, registration, origin
    // calibration), which reuse its frame handling.
    // The unit the stored frame came from (kAllUnits for a merged frame).
    std::uint32_t GetFrameUnit() {
        std::lock_guard<std::mutex> lock(m_dataMutex);
        return m_frameUnit;
    }
    // Copies the stored frame under the data mutex.
    TrackerData CopyFrame();
    // Asks the main thread to redraw the view; callable from any thread.
    // Requests do not pile up: one is queued until the main thread took it.
    void RequestRedraw();
    // Remembers the matrices and viewport of the scene for picking and
    // SceneToWindow; a derived view's draw calls it after
    // WorkspaceView::draw.
    void StoreSceneMatrices();
    // The start of a derived view's draw: the workspace and its matrices.
    // Returns the running tracker; without one only the grid and the
    // origin's axes are drawn and the result is null.
    ZAVInterface* DrawWorkspaceOfRunningTracker();
    // Places the display-style toggle and draws the button of the style.
    void DrawToggle();

private:
    static void RedrawOnMainThread(void* view);
    void DrawTargets(const TrackerData& frame);
    void DrawPoints(const TrackerData& frame);
    // Rebuild flags from a pending OnUnitChanged, and the table sizes, for
    // `count` pairs.
    void PrepareVolumeCache(std::size_t count);
    // Forgets (without deleting) lists made in a context the window no
    // longer has, so that their ids are never called in the new one.
    void ForgetListsOfOtherContext();
    // Deletes this view's lists; its context must be current.
    void DeleteLists();
    // The display list of a marker sphere of radius 0.005 m (detail 0: 16
    // slices and stacks, 1: 8), made on first use and again in a context
    // that does not know it.
    unsigned SphereList(int detail);

    // Guarded by m_dataMutex.
    TrackerData m_frame;
    std::uint32_t m_frameUnit = 0;
    std::string m_disconnectName;

    std::atomic<bool> m_pendingDisconnect{false};
    std::atomic<bool> m_redrawQueued{false};

    std::vector<zavclient::ColourRGBA> m_colours;
    std::unique_ptr<zavclient::Widget> m_toggle[2];
    int m_displayStyle = 0;
    std::unique_ptr<HousingModel> m_housings[3];
    HousingModel* m_currentHousing = nullptr;
    bool m_showPoints = false;
    bool m_showUnits = true;
    bool m_showVolumes = true;
    bool m_unitSelection = true;
    bool m_showTargetNames = false;
    // Display lists, all made in m_listContext (this window's context).
    unsigned m_sphereLists[2] = {0, 0};
    std::map<int, int> m_volumeLists;     // pair index -> display list, -1 none
    std::map<int, bool> m_volumeRebuild;  // pair index -> rebuild flag
    unsigned m_volumeGeneration = 0;      // the rebuild generation the flags follow
    std::uint32_t m_volumeUnit = 0;       // the selected unit the lists were built for
    const void* m_listContext = nullptr;

    // The scene's matrices and viewport as the last draw left them.
    double m_modelView[16] = {};
    double m_projection[16] = {};
    int m_viewport[4] = {0, 0, 0, 0};
    bool m_haveScene = false;
};
