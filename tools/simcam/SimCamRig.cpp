// simcam-rig: writes the calibration files of a simulated tracking unit and a
// plug-in list that loads the simulated camera plug-in for it.
//
//   simcam-rig [--rig stereo|quad] [--out FOLDER] [--list NAME] [--library PATH]
//              [--pacing realtime|lockstep] [--seed N] [--framerate F]
//              [--noise PIXELS] [--dropout P] [--ghosts N] [--shuffle]
//              [--distortion K1,K2,P1,P2] [--fisheye]

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "simcam/RigWriter.h"

namespace {

const char* const kUsage =
    "usage: simcam-rig [--rig stereo|quad] [--out FOLDER] [--list NAME] [--library PATH]\n"
    "                  [--pacing realtime|lockstep] [--seed N] [--framerate F]\n"
    "                  [--noise PIXELS] [--dropout P] [--ghosts N] [--shuffle]\n"
    "                  [--distortion K1,K2,P1,P2] [--fisheye]\n";

// Options that take the next argument as their value. The flags --shuffle and --fisheye are
// missing because main handles them before it looks here. A new option with a value needs an entry
// here and a branch in Apply; without the entry main rejects it as unknown.
const std::set<std::string> kValueOptions = {"--rig",     "--out",    "--list",      "--library",
                                             "--pacing",  "--seed",   "--framerate", "--noise",
                                             "--dropout", "--ghosts", "--distortion"};

bool ToDouble(const std::string& text, double& out) {
    // strtod sets errno on a range error but does not clear it on success, so an old value would
    // look like a failure.
    errno = 0;
    char* end = nullptr;
    double value = std::strtod(text.c_str(), &end);
    // The end pointer catches text with no number at all and text with a tail such as "60fps". The
    // isfinite test is needed because strtod accepts "inf" and "nan". On failure the caller's
    // number is left as it was.
    if (errno != 0 || end == text.c_str() || *end != '\0' || !std::isfinite(value)) return false;
    out = value;
    return true;
}

bool ToCount(const std::string& text, unsigned long long& out) {
    // strtoull would accept "-1" and wrap it to the largest value, so a leading minus is refused
    // first. Empty text is refused here too, because the end test below would let it pass as 0.
    if (text.empty() || text[0] == '-') return false;
    errno = 0;
    char* end = nullptr;
    unsigned long long value = std::strtoull(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0') return false;
    out = value;
    return true;
}

// Applies one option with its value; false with a message when it is wrong.
bool Apply(const std::string& option, const std::string& value, simcam::RigOptions& options,
           std::string& error) {
    // The result is read from the message alone, so the error string must be empty on entry; main
    // passes a fresh one for each option. Some branches store the value even when it is wrong, so
    // the options are not to be used after a false return.
    double number = 0;
    unsigned long long count = 0;
    if (option == "--rig") {
        if (value == "stereo") {
            options.kind = simcam::RigKind::Stereo;
        } else if (value == "quad") {
            options.kind = simcam::RigKind::FourCamera;
        } else {
            error = "--rig takes stereo or quad";
        }
    } else if (option == "--out") {
        options.folder = value;
    } else if (option == "--list") {
        // WriteList appends this name to the folder, and the calibration files go to that same
        // folder, so a path is refused.
        if (value.empty() || value.find('/') != std::string::npos)
            error = "--list takes a file name without folders";
        options.listName = value;
    } else if (option == "--library") {
        options.library = value;
    } else if (option == "--pacing") {
        if (value != "realtime" && value != "lockstep")
            error = "--pacing takes realtime or lockstep";
        options.pacing = value;
    } else if (option == "--seed") {
        if (!ToCount(value, count)) error = "--seed takes a whole number";
        options.seed = count;
    } else if (option == "--framerate") {
        if (!ToDouble(value, number) || number <= 0) error = "--framerate takes a positive number";
        options.framerate = number;
    } else if (option == "--noise") {
        if (!ToDouble(value, number) || number < 0) error = "--noise takes a number of pixels";
        options.noise = number;
    } else if (option == "--dropout") {
        if (!ToDouble(value, number) || number < 0 || number > 1)
            error = "--dropout takes a probability from 0 to 1";
        options.dropout = number;
    } else if (option == "--ghosts") {
        // The upper limit also makes the narrowing to int below lossless.
        if (!ToCount(value, count) || count > 1000) error = "--ghosts takes 0 to 1000";
        options.ghosts = static_cast<int>(count);
    } else if (option == "--distortion") {
        std::stringstream in(value);
        std::string part;
        int i = 0;
        while (std::getline(in, part, ',')) {
            // The index is tested before the array is written, so a fifth number never lands
            // behind the four elements. Setting i to 5 marks the text as wrong: without it
            // "1,2,3,4,x" would leave i at 4 and pass the count below. With "1,2,3" the loop ends
            // at i = 3, which is refused as well.
            if (i >= 4 || !ToDouble(part, number)) {
                i = 5;
                break;
            }
            options.distortion[i++] = static_cast<float>(number);
        }
        if (i != 4) error = "--distortion takes four numbers separated by commas";
    } else {
        error = "unknown option " + option;
    }
    return error.empty();
}

}  // namespace

// Arguments are read from left to right, so a repeated option takes its last value, and --help
// ends the run only if nothing before it was wrong. The exit code is 2 for a usage error, 1 when
// writing fails and 0 otherwise. Nothing is written until the whole command line has been
// accepted.
int main(int argc, char** argv) {
    simcam::RigOptions options;
    // Set before parsing so that --library can replace the built-in path.
    options.library = ZAV_SIMCAM_LIBRARY;
    std::vector<std::string> args(argv + 1, argv + argc);
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& option = args[i];
        std::string error;
        if (option == "--help" || option == "-h") {
            std::cout << kUsage;
            return 0;
        }
        if (option == "--shuffle") {
            options.shuffle = true;
            continue;
        }
        if (option == "--fisheye") {
            options.fisheye = true;
            continue;
        }
        if (kValueOptions.count(option) == 0) {
            std::cerr << "simcam-rig: unknown option " << option << "\n" << kUsage;
            return 2;
        }
        if (i + 1 >= args.size()) {
            std::cerr << "simcam-rig: " << option << " needs a value\n" << kUsage;
            return 2;
        }
        // The increment consumes the value, so the loop does not read it as an option. Whatever
        // follows is taken as the value, even with dashes: "--out --fisheye" names a folder
        // "--fisheye".
        if (!Apply(option, args[++i], options, error)) {
            std::cerr << "simcam-rig: " << error << "\n" << kUsage;
            return 2;
        }
    }
    std::string error;
    if (!simcam::WriteRig(options, error)) {
        std::cerr << "simcam-rig: " << error << "\n";
        return 1;
    }
    // The folder is shown as it was typed, while the list itself holds the resolved path.
    std::cout << "wrote " << simcam::RigCameraKeys(options.kind).size() << " calibration files and "
              << options.folder << "/" << options.listName << "\n";
    return 0;
}
