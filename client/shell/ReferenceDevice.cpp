#include "shell/ReferenceDevice.h"

#include <array>
#include <cmath>

#include "base/UnitCommand.h"
#include "base/UnitSelection.h"
#include "pool/ZAVInterfaceAccessor.h"
#include "shell/ConnectionServices.h"

namespace {

const char* const kReferenceName = "Reference";

struct DeviceShape {
    std::array<std::array<float, 3>, 4> points;
    // Added to x and y of every point.
    float offset;
};

// Marker positions of the two devices, in metres.
const DeviceShape kMetalTriangle = {
    {{{0.0f, 0.0f, 0.0f}, {0.24f, 0.0f, 0.0f}, {0.0f, 0.15f, 0.0f}, {0.0f, 0.34f, 0.0f}}}, 0.01f};
const DeviceShape kCardboardCard = {
    {{{0.0f, 0.0f, 0.0f}, {0.045f, 0.02f, 0.0f}, {0.11f, 0.0f, 0.0f}, {0.0f, 0.065f, 0.0f}}},
    0.02f};

// The device the user chose, or nothing (-1) for Cancel.
int AskDevice(const std::string& text) {
    const int answer = GetConnectionServices().ShowChoice("Select reference device", text,
                                                          {"Cancel", "None", "Metal", "Cardboard"});
    switch (answer) {
        case 1:
            return kReferenceDeviceNone;
        case 2:
            return kReferenceDeviceMetal;
        case 3:
            return kReferenceDeviceCardboard;
        default:
            return kReferenceDeviceAsk;
    }
}

// Puts the device's model on the selected unit in place of the old one.
void ReplaceReferenceModel(ZAVInterface& zav, std::uint32_t unit, int device) {
    int status = -1;
    if (zav.GetModelStatus(unit, kReferenceName, status) == 0) {
        zav.RemoveModel(unit, kReferenceName);
    } else {
        status = -1;
    }
    if (device != kReferenceDeviceMetal && device != kReferenceDeviceCardboard) return;
    ModelData model;
    BuildReferenceModel(model, device);
    zav.AddModel(unit, model);
    if (status != -1) zav.SetModelStatus(unit, kReferenceName, status);
}

}  // namespace

void SelectReferenceDevice(const std::string& text, int device) {
    if (device == kReferenceDeviceAsk) device = AskDevice(text);
    if (device != kReferenceDeviceNone && device != kReferenceDeviceMetal &&
        device != kReferenceDeviceCardboard) {
        return;
    }
    ZAVInterface& zav = *GetZAVInterface();
    if (zav.IsStarted() && GetSelectedUnitId() != 0) {
        // The page's unit commands: the window stays live while they wait.
        const std::uint32_t unit = GetSelectedUnitId();
        zavclient::CallUnitVoid([&] { ReplaceReferenceModel(zav, unit, device); });
    }
    ConnectionServices& services = GetConnectionServices();
    services.SaveUsedReferenceDevice(device);
    services.RefreshMainWindow();
}

void BuildReferenceModel(ModelData& model, int device) {
    if (device != kReferenceDeviceMetal && device != kReferenceDeviceCardboard) return;
    const DeviceShape& shape = device == kReferenceDeviceMetal ? kMetalTriangle : kCardboardCard;
    model.name = kReferenceName;
    model.id = 1;
    model.status = 0;
    model.points.clear();
    for (const auto& point : shape.points) {
        TVector<float> stored;
        stored.x = point[0] + shape.offset;
        stored.y = point[1] + shape.offset;
        stored.z = point[2];
        stored.w = 1.0f;
        model.points.push_back(stored);
    }
    const size_t count = model.points.size();
    model.edges.assign(count, std::vector<float>(count, -1.0f));
    for (size_t i = 0; i < count; ++i) {
        for (size_t j = 0; j < count; ++j) {
            if (i == j) continue;
            const TVector<float>& a = model.points[i];
            const TVector<float>& b = model.points[j];
            const float dx = a.x - b.x;
            const float dy = a.y - b.y;
            const float dz = a.z - b.z;
            model.edges[i][j] = std::sqrt(dx * dx + dy * dy + dz * dz);
        }
    }
}
