#pragma once
// The tracker "zavtrack0" on a VRPN connection: one position report per
// target of a frame, with the target's id as sensor number, the position in
// metres and the orientation as a quaternion (x, y, z, w). Velocity and
// acceleration reports are never sent.

#include <cstdint>
#include <string>

#include "foundation/TMatrix.h"

struct TrackerData;
class VRPNConnection;

class vrpn_Tracker_ZAV {
public:
    // Registers the tracker's sender and the message types of a tracker
    // server with the connection, which must outlive the tracker.
    vrpn_Tracker_ZAV(const std::string& name, VRPNConnection& connection);

    // Queues the frame's reports, all stamped with one reading of the wall
    // clock (not the frame's time stamp).
    void SendFrame(const TrackerData& frame);

    // The orientation of a pose's rotation part as a quaternion x, y, z, w
    // with w >= 0 where the trace allows it.
    static void PoseToQuaternion(const TMatrix<float>& pose, double quaternion[4]);

private:
    VRPNConnection& m_connection;
    std::int32_t m_sender;
    std::int32_t m_positionType;
};
