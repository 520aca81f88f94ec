#include "zavsdk/Tracker.h"
// The Tracker operations that drive a running tracker: each looks up the
// current tracker, makes one call (or a short series) on it and converts
// between the exported records and the core's. No operation catches: the
// core's exceptions reach the application unchanged.

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <boost/thread/lock_guard.hpp>

#include "foundation/TMatrix.h"
#include "foundation/ZAVException.h"
#include "protocol/CameraConfiguration.h"
#include "protocol/CameraGroup.h"
#include "protocol/ImageTransferData.h"
#include "protocol/ModelData.h"
#include "sdk/SdkState.h"

namespace Norvek {
namespace zavsdk {

namespace {

// The pixel buffers GetImage hands out. The tracker refills _image_data and
// reallocates its buffers whenever the image size or count changes; an
// application thread may still be reading pointers from an earlier call, so
// the images are copied into buffers of this store, which are never freed
// while the library is loaded. Buffers are kept per image size and reused for
// every later set of that size, so the store grows only with the number of
// distinct sizes and cameras. Used only under _image_mutex.
class HandedOutImages {
public:
    // Copies every image of `images` into this store's buffers.
    void Take(const RawImageData& images) {
        m_width = static_cast<std::uint32_t>(std::max(0, images.width));
        m_height = static_cast<std::uint32_t>(std::max(0, images.height));
        const std::size_t bytes = static_cast<std::size_t>(m_width) * m_height;
        std::vector<std::unique_ptr<unsigned char[]>>& buffers = m_buffers[bytes];
        while (buffers.size() < images.images.size()) {
            buffers.emplace_back(new unsigned char[std::max<std::size_t>(bytes, 1)]());
        }
        m_current.clear();
        for (std::size_t i = 0; i < images.images.size(); ++i) {
            const std::vector<unsigned char>& source = images.images[i];
            unsigned char* target = buffers[i].get();
            const std::size_t n = std::min(bytes, source.size());
            std::memcpy(target, source.data(), n);
            std::memset(target + n, 0, bytes - n);
            m_current.push_back(target);
        }
    }

