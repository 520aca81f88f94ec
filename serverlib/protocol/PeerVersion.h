#pragma once
// The peer's version text and the two record fields that depend on it.
//
// Every archive carries the version text of the process at the other end of
// the channel and a side flag: 0 when the archive runs in the tracking
// server, 1 when it runs in a client. A writer adds a version-dependent field
// only on the server side, a reader expects it only on the client side, and
// both test the other end's version text, so the two ends agree whenever
// both version texts give the same answer.

#include <string>

// The number at position `index` (0 = first) of a dot-separated version text,
// or -1 when the text has fewer numbers. A text with any piece that does not
// start with a number has no numbers at all ("5.0.0.0-5e1f0a2" gives 5, 0, 0
// and 0; "5.x" gives none).
int GetVersionDigit(const std::string& version, unsigned int index);

namespace Norvek {
namespace Protocol {

// Side flag of an archive that runs in the tracking server / in a client.
constexpr int kServerSide = 0;
constexpr int kClientSide = 1;

// Whether a DataPoint carries its residual: written by the server side and
// read by the client side when the peer's major version is above 1.
bool CarriesResidual(bool writing, const std::string& peerVersion, int peerFlag);

// Whether a TrackerData carries its identified points: as above, and the
// peer's minor version must be above 0 as well.
bool CarriesIdentifiedPoints(bool writing, const std::string& peerVersion, int peerFlag);

// The same tests for the archive a serializer has been handed.
template <class Archive>
bool CarriesResidual(const Archive& ar) {
    return CarriesResidual(Archive::is_saving::value, ar.peerVersion, ar.peerFlag);
}
template <class Archive>
bool CarriesIdentifiedPoints(const Archive& ar) {
    return CarriesIdentifiedPoints(Archive::is_saving::value, ar.peerVersion, ar.peerFlag);
}

}  // namespace Protocol
}  // namespace Norvek
