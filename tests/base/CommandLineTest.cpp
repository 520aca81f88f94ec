/*
 * Runs the client's command-line parser on made-up argument lists and compares the resulting flags
 * and the printed text with expected values. Lists that return to the caller are parsed in the
 * test process with both output streams captured, while those asking for help end the process and
 * so run in a child whose exit code and output are checked. The last test reads the printed help
 * back as data and holds it against what the parser accepts. The flags outlive a parse, so they
 * are reset before every parse in the test process.
 */
#include "base/CommandLine.h"

#include <algorithm>
#include <cctype>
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

// Compared with the printed help character by character, so a change to an option's wording or
// spacing has to be made here as well.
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
    "   -n,--nosdk                       Write no targets or markers into the System V output "
    "block\n"
    "   -r,--reproject                   Reprojection on (already the default)\n"
    "   -c,--connect <unit>              Accepted for older scripts; has no effect\n"
    "   -l,--list                        Accepted for older scripts; has no effect\n"
    "   -s,--singlereg                   Accepted for older scripts; has no effect\n"
    "   -h,--help                        Show this help\n";

// Runs the parser on "zav-client" followed by `args`.
void Parse(std::vector<std::string> args) {
    // The name goes in before any pointer is taken, because inserting moves the strings and would
    // leave earlier pointers dangling. args is a by-value copy, so the parser gets writable text
    // that lives until it returns.
    args.insert(args.begin(), "zav-client");
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    // Ends the array with a null pointer, as main's argv does. The count passed on is that of
    // args, which leaves the null out: {"-d"} gives a count of 2 and three pointers.
    argv.push_back(nullptr);
    ParseCommandLine(static_cast<int>(args.size()), argv.data());
}

// daemon, sdk output, reprojection, initialisation mode and folder.
std::string Flags() {
    // Packs all flags into one string, so a case also fails when an option changes a flag it
    // should leave alone. The digit after n is 1 while SDK output is on, so "-n" turns n1 into n0.
    std::ostringstream text;
    text << "d" << IsDaemonMode() << " n" << IsSdkOutputEnabled() << " r" << IsReprojectionEnabled()
         << " i" << GetInitialisationMode() << " p" << GetInitialisationFolder();
    return text.str();
}

// Resets the flags on both sides of each test, so neither an earlier test's options nor this one's
// leak into the next.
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
    // The defaults are "d0 n1 r1 i0 p". Mode i1 is download and i2 is path; path wins over
    // download in either order, whereas the last of several -p folders wins. Method names are
    // case-sensitive: "Download" leaves i0. A folder without -i is stored but leaves the mode at
    // 0.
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
        // The cases share one process, so without this the "-d" of one row would still show as d1
        // in the next.
        ResetClientFlags();
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        Parse(c.args);
        // Both captures end before the first expectation, otherwise a failure message would land
        // in the captured text instead of the test log.
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(Flags(), c.flags) << shown;
        EXPECT_EQ(out, c.out) << shown;
        if (c.err.empty()) {
            EXPECT_EQ(err, "") << shown;
        } else {
            // Only a part is looked for, since getopt_long puts the program name before its
            // message and the offending option into it.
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
        // The help option exits, which would end the whole test run if parsed here.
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

// The help lists every option the parser takes, and only those: each
// letter the parser accepts has a "-x,--long" line, and each line's short
// and long forms (with the argument the line names) parse without a word
// from getopt_long.
TEST_F(CommandLineTest, HelpListsEveryOptionTheParserTakes) {
    const shelltest::ChildResult help = shelltest::RunInChild([] { PrintUsage(); });
    struct Listed {
        char letter;
        std::string longName;
        bool argument;
    };
    std::vector<Listed> listed;
    std::istringstream lines(help.out);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string first, second;
        words >> first >> second;
        // Keeps words like "-d,--daemon": a dash, one letter, then ",--" at index 2. The minimum
        // of 6 characters leaves at least one for the long name, which starts at index 5.
        if (first.size() < 6 || first.compare(0, 1, "-") != 0 || first.compare(2, 3, ",--") != 0)
            continue;
        // An option takes an argument if the next word opens with '<', as in "-p,--path <path>".
        // Each option line needs some word there, since front() requires a non-empty string.
        listed.push_back({first[1], first.substr(5), second.front() == '<'});
    }

    std::string accepted;
    for (char letter = '0'; letter <= 'z'; ++letter) {
        // The range '0' to 'z' also spans punctuation, which isalnum drops.
        if (!std::isalnum(static_cast<unsigned char>(letter)) || letter == 'h') continue;
        ResetClientFlags();
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        Parse({std::string("-") + letter});
        testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        // An option that needs an argument is given none here and is reported as "requires an
        // argument", so it still counts as accepted.
        if (err.find("invalid option") == std::string::npos) accepted += letter;
    }
    accepted += 'h';  // ends the process: shown by the help test
    std::string shown;
    for (const Listed& l : listed) shown += l.letter;
    // The help has its own order, so both sides are sorted. Duplicates stay, so a letter listed
    // twice fails too.
    std::sort(accepted.begin(), accepted.end());
    std::sort(shown.begin(), shown.end());
    EXPECT_EQ(shown, accepted) << help.out;

    for (const Listed& l : listed) {
        if (l.letter == 'h') continue;
        // The argument is a separate word in both forms, as in "-p x" and "--path x". An option
        // that needs one but is listed without it fails below, because getopt_long then complains.
        const std::vector<std::vector<std::string>> forms = {
            l.argument ? std::vector<std::string>{std::string("-") + l.letter, "x"}
                       : std::vector<std::string>{std::string("-") + l.letter},
            l.argument ? std::vector<std::string>{"--" + l.longName, "x"}
                       : std::vector<std::string>{"--" + l.longName}};
        for (const std::vector<std::string>& args : forms) {
            ResetClientFlags();
            testing::internal::CaptureStdout();
            testing::internal::CaptureStderr();
            Parse(args);
            testing::internal::GetCapturedStdout();
            EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << args.front();
        }
    }
}

}  // namespace
