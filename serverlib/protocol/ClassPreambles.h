#pragma once
// The class types whose preamble one archive has already written or read.
//
// A class type with class information gets its preamble (tracking flag and
// class version) before its first object in a message, and nothing before
// later objects. The portable archives keep this table themselves for the
// record types instead of leaving it to the serialization framework, whose
// per-object lookup orders type descriptors by comparing type names: a
// tracking frame holds about a hundred objects of only a handful of types,
// so a short list searched by descriptor address is much cheaper.

#include <cstdint>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include <boost/serialization/level.hpp>
#include <boost/serialization/tracking.hpp>

namespace Norvek {
namespace Protocol {

// The class types whose preambles the portable archives keep: types with
// class information that are never tracked, that is every record and every
// vector of records, texts or vectors. Other types take the framework's path.
template <class T>
struct KeepsOwnPreamble
    : std::integral_constant<bool, std::is_class<T>::value &&
                                       boost::serialization::implementation_level<T>::value >=
                                           boost::serialization::object_class_info &&
                                       boost::serialization::tracking_level<T>::value ==
                                           boost::serialization::track_never> {};

class ClassPreambles {
public:
    // What a preamble said about its type: whether the type's objects carry
    // an object id, and the class version handed to the type's reader.
    struct Entry {
        bool tracked;
        std::uint32_t version;
    };

    // The entry of `type`, or nullptr before the first object of the type.
    // One descriptor per type is the rule, so comparing addresses finds the
    // type almost always. The search runs from the newest entry: the types
    // met last are those of the innermost objects, which make up the long
    // lists of a message.
    const Entry* Find(const std::type_info& type) const {
        for (auto slot = m_slots.rbegin(); slot != m_slots.rend(); ++slot) {
            if (slot->type == &type) return &slot->entry;
        }
        return FindByName(type);
    }

    // Records the preamble of `type`, which Find did not know.
    Entry Add(const std::type_info& type, Entry entry);

private:
    // A type described twice (once per shared object that uses it) is still
    // found by comparing the descriptors themselves.
    const Entry* FindByName(const std::type_info& type) const;

    struct Slot {
        const std::type_info* type;
        Entry entry;
    };
    std::vector<Slot> m_slots;
};

}  // namespace Protocol
}  // namespace Norvek
