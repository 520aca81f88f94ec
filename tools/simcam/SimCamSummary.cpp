// simcam-summary: prints a short readable summary of a "GetSingleMeasurement"
// answer of the REST server: per target its model name, position in
// millimetres and rotation in degrees, next to the simulated scene's true
// pose of the same frame when the server's plug-in list is given.
//
//   simcam-summary [--scene PLUGIN_LIST] [FILE]
//
// Reads the answer from FILE, or from standard input without one.

#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "simcam/MeasurementSummary.h"

namespace {

const char* const kUsage = "usage: simcam-summary [--scene PLUGIN_LIST] [FILE]\n";

std::string ReadAll(std::istream& in) {
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

int main(int argc, char** argv) {
    std::string scenePath;
    std::string inputPath;
    const std::vector<std::string> args(argv + 1, argv + argc);
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--help" || arg == "-h") {
            std::cout << kUsage;
            return 0;
        }
        if (arg == "--scene") {
            if (i + 1 >= args.size()) {
                std::cerr << "simcam-summary: --scene needs a value\n" << kUsage;
                return 2;
            }
            scenePath = args[++i];
        } else if (arg.size() > 1 && arg[0] == '-') {
            std::cerr << "simcam-summary: unknown option " << arg << "\n" << kUsage;
            return 2;
        } else if (inputPath.empty()) {
            inputPath = arg;
        } else {
            std::cerr << "simcam-summary: only one answer file is read\n" << kUsage;
            return 2;
        }
    }
    try {
        std::string text;
        if (inputPath.empty() || inputPath == "-") {
            text = ReadAll(std::cin);
        } else {
            std::ifstream file(inputPath, std::ios::binary);
            if (!file) throw std::runtime_error("cannot read " + inputPath);
            text = ReadAll(file);
        }
        const simsummary::Measurement measurement = simsummary::ParseMeasurement(text);
        std::optional<simcam::SimScene> scene;
        if (!scenePath.empty()) scene = simsummary::LoadScene(scenePath);
        std::cout << simsummary::Summarise(measurement, scene ? &*scene : nullptr);
    } catch (const std::exception& e) {
        std::cerr << "simcam-summary: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
