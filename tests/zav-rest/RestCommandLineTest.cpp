/*
 * Calls the command line parser directly and checks three things: the result it returns, the
 * options it fills in and the text it writes. The tests go through one helper that collects both
 * output streams in strings, so no server has to run. They cover accepted command lines, the help
 * request and refused ones.
 */
#include "RestCommandLine.h"

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using zavrest::CommandLineResult;
using zavrest::ParseCommandLine;
using zavrest::RestOptions;

struct Parsed {
    CommandLineResult result;
    RestOptions options;
    std::string out;
    std::string err;
};

// Takes the list by value because the program name is put in front as argv[0]: {"-p", "8080"}
// reaches the parser with a count of 3.
Parsed Parse(std::vector<const char*> arguments) {
    arguments.insert(arguments.begin(), "zav-rest");
    Parsed parsed;
    std::ostringstream out;
    std::ostringstream err;
    parsed.result = ParseCommandLine(static_cast<int>(arguments.size()), arguments.data(),
                                     parsed.options, out, err);
    parsed.out = out.str();
    parsed.err = err.str();
    return parsed;
}

TEST(RestCommandLineTest, OptionsAndTheirDefaults) {
    struct Case {
        std::vector<const char*> arguments;
        std::string address;
        std::string port;
        std::string grabber;
    };
    // The port is kept as text, so a service name such as "http" comes through unchanged. The last
    // case covers a value joined to its option by "=".
    const std::vector<Case> cases = {
        {{}, "localhost", "7278", "default"},
        {{"-a", "127.0.0.1", "-p", "8080", "-g", "simcam"}, "127.0.0.1", "8080", "simcam"},
        {{"--address", "::1", "--port", "http", "--grabber_name", "/abs/rig"},
         "::1",
         "http",
         "/abs/rig"},
        {{"--port=9000"}, "localhost", "9000", "default"},
    };
    for (const Case& c : cases) {
        const Parsed parsed = Parse(c.arguments);
        ASSERT_EQ(parsed.result, CommandLineResult::Run);
        EXPECT_EQ(parsed.options.address, c.address);
        EXPECT_EQ(parsed.options.port, c.port);
        EXPECT_EQ(parsed.options.grabber, c.grabber);
        EXPECT_TRUE(parsed.options.allowedOrigins.empty());
        EXPECT_TRUE(parsed.out.empty());
    }
    // A repeated option adds to the list in command line order, whether its short or long form is
    // used.
    const Parsed origins =
        Parse({"-o", "https://ui.example", "--allow_origin", "http://a.example:8"});
    EXPECT_EQ(origins.options.allowedOrigins,
              (std::vector<std::string>{"https://ui.example", "http://a.example:8"}));
}

TEST(RestCommandLineTest, HelpWinsOverEveryOtherOption) {
    for (const auto& arguments :
         std::vector<std::vector<const char*>>{{"-h"}, {"--help"}, {"-p", "1", "-h", "-a", "x"}}) {
        const Parsed parsed = Parse(arguments);
        EXPECT_EQ(parsed.result, CommandLineResult::Help);
        // rfind with position 0 can match only at the start, so this tests a prefix and leaves the
        // option list after it free to change.
        EXPECT_EQ(parsed.out.rfind("example usage: zav-rest --address localhost --port 7278 "
                                   "--grabber_name default\n"
                                   "ZAV REST server command line options:\n",
                                   0),
                  0u)
            << parsed.out;
        EXPECT_NE(parsed.out.find("Set grabber name."), std::string::npos);
    }
}

TEST(RestCommandLineTest, ParseErrorsPrintTheReasonAndTheHint) {
    for (const auto& arguments : std::vector<std::vector<const char*>>{
             {"--bogus"}, {"-p"}, {"--address"}, {"extra-positional"}}) {
        const Parsed parsed = Parse(arguments);
        EXPECT_EQ(parsed.result, CommandLineResult::Error);
        EXPECT_FALSE(parsed.err.empty());
        // The exact comparison also proves that the reason goes to err alone.
        EXPECT_EQ(parsed.out, "Use 'zav-rest --help' to see the valid command line options.\n");
    }
}

}  // namespace
