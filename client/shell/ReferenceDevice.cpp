#include "shell/ReferenceDevice.h"

#include <array>
#include <cctype>
#include <cmath>
#include <cstddef>

#include "base/ModalWait.h"
#include "base/UnitCommand.h"
#include "base/UnitReadBack.h"
#include "base/UnitSelection.h"
#include "pool/ZAVInterfaceAccessor.h"
#include "shell/ConnectionServices.h"

namespace {

const char* const kReferenceName = "Reference";
const char* const kReferenceTitle = "Reference device";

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

// The replacement of the unit's reference model that the unit has not
// confirmed: under way, or ended without the unit's answer or with a
// read-back that showed something else. Main thread only.
std::string g_unconfirmed;

std::string DeviceWords(int device) {
    return device == kReferenceDeviceMetal ? "the metal reference triangle"
                                           : "the cardboard reference card";
}

// The replacement as a quit names it.
std::string ReplacementWork(int device) {
    if (device == kReferenceDeviceNone)
        return std::string("the removal of the reference model ") + kReferenceName;
    return std::string("the reference model ") + kReferenceName + " of " + DeviceWords(device);
}

// Sends the replacement's commands, each beside a live window: the old
// model's status is read, the old model removed, the device's model added
// and given the old status. A command the unit refused ends them, and so
// does a forced quit; one it did not answer ends them where what follows
// depends on it (the status read, the removal). The read-back then says
// what the unit holds. Gives the status the new model is to have.
int SendReplacement(ZAVInterface& zav, std::uint32_t unit, int device) {
    int status = -1;
    const int read =
        zavclient::CallUnit([&] { return zav.GetModelStatus(unit, kReferenceName, status); });
    // A unit that did not answer leaves unknown whether it holds a
    // reference model; any other failure means that it holds none.
    if (read == zavclient::kUnitNoAnswer || read == zavclient::kUnitNotConnected) return 0;
    if (read != 0) {
        status = -1;
    } else if (zavclient::CallUnit([&] { return zav.RemoveModel(unit, kReferenceName); }) != 0) {
        return status;
    }
    if (device != kReferenceDeviceMetal && device != kReferenceDeviceCardboard) return 0;
    const int wanted = status == -1 ? 0 : status;
    if (zavclient::IsQuitForced()) return wanted;
    ModelData model;
    BuildReferenceModel(model, device);
    const int added = zavclient::CallUnit([&] { return zav.AddModel(unit, model); });
    // An addition the unit may have made without answering still gets its
    // status; the read-back tells.
    if ((added != 0 && added != zavclient::kUnitNoAnswer) || status == -1 ||
        zavclient::IsQuitForced())
        return wanted;
    zavclient::CallUnit([&] { return zav.SetModelStatus(unit, kReferenceName, status); });
    return wanted;
}

// What the unit holds under the reference model's name, as read back.
struct HeldReference {
    zavclient::Held known = zavclient::Held::kUnknown;
    bool samePoints = false;
    int status = 0;
};

bool HasDevicePoints(const ModelData& held, int device) {
    ModelData expected;
    BuildReferenceModel(expected, device);
    if (held.points.size() != expected.points.size()) return false;
    for (std::size_t i = 0; i < held.points.size(); ++i) {
        const TVector<float>& a = held.points[i];
        const TVector<float>& b = expected.points[i];
        if (a.x != b.x || a.y != b.y || a.z != b.z) return false;
    }
    return true;
}

// Reads the unit's reference model back after the replacement.
HeldReference ReadBackReference(ZAVInterface& zav, std::uint32_t unit, int device) {
    HeldReference reference;
    reference.known = zavclient::ReadBack([&] {
        ModelData held;
        const int read = zav.GetModelData(unit, kReferenceName, held);
        if (read == 0) {
            reference.samePoints = HasDevicePoints(held, device);
            reference.status = held.status;
        }
        return read;
    });
    return reference;
}

// Why the read-back does not confirm the replacement; empty when it does.
std::string Disagreement(const HeldReference& held, int device, int status) {
    if (held.known == zavclient::Held::kUnknown) return "the unit did not answer what it holds.";
    const bool holds = held.known == zavclient::Held::kYes;
    if (device == kReferenceDeviceNone)
        return holds ? "the unit still holds the model." : std::string();
    if (!holds) return std::string("the unit holds no model named ") + kReferenceName + ".";
    if (!held.samePoints)
        return std::string("the unit holds another model named ") + kReferenceName + ".";
    if (held.status != status)
        return "the unit holds it with status " + std::to_string(held.status) + ", not " +
               std::to_string(status) + ".";
    return std::string();
}

// Puts the device's model on the selected unit in place of the old one and
// reads it back; what the unit did not confirm is told, and named by a quit
// until a later replacement is confirmed.
void ReplaceReferenceModel(ZAVInterface& zav, std::uint32_t unit, int device) {
    g_unconfirmed = ReplacementWork(device);
    const int status = SendReplacement(zav, unit, device);
    const std::string why = Disagreement(ReadBackReference(zav, unit, device), device, status);
    if (why.empty()) {
        g_unconfirmed.clear();
        return;
    }
    std::string text = ReplacementWork(device);
    text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    GetConnectionServices().ShowMessage(kReferenceTitle, text + " is not confirmed: " + why);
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
        // Each unit command waits beside a live window.
        ReplaceReferenceModel(zav, GetSelectedUnitId(), device);
    }
    ConnectionServices& services = GetConnectionServices();
    services.SaveUsedReferenceDevice(device);
    services.RefreshMainWindow();
}

std::string UnconfirmedReferenceWork() {
    return g_unconfirmed;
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
