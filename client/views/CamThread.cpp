#include "views/CamThread.h"

#include <ctime>

#include "pool/ZAVInterface.h"
#include "pool/ZAVInterfaceAccessor.h"
#include "protocol/RawImageData.h"
#include "views/CameraView.h"

namespace zavclient {

namespace {

constexpr int kTransferOff = 0;
constexpr int kTransferOn = 2;

double ThreadProcessorSeconds() {
    timespec now{};
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now) != 0) return 0.0;
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

}  // namespace

CamThread::CamThread(CameraView* left, CameraView* right, const CamThreadSelection& selection)
    : m_left(left), m_right(right), m_selection(selection) {}

CamThread::~CamThread() {
    // Run and Shutdown are this class's: the loop must have ended before the
    // object is taken apart.
    StopThread();
    Join();
}

void CamThread::Run() {
    const std::uint32_t unitId = m_selection.unitId.load();
    ZAVInterface* zav = unitId != 0 ? GetZAVInterface() : nullptr;
    if (zav != nullptr) {
        const int groupIndex = m_selection.groupIndex.load();
        if (unitId != m_switchedUnit || groupIndex != m_switchedGroup) {
            SwitchTransfer(unitId, groupIndex);
        }
        RawImageData images;
        if (zav->GetRawImageData(unitId, images) == ZAVInterface::kResultOk &&
            images.images.size() == 2) {
            m_left->SetImage(images.images[0].data(), images.images[0].size(), images.width,
                             images.height);
            m_right->SetImage(images.images[1].data(), images.images[1].size(), images.width,
                              images.height);
        }
    }
    // Every pass pauses, so that a window without a unit costs no processor.
    Sleep(zav != nullptr ? kPassPauseMs : kIdlePauseMs);
    ++m_passes;
    m_processorSeconds = ThreadProcessorSeconds();
}

void CamThread::SwitchTransfer(std::uint32_t unitId, int groupIndex) {
    ZAVInterface* zav = GetZAVInterface();
    if (zav == nullptr) return;
    // Another unit: the group switched on at the previous one goes off.
    if (unitId != m_switchedUnit) TransferOff();
    m_switchedUnit = unitId;
    m_switchedGroup = groupIndex;
    const int groupCount = m_selection.groupCount.load();
    for (int group = 0; group < groupCount; ++group) {
        if (group != groupIndex) zav->SetGroupTransfer(unitId, group, kTransferOff);
    }
    // No group chosen: every group stays off.
    if (groupIndex >= 0) zav->SetGroupTransfer(unitId, groupIndex, kTransferOn);
}

void CamThread::TransferOff() {
    if (m_switchedUnit != 0 && m_switchedGroup >= 0) {
        ZAVInterface* zav = GetZAVInterface();
        if (zav != nullptr) zav->SetGroupTransfer(m_switchedUnit, m_switchedGroup, kTransferOff);
    }
    m_switchedUnit = 0;
    m_switchedGroup = -1;
}

void CamThread::Shutdown() {
    TransferOff();
}

}  // namespace zavclient
