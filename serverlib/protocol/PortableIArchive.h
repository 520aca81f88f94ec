#pragma once
// Reader of the portable binary archive (see PortableOArchive.h for the
// encoding). Messages come from another process, so every value is checked
// as it is read: a size byte that does not fit the target type, a negative
// number for an unsigned type, and a string length, element count or read
// that runs past the end of the message all end in an archive exception,
// never in an unchecked allocation or a read beyond the input.

#include <cstdint>
#include <istream>
#include <streambuf>
#include <string>
#include <type_traits>
#include <typeinfo>

#include <boost/archive/basic_archive.hpp>
#include <boost/archive/basic_binary_iarchive.hpp>
#include <boost/archive/basic_binary_iprimitive.hpp>
#include <boost/endian/conversion.hpp>
#include <boost/mpl/bool.hpp>
#include <boost/serialization/collection_size_type.hpp>
#include <boost/serialization/item_version_type.hpp>
#include <boost/serialization/serialization.hpp>

#include "protocol/ClassPreambles.h"
#include "protocol/InputBudget.h"
#include "protocol/PortableArchiveException.h"
#include "protocol/PortableOArchive.h"

namespace eos {

class portable_iarchive : public boost::archive::basic_binary_iprimitive<portable_iarchive, char,
                                                                         std::char_traits<char>>,
                          public boost::archive::basic_binary_iarchive<portable_iarchive> {
    using primitive_base_t =
        boost::archive::basic_binary_iprimitive<portable_iarchive, char, std::char_traits<char>>;
    using archive_base_t = boost::archive::basic_binary_iarchive<portable_iarchive>;

    friend class boost::archive::load_access;
    friend class boost::archive::detail::interface_iarchive<portable_iarchive>;
    friend class boost::archive::basic_binary_iarchive<portable_iarchive>;
    friend class boost::archive::basic_binary_iprimitive<portable_iarchive, char,
                                                         std::char_traits<char>>;

public:
    // Reads from the stream's buffer. Without the no_header flag the header
    // is read and checked first: the marker byte 7F and a library version
    // no newer than kHeaderLibraryVersion (or the serialization library's
    // own, when that is newer). With the flag the bytes are taken as
    // written by library version 3, the form every message of the system
    // has.
    portable_iarchive(std::istream& is, unsigned flags, const std::string& peerVersion,
                      int peerFlag);
    ~portable_iarchive() override;

    // The version text of the peer that wrote the bytes, and which side of
    // the channel reads them.
    std::string peerVersion;
    int peerFlag;

    struct use_array_optimization {
        template <class T>
        struct apply : boost::mpl::false_ {};
    };

    // Bytes left in the message, or -1 when the input cannot tell. Readers
    // of counted data refuse counts larger than this before allocating.
    std::streamsize BytesLeft() const { return m_budget.Remaining(); }

    template <typename T>
    typename std::enable_if<std::is_integral<T>::value && !std::is_same<T, bool>::value>::type load(
        T& t) {
        LoadInteger(t);
    }
    void load(bool& b);
    void load(float& f);
    void load(double& d);
    void load(std::string& s);

    // Framework tags.
    void load(boost::archive::version_type& t);
    void load(boost::archive::object_id_type& t);
    void load(boost::archive::class_id_type& t);
    void load(boost::archive::class_id_optional_type& t);
    void load(boost::archive::tracking_type& t);
    // Counts of the framework's own collection format; the protocol frames
    // its vectors itself, but the framework's binary layer names them.
    void load(boost::serialization::item_version_type& t);
    void load(boost::serialization::collection_size_type& t);

    // Every value read through the framework's operators passes here.
    // Records and vectors of records are read by this archive itself (see
    // LoadRecord); everything else goes the framework's way.
    template <class T>
    void load_override(T& t) {
        if constexpr (Norvek::Protocol::KeepsOwnPreamble<T>::value) {
            LoadRecord(t);
        } else {
            archive_base_t::load_override(t);
        }
    }

private:
    // The framework's object path for a class type, without its per-object
    // type lookup: the preamble (tracking flag and class version) before the
    // first object of the type, an object id before each object when the
    // preamble says the type is tracked, then the type's own reader.
    template <class T>
    void LoadRecord(T& t) {
        const Norvek::Protocol::ClassPreambles::Entry* known = m_preambles.Find(typeid(T));
        const Norvek::Protocol::ClassPreambles::Entry entry =
            known != nullptr ? *known : ReadPreamble(typeid(T));
        if (entry.tracked && !ReadNewObjectId()) return;
        boost::serialization::serialize_adl(*this, t, entry.version);
    }
    Norvek::Protocol::ClassPreambles::Entry ReadPreamble(const std::type_info& type);
    bool ReadNewObjectId();

    template <typename T>
    void LoadInteger(T& t) {
        const signed char size = GetSizeByte();
        if (size == 0) {
            t = T(0);
            return;
        }
        if (std::is_unsigned<T>::value && size < 0) throw portable_archive_exception();
        const int count = size < 0 ? -static_cast<int>(size) : static_cast<int>(size);
        if (count > static_cast<int>(sizeof(T))) throw portable_archive_exception(size);
        // A negative value has all one bits above the bytes the stream holds.
        std::uint64_t bits = LoadLittleEndian(count);
        if (size < 0 && count < 8) bits |= ~std::uint64_t(0) << (8 * count);
        using Unsigned = typename std::make_unsigned<T>::type;
        t = static_cast<T>(static_cast<Unsigned>(bits));
    }

    // The next `count` bytes (1 to 8), least significant first. A message
    // is almost always read from memory: while the stream buffer holds at
    // least eight more bytes, the value is taken from them in one piece,
    // otherwise byte by byte up to the end of the input.
    std::uint64_t LoadLittleEndian(int count) {
        const char* next = GetArea::Next(m_sb);
        if (GetArea::End(m_sb) - next >= 8) {
            const std::uint64_t bits =
                boost::endian::load_little_u64(reinterpret_cast<const unsigned char*>(next));
            GetArea::Skip(m_sb, count);
            return count == 8 ? bits : bits & ((std::uint64_t(1) << (8 * count)) - 1);
        }
        std::uint64_t bits = 0;
        for (int i = 0; i < count; ++i) bits |= std::uint64_t(NextByte()) << (8 * i);
        return bits;
    }
    // The bytes a stream buffer holds in memory, between its read position
    // and the end of its get area. std::streambuf keeps these pointers to
    // itself and its derived classes; a pointer to member named through this
    // derived class reaches them on any buffer.
    struct GetArea : std::streambuf {
        static const char* Next(const std::streambuf& b) { return (b.*&GetArea::gptr)(); }
        static const char* End(const std::streambuf& b) { return (b.*&GetArea::egptr)(); }
        static void Skip(std::streambuf& b, int n) { (b.*&GetArea::gbump)(n); }
    };

    // One byte from the stream buffer: straight from its memory while it
    // holds bytes, far cheaper than a counted read; the end of the input is
    // the input-stream error.
    unsigned char NextByte() {
        const std::char_traits<char>::int_type c = m_sb.sbumpc();
        if (std::char_traits<char>::eq_int_type(c, std::char_traits<char>::eof())) {
            ThrowInputEnded();
        }
        return static_cast<unsigned char>(std::char_traits<char>::to_char_type(c));
    }
    signed char GetSizeByte() { return static_cast<signed char>(NextByte()); }
    [[noreturn]] static void ThrowInputEnded();
    void ReadHeader();

    unsigned m_flags;
    Norvek::Protocol::InputBudget m_budget;
    Norvek::Protocol::ClassPreambles m_preambles;
    // Objects read so far of types that the input marks as tracked; an
    // object id below this count names one of them.
    std::uint32_t m_trackedObjects = 0;
};

}  // namespace eos
