#pragma once
// The command line of zav-rest: address, port, grabber name, the web
// origins allowed besides the loopback ones, and help.

#include <ostream>
#include <string>
#include <vector>

namespace zavrest {

struct RestOptions {
    std::string address = "localhost";
    std::string port = "7278";
    std::string grabber = "default";
    std::vector<std::string> allowedOrigins;
};

enum class CommandLineResult {
    Run,    // options read; start the server
    Help,   // help printed; exit code 1
    Error,  // parse error printed; exit code -1
};

// Reads the options into `options`. Help goes to `out`; a parse error's text
// goes to `err` and the hint line to `out`.
CommandLineResult ParseCommandLine(int argc, const char* const* argv, RestOptions& options,
                                   std::ostream& out, std::ostream& err);

// The hint printed after every error.
extern const char* const kHelpHint;

}  // namespace zavrest
