/*
 * Turns a server's JSON answer into a Measurement and prints it as a table, beside the true poses
 * of a simulated scene where these are known. ParseMeasurement reads the answer, and LoadScene
 * builds the scene from the camera settings in a plug-in list. Summarise takes both results,
 * evaluates the scene at the frame's own time stamp and pairs poses with truth through the number
 * in the target's name. Missing JSON members and a list without a simulated camera end in a
 * std::runtime_error whose text names the problem.
 */
#include "simcam/MeasurementSummary.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

#include <Poco/Exception.h>
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <Eigen/Geometry>

#include "foundation/XMLConfig.h"
#include "simcam/SimSettings.h"

namespace simsummary {

namespace {

// Radians in one degree; dividing an angle in radians by it gives degrees.
constexpr double kDegree = M_PI / 180.0;

using Poco::JSON::Array;
using Poco::JSON::Object;

// Poco returns a null pointer both for a missing key and for a member of another type, so both end
// in the same message.
Object::Ptr ObjectMember(const Object::Ptr& object, const std::string& key) {
    Object::Ptr member = object->getObject(key);
    if (member.isNull()) throw std::runtime_error("the answer has no object \"" + key + "\"");
    return member;
}

Array::Ptr ArrayMember(const Object::Ptr& object, const std::string& key) {
    Array::Ptr member = object->getArray(key);
    if (member.isNull()) throw std::runtime_error("the answer has no array \"" + key + "\"");
    return member;
}

// A number, or false for null (a value the server could not write as one).
bool NumberOf(const Poco::Dynamic::Var& value, double& out, const std::string& what) {
    // Null and a missing key both arrive here as an empty value. `out` then keeps what the caller
    // put there, whereas an infinite number is stored and still gives false.
    if (value.isEmpty()) return false;
    if (!value.isNumeric()) throw std::runtime_error(what + " is not a number");
    out = value.convert<double>();
    return std::isfinite(out);
}

PoseReading ReadPose(const Poco::Dynamic::Var& element) {
    // The type is checked first because extract throws on a mismatch, and its message would not
    // say which part of the answer was wrong.
    if (element.type() != typeid(Object::Ptr))
        throw std::runtime_error("a target pose is not an object");
    const Object::Ptr pose = ObjectMember(element.extract<Object::Ptr>(), "TargetPose");
    PoseReading reading;
    const Poco::Dynamic::Var name = pose->get("name");
    if (!name.isString()) throw std::runtime_error("a target pose has no name");
    reading.name = name.convert<std::string>();
    const Array::Ptr matrix = ArrayMember(pose, "TransformationMatrix");
    if (matrix->size() != 16)
        throw std::runtime_error("the matrix of " + reading.name + " has " +
                                 std::to_string(matrix->size()) + " elements, not 16");
    for (unsigned k = 0; k < 16; ++k) {
        double value = 0.0;
        // One null or infinite element marks the whole pose as not finite but does not reject the
        // frame. The loop goes on, and a null element is stored as 0.
        if (!NumberOf(matrix->get(k), value, "an element of the matrix of " + reading.name)) {
            reading.finite = false;
        }
        // The elements come row by row: k = 7 goes to row 1, column 3, the y translation.
        reading.pose(k / 4, k % 4) = value;
    }
    return reading;
}

// Passes three values whatever the format uses; printf ignores surplus arguments, so callers fill
// up with 0. Text beyond 127 characters is cut off.
std::string Format(const char* format, double a, double b, double c) {
    char text[128];
    std::snprintf(text, sizeof text, format, a, b, c);
    return text;
}

// The value as printed with one decimal, without the sign of a value that
// prints as zero ("-0.0").
double OneDecimal(double value) {
    // -0.04 becomes -0.4, rounds to -0.0 and compares equal to 0.0, so the plain 0.0 is returned.
    const double rounded = std::round(value * 10.0) / 10.0;
    return rounded == 0.0 ? 0.0 : rounded;
}

// The translation is the last column, in metres; the factor 1000 gives the millimetres of the
// table heading.
std::string PositionText(const Eigen::Matrix4d& pose) {
    return Format("%8.1f %8.1f %8.1f", OneDecimal(pose(0, 3) * 1000.0),
                  OneDecimal(pose(1, 3) * 1000.0), OneDecimal(pose(2, 3) * 1000.0));
}

std::string RotationText(const Eigen::Matrix4d& pose) {
    const Eigen::Vector3d angles = EulerDegrees(pose.topLeftCorner<3, 3>());
    return Format("%7.1f %7.1f %7.1f", OneDecimal(angles.x()), OneDecimal(angles.y()),
                  OneDecimal(angles.z()));
}

// The result points into `state`, so it is valid only while that object lives and its poses are
// unchanged. Null means that no pose has this id.
const simcam::TruthPose* TruthOf(const simcam::SceneState& state, int id) {
    for (const simcam::TruthPose& pose : state.poses)
        if (pose.targetId == id) return &pose;
    return nullptr;
}

// Longer text is returned whole, never cut.
std::string Padded(const std::string& text, std::size_t width) {
    return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

}  // namespace

// Only Poco exceptions are translated here. The std::runtime_error thrown by the helpers is not
// one of them, so their more exact messages pass through both handlers unchanged.
Measurement ParseMeasurement(const std::string& json) {
    Poco::Dynamic::Var root;
    try {
        Poco::JSON::Parser parser;
        root = parser.parse(json);
    } catch (const Poco::Exception& e) {
        throw std::runtime_error("the answer is no JSON (" + e.displayText() + ")");
    }
    if (root.type() != typeid(Object::Ptr)) throw std::runtime_error("the answer is no object");
    const Object::Ptr answer = root.extract<Object::Ptr>();
    // Looked at before the frame is read, so that the server's own message is reported and not
    // just a missing "TrackerData".
    if (!answer->has("TrackerData") && answer->has("message")) {
        throw std::runtime_error("the server answered \"" +
                                 answer->get("message").convert<std::string>() + "\"");
    }
    try {
        const Object::Ptr data = ObjectMember(answer, "TrackerData");
        Measurement measurement;
        // A null time stamp is accepted and only clears timeKnown; Summarise then leaves out the
        // truth.
        measurement.timeKnown =
            NumberOf(data->get("timestamp"), measurement.timestamp, "the time stamp");
        const Poco::Dynamic::Var sequence = data->get("seqnumber");
        if (!sequence.isInteger()) throw std::runtime_error("the sequence number is no integer");
        measurement.seqnumber = sequence.convert<int>();
        const Array::Ptr poses = ArrayMember(data, "TargetPoses");
        for (unsigned i = 0; i < poses->size(); ++i)
            measurement.poses.push_back(ReadPose(poses->get(i)));
        // Only the number of points is kept; the elements themselves are not looked at.
        measurement.loosePoints = ArrayMember(data, "Points")->size();
        return measurement;
    } catch (const Poco::Exception& e) {
        throw std::runtime_error("the answer is no tracker frame (" + e.displayText() + ")");
    }
}

// Expects a rotation matrix. Rounding can push an element slightly past 1, where asin would give
// NaN, hence the clamp. Near b = 90 or -90 degrees the arguments of both atan2 calls shrink
// towards zero and carry no usable angle, so the other branch leaves c at 0 and reads a from the
// middle row.
Eigen::Vector3d EulerDegrees(const Eigen::Matrix3d& r) {
    // R = Rz(c) Ry(b) Rx(a): r(2,0) = -sin b, r(2,1) = cos b sin a,
    // r(2,2) = cos b cos a, r(1,0) = sin c cos b, r(0,0) = cos c cos b.
    const double b = std::asin(std::clamp(-r(2, 0), -1.0, 1.0));
    double a = 0.0;
    double c = 0.0;
    if (std::abs(r(2, 0)) < 1.0 - 1e-9) {
        a = std::atan2(r(2, 1), r(2, 2));
        c = std::atan2(r(1, 0), r(0, 0));
    } else {
        // Gimbal lock: only a - c (or a + c) is defined; put it all in a.
        a = std::atan2(-r(1, 2), r(1, 1));
    }
    return Eigen::Vector3d(a, b, c) / kDegree;
}

// `values` must hold 16 floats. They are copied one by one because Eigen stores this matrix by
// columns: values[7] belongs at (1, 3).
Eigen::Matrix4d PoseFromRowMajor(const float* values) {
    Eigen::Matrix4d pose;
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 4; ++column) pose(row, column) = values[row * 4 + column];
    return pose;
}

// Gives the number behind "model", or -1 when the name has another form. "model12" gives 12, while
// "model", "model0", "model012" and "model1234567" give -1. The limit of six digits keeps the
// value within the range of atoi, and the length test ensures that digits[0] exists.
int TargetIdOf(const std::string& modelName) {
    const std::string prefix = "model";
    if (modelName.size() <= prefix.size() || modelName.compare(0, prefix.size(), prefix) != 0)
        return -1;
    const std::string digits = modelName.substr(prefix.size());
    if (digits.size() > 6 || digits[0] == '0' ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return -1;
    return std::atoi(digits.c_str());
}

// The first instance named "SimulatedCamera" decides, and later ones are not read. Its settings
// sections are applied in file order to one SimSettings object before the scene is built from it.
simcam::SimScene LoadScene(const std::string& pluginListPath) {
    XMLConfig config;
    if (!config.load(pluginListPath))
        throw std::runtime_error("cannot read the plug-in list " + pluginListPath);
    const XMLSection& root = config.root;
    for (std::size_t p = 0; p < root.sectionCount("plugin"); ++p) {
        const XMLSection& classes = root.section("plugin", p).section("classes");
        for (std::size_t i = 0; i < classes.sectionCount("instance"); ++i) {
            const XMLSection& instance = classes.section("instance", i);
            if (instance.getString("name") != "SimulatedCamera") continue;
            simcam::SimSettings settings;
            for (std::size_t s = 0; s < instance.sectionCount("settings"); ++s)
                simcam::ApplySettings(instance.section("settings", s), settings);
            return simcam::SimScene(settings.targets, settings.looseMarkers, settings.seed);
        }
    }
    throw std::runtime_error("the plug-in list " + pluginListPath + " has no simulated camera");
}

// `scene` may be null. The poses are then still printed, each followed by a note that its truth is
// not known.
std::string Summarise(const Measurement& m, const simcam::SimScene* scene) {
    std::ostringstream out;
    out << "frame " << m.seqnumber << " (sequence number, counts 0 to 31), time ";
    if (m.timeKnown) {
        out << Format("%.3f", m.timestamp, 0, 0) << " s";
    } else {
        out << "not known";
    }
    out << ": " << m.poses.size() << (m.poses.size() == 1 ? " target, " : " targets, ")
        << m.loosePoints << (m.loosePoints == 1 ? " loose point\n" : " loose points\n");
    if (m.poses.empty()) return out.str();

    // 6 is the length of the heading "target"; a longer name widens the column, so "model12" gives
    // 9.
    std::size_t width = 6;
    for (const PoseReading& pose : m.poses) width = std::max(width, pose.name.size() + 2);
    out << "  " << Padded("target", width)
        << "   position x, y, z (mm)      rotation x, y, z (deg)\n";
    const bool truthKnown = scene != nullptr && m.timeKnown;
    // The scene is evaluated only when there is both a scene and a time. `state` has to outlive
    // the loop, as `truth` points into it.
    const simcam::SceneState state = truthKnown ? scene->At(m.timestamp) : simcam::SceneState();
    for (const PoseReading& pose : m.poses) {
        out << "  " << Padded(pose.name, width);
        if (!pose.finite) {
            out << " pose not finite\n";
        } else {
            out << PositionText(pose.pose) << "    " << RotationText(pose.pose) << "\n";
        }
        const simcam::TruthPose* truth =
            truthKnown ? TruthOf(state, TargetIdOf(pose.name)) : nullptr;
        if (truth == nullptr) {
            out << "    truth not known\n";
            continue;
        }
        out << "  " << Padded("  truth", width);
        out << PositionText(truth->pose) << "    " << RotationText(truth->pose);
        // A pose that is not finite still gets its truth line, but no deviation, which would be
        // meaningless.
        if (pose.finite) {
            const double offset =
                (pose.pose.topRightCorner<3, 1>() - truth->pose.topRightCorner<3, 1>()).norm();
            // For a rotation the transpose is the inverse, so this is the turn that leads from the
            // measured to the true orientation.
            const Eigen::Matrix3d turn =
                pose.pose.topLeftCorner<3, 3>().transpose() * truth->pose.topLeftCorner<3, 3>();
            // The trace of a rotation is 1 + 2 cos(angle): 3 gives 0 degrees, 1 gives 90. The
            // clamp keeps a trace rounded to just over 3 from turning into NaN.
            const double angle =
                std::acos(std::clamp((turn.trace() - 1.0) / 2.0, -1.0, 1.0)) / kDegree;
            out << Format("    off by %.1f mm, %.2f deg", offset * 1000.0, angle, 0);
        }
        out << "\n";
    }
    return out.str();
}

}  // namespace simsummary
