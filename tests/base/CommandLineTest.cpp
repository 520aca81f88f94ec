#include "base/CommandLine.h"

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/ClientFlags.h"
#include "base/ClientVersion.h"
#include "support/ShellTestSupport.h"

namespace {

using namespace zavclient;

const std::string kVersionLine = std::string(kClientVersion) + "\n";

const std::string kUsage =
    "Norvek 6.0.0.0-9b2c4d7 (x64)\n"
    "Desktop client of the Norvek optical tracking system.\n"
    "\n"
    "Usage: zav-client [options]\n"
    "   -d,--daemon                      Run as daemon and automatically connect\n"
    "   -v,--version                     Print version of the installed ZAV-Client\n"
    "   -i,--initialize <download/path>  Silently initialize the tracker using the selected "
    "method\n"
    "     -p,--path <path>               Location of the initialization files when 'path' is "
    "the selected method\n"
    "   -h,--help                        Show this help\n";

// Runs the parser on "zav-client" followed by `args`.
void Parse(std::vector<std::string> args) {
    args.insert(args.begin(), "zav-client");
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    ParseCommandLine(static_cast<int>(args.size()), argv.data());
}

// daemon, sdk output, reprojection, initialisation mode and folder.
std::string Flags() {
    std::ostringstream text;
    text << "d" << IsDaemonMode() << " n" << IsSdkOutputEnabled() << " r" << IsReprojectionEnabled()
         << " i" << GetInitialisationMode() << " p" << GetInitialisationFolder();
    return text.str();
}

class CommandLineTest : public ::testing::Test {
protected:
    void SetUp() override { ResetClientFlags(); }
    void TearDown() override { ResetClientFlags(); }
};

TEST_F(CommandLineTest, OptionsSetTheFlags) {
    struct Case {
        std::vector<std::string> args;
        std::string flags;
        std::string out;  // standard output
        std::string err;  // a part of the error output; empty: none at all
    };
    const std::vector<Case> cases = {
        {{}, "d0 n1 r1 i0 p", "", ""},
        {{"-d"}, "d1 n1 r1 i0 p", "", ""},
        {{"-n"}, "d0 n0 r1 i0 p", "", ""},
        {{"-r"}, "d0 n1 r1 i0 p", "", ""},
        {{"-v"}, "d0 n1 r1 i0 p", kVersionLine, ""},
        {{"-v", "-d", "-v"}, "d1 n1 r1 i0 p", kVersionLine + kVersionLine, ""},
        {{"-i", "download"}, "d0 n1 r1 i1 p", "", ""},
        {{"-i", "path", "-p", "/calib"}, "d0 n1 r1 i2 p/calib", "", ""},
        {{"-p", "/calib", "-i", "path"}, "d0 n1 r1 i2 p/calib", "", ""},
        {{"-p", "/calib"}, "d0 n1 r1 i0 p", "", ""},
        {{"-i", "path"}, "d0 n1 r1 i2 p", "", ""},
        {{"-i", "download", "-i", "path", "-p", "/a"}, "d0 n1 r1 i2 p/a", "", ""},
        {{"-i", "path", "-p", "/a", "-i", "download"}, "d0 n1 r1 i2 p/a", "", ""},
        {{"-i", "path", "-p", "/a", "-p", "/b"}, "d0 n1 r1 i2 p/b", "", ""},
        {{"-i", "Download"}, "d0 n1 r1 i0 p", "", ""},
        {{"-ipath", "-p/x"}, "d0 n1 r1 i2 p/x", "", ""},
        {{"--daemon", "--nosdk", "--initialize=path", "--path", "/f"}, "d1 n0 r1 i2 p/f", "", ""},
        {{"--version", "--reproject"}, "d0 n1 r1 i0 p", kVersionLine, ""},
        // Accepted without effect; the argument of -c is no unit.
        {{"-c", "unit7", "-l", "-s", "--connect=x", "--list", "--singlereg"},
         "d0 n1 r1 i0 p",
         "",
         ""},
        // Reported by getopt_long, then ignored.
        {{"-x", "-d"}, "d1 n1 r1 i0 p", "", "invalid option"},
        {{"--bogus", "-n"}, "d0 n0 r1 i0 p", "", "unrecognized option"},
        {{"-d", "-i"}, "d1 n1 r1 i0 p", "", "requires an argument"},
        {{"stray", "-d", "another"}, "d1 n1 r1 i0 p", "", ""},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& arg : c.args) shown += arg + " ";
        ResetClientFlags();
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        Parse(c.args);
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(Flags(), c.flags) << shown;
        EXPECT_EQ(out, c.out) << shown;
        if (c.err.empty()) {
            EXPECT_EQ(err, "") << shown;
        } else {
            EXPECT_NE(err.find(c.err), std::string::npos) << shown << ": " << err;
        }
    }
}

TEST_F(CommandLineTest, HelpPrintsUsageAndEndsWithZero) {
    struct Case {
        std::vector<std::string> args;
        std::string out;
    };
    const std::vector<Case> cases = {
        {{"-h"}, kUsage},
        {{"--help"}, kUsage},
        {{"-v", "-h"}, kVersionLine + kUsage},
        // Options after -h are not looked at: -v prints nothing.
        {{"-d", "-h", "-v"}, kUsage},
    };
    for (const Case& c : cases) {
        const shelltest::ChildResult result = shelltest::RunInChild([&c] { Parse(c.args); });
        EXPECT_TRUE(result.exited) << c.args.back();
        EXPECT_EQ(result.code, 0) << c.args.back();
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, "");
    }
    const shelltest::ChildResult direct = shelltest::RunInChild([] { PrintUsage(); });
    EXPECT_EQ(direct.code, 0);
    EXPECT_EQ(direct.out, kUsage);
}

}  // namespace
