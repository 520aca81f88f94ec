// Feeds frames read from standard input to the DTrack output or the track
// log, so that a reader written from the formats alone can check what they
// send and write.
//
//   text_outputs_fixture dtrack <flags> <port0> <port2> <group or -> <group port>
//       flags: a comma list of ts, 6d, 3d, 6dcal (or "none"); destination 0
//       and 2 are 127.0.0.1 at the ports, destination 1 stays empty; the
//       tracker knows 3 targets.
//   text_outputs_fixture csv <file> <value sep> <decimal sep> <relative 0/1>
//       <markers 0/1> <frames to log> <known names, comma list>
//
// Input, one item per line: "F <time>" starts a frame, "T <id> <name> <x> <y>
// <z> <r00> <r01> <r02> <r10> ... <r22>" adds a target (metres, rotation row
// by row), "M <id> <x> <y> <z>" a marker, "E" hands the frame over.

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "base/MessageBox.h"
#include "outputs/DTrackOutput.h"
#include "outputs/TrackLogOutput.h"
#include "protocol/TrackerData.h"

namespace {

std::vector<std::string> SplitList(const std::string& text) {
    std::vector<std::string> items;
    std::stringstream stream(text);
    for (std::string item; std::getline(stream, item, ',');) items.push_back(item);
    return items;
}

// Reads the frames of standard input and hands each to `sink`; false on a
// line it does not understand.
template <typename Sink>
bool ReadFrames(Sink sink) {
    TrackerData frame;
    for (std::string line; std::getline(std::cin, line);) {
        std::istringstream in(line);
        std::string kind;
        in >> kind;
        if (kind == "F") {
            frame = TrackerData();
            in >> frame.timestamp;
        } else if (kind == "T") {
            DevicePose target;
            float x, y, z;
            in >> target.id >> target.name >> x >> y >> z;
            for (int r = 0; r < 3; ++r) {
                for (int c = 0; c < 3; ++c) in >> target.transformation_matrix(r, c);
            }
            target.transformation_matrix(0, 3) = x;
            target.transformation_matrix(1, 3) = y;
            target.transformation_matrix(2, 3) = z;
            frame.target_poses.push_back(target);
        } else if (kind == "M") {
            DataPoint marker;
            in >> marker.id >> marker.position.x >> marker.position.y >> marker.position.z;
            frame.data_points.push_back(marker);
        } else if (kind == "E") {
            sink(frame);
            continue;
        } else if (!kind.empty()) {
            std::cerr << "unknown line: " << line << "\n";
            return false;
        }
        if (in.fail()) {
            std::cerr << "bad line: " << line << "\n";
            return false;
        }
    }
    return true;
}

int RunDTrack(char** argv) {
    DTrackLineFlags flags{false, false, false, false};
    for (const std::string& flag : SplitList(argv[0])) {
        if (flag == "ts") flags.timestamp = true;
        if (flag == "6d") flags.targets = true;
        if (flag == "3d") flags.markers = true;
        if (flag == "6dcal") flags.targetCount = true;
    }
    DTrackOutput output([] { return 3; });
    output.SetLineFlags(flags);
    output.SetAddress(0, "127.0.0.1");
    output.SetPort(0, std::atoi(argv[1]));
    output.SetAddress(2, "127.0.0.1");
    output.SetPort(2, std::atoi(argv[2]));
    if (std::string(argv[3]) != "-") {
        output.SetMulticastAddress(argv[3]);
        output.SetMulticastPort(std::atoi(argv[4]));
    }
    if (!output.Start()) return 2;
    const bool read = ReadFrames([&output](const TrackerData& frame) { output.SendFrame(frame); });
    output.Stop();
    return read ? 0 : 1;
}

int RunCsv(char** argv) {
    const std::vector<std::string> names = SplitList(argv[6]);
    TrackLogOutput log([&names] { return names; }, [](std::function<void()>) {},
                       [] { return std::tm{}; });
    log.SetFile(argv[0]);
    log.SetValueSeparator(argv[1]);
    log.SetDecimalSeparator(argv[2]);
    log.SetRelativeTimestamp(std::string(argv[3]) == "1");
    log.SetLogMarkers(std::string(argv[4]) == "1");
    log.SetFramesToLog(std::atoi(argv[5]));
    if (log.Start() != 1) return 2;
    const bool read = ReadFrames([&log](const TrackerData& frame) { log.WriteFrame(frame); });
    log.Stop();
    return read ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    // Boxes are answered at once ("Yes" to overwriting, "OK" to reports).
    zavclient::SetMessageBoxResponder([](zavclient::MessageBoxRequest& request) {
        std::fprintf(stderr, "box: %s: %s\n", request.title.c_str(), request.text.c_str());
        return 2;
    });
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "dtrack" && argc == 7) return RunDTrack(argv + 2);
    if (mode == "csv" && argc == 9) return RunCsv(argv + 2);
    std::fprintf(stderr, "usage: see the top of TextOutputsFixture.cpp\n");
    return 64;
}
