#include "protocol/PeerVersion.h"

#include <vector>

#include "foundation/StringSplit.h"

int GetVersionDigit(const std::string& version, unsigned int index) {
    std::vector<int> numbers;
    KOA::split_type_array_int(version, numbers, ".");
    return index < numbers.size() ? numbers[index] : -1;
}

namespace Norvek {
namespace Protocol {

namespace {

// The side on which the field is written or read: written by the server for
// its client, read by the client from its server.
bool RightSide(bool writing, int peerFlag) {
    return peerFlag == (writing ? kServerSide : kClientSide);
}

struct MajorMinor {
    int major;
    int minor;
};

// The first two numbers of a version text. A frame asks once per point, and
// all records of one connection use the same text, so the last answer is
// kept per thread.
MajorMinor VersionNumbers(const std::string& version) {
    thread_local std::string lastVersion;
    thread_local MajorMinor lastNumbers{-1, -1};
    thread_local bool known = false;
    if (!known || version != lastVersion) {
        lastNumbers = {GetVersionDigit(version, 0), GetVersionDigit(version, 1)};
        lastVersion = version;
        known = true;
    }
    return lastNumbers;
}

}  // namespace

bool CarriesResidual(bool writing, const std::string& peerVersion, int peerFlag) {
    return RightSide(writing, peerFlag) && VersionNumbers(peerVersion).major > 1;
}

bool CarriesIdentifiedPoints(bool writing, const std::string& peerVersion, int peerFlag) {
    if (!RightSide(writing, peerFlag)) return false;
    const MajorMinor numbers = VersionNumbers(peerVersion);
    return numbers.major > 1 && numbers.minor > 0;
}

}  // namespace Protocol
}  // namespace Norvek
