#include "protocol/PortableIArchive.h"

#include <algorithm>
#include <cstring>

#include <boost/archive/impl/archive_serializer_map.ipp>
#include <boost/archive/impl/basic_binary_iarchive.ipp>
#include <boost/archive/impl/basic_binary_iprimitive.ipp>

namespace eos {

namespace {

constexpr unsigned char kMagicByte = 0x7F;

// Library version taken for messages without a header: class versions are
// then one portable unsigned byte, the form every message carries.
constexpr unsigned kHeaderlessLibraryVersion = 3;

std::streambuf& BufferOf(std::istream& is) {
    if (is.rdbuf() == nullptr) {
        boost::serialization::throw_exception(boost::archive::archive_exception(
            boost::archive::archive_exception::input_stream_error));
    }
    return *is.rdbuf();
}

[[noreturn]] void ThrowArchiveError(boost::archive::archive_exception::exception_code code) {
    boost::serialization::throw_exception(boost::archive::archive_exception(code));
}

// The newest library version a header may name: the one this archive
// writes, or the installed serialization library's own when that is newer,
// since the framework reads what its own release writes.
boost::archive::library_version_type NewestReadableVersion() {
    const boost::archive::library_version_type own(kHeaderLibraryVersion);
    const boost::archive::library_version_type framework = boost::archive::BOOST_ARCHIVE_VERSION();
    return own < framework ? framework : own;
}

bool ExponentAllOnes(std::uint32_t bits) {
    return (bits & 0x7F800000u) == 0x7F800000u;
}
bool ExponentAllOnes(std::uint64_t bits) {
    return (bits & 0x7FF0000000000000ull) == 0x7FF0000000000000ull;
}

}  // namespace

portable_iarchive::portable_iarchive(std::istream& is, unsigned flags,
                                     const std::string& peerVersion, int peerFlag)
    : primitive_base_t(BufferOf(is), (flags & boost::archive::no_codecvt) != 0),
      archive_base_t(flags),
      peerVersion(peerVersion),
      peerFlag(peerFlag),
      m_flags(flags),
      m_budget(*is.rdbuf()) {
    if (flags & boost::archive::no_header) {
        set_library_version(boost::archive::library_version_type(kHeaderlessLibraryVersion));
    } else {
        ReadHeader();
    }
}

portable_iarchive::~portable_iarchive() = default;

void portable_iarchive::ReadHeader() {
    unsigned char magic = 0;
    load_binary(&magic, 1);
    if (magic != kMagicByte)
        ThrowArchiveError(boost::archive::archive_exception::invalid_signature);
    std::uint16_t version = 0;
    LoadInteger(version);
    const boost::archive::library_version_type input(version);
    if (NewestReadableVersion() < input) {
        ThrowArchiveError(boost::archive::archive_exception::unsupported_version);
    }
    set_library_version(input);
}

void portable_iarchive::ThrowInputEnded() {
    ThrowArchiveError(boost::archive::archive_exception::input_stream_error);
}

Norvek::Protocol::ClassPreambles::Entry portable_iarchive::ReadPreamble(
    const std::type_info& type) {
    // The optional class id that the framework's preamble starts with is
    // never in the bytes.
    boost::archive::tracking_type tracking(false);
    *this >> tracking;
    boost::archive::version_type version(0);
    *this >> version;
    return m_preambles.Add(type, {tracking.t, static_cast<std::uint32_t>(version)});
}

bool portable_iarchive::ReadNewObjectId() {
    boost::archive::object_id_type id(0);
    *this >> id;
    if (static_cast<std::uint32_t>(id) < m_trackedObjects) return false;
    ++m_trackedObjects;
    return true;
}

void portable_iarchive::load(bool& b) {
    const signed char size = GetSizeByte();
    if (size == 0) {
        b = false;
        return;
    }
    if (size != 1) throw portable_archive_exception(size);
    b = NextByte() != 0;
}

void portable_iarchive::load(float& f) {
    std::uint32_t bits = 0;
    LoadInteger(bits);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    if ((m_flags & no_infnan) && ExponentAllOnes(bits)) throw portable_archive_exception(value);
    f = value;
}

void portable_iarchive::load(double& d) {
    std::uint64_t bits = 0;
    LoadInteger(bits);
    double value;
    std::memcpy(&value, &bits, sizeof value);
    if ((m_flags & no_infnan) && ExponentAllOnes(bits)) throw portable_archive_exception(value);
    d = value;
}

void portable_iarchive::load(std::string& s) {
    std::uint64_t length = 0;
    LoadInteger(length);
    // The length comes from the sender: it must fit in what is left of the
    // message, and when the end of the input is unknown the string grows
    // only with the bytes that actually arrive.
    m_budget.Require(length);
    s.clear();
    while (s.size() < length) {
        const std::size_t old = s.size();
        const std::size_t piece = static_cast<std::size_t>(
            std::min<std::uint64_t>(length - old, Norvek::Protocol::kStringChunk));
        s.resize(old + piece);
        load_binary(&s[old], piece);
    }
}

void portable_iarchive::load(boost::archive::version_type& t) {
    std::uint32_t value = 0;
    LoadInteger(value);
    t = boost::archive::version_type(value);
}

void portable_iarchive::load(boost::archive::object_id_type& t) {
    std::uint32_t value = 0;
    LoadInteger(value);
    t = boost::archive::object_id_type(value);
}

void portable_iarchive::load(boost::archive::class_id_type& t) {
    std::uint16_t value = 0;
    LoadInteger(value);
    t = boost::archive::class_id_type(static_cast<int>(static_cast<std::int16_t>(value)));
}

void portable_iarchive::load(boost::archive::class_id_optional_type&) {
    // Optional class ids are never written.
}

void portable_iarchive::load(boost::archive::tracking_type& t) {
    std::uint8_t value = 0;
    LoadInteger(value);
    t = boost::archive::tracking_type(value != 0);
}

void portable_iarchive::load(boost::serialization::item_version_type& t) {
    std::uint32_t value = 0;
    LoadInteger(value);
    t = boost::serialization::item_version_type(value);
}

void portable_iarchive::load(boost::serialization::collection_size_type& t) {
    std::uint64_t value = 0;
    LoadInteger(value);
    t = boost::serialization::collection_size_type(static_cast<std::size_t>(value));
}

}  // namespace eos

namespace boost {
namespace archive {
template class basic_binary_iprimitive<eos::portable_iarchive, char, std::char_traits<char>>;
template class basic_binary_iarchive<eos::portable_iarchive>;
namespace detail {
template class archive_serializer_map<eos::portable_iarchive>;
}  // namespace detail
}  // namespace archive
}  // namespace boost
