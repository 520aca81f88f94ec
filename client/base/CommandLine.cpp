#include "base/CommandLine.h"

#include <getopt.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/ClientFlags.h"
#include "base/ClientVersion.h"

namespace zavclient {

namespace {

const char kShortOptions[] = "hdc:lsrvni:p:";

const option kLongOptions[] = {
    {"help", no_argument, nullptr, 'h'},
    {"daemon", no_argument, nullptr, 'd'},
    {"connect", required_argument, nullptr, 'c'},
    {"list", no_argument, nullptr, 'l'},
    {"singlereg", no_argument, nullptr, 's'},
    {"reproject", no_argument, nullptr, 'r'},
    {"version", no_argument, nullptr, 'v'},
    {"nosdk", no_argument, nullptr, 'n'},
    {"initialize", required_argument, nullptr, 'i'},
    {"path", required_argument, nullptr, 'p'},
    {nullptr, 0, nullptr, 0},
};

const char* const kUsageLines[] = {
    "Usage: zav-client [options]",
    "   -d,--daemon                      Run as daemon and automatically connect",
    "   -v,--version                     Print version of the installed ZAV-Client",
    "   -i,--initialize <download/path>  Silently initialize the tracker using the selected "
    "method",
    "     -p,--path <path>               Location of the initialization files when 'path' is "
    "the selected method",
    "   -h,--help                        Show this help",
};

}  // namespace

void PrintUsage() {
    std::printf("Norvek %s\n", kClientVersion);
    std::printf("Desktop client of the Norvek optical tracking system.\n\n");
    for (const char* line : kUsageLines) std::printf("%s\n", line);
    std::fflush(stdout);
    std::exit(0);
}

void ParseCommandLine(int argc, char** argv) {
    // "-i path" takes effect after the last option, with the last "-p": the
    // folder method wins over "-i download" whatever their order.
    bool initialiseFromFolder = false;
    std::string folder;

    optind = 0;  // glibc: start a fresh scan, also when parsed before
    int option = 0;
    while ((option = getopt_long(argc, argv, kShortOptions, kLongOptions, nullptr)) != -1) {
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
