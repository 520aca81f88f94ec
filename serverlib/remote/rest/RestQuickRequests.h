#pragma once
// Which requests the REST server answers without the tracker's state and
// without a file: the version, the pre-flight, the stream closes and the
// refusals of a wrong path or method. They are served on workers of their
// own when every other worker is busy, so they never wait behind calls into
// the tracker or settings being saved, however many of those wait.
//
// Decided from the request line alone, as the request handler reads it
// (RestRequestHead has read or refused the head exactly): a request that a
// header then refuses (host, origin) is answered without the tracker too.

#include <string>

namespace Norvek {

// Whether the request at the start of `bytes` (blank lines before it passed
// over, as a head is read) needs neither the tracker nor a file, for a
// server whose endpoints lie below the path segment `root`. False when no
// whole request line is there.
bool NeedsNeitherTrackerNorFile(const std::string& bytes, const std::string& root);

}  // namespace Norvek
