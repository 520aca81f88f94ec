/*
 * Reads zav-server's arguments in one pass and supplies the usage text. The result starts as Run
 * on grabber "default"; help returns at once, while a refused option only marks the result and
 * lets the scan go on.
 */
#include "ServerCommandLine.h"

namespace zavserver {

ServerCommandLine ReadServerCommandLine(int argc, const char* const* argv) {
    ServerCommandLine line;
    bool named = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "-h" || argument == "--help") {
            line.action = ServerCommandLine::Action::Usage;
            return line;
        }
        // A lone "-" is too short to be an option and counts as a grabber name.
        if (argument.size() > 1 && argument[0] == '-') {
            // The first refused option is named; a later help still wins.
            if (line.action == ServerCommandLine::Action::Run) {
                line.action = ServerCommandLine::Action::Refuse;
                line.option = argument;
            }
            continue;
        }
        // The flag, not the text, marks the first name: "default other" keeps "default".
        if (!named) line.grabber = argument;
        named = true;
    }
    return line;
}

std::string ServerUsage() {
    return "Usage: zav-server [GRABBER]\n"
           "Runs the tracker on the camera plug-in list GRABBER.xml (searched in the program's\n"
           "folder, $HOME/.zavkesa and the working folder; without GRABBER, or with \"default\",\n"
           "the list of the stereo camera of the built-in camera table) and serves it to\n"
           "zav-client on this machine through the shared-memory channel ZAVSHMEM.\n"
           "  -h, --help  print this text and exit\n";
}

}  // namespace zavserver
