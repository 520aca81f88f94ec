#pragma once
// Writer of the portable binary archive. Every integer goes out as a size
// byte followed by only as many little-endian bytes as the value needs (the
// sign lives in the size byte), floating-point values as their IEEE 754 bit
// patterns through the same integer encoding, and strings as a length and
// their raw bytes. The bytes are therefore the same on every machine.
//
// The serialization framework walks the records and writes the class
// preambles; this class decides the bytes of every primitive value and of
// every framework tag. It also carries the peer's version text and side flag,
// which the record serializers read to leave out fields an older peer does
// not know.

#include <cstdint>
#include <ostream>
#include <streambuf>
#include <string>
#include <type_traits>
#include <typeinfo>

#include <boost/archive/basic_archive.hpp>
#include <boost/archive/basic_binary_oarchive.hpp>
#include <boost/archive/basic_binary_oprimitive.hpp>
#include <boost/mpl/bool.hpp>
#include <boost/serialization/collection_size_type.hpp>
#include <boost/serialization/item_version_type.hpp>
#include <boost/serialization/serialization.hpp>
#include <boost/serialization/version.hpp>

#include "protocol/ClassPreambles.h"
#include "protocol/PortableArchiveException.h"

namespace eos {

// Construction flag beyond the framework's no_header (1) and no_codecvt (2):
// refuse NaN and infinity on writing and on reading.
enum portable_archive_flags : unsigned { no_infnan = 64 };

// The library version that an archive header carries (after the marker
// byte 7F, as the portable 16-bit integer 01 13). It is fixed here rather
// than taken from the installed serialization library, so the header bytes
// stay the same whichever release of that library a peer was built with.
constexpr std::uint16_t kHeaderLibraryVersion = 19;

class portable_oarchive : public boost::archive::basic_binary_oprimitive<portable_oarchive, char,
                                                                         std::char_traits<char>>,
                          public boost::archive::basic_binary_oarchive<portable_oarchive> {
    using primitive_base_t =
        boost::archive::basic_binary_oprimitive<portable_oarchive, char, std::char_traits<char>>;
    using archive_base_t = boost::archive::basic_binary_oarchive<portable_oarchive>;

    friend class boost::archive::save_access;
    friend class boost::archive::detail::interface_oarchive<portable_oarchive>;
    friend class boost::archive::basic_binary_oarchive<portable_oarchive>;
    friend class boost::archive::basic_binary_oprimitive<portable_oarchive, char,
                                                         std::char_traits<char>>;

public:
    // Writes into the stream's buffer. Without the no_header flag the
    // archive first writes its header (the marker byte and
    // kHeaderLibraryVersion).
    portable_oarchive(std::ostream& os, unsigned flags, const std::string& peerVersion,
                      int peerFlag);
    ~portable_oarchive() override;

    // The version text of the peer the bytes are meant for, and which side
    // of the channel writes them; never written to the stream.
    std::string peerVersion;
    int peerFlag;

    // Arrays are written element by element in the portable encoding, never
    // as a block of machine bytes.
    struct use_array_optimization {
        template <class T>
        struct apply : boost::mpl::false_ {};
    };

    template <typename T>
    typename std::enable_if<std::is_integral<T>::value && !std::is_same<T, bool>::value>::type save(
        const T& t) {
        SaveInteger(t);
    }
    void save(const bool& b);
    void save(const float& f);
    void save(const double& d);
    void save(const std::string& s);

    // Framework tags.
    void save(const boost::archive::version_type& t);
    void save(const boost::archive::object_id_type& t);
    void save(const boost::archive::object_reference_type& t);
    void save(const boost::archive::class_id_type& t);
    void save(const boost::archive::class_id_reference_type& t);
    void save(const boost::archive::class_id_optional_type& t);
    void save(const boost::archive::tracking_type& t);
    void save(const boost::serialization::library_version_type& t);
    void save(const boost::serialization::item_version_type& t);
    void save(const boost::serialization::collection_size_type& t);

    // Every value written through the framework's operators passes here.
    // Records and vectors of records are written by this archive itself (see
    // SaveRecord); everything else goes the framework's way.
    template <class T>
    void save_override(const T& t) {
        if constexpr (Norvek::Protocol::KeepsOwnPreamble<T>::value) {
            SaveRecord(t);
        } else {
            archive_base_t::save_override(t);
        }
    }

private:
    // The framework's object path for an untracked class type, without its
    // per-object type lookup: the preamble (tracking flag 0 and the class
    // version) before the first object of the type, then the type's own
    // writer.
    template <class T>
    void SaveRecord(const T& t) {
        constexpr unsigned version = boost::serialization::version<T>::value;
        if (m_preambles.Find(typeid(T)) == nullptr) WritePreamble(typeid(T), version);
        // The framework hands writers a non-const object as well; they only
        // read it.
        boost::serialization::serialize_adl(*this, const_cast<T&>(t), version);
    }
    void WritePreamble(const std::type_info& type, unsigned version);

    template <typename T>
    void SaveInteger(T t) {
        if (t == 0) {
            PutByte(0);
            return;
        }
        // Count the bytes that carry information: stop once the rest is
        // nothing but sign extension (all zero or, for negatives, all one).
        T rest = t;
        int size = 0;
        do {
            rest = static_cast<T>(rest >> 8);
            ++size;
        } while (rest != T(0) && rest != static_cast<T>(~T(0)));
        bool negative = false;
        if constexpr (std::is_signed<T>::value) negative = t < T(0);
        // Size byte and value bytes go to the stream buffer in one write.
        unsigned char bytes[1 + 8];
        bytes[0] = static_cast<unsigned char>(negative ? -size : size);
        using Unsigned = typename std::make_unsigned<T>::type;
        std::uint64_t bits = static_cast<Unsigned>(t);
        for (int i = 1; i <= size; ++i) {
            bytes[i] = static_cast<unsigned char>(bits & 0xFFu);
            bits >>= 8;
        }
        PutBytes(bytes, 1 + size);
    }
    void PutByte(unsigned char byte) { PutBytes(&byte, 1); }

    // Writes the few bytes of one value: straight into the stream buffer's
    // memory while it has room (writing a message into memory is the usual
    // case), otherwise through the buffer's counted write.
    void PutBytes(const unsigned char* bytes, int count) {
        char* next = PutArea::Next(m_sb);
        if (PutArea::End(m_sb) - next >= count) {
            for (int i = 0; i < count; ++i) next[i] = static_cast<char>(bytes[i]);
            PutArea::Skip(m_sb, count);
        } else {
            save_binary(bytes, static_cast<std::size_t>(count));
        }
    }
    // The room a stream buffer has in memory, between its write position and
    // the end of its put area. std::streambuf keeps these pointers to itself
    // and its derived classes; a pointer to member named through this derived
    // class reaches them on any buffer.
    struct PutArea : std::streambuf {
        static char* Next(const std::streambuf& b) { return (b.*&PutArea::pptr)(); }
        static char* End(const std::streambuf& b) { return (b.*&PutArea::epptr)(); }
        static void Skip(std::streambuf& b, int n) { (b.*&PutArea::pbump)(n); }
    };

    unsigned m_flags;
    Norvek::Protocol::ClassPreambles m_preambles;
};

}  // namespace eos
