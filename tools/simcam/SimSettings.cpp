/*
 * Turns an XML section into simulator settings and collects readable error messages instead of
 * stopping at the first problem. ApplySettings reads the general values, then the targets and
 * loose markers, through a Reader that leaves a setting at its former value when its key is absent
 * or unusable. Cameras, targets and loose markers are appended, so several sections can add to the
 * same settings. ValidateSettings checks the rules that span several values and belongs after the
 * last section.
 */
#include "simcam/SimSettings.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <set>
#include <sstream>

#include "foundation/StringCompare.h"

namespace simcam {

namespace {

// Text of blanks alone gives an empty string, so a key that is present but blank looks the same as
// an empty one.
std::string Trim(const std::string& text) {
    const char* blanks = " \t\r\n";
    std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return "";
    std::size_t last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

// The numbers of a text separated by blanks or commas; false when anything
// else is in it.
bool ParseNumbers(const std::string& text, std::vector<double>& out) {
    // "1, 2,3" gives three numbers, while "1;2" fails because parsing stops at the semicolon.
    // Empty text succeeds with no numbers, so callers have to check the count. After a failure out
    // may hold the numbers read before the bad word.
    std::string spaced = text;
    std::replace(spaced.begin(), spaced.end(), ',', ' ');
    std::istringstream in(spaced);
    std::string word;
    out.clear();
    while (in >> word) {
        // strtod reports overflow through errno but never clears it, so an old error would
        // otherwise condemn a good number. The finite test is still needed, as strtod accepts the
        // words inf and nan.
        errno = 0;
        char* end = nullptr;
        double value = std::strtod(word.c_str(), &end);
        if (errno != 0 || end == word.c_str() || *end != '\0' || !std::isfinite(value))
            return false;
        out.push_back(value);
    }
    return true;
}

// Reads the values of one section, recording what it cannot use.
class Reader {
public:
    // Keeps references to the section and the error list, so both must outlive the reader.
    Reader(const XMLSection& section, std::vector<std::string>& errors, std::string where)
        : section_(section), errors_(errors), where_(std::move(where)) {}

    // out is written only after every check has passed, so its incoming value serves as the
    // default.
    void Number(const char* name, double& out, double lo, double hi) {
        std::vector<double> values;
        if (!Numbers(name, values, 1, 1)) return;
        if (values[0] < lo || values[0] > hi) {
            Error(name, "must lie between " + Format(lo) + " and " + Format(hi));
            return;
        }
        out = values[0];
    }

    // The text is parsed as a floating-point number, so 64.0 and 1e3 pass while 2.5 does not. The
    // range test comes before the cast, which would be undefined for a value that does not fit an
    // int.
    void Integer(const char* name, int& out, int lo, int hi) {
        std::vector<double> values;
        if (!Numbers(name, values, 1, 1)) return;
        double value = values[0];
        if (value != std::floor(value) || value < lo || value > hi) {
            Error(name, "must be a whole number between " + std::to_string(lo) + " and " +
                            std::to_string(hi));
            return;
        }
        out = static_cast<int>(value);
    }

    // Parsed as an integer instead of through Numbers, because a double cannot hold every whole
    // number above 2 to the power of 53 and would merge neighbouring seeds. The minus sign is
    // refused by hand, as strtoull accepts it and wraps the value round.
    void Seed(const char* name, std::uint64_t& out) {
        std::string text;
        if (!Text(name, text)) return;
        errno = 0;
        char* end = nullptr;
        unsigned long long value = std::strtoull(text.c_str(), &end, 10);
        if (errno != 0 || end == text.c_str() || *end != '\0' || text[0] == '-') {
            Error(name, "must be a whole number of at most 64 bits");
            return;
        }
        out = value;
    }

    void Flag(const char* name, bool& out) {
        std::string text;
        if (!Text(name, text)) return;
        if (text == "1" || NamesEqualIgnoringCase(text, "true") ||
            NamesEqualIgnoringCase(text, "yes") || NamesEqualIgnoringCase(text, "on")) {
            out = true;
        } else if (text == "0" || NamesEqualIgnoringCase(text, "false") ||
                   NamesEqualIgnoringCase(text, "no") || NamesEqualIgnoringCase(text, "off")) {
            out = false;
        } else {
            Error(name, "must be 1 or 0");
        }
    }

    void Vector(const char* name, Eigen::Vector3d& out) {
        std::vector<double> values;
        if (Numbers(name, values, 3, 3)) out = Eigen::Vector3d(values[0], values[1], values[2]);
    }

    // False covers both an absent key, which is no error, and a bad value, which has been
    // recorded. out can change even on false, so callers pass a scratch vector and copy from it on
    // success.
    bool Numbers(const char* name, std::vector<double>& out, std::size_t least, std::size_t most) {
        std::string text;
        if (!Text(name, text)) return false;
        if (!ParseNumbers(text, out) || out.size() < least || out.size() > most) {
            Error(name, least == most && least > 1
                            ? "must hold " + std::to_string(least) + " numbers"
                            : "must hold numbers");
            return false;
        }
        return true;
    }

    // False means only that the key is absent and leaves out untouched. A blank value gives true
    // and an empty string.
    bool Text(const char* name, std::string& out) {
        if (section_.key(name) == nullptr) return false;
        out = Trim(section_.getString(name));
        return true;
    }

    // All values of a key that may be given several times, in order.
    std::vector<std::string> All(const char* name) const {
        std::vector<std::string> values;
        for (const XMLKey& key : section_.keys())
            if (NamesEqualIgnoringCase(key.name, name)) values.push_back(Trim(key.value));
        return values;
    }

    // Quotes the value as the section holds it. A size of 50 in the first target reads: target 0:
    // "size" (50) must lie between 0.02 and 10.
    void Error(const std::string& name, const std::string& problem) {
        errors_.push_back(where_ + "\"" + name + "\" (" + section_.getString(name) + ") " +
                          problem);
    }

private:
    // A stream prints 0.02 and 10 where std::to_string would print 0.020000 and 10.000000.
    static std::string Format(double value) {
        std::ostringstream out;
        out << value;
        return out.str();
    }

    const XMLSection& section_;
    std::vector<std::string>& errors_;
    std::string where_;
};

// Every setting is read and checked whatever the kind, so a bad radius is reported for a static
// target too.
void ReadMotion(Reader& reader, Motion& motion) {
    std::string kind;
    if (reader.Text("motion", kind)) {
        if (NamesEqualIgnoringCase(kind, "static")) {
            motion.kind = MotionKind::Static;
        } else if (NamesEqualIgnoringCase(kind, "orbit")) {
            motion.kind = MotionKind::Orbit;
        } else if (NamesEqualIgnoringCase(kind, "random")) {
            motion.kind = MotionKind::Random;
        } else {
            reader.Error("motion", "must be static, orbit or random");
        }
    }
    reader.Vector("position", motion.position);
    reader.Vector("rotation", motion.rotation);
    reader.Number("radius", motion.radius, 0.0, 100.0);
    reader.Number("period", motion.period, 1e-3, 1e6);
    reader.Vector("axis", motion.axis);
    // A zero axis defines no orbit plane. After the report it is replaced by z, so the motion
    // still holds a usable direction.
    if (motion.axis.norm() < 1e-9) {
        reader.Error("axis", "must not be zero");
        motion.axis = Eigen::Vector3d::UnitZ();
    }
    reader.Number("amplitude", motion.amplitude, 0.0, 100.0);
    reader.Number("angle", motion.angle, 0.0, 180.0);
}

void ReadTarget(const XMLSection& section, std::size_t index, SimSettings& settings) {
    std::string where = "target " + std::to_string(index) + ": ";
    Reader reader(section, settings.errors, where);
    SimTarget target;
    // The default id counts from 1 while the index in messages counts from 0, so the first target
    // is "target 0" with id 1 unless it names its own.
    target.id = static_cast<int>(settings.targets.size()) + 1;
    reader.Integer("id", target.id, 0, 1000000);
    for (const std::string& text : reader.All("marker")) {
        std::vector<double> v;
        if (ParseNumbers(text, v) && v.size() == 3) {
            target.markers.emplace_back(v[0], v[1], v[2]);
        } else {
            settings.errors.push_back(where + "\"marker\" (" + text + ") must hold 3 numbers");
        }
    }
    int count = 0;
    double size = 0.12;
    reader.Integer("markerCount", count, 0, 64);
    reader.Number("size", size, 0.02, 10.0);
    // Markers given one by one take precedence over markerCount. The number of earlier targets is
    // mixed into the seed, so targets with equal settings get different draws: the first uses the
    // seed itself, the second the seed xor 7919.
    if (target.markers.empty() && count > 0) {
        std::uint64_t which = settings.targets.size();
        target.markers = MakeConstellation(count, size, settings.seed ^ (which * 7919));
        if (static_cast<int>(target.markers.size()) < count)
            settings.errors.push_back(where + "no constellation of " + std::to_string(count) +
                                      " markers with distinct distances fits in " +
                                      std::to_string(size) + " m");
    }
    // A target with errors is still added, which keeps the indexes and default ids of those after
    // it in step with the XML.
    if (target.markers.empty()) settings.errors.push_back(where + "has no markers");
    ReadMotion(reader, target.motion);
    settings.targets.push_back(std::move(target));
}

}  // namespace

void ApplySettings(const XMLSection& section, SimSettings& settings) {
    settings.configured = true;
    Reader reader(section, settings.errors, "");
    // The seed has to be read before the targets, as ReadTarget makes their constellations from it
    // at once. A later section with another seed does not remake them.
    reader.Seed("seed", settings.seed);
    std::string pacing;
    if (reader.Text("pacing", pacing)) {
        if (NamesEqualIgnoringCase(pacing, "realtime")) {
            settings.pacing = Pacing::RealTime;
        } else if (NamesEqualIgnoringCase(pacing, "lockstep")) {
            settings.pacing = Pacing::LockStep;
        } else {
            reader.Error("pacing", "must be realtime or lockstep");
        }
    }
    reader.Text("calibrationFolder", settings.calibrationFolder);
    for (const std::string& key : reader.All("camera")) settings.cameraKeys.push_back(key);
    reader.Integer("imageWidth", settings.imageWidth, 1, 16384);
    reader.Integer("imageHeight", settings.imageHeight, 1, 16384);
    reader.Number("framerate", settings.framerate, 0.1, 10000.0);
    // Read into a scratch list, so that a list with a zero or negative rate leaves the former
    // rates in place.
    std::vector<double> rates;
    if (reader.Numbers("framerates", rates, 1, 64)) {
        bool positive = std::all_of(rates.begin(), rates.end(), [](double r) { return r > 0; });
        if (positive) {
            settings.framerates = rates;
        } else {
            reader.Error("framerates", "must all be above 0");
        }
    }
    reader.Number("shutter", settings.shutter, 0.0, 1e6);
    reader.Number("shutterMin", settings.shutterMin, 0.0, 1e6);
    reader.Number("shutterMax", settings.shutterMax, 0.0, 1e6);
    reader.Number("pixelSize", settings.pixelSize, 1e-6, 1.0);
    reader.Number("noise", settings.noise, 0.0, 100.0);
    reader.Number("dropout", settings.dropout, 0.0, 1.0);
    reader.Integer("ghosts", settings.ghosts, 0, 1000);
    reader.Flag("shuffle", settings.shuffle);
    reader.Number("discRadius", settings.discRadius, 0.5, 100.0);
    reader.Number("mergeDistance", settings.mergeDistance, 0.0, 100.0);

    // The index is the number of targets so far, not i, so numbering runs on across sections: with
    // two targets present, the next is "target 2".
    for (std::size_t i = 0; i < section.sectionCount("target"); ++i)
        ReadTarget(section.section("target", i), settings.targets.size(), settings);
    for (std::size_t i = 0; i < section.sectionCount("looseMarker"); ++i) {
        Reader loose(section.section("looseMarker", i), settings.errors,
                     "loose marker " + std::to_string(settings.looseMarkers.size()) + ": ");
        // A fresh Motion for each marker, so no setting carries over from the one before.
        Motion motion;
        ReadMotion(loose, motion);
        settings.looseMarkers.push_back(motion);
    }
}

// Only adds messages and corrects nothing, so the caller decides by the error list whether the
// settings can be used.
void ValidateSettings(SimSettings& settings) {
    if (settings.cameraKeys.size() < 2)
        settings.errors.push_back("at least two cameras are needed, " +
                                  std::to_string(settings.cameraKeys.size()) + " given");
    std::set<std::string> seen;
    for (const std::string& key : settings.cameraKeys) {
        if (key.empty()) settings.errors.push_back("a camera key is empty");
        // insert reports false for a key already in the set, so a key given three times is
        // reported twice.
        if (!seen.insert(key).second) settings.errors.push_back("camera key " + key + " repeats");
    }
    // These limits are compared here because each may come from a different section or be a
    // default. With a minimum of 500, a maximum of 100 and a shutter of 200 both messages appear,
    // as no value lies inside a reversed range.
    if (settings.shutterMin > settings.shutterMax)
        settings.errors.push_back("shutterMin lies above shutterMax");
    if (settings.shutter < settings.shutterMin || settings.shutter > settings.shutterMax)
        settings.errors.push_back("shutter lies outside shutterMin to shutterMax");
}

}  // namespace simcam
