#pragma once
// zav-server's command line: one optional argument, the grabber name
// ("default" without one); further plain arguments are ignored. An argument
// that starts with "-" is an option: "-h" and "--help" ask for the usage,
// any other is refused. It is read before anything is started, so that
// neither asks for the usage nor a misspelt option starts a server on a
// grabber of that name (which would claim the channel, move the log aside
// and write the settings).

#include <string>

namespace zavserver {

struct ServerCommandLine {
    enum class Action { Run, Usage, Refuse };
    Action action = Action::Run;
    std::string grabber = "default";
    // The refused option, with Refuse.
    std::string option;
};

ServerCommandLine ReadServerCommandLine(int argc, const char* const* argv);

// The usage text, ending with a line end.
std::string ServerUsage();

}  // namespace zavserver
