// zav-dump: reads one encoded protocol record from a file or from standard
// input and shows it as hex and as decoded fields.
//
//   zav-dump [--text] [--server] <record type> <peer version> [<file>]

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

#include <boost/archive/archive_exception.hpp>

#include "zav-dump/RecordPrinter.h"

namespace {

// The caller picks the stream: standard output for requested help, standard error after a wrong
// command line. The type list comes from KnownTypes(), the same list main checks against, so help
// and check agree.
void PrintUsage(std::ostream& out) {
    out << "usage: zav-dump [--text] [--server] <record type> <peer version> [<file>]\n"
           "\n"
           "Reads one encoded record from <file>, or from standard input when no file\n"
           "or \"-\" is given, and prints it as hex and as decoded fields.\n"
           "\n"
           "  --text     the record is in the text archive (default: portable binary)\n"
           "  --server   read it as the tracking server does (side flag 0); by default\n"
           "             it is read as a client does (side flag 1)\n"
           "  <peer version>  the version text of the process that wrote the record,\n"
           "             as the reading side knows it, e.g. \"6.0.0.0-a7d3b90\" or \"1.0\"\n"
           "\n"
           "Record types:\n";
    for (const std::string& type : zavdump::KnownTypes()) out << "  " << type << '\n';
}

// Copies the whole input through its stream buffer, so white space and zero bytes arrive
// unchanged. Empty input gives empty bytes and still returns true: inserting nothing sets the fail
// bit on content, which is not tested.
bool ReadInput(const std::string& path, std::string& bytes) {
    std::ostringstream content;
    if (path.empty() || path == "-") {
        content << std::cin.rdbuf();
        bytes = content.str();
        return !std::cin.bad();
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    content << in.rdbuf();
    bytes = content.str();
    return !in.bad();
}

}  // namespace

int main(int argc, char** argv) {
    // 1 is the portable binary archive, 2 the text archive; DecodeAndPrint gets the number as it
    // stands.
    int kind = 1;
    int peerFlag = 1;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--text") {
            kind = 2;
        } else if (arg == "--server") {
            peerFlag = 0;
        } else if (arg == "-h" || arg == "--help") {
            // Help ends the scan, so later arguments are not looked at; an unknown option before
            // it has already returned 2.
            PrintUsage(std::cout);
            return 0;
        } else if (arg.size() > 1 && arg[0] == '-' && arg[1] == '-') {
            // Two leading dashes are needed to get here, so "-" stays positional and can mean
            // standard input.
            std::cerr << "zav-dump: unknown option " << arg << "\n\n";
            PrintUsage(std::cerr);
            return 2;
        } else {
            positional.push_back(arg);
        }
    }
    if (positional.size() < 2 || positional.size() > 3) {
        PrintUsage(std::cerr);
        return 2;
    }
    const std::string& type = positional[0];
    const std::string& peerVersion = positional[1];
    const std::string path = positional.size() == 3 ? positional[2] : "";
    const std::vector<std::string> known = zavdump::KnownTypes();
    // Checked before any input is read, so a misspelt type fails at once instead of waiting for
    // standard input.
    if (std::find(known.begin(), known.end(), type) == known.end()) {
        std::cerr << "zav-dump: unknown record type: " << type << " (see zav-dump --help)\n";
        return 2;
    }

    std::string bytes;
    if (!ReadInput(path, bytes)) {
        std::cerr << "zav-dump: cannot read " << (path.empty() ? "standard input" : path) << ": "
                  << std::strerror(errno) << '\n';
        return 1;
    }

    std::cout << type << ", " << bytes.size() << " bytes, "
              << (kind == 1 ? "portable binary archive" : "text archive") << ", read as the "
              << (peerFlag == 0 ? "server" : "client") << " for peer version \"" << peerVersion
              << "\"\n";
    // Comes before decoding, so the bytes are on view even when they do not decode.
    zavdump::HexDump(bytes, std::cout);
    std::cout << '\n';
    try {
        // Collects the fields first: a record that fails halfway leaves no partial view on
        // standard output, only the message and exit status 1.
        std::ostringstream view;
        zavdump::DecodeAndPrint(type, bytes, kind, peerVersion, peerFlag, view);
        std::cout << view.str();
    } catch (const boost::archive::archive_exception& e) {
        std::cerr << "zav-dump: the bytes do not decode as " << type << ": " << e.what() << '\n';
        return 1;
    }
    return 0;
}
