#pragma once
// Decoding of one protocol record by its type name, and an indented,
// field-by-field view of the result.

#include <ostream>
#include <string>
#include <vector>

namespace zavdump {

// The record type names the tool knows, in a stable order.
std::vector<std::string> KnownTypes();

// Decodes `bytes` as the named type with the given archive kind, peer
// version and side flag, and prints the decoded fields. Throws
// std::invalid_argument for an unknown type name and the archive's
// exceptions for bytes that do not decode.
void DecodeAndPrint(const std::string& type, const std::string& bytes, int kind,
                    const std::string& peerVersion, int peerFlag, std::ostream& out);

// Offset, hex bytes and printable characters, 16 bytes per line.
void HexDump(const std::string& bytes, std::ostream& out);

}  // namespace zavdump
