/*
 * Turns each target pose of a frame into an encoded VRPN position report and hands it to the
 * connection. The constructor obtains the sender and type ids that SendFrame later stamps on the
 * reports.
 */
#include "outputs/vrpn/VRPNTracker.h"

#include <sys/time.h>

#include <cmath>
#include <cstdio>

#include "outputs/vrpn/VRPNConnection.h"
#include "outputs/vrpn/VRPNWire.h"
#include "protocol/TrackerData.h"

vrpn_Tracker_ZAV::vrpn_Tracker_ZAV(const std::string& name, VRPNConnection& connection)
    : m_connection(connection), m_sender(connection.RegisterSender(name)) {
    // The types a tracker server offers; clients learn their ids from the
    // descriptions sent when they join.
    connection.RegisterType(vrpnwire::kPingType);
    connection.RegisterType(vrpnwire::kPongType);
    connection.RegisterType(vrpnwire::kSystemType);
    m_positionType = connection.RegisterType(vrpnwire::kPositionType);
    for (const char* type :
         {"vrpn_Tracker Velocity", "vrpn_Tracker Acceleration", "vrpn_Tracker To_Room",
          "vrpn_Tracker Unit_To_Sensor", "vrpn_Tracker Workspace"})
        connection.RegisterType(type);
}

// Expects a pure rotation: scale in the matrix would distort the result, which is not normalised
// afterwards.
void vrpn_Tracker_ZAV::PoseToQuaternion(const TMatrix<float>& pose, double q[4]) {
    // r(i, j): the rotation part, which maps target coordinates to the room.
    auto r = [&pose](int i, int j) { return static_cast<double>(pose(i, j)); };
    const double trace = r(0, 0) + r(1, 1) + r(2, 2);
    // For a rotation the trace is 4w² - 1, so here w exceeds 0.5 and the division is well
    // conditioned. A quarter turn about z has trace 1, giving w = z = 0.707.
    if (trace > 0.0) {
        const double s = 0.5 / std::sqrt(trace + 1.0);
        q[3] = 0.25 / s;
        q[0] = (r(2, 1) - r(1, 2)) * s;
        q[1] = (r(0, 2) - r(2, 0)) * s;
        q[2] = (r(1, 0) - r(0, 1)) * s;
        return;
    }
    // The largest diagonal element gives the best-conditioned component.
    int i = 0;
    if (r(1, 1) > r(0, 0)) i = 1;
    if (r(2, 2) > r(i, i)) i = 2;
    // j and k follow i cyclically, which keeps the signs of the differences below right. A half
    // turn about x has the diagonal 1, -1, -1: i = 0, s = 2, and the quaternion is (1, 0, 0, 0).
    const int j = (i + 1) % 3;
    const int k = (j + 1) % 3;
    double s = std::sqrt(r(i, i) - r(j, j) - r(k, k) + 1.0);
    q[i] = 0.5 * s;
    s = 0.5 / s;
    q[3] = (r(k, j) - r(j, k)) * s;
    q[j] = (r(j, i) + r(i, j)) * s;
    q[k] = (r(k, i) + r(i, k)) * s;
}

void vrpn_Tracker_ZAV::SendFrame(const TrackerData& frame) {
    timeval now{};
    gettimeofday(&now, nullptr);
    for (const DevicePose& target : frame.target_poses) {
        const TMatrix<float>& pose = target.transformation_matrix;
        // Elements 3, 7 and 11 are the last column of the row-major matrix, its translation.
        const double position[3] = {pose.m[3], pose.m[7], pose.m[11]};
        double quaternion[4] = {0, 0, 0, 1};
        PoseToQuaternion(pose, quaternion);
        std::uint8_t report[vrpnwire::kPositionReportSize];
        vrpnwire::EncodePositionReport(report, target.id, position, quaternion);
        // A refused report loses only this target; the loop goes on with the next.
        if (!m_connection.PackMessage(now, m_sender, m_positionType, report, sizeof report))
            std::fputs("ZAV tracker: can't write position message: skipping\n", stderr);
    }
}
