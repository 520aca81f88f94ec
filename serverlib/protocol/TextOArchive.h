#pragma once
// Writer of the text archive: the serialization framework's text format, a
// line of blank-separated decimal tokens, never preceded by a header. It
// carries the same peer version text and side flag as the portable binary
// archive, so one set of record serializers serves both kinds.

#include <ostream>
#include <string>

#include <boost/archive/text_oarchive.hpp>

namespace boost {
namespace archive {

class TextOArchive : public text_oarchive_impl<TextOArchive> {
    friend class detail::interface_oarchive<TextOArchive>;
    friend class basic_text_oarchive<TextOArchive>;
    friend class save_access;

public:
    // Writes no header whatever the flags; the flag no_codecvt (2) leaves
    // the stream's locale alone.
    TextOArchive(std::ostream& os, unsigned flags, const std::string& peerVersion, int peerFlag);
    ~TextOArchive() override;

    std::string peerVersion;
    int peerFlag;
};

}  // namespace archive
}  // namespace boost
