// The slot order of the camera plug-in interface is a binary contract: a
// plug-in built as a separate shared library calls and is called through the
// vtable layout of the header it was compiled with. These tests pin every
// operation to its slot, so that a reordered, inserted or removed virtual
// operation fails here instead of making installed plug-ins call the wrong
// function.
//
// Under the Itanium C++ ABI (GCC and Clang on Linux) a pointer to a virtual
// member function holds 1 + the byte offset of the function's vtable entry,
// and the virtual destructor takes two entries (complete and deleting) at the
// position where it is declared.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "cameras/ICameraPlugin.h"
#include "cameras/IPlugin.h"

namespace {

using Norvek::ICameraPlugin;
using Norvek::IPlugin;

// The vtable slot index that a pointer to a virtual member function names,
// or -1 when it does not name a virtual function.
template <typename MemberFunction>
long SlotOf(MemberFunction function) {
    struct ItaniumMemberPointer {
        std::uintptr_t pointer;  // 1 + vtable byte offset for a virtual function
        std::ptrdiff_t adjustment;
    };
    static_assert(sizeof(MemberFunction) == sizeof(ItaniumMemberPointer),
                  "not the Itanium member function pointer layout");
    ItaniumMemberPointer raw;
    std::memcpy(&raw, &function, sizeof raw);
    if ((raw.pointer & 1u) == 0 || raw.adjustment != 0) return -1;
    return static_cast<long>((raw.pointer - 1) / sizeof(void*));
}

struct Slot {
    const char* operation;
    long actual;
    long expected;
};

// Two slots for the destructor, then the operations in declaration order.
const long kFirstOperationSlot = 2;

TEST(ICameraPluginTest, PluginBaseOperationsKeepTheirSlots) {
    const std::vector<Slot> slots = {
        {"Settings", SlotOf(&IPlugin::Settings), 2},
        {"GetName", SlotOf(&IPlugin::GetName), 3},
        {"GetCategory", SlotOf(&IPlugin::GetCategory), 4},
        {"ReservedPlugin0", SlotOf(&IPlugin::ReservedPlugin0), 5},
        {"ReservedPlugin1", SlotOf(&IPlugin::ReservedPlugin1), 6},
    };
    ASSERT_EQ(slots.front().expected, kFirstOperationSlot);
    for (const Slot& slot : slots) EXPECT_EQ(slot.actual, slot.expected) << slot.operation;
}

TEST(ICameraPluginTest, CameraOperationsKeepTheirSlots) {
    const std::vector<Slot> slots = {
        // Inherited from IPlugin; GetCategory is overridden in place.
        {"Settings", SlotOf(&ICameraPlugin::Settings), 2},
        {"GetName", SlotOf(&ICameraPlugin::GetName), 3},
        {"GetCategory", SlotOf(&ICameraPlugin::GetCategory), 4},
        {"ReservedPlugin0", SlotOf(&ICameraPlugin::ReservedPlugin0), 5},
        {"ReservedPlugin1", SlotOf(&ICameraPlugin::ReservedPlugin1), 6},
        {"Start", SlotOf(&ICameraPlugin::Start), 7},
        {"Stop", SlotOf(&ICameraPlugin::Stop), 8},
        {"Pause", SlotOf(&ICameraPlugin::Pause), 9},
        {"IsPending", SlotOf(&ICameraPlugin::IsPending), 10},
        {"Idle", SlotOf(&ICameraPlugin::Idle), 11},
        {"GetStatus", SlotOf(&ICameraPlugin::GetStatus), 12},
        {"HasNewFrame", SlotOf(&ICameraPlugin::HasNewFrame), 13},
        {"GetImages", SlotOf(&ICameraPlugin::GetImages), 14},
        {"GetMarkers", SlotOf(&ICameraPlugin::GetMarkers), 15},
        {"GetLoggerName", SlotOf(&ICameraPlugin::GetLoggerName), 16},
        {"SetLogger", SlotOf(&ICameraPlugin::SetLogger), 17},
        {"GetImageWidth", SlotOf(&ICameraPlugin::GetImageWidth), 18},
        {"GetImageHeight", SlotOf(&ICameraPlugin::GetImageHeight), 19},
        {"GetSensorPixelSize", SlotOf(&ICameraPlugin::GetSensorPixelSize), 20},
        {"SetImageTransfer", SlotOf(&ICameraPlugin::SetImageTransfer), 21},
        {"SetGroupImageTransfer", SlotOf(&ICameraPlugin::SetGroupImageTransfer), 22},
        {"GetNumCameras", SlotOf(&ICameraPlugin::GetNumCameras), 23},
        {"GetNumCameraGroups", SlotOf(&ICameraPlugin::GetNumCameraGroups), 24},
        {"ReservedCamera0", SlotOf(&ICameraPlugin::ReservedCamera0), 25},
        {"GetCameraGroups", SlotOf(&ICameraPlugin::GetCameraGroups), 26},
        {"GetCameraKey", SlotOf(&ICameraPlugin::GetCameraKey), 27},
        {"ReservedCamera1", SlotOf(&ICameraPlugin::ReservedCamera1), 28},
        {"ReservedCamera2", SlotOf(&ICameraPlugin::ReservedCamera2), 29},
        {"ReservedCamera3", SlotOf(&ICameraPlugin::ReservedCamera3), 30},
        {"ReservedCamera4", SlotOf(&ICameraPlugin::ReservedCamera4), 31},
        {"ReservedCamera5", SlotOf(&ICameraPlugin::ReservedCamera5), 32},
        {"GetFramerate", SlotOf(&ICameraPlugin::GetFramerate), 33},
        {"SetFramerate", SlotOf(&ICameraPlugin::SetFramerate), 34},
        {"GetSupportedFramerates", SlotOf(&ICameraPlugin::GetSupportedFramerates), 35},
        {"GetShutter", SlotOf(&ICameraPlugin::GetShutter), 36},
        {"SetShutter", SlotOf(&ICameraPlugin::SetShutter), 37},
        {"GetShutterRange", SlotOf(&ICameraPlugin::GetShutterRange), 38},
        {"GetPanelIntensity", SlotOf(&ICameraPlugin::GetPanelIntensity), 39},
    };
    ASSERT_EQ(slots.front().expected, kFirstOperationSlot);
    for (std::size_t i = 0; i < slots.size(); ++i) {
        // The table itself lists the operations in consecutive slots.
        EXPECT_EQ(slots[i].expected, kFirstOperationSlot + static_cast<long>(i));
        EXPECT_EQ(slots[i].actual, slots[i].expected) << slots[i].operation;
    }
}

// A class derived from the interface that adds one virtual operation of its
// own: that operation takes the first slot after the interface's, so the
// interface holds exactly the slots listed above (nothing appended, none
// taken away, and the destructor still counts for two).
class ExtendedCamera : public ICameraPlugin {
public:
    virtual int FirstOwnOperation() { return 0; }
};

TEST(ICameraPluginTest, InterfaceEndsAfterItsLastOperation) {
    EXPECT_EQ(SlotOf(&ExtendedCamera::FirstOwnOperation), 40);
}

// A complete plug-in whose destructor counts its calls.
class CountingCamera : public ICameraPlugin {
public:
    explicit CountingCamera(int* destroyed) : m_destroyed(destroyed) {}
    ~CountingCamera() override { ++*m_destroyed; }
    std::string GetName() const override { return "counting"; }
    bool Start() override { return true; }
    void Stop() override {}
    void Pause() override {}
    bool IsPending() override { return false; }
    void Idle() override {}
    int GetStatus() override { return 0; }
    bool HasNewFrame() override { return false; }
    void GetImages(std::map<std::string, CameraImage*>&) override {}
    void GetMarkers(std::map<std::string, MarkerList>&) override {}
    std::string GetLoggerName() override { return ""; }
    void SetLogger(Poco::Logger&) override {}
    int GetImageWidth() override { return 0; }
    int GetImageHeight() override { return 0; }
    double GetSensorPixelSize() override { return -1.0; }
    void SetImageTransfer(const std::string&, ImageTransferMode) override {}
    void SetGroupImageTransfer(unsigned int, ImageTransferMode) override {}
    int GetNumCameras() override { return 0; }
    int GetNumCameraGroups() override { return 0; }
    void GetCameraGroups(std::vector<CameraGroup>&) override {}
    int GetCameraKey(int, std::string&) override { return 1; }
    double GetFramerate() override { return 0; }
    int SetFramerate(double) override { return 0; }
    void GetSupportedFramerates(std::vector<double>&) override {}
    double GetShutter() override { return 0; }
    int SetShutter(double) override { return 0; }
    void GetShutterRange(double&, double&) override {}
    double GetPanelIntensity() override { return 0; }

private:
    int* m_destroyed;
};

// The vtable entry at a slot of a polymorphic object.
void* VtableEntry(const IPlugin* object, int slot) {
    void* const* vtable;
    std::memcpy(&vtable, static_cast<const void*>(object), sizeof vtable);
    return vtable[slot];
}

// The class loader of a plug-in library deletes objects through slot 1 (the
// deleting destructor); slot 0 destroys without freeing. A plug-in compiled
// against another layout would run some other operation there instead.
TEST(ICameraPluginTest, DestructorTakesTheFirstTwoSlots) {
    static_assert(std::has_virtual_destructor<IPlugin>::value,
                  "the loader deletes plug-ins through IPlugin");
    using Destructor = void (*)(IPlugin*);

    int destroyed = 0;
    alignas(CountingCamera) unsigned char storage[sizeof(CountingCamera)];
    IPlugin* inPlace = new (storage) CountingCamera(&destroyed);
    reinterpret_cast<Destructor>(VtableEntry(inPlace, 0))(inPlace);
    EXPECT_EQ(destroyed, 1);

    IPlugin* onHeap = new CountingCamera(&destroyed);
    reinterpret_cast<Destructor>(VtableEntry(onHeap, 1))(onHeap);  // frees it, too
    EXPECT_EQ(destroyed, 2);
}

}  // namespace
