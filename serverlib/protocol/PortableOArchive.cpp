/*
 * Turns values and the framework's tags into the integers, length-prefixed strings and single
 * bytes that portable_iarchive reads back. Floating point values go out as their bit patterns, and
 * tags are first cast to a fixed width, so both end in SaveInteger. The constructor writes the
 * optional header before any value, and the destructor syncs the stream buffer. Both ends must
 * handle the same values in the same order, because the bytes carry no field names.
 */
#include "protocol/PortableOArchive.h"

#include <cmath>
#include <cstring>

#include <boost/archive/impl/archive_serializer_map.ipp>
#include <boost/archive/impl/basic_binary_oarchive.ipp>
#include <boost/archive/impl/basic_binary_oprimitive.ipp>

namespace eos {

namespace {

// First byte of an archive written with a header.
constexpr unsigned char kMagicByte = 0x7F;

// Runs while the base classes are being initialized, so a stream without a buffer ends in an
// archive exception before a null pointer is dereferenced.
std::streambuf& BufferOf(std::ostream& os) {
    if (os.rdbuf() == nullptr) {
        boost::serialization::throw_exception(boost::archive::archive_exception(
            boost::archive::archive_exception::output_stream_error));
    }
    return *os.rdbuf();
}

}  // namespace

portable_oarchive::portable_oarchive(std::ostream& os, unsigned flags,
                                     const std::string& peerVersion, int peerFlag)
    : primitive_base_t(BufferOf(os), (flags & boost::archive::no_codecvt) != 0),
      archive_base_t(flags),
      peerVersion(peerVersion),
      peerFlag(peerFlag),
      m_flags(flags) {
    // The reader's ReadHeader expects this order, marker byte and then a 16-bit version. It must
    // be given the same no_header choice, or it would take header bytes for data.
    if ((flags & boost::archive::no_header) == 0) {
        PutByte(kMagicByte);
        save(boost::serialization::library_version_type(kHeaderLibraryVersion));
    }
}

// The stream buffer must outlive the archive, since it is still used here.
portable_oarchive::~portable_oarchive() {
    m_sb.pubsync();
}

void portable_oarchive::WritePreamble(const std::type_info& type, unsigned version) {
    // The framework's preamble starts with an optional class id, which this
    // archive never writes; the types kept here are never tracked.
    *this << boost::archive::tracking_type(false);
    *this << boost::archive::version_type(version);
    // The entry repeats what was just written. The reader's ReadPreamble takes the tracking flag
    // and then the version, and with tracking false it expects no object ids before the objects.
    m_preambles.Add(type, {false, version});
}

void portable_oarchive::save(const bool& b) {
    // The size byte 1 followed by the letter T; false is the single byte 0.
    if (b) {
        // The reader accepts any non-zero second byte as true, and takes a size byte of 0 as false
        // without reading further.
        const unsigned char bytes[2] = {0x01, 'T'};
        PutBytes(bytes, 2);
    } else {
        PutByte(0);
    }
}

// The pattern is handed on as an unsigned integer, so the sign bit is plain data: 1.0f becomes
// 0x3F800000 and -1.0f becomes 0xBF800000. Under no_infnan a NaN or an infinity throws before any
// byte of the value is written.
void portable_oarchive::save(const float& f) {
    std::uint32_t bits;
    if (std::isnan(f)) {
        if (m_flags & no_infnan) throw portable_archive_exception(f);
        bits = 0x7FFFFFFFu;  // every NaN travels as one pattern
    } else if (std::isinf(f)) {
        if (m_flags & no_infnan) throw portable_archive_exception(f);
        bits = f > 0 ? 0x7F800000u : 0xFF800000u;
    } else {
        std::memcpy(&bits, &f, sizeof bits);
    }
    SaveInteger(bits);
}

void portable_oarchive::save(const double& d) {
    std::uint64_t bits;
    if (std::isnan(d)) {
        if (m_flags & no_infnan) throw portable_archive_exception(d);
        // The sign and payload of a NaN are lost here, as for float.
        bits = 0x7FFFFFFFFFFFFFFFull;
    } else if (std::isinf(d)) {
        if (m_flags & no_infnan) throw portable_archive_exception(d);
        bits = d > 0 ? 0x7FF0000000000000ull : 0xFFF0000000000000ull;
    } else {
        std::memcpy(&bits, &d, sizeof bits);
    }
    SaveInteger(bits);
}

// The length goes first and there is no terminator, so embedded zero bytes survive. The reader
// checks the length against the rest of the message before it makes room.
void portable_oarchive::save(const std::string& s) {
    SaveInteger(static_cast<std::uint64_t>(s.size()));
    save_binary(s.data(), s.size());
}

void portable_oarchive::save(const boost::archive::version_type& t) {
    SaveInteger(static_cast<std::uint32_t>(t));
}

void portable_oarchive::save(const boost::archive::object_id_type& t) {
    SaveInteger(static_cast<std::uint32_t>(t));
}

void portable_oarchive::save(const boost::archive::object_reference_type& t) {
    SaveInteger(static_cast<std::uint32_t>(t));
}

// A negative id wraps into the unsigned range, -1 to 65535, and the reader casts it back through a
// signed 16-bit type to get -1 again.
void portable_oarchive::save(const boost::archive::class_id_type& t) {
    SaveInteger(static_cast<std::uint16_t>(static_cast<std::int_least16_t>(t)));
}

void portable_oarchive::save(const boost::archive::class_id_reference_type& t) {
    SaveInteger(static_cast<std::uint16_t>(static_cast<std::int_least16_t>(t)));
}

void portable_oarchive::save(const boost::archive::class_id_optional_type&) {
    // Optional class ids are never written.
}

void portable_oarchive::save(const boost::archive::tracking_type& t) {
    SaveInteger(static_cast<std::uint8_t>(t.t ? 1 : 0));
}

void portable_oarchive::save(const boost::serialization::library_version_type& t) {
    SaveInteger(static_cast<std::uint16_t>(t));
}

void portable_oarchive::save(const boost::serialization::item_version_type& t) {
    SaveInteger(static_cast<std::uint32_t>(t));
}

// Widened to 64 bits whatever the width of size_t, to match the type the reader loads.
void portable_oarchive::save(const boost::serialization::collection_size_type& t) {
    SaveInteger(static_cast<std::uint64_t>(t));
}

}  // namespace eos

// The framework's binary archive layers, built for this archive.
namespace boost {
namespace archive {
// The member definitions come from the .ipp files included above; without these instantiations,
// code that uses the archive could fail to link.
template class basic_binary_oprimitive<eos::portable_oarchive, char, std::char_traits<char>>;
template class basic_binary_oarchive<eos::portable_oarchive>;
namespace detail {
template class archive_serializer_map<eos::portable_oarchive>;
}  // namespace detail
}  // namespace archive
}  // namespace boost
