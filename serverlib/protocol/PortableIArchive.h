#pragma once
// Reader of the portable binary archive (see PortableOArchive.h for the
// encoding). Messages come from another process, so every value is checked
// as it is read: a size byte that does not fit the target type, a negative
// number for an unsigned type, and a string length, element count or read
// that runs past the end of the message all end in an archive exception,
// never in an unchecked allocation or a read beyond the input.

#include <cstdint>
#include <istream>
#include <string>
#include <type_traits>

#include <boost/archive/basic_archive.hpp>
#include <boost/archive/basic_binary_iarchive.hpp>
#include <boost/archive/basic_binary_iprimitive.hpp>
#include <boost/mpl/bool.hpp>
#include <boost/serialization/collection_size_type.hpp>
#include <boost/serialization/item_version_type.hpp>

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

private:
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
        unsigned char bytes[8];
        load_binary(bytes, static_cast<std::size_t>(count));
        // Sign-extend: start from all one bits for a negative value, then
        // overwrite the low bytes with what the stream holds.
        std::uint64_t bits = size < 0 ? ~std::uint64_t(0) : std::uint64_t(0);
        for (int i = 0; i < count; ++i) {
            bits &= ~(std::uint64_t(0xFF) << (8 * i));
            bits |= std::uint64_t(bytes[i]) << (8 * i);
        }
        using Unsigned = typename std::make_unsigned<T>::type;
        t = static_cast<T>(static_cast<Unsigned>(bits));
    }
    signed char GetSizeByte();
    void ReadHeader();

    unsigned m_flags;
    Norvek::Protocol::InputBudget m_budget;
};

}  // namespace eos
