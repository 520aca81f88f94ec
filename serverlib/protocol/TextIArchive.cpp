/*
 * Decodes strings and 8-bit numbers of the text archive under stricter checks, and instantiates
 * the framework's reader templates for this archive type. The loaders and the framework's token
 * reading consume the same stream, so fields must be read in the order they were written. A check
 * that fails here throws input_stream_error.
 */
#include "protocol/TextIArchive.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include <boost/archive/impl/archive_serializer_map.ipp>
#include <boost/archive/impl/basic_text_iarchive.ipp>
#include <boost/archive/impl/text_iarchive_impl.ipp>

namespace boost {
namespace archive {

namespace {

[[noreturn]] void ThrowInputError() {
    boost::serialization::throw_exception(archive_exception(archive_exception::input_stream_error));
}

std::streambuf& BufferOf(std::istream& is) {
    if (is.rdbuf() == nullptr) ThrowInputError();
    return *is.rdbuf();
}

}  // namespace

TextIArchive::TextIArchive(std::istream& is, unsigned flags, const std::string& peerVersion,
                           int peerFlag)
    : text_iarchive_impl<TextIArchive>(is, flags | no_header),
      peerVersion(peerVersion),
      peerFlag(peerFlag),
      m_budget(BufferOf(is)) {}

TextIArchive::~TextIArchive() = default;

void TextIArchive::load(std::string& s) {
    std::size_t size = 0;
    *this->This() >> size;
    // Exactly one separating character follows the length.
    if (is.get() == std::istream::traits_type::eof()) ThrowInputError();
    m_budget.Require(size);
    s.clear();
    // Grows the string piece by piece, so when the budget cannot tell how much input is left, a
    // false length fails at the first short read instead of allocating its full size. A zero
    // length skips the loop and leaves s empty.
    while (s.size() < size) {
        const std::size_t old = s.size();
        const std::size_t piece = std::min(size - old, Norvek::Protocol::kStringChunk);
        s.resize(old + piece);
        is.read(&s[old], static_cast<std::streamsize>(piece));
        if (static_cast<std::size_t>(is.gcount()) != piece) ThrowInputError();
    }
}

namespace {

// Reads one 8-bit field's decimal text, which must lie in [low, high].
template <typename Byte>
Byte LoadByte(std::istream& is, int low, int high) {
    // Extracting straight into a character type would take one character, '6' from "65". Through
    // int, 300 is rejected rather than wrapped to 44.
    int value = 0;
    if (!(is >> value) || value < low || value > high) ThrowInputError();
    return static_cast<Byte>(value);
}

}  // namespace

void TextIArchive::load(unsigned char& t) {
    t = LoadByte<unsigned char>(is, 0, 255);
}

void TextIArchive::load(signed char& t) {
    t = LoadByte<signed char>(is, -128, 127);
}

void TextIArchive::load(char& t) {
    // Whether plain char is signed depends on the platform, so its limits do too.
    t = LoadByte<char>(is, std::numeric_limits<char>::min(), std::numeric_limits<char>::max());
}

template class basic_text_iarchive<TextIArchive>;
template class text_iarchive_impl<TextIArchive>;
namespace detail {
template class archive_serializer_map<TextIArchive>;
}  // namespace detail

}  // namespace archive
}  // namespace boost
