#include "base/CommandLine.h"

#include <getopt.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/ClientFlags.h"
#include "base/ClientVersion.h"

namespace zavclient {

namespace {

// Every option the client takes, in the order the usage text lists them:
// the parser's short and long options and the usage lines are all made from
// this one table, so that the help never leaves an option out.
struct ClientOption {
    const char* longName;
    char shortName;
    const char* argument;  // the argument's name in the usage text; nullptr: none
    const char* help;
    bool underPrevious;  // indented below the option before it
};

const ClientOption kOptions[] = {
    {"daemon", 'd', nullptr, "Run as daemon and automatically connect", false},
    {"version", 'v', nullptr, "Print version of the installed ZAV-Client", false},
    {"initialize", 'i', "<download/path>",
     "Silently initialize the tracker using the selected method", false},
    {"path", 'p', "<path>",
     "Location of the initialization files when 'path' is the selected method", true},
    {"nosdk", 'n', nullptr, "Write no targets or markers into the System V output block", false},
    {"reproject", 'r', nullptr, "Reprojection on (already the default)", false},
    {"connect", 'c', "<unit>", "Accepted for older scripts; has no effect", false},
    {"list", 'l', nullptr, "Accepted for older scripts; has no effect", false},
    {"singlereg", 's', nullptr, "Accepted for older scripts; has no effect", false},
    {"help", 'h', nullptr, "Show this help", false},
};

// The column at which every option's help begins.
constexpr std::size_t kHelpColumn = 36;

std::string ShortOptions() {
    std::string text;
    for (const ClientOption& o : kOptions) {
        text += o.shortName;
        if (o.argument != nullptr) text += ':';
    }
    return text;
}

std::vector<option> LongOptions() {
    std::vector<option> options;
    for (const ClientOption& o : kOptions)
        options.push_back({o.longName, o.argument != nullptr ? required_argument : no_argument,
                           nullptr, o.shortName});
    options.push_back({nullptr, 0, nullptr, 0});
    return options;
}

std::string UsageLine(const ClientOption& o) {
    std::string line = o.underPrevious ? "     -" : "   -";
    line += o.shortName;
    line += std::string(",--") + o.longName;
    if (o.argument != nullptr) line += std::string(" ") + o.argument;
    line.resize(std::max(line.size() + 2, kHelpColumn), ' ');
    return line + o.help;
}

}  // namespace

void PrintUsage() {
    std::printf("Norvek %s\n", kClientVersion);
    std::printf("Desktop client of the Norvek optical tracking system.\n\n");
    std::printf("Usage: zav-client [options]\n");
    for (const ClientOption& o : kOptions) std::printf("%s\n", UsageLine(o).c_str());
    std::fflush(stdout);
    std::exit(0);
}

void ParseCommandLine(int argc, char** argv) {
    // "-i path" takes effect after the last option, with the last "-p": the
    // folder method wins over "-i download" whatever their order.
    bool initialiseFromFolder = false;
    std::string folder;

    static const std::string shortOptions = ShortOptions();
    static const std::vector<option> longOptions = LongOptions();
    optind = 0;  // glibc: start a fresh scan, also when parsed before
    int option = 0;
    while ((option = getopt_long(argc, argv, shortOptions.c_str(), longOptions.data(), nullptr)) !=
           -1) {
        switch (option) {
            case 'h':
                PrintUsage();
            case 'd':
                SetDaemonMode(true);
                break;
            case 'r':
                SetReprojectionEnabled(true);
                break;
            case 'v':
                std::printf("%s\n", kClientVersion);
                std::fflush(stdout);
                break;
            case 'n':
                SetSdkOutputEnabled(false);
                break;
            case 'i':
                if (std::strcmp(optarg, "download") == 0) {
                    SetInitialisationMode(kInitialiseDownload);
                } else if (std::strcmp(optarg, "path") == 0) {
                    initialiseFromFolder = true;
                }
                break;
            case 'p':
                folder = optarg;
                break;
            default:
                // "-c", "-l", "-s", and what getopt_long reported ('?').
                break;
        }
    }
    if (initialiseFromFolder) {
        SetInitialisationMode(kInitialiseFromFolder);
        SetInitialisationFolder(folder);
    }
}

}  // namespace zavclient
