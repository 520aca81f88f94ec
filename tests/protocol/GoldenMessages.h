#pragma once
// The table of golden messages: for every primitive and every protocol
// record, a sample value and the exact bytes (or text) the archives give for
// it, with the peer version texts under which those bytes hold. The record
// tests check the table both ways; the fuzz tests use its messages as seeds.

#include <functional>
#include <string>
#include <vector>

namespace zavtest {

struct GoldenCase {
    std::string name;  // what the case shows, for failure messages
    std::string type;  // the value's type, as the fuzz decoders name it
    int kind;          // 1 portable binary archive, 2 text archive
    // Peer version texts under which the encoding below holds.
    std::vector<std::string> versions;
    std::string encoded;
    // Encodes the case's value for the given peer version and side flag.
    std::function<std::string(const std::string& version, int flag)> encode;
    // Decodes `bytes` into a new value with the given peer version and side
    // flag, then encodes that value again as the server side would.
    std::function<std::string(const std::string& bytes, const std::string& version, int flag)>
        reencode;
};

const std::vector<GoldenCase>& GoldenCases();

// "00 01 FF" -> the three bytes.
std::string Hex(const std::string& text);
// The bytes as "00 01 FF", for failure messages.
std::string ToHex(const std::string& bytes);

}  // namespace zavtest
