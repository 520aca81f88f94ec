/*
 * Turns the arguments of zav-rest into RestOptions. Describe builds the table of options and
 * defaults; ParseCommandLine parses against it and writes to the caller's options only after the
 * error and help exits, so with either of those results they stay as they were.
 */
#include "RestCommandLine.h"

#include <boost/program_options.hpp>

namespace zavrest {

namespace po = boost::program_options;

// The extern declaration in the header gives this const pointer external linkage; without it the
// name would be local to this source.
const char* const kHelpHint = "Use 'zav-rest --help' to see the valid command line options.";

namespace {

po::options_description Describe() {
    po::options_description description("ZAV REST server command line options", 80, 40);
    description.add_options()("help,h", "Produce help message.")(
        "address,a", po::value<std::string>()->default_value("localhost"),
        "Set ZAV REST server ip address.")(
        "port,p", po::value<std::string>()->default_value("7278"), "Set port number.")(
        "grabber_name,g", po::value<std::string>()->default_value("default"), "Set grabber name.")(
        "allow_origin,o", po::value<std::vector<std::string>>()->composing(),
        "Also serve web pages of this origin (scheme://host[:port], or * for any); "
        "repeatable. Pages on this machine (localhost) are always served.");
    return description;
}

}  // namespace

CommandLineResult ParseCommandLine(int argc, const char* const* argv, RestOptions& options,
                                   std::ostream& out, std::ostream& err) {
    const po::options_description description = Describe();
    po::variables_map values;
    try {
        // No positional arguments: a stray word is an error, not ignored.
        const po::positional_options_description none;
        // A stray word throws here, as none allows zero positions; the exception derives from
        // po::error and is caught below.
        po::store(po::command_line_parser(argc, argv).options(description).positional(none).run(),
                  values);
        po::notify(values);
    } catch (const po::error& e) {
        err << e.what() << std::endl;
        out << kHelpHint << std::endl;
        return CommandLineResult::Error;
    }
    // Tested after parsing, so --help beside an unknown option gives Error, not Help.
    if (values.count("help") != 0) {
        out << "example usage: zav-rest --address localhost --port 7278 --grabber_name default"
            << std::endl
            << description << std::endl;
        return CommandLineResult::Help;
    }
    // Defaults guarantee a value for these three, while allow_origin has none and needs the count
    // test.
    options.address = values["address"].as<std::string>();
    options.port = values["port"].as<std::string>();
    options.grabber = values["grabber_name"].as<std::string>();
    if (values.count("allow_origin") != 0) {
        options.allowedOrigins = values["allow_origin"].as<std::vector<std::string>>();
    }
    return CommandLineResult::Run;
}

}  // namespace zavrest
