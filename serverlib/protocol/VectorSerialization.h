#pragma once
// Framing of every std::vector of the protocol, at any nesting depth: an
// unsigned 32-bit element count, then the elements in index order. Numbers
// and strings inside go as bare primitives, every other element type through
// the object path (so its class preamble precedes its first object in the
// archive). The vectors of int, unsigned int and float carry no class
// preamble of their own; every other vector type does at its first
// occurrence in an archive.
//
// A reader sizes the target to the count it has read and then reads each
// element in place. The count comes from another process: a count whose
// elements cannot fit in the rest of the message is refused before any
// memory is reserved.

#include <cstdint>
#include <ios>
#include <type_traits>
#include <vector>

#include <boost/archive/archive_exception.hpp>
#include <boost/serialization/throw_exception.hpp>

#include "protocol/RecordTraits.h"

namespace Norvek {
namespace Protocol {

// The fewest bytes one element of type T takes in the portable binary
// archive, where every number takes at least one byte. The text archive
// needs at least one character per number, so the same bound holds there.
// Record headers raise it for the records that travel in lists, which keeps
// a corrupt count from reserving much more memory than the message could
// ever fill.
template <class T>
struct MinimumEncodedSize : std::integral_constant<std::uint64_t, 1> {};

template <class Archive, class T>
void LoadVectorElements(Archive& ar, std::vector<T>& v, std::uint32_t count) {
    const std::streamsize left = ar.BytesLeft();
    if (left >= 0) {
        if (count * MinimumEncodedSize<T>::value > static_cast<std::uint64_t>(left)) {
            boost::serialization::throw_exception(boost::archive::archive_exception(
                boost::archive::archive_exception::input_stream_error));
        }
        v.resize(count);
    } else if (v.size() > count) {
        v.resize(count);
    }
    // When the end of the input is unknown the vector grows one element at
    // a time, so its memory follows the elements that actually arrive.
    for (std::size_t i = 0; i < count; ++i) {
        if (i == v.size()) v.emplace_back();
        ar >> v[i];
    }
}

}  // namespace Protocol
}  // namespace Norvek

namespace boost {
namespace serialization {

template <class Archive, class T>
void serialize(Archive& ar, std::vector<T>& v, const unsigned int /*version*/) {
    static_assert(!std::is_same<T, bool>::value, "the protocol has no vector of bool");
    if constexpr (Archive::is_saving::value) {
        const std::uint32_t count = static_cast<std::uint32_t>(v.size());
        ar << count;
        for (std::uint32_t i = 0; i < count; ++i) ar << v[i];
    } else {
        std::uint32_t count = 0;
        ar >> count;
        Norvek::Protocol::LoadVectorElements(ar, v, count);
    }
}

template <class T>
struct tracking_level<std::vector<T>> {
    typedef mpl::integral_c_tag tag;
    typedef mpl::int_<track_never> type;
    BOOST_STATIC_CONSTANT(int, value = tracking_level::type::value);
};

}  // namespace serialization
}  // namespace boost

// Vectors of plain numbers are written without a class preamble.
BOOST_CLASS_IMPLEMENTATION(std::vector<int>, boost::serialization::object_serializable)
BOOST_CLASS_IMPLEMENTATION(std::vector<unsigned int>, boost::serialization::object_serializable)
BOOST_CLASS_IMPLEMENTATION(std::vector<float>, boost::serialization::object_serializable)