    // The current set's size and pointers.
    void Show(Image& image) const {
        image.width = m_width;
        image.height = m_height;
        image.images.resize(m_current.size());
        for (std::size_t i = 0; i < m_current.size(); ++i) image.images[i] = m_current[i];
    }

private:
    std::uint32_t m_width = 0;
    std::uint32_t m_height = 0;
    std::vector<unsigned char*> m_current;
    std::map<std::size_t, std::vector<std::unique_ptr<unsigned char[]>>> m_buffers;
};

HandedOutImages& ImageStore() {
    static HandedOutImages store;
    return store;
}

void SwitchImageTransfer(ImageTransferMode mode) {
    std::shared_ptr<TrackerInterface> tracker = RequireTracker();
    std::vector<CameraGroup> groups;
    tracker->GetCameraGroups(groups);
    for (std::size_t i = 0; i < groups.size(); ++i) {
        GroupImageTransferData transfer;
        transfer.index = static_cast<unsigned int>(i);
        transfer.mode = mode;
        tracker->SetGroupTransfer(transfer);
    }
}

// The result of Systemcheck for a code of the tracker's system check.
StatusMessage ToStatusMessage(int code) {
    // Indexed by the tracker's code minus 27: disconnected, then the camera
    // plug-in's failures.
    static const StatusMessage kFailures[] = {DISCONNECTED,
                                              ERR_GENERAL,
                                              ERR_TIMEOUT,
                                              ERR_NOCAMS_FOUND,
                                              ERR_NOTENOUGHTCAMS_FOUND,
                                              ERR_INITERROR,
                                              ERR_CANNOT_START_CAMS,
                                              ERR_CANNOT_SETUP_CAMS,
                                              ERR_GENERAL};
    const unsigned int value = static_cast<unsigned int>(code);
    if (value == 10) return NOT_INITIALIZED;
    if (value >= 27 && value <= 35) return kFailures[value - 27];
    // 0, the gaps and every code above 35 (negative ones included).
    return OK;
}

}  // namespace

void Tracker::Start() {
    RequireTracker()->Start(&_hub_listener);
}

void Tracker::Pause() {
    RequireTracker()->Pause(&_hub_listener);
}

StatusMessage Tracker::Systemcheck() const {
    return ToStatusMessage(RequireTracker()->SystemCheck());
}

void Tracker::SetFramerate(double framerate) {
    RequireTracker()->SetFramerate(framerate);
}

double Tracker::GetFramerate() const {
    return RequireTracker()->GetFramerate();
}

Utils::ZavVector<float> Tracker::GetSupportedFramerates() const {
    const CameraConfiguration configuration = RequireTracker()->GetCameraConfiguration();
    Utils::ZavVector<float> rates;
    rates.reserve(configuration.supported_framerates.size());
    for (float rate : configuration.supported_framerates) rates.push_back(rate);
    return rates;
}

void Tracker::SetExposure(double exposure) {
    // The tracker's shutter is a float; its range check sees the float.
    RequireTracker()->SetShutter(static_cast<float>(exposure));
}

double Tracker::GetExposure() const {
    return RequireTracker()->GetShutter();
}

void Tracker::GetExposureRange(double& min, double& max) const {
    const CameraConfiguration configuration = RequireTracker()->GetCameraConfiguration();
    min = configuration.shutter_range.x;
    max = configuration.shutter_range.y;
}

void Tracker::EnableFiltering() {
    RequireTracker()->EnableFiltering();
}

void Tracker::DisableFiltering() {
    RequireTracker()->DisableFiltering();
}

void Tracker::SetPositionFilter(double strength) {
    RequireTracker()->SetPositionFilter(strength);
}

void Tracker::SetOrientationFilter(double strength) {
    RequireTracker()->SetOrientationFilter(strength);
}

void Tracker::EnableTremorFilter() {
    RequireTracker()->EnableTremorFilter();
}

void Tracker::DisableTremorFilter() {
    RequireTracker()->DisableTremorFilter();
}

int Tracker::GetImage(Image& image) const {
    std::shared_ptr<TrackerInterface> tracker = RequireTracker();
    // Lock order: _image_mutex before the tracker's locks.
    boost::lock_guard<boost::mutex> lock(_image_mutex);
    // The tracker also answers true when it has nothing and the buffer held
    // nothing to wait for; only a set with images counts as new.
    const bool filled = tracker->GetRawImageData(_image_data, &_hub_listener);
    if (filled) ImageStore().Take(_image_data);
    ImageStore().Show(image);
    return filled && !_image_data.images.empty() ? 1 : 0;
}

Utils::ZavVector<TargetStatus> Tracker::GetTargetList() const {
    const ExtendedModelList models = RequireTracker()->GetExtendedModelList();
    const std::size_t count = models.uuids.size();
    if (models.names.size() < count || models.statuses.size() < count ||
        models.ids.size() < count) {
        throw InvalidDataException("The tracker's list of models is inconsistent.");
    }
    Utils::ZavVector<TargetStatus> targets(count);
    for (std::size_t i = 0; i < count; ++i) {
        targets[i].name = models.names[i].c_str();
        targets[i].uuid = models.uuids[i].c_str();
        targets[i].id = models.ids[i];
        targets[i].status = models.statuses[i] != 0;
    }
    return targets;
}

Target Tracker::GetTargetInfo(const Utils::ZavString& name) const {
    const ModelData model = RequireTracker()->GetModelData(Text(name));
    Target target;
    target.name = model.name.c_str();
    target.uuid = model.uuid.c_str();
    target.id = model.id;
    return target;
}

void Tracker::SetTargetStatus(const Utils::ZavString& name, bool enabled) {
    ModelStatusData status;
    status.name = Text(name);
    status.status = enabled ? 1 : 0;
    RequireTracker()->SetModelStatus(std::vector<ModelStatusData>{status});
}

bool Tracker::GetTargetStatus(const Utils::ZavString& name) const {
    return RequireTracker()->GetModelStatus(Text(name)) != 0;
}

Utils::ZavVector<Utils::ZavArray<float, 3>> Tracker::GetTargetMarkers(
    const Utils::ZavString& name) const {
    const ModelData model = RequireTracker()->GetModelData(Text(name));
    Utils::ZavVector<Utils::ZavArray<float, 3>> markers;
    markers.reserve(model.points.size());
    for (const TVector<float>& point : model.points) {
        markers.push_back(Utils::ZavArray<float, 3>{{point.x, point.y, point.z}});
    }
    return markers;
}

void Tracker::SetTargetId(const Utils::ZavString& name, int id) {
    ModelIDData data;
    data.name = Text(name);
    data.id = id;
    RequireTracker()->SetModelID(data);
}

void Tracker::SetReference(const Utils::ZavArray<float, 16>& matrix, bool relative) {
    TMatrix<float> reference;
    std::copy(matrix.data(), matrix.data() + 16, reference.m);
    std::shared_ptr<TrackerInterface> tracker = RequireTracker();
    if (relative) {
        tracker->SetReference(reference);
    } else {
        tracker->SetReferenceAbsolute(reference);
    }
}

void Tracker::SetDefaultReference() {
    RequireTracker()->SetReferenceDefault();
}

Utils::ZavArray<float, 16> Tracker::GetReference() const {
    const TMatrix<float> reference = RequireTracker()->GetReference();
    Utils::ZavArray<float, 16> matrix{};
    std::copy(reference.m, reference.m + 16, matrix.data());
    return matrix;
}

void Tracker::ImportJSONModel(const Utils::ZavString& json) {
    RequireTracker()->DeserializeJSONModel(Text(json));
}

Utils::ZavString Tracker::ExportJSONModel(const Utils::ZavString& name) const {
    return Utils::ZavString(RequireTracker()->SerializeJSONModel(Text(name)).c_str());
}

void Tracker::RemoveTargetModel(const Utils::ZavString& name) {
    RequireTracker()->RemoveModel(Text(name));
}

Utils::ZavString Tracker::GetVersionInfo() const {
    return Utils::ZavString(RequireTracker()->GetVersionInfo().c_str());
}

Utils::ZavString Tracker::GetConfigPath() const {
    return Utils::ZavString(RequireTracker()->GetConfigPath().c_str());
}

void Tracker::EnableImageTransfer() {
    SwitchImageTransfer(IMAGE_TRANSFER_ON);
}

void Tracker::DisableImageTransfer() {
    SwitchImageTransfer(IMAGE_TRANSFER_OFF);
}

TrackerData Tracker::GetSingleMeasurement() const {
    boost::lock_guard<boost::mutex> lock(_mutex);
    return _hub_listener.LastFrame();
}

void Tracker::AddTrackerListener(Listener* listener) {
    // A null entry would be called on the processing thread.
    if (listener == nullptr) throw InvalidDataException("A null listener cannot be added.");
    boost::lock_guard<boost::mutex> lock(_mutex);
    _listeners.push_back(listener);
}

void Tracker::RemoveTrackerListener(Listener* listener) {
    boost::lock_guard<boost::mutex> lock(_mutex);
    const auto found = std::find(_listeners.begin(), _listeners.end(), listener);
    if (found != _listeners.end()) _listeners.erase(found);
}

}  // namespace zavsdk
}  // namespace Norvek
