#include "protocol/TextOArchive.h"

#include <boost/archive/impl/archive_serializer_map.ipp>
#include <boost/archive/impl/basic_text_oarchive.ipp>
#include <boost/archive/impl/text_oarchive_impl.ipp>

namespace boost {
namespace archive {

TextOArchive::TextOArchive(std::ostream& os, unsigned flags, const std::string& peerVersion,
                           int peerFlag)
    : text_oarchive_impl<TextOArchive>(os, flags | no_header),
      peerVersion(peerVersion),
      peerFlag(peerFlag) {}

// The final newline is written by the token layer's destructor.
TextOArchive::~TextOArchive() = default;

template class basic_text_oarchive<TextOArchive>;
template class text_oarchive_impl<TextOArchive>;
namespace detail {
template class archive_serializer_map<TextOArchive>;
}  // namespace detail

}  // namespace archive
}  // namespace boost
