#pragma once
// Serialization traits shared by the protocol records.
//
// Records travel by value only, never through pointers, so no object is ever
// tracked: an archive writes no object identifiers, and the class preamble
// before the first object of each record type is just the tracking flag 0
// and the class version 0.

#include <boost/serialization/level.hpp>
#include <boost/serialization/string.hpp>
#include <boost/serialization/tracking.hpp>

// Marks a record type as never tracked. Use at global scope after the type.
#define ZAV_PROTOCOL_RECORD(T) BOOST_CLASS_TRACKING(T, boost::serialization::track_never)

// The same for every instance of a record template with one type parameter.
#define ZAV_PROTOCOL_RECORD_TEMPLATE(Template)                           \
    namespace boost {                                                    \
    namespace serialization {                                            \
    template <class T>                                                   \
    struct tracking_level<Template<T>> {                                 \
        typedef mpl::integral_c_tag tag;                                 \
        typedef mpl::int_<track_never> type;                             \
        BOOST_STATIC_CONSTANT(int, value = tracking_level::type::value); \
    };                                                                   \
    }                                                                    \
    }
