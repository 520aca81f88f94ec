#include "protocol/ClassPreambles.h"

namespace Norvek {
namespace Protocol {

namespace {

// Room for the class types of the largest message without growing.
constexpr std::size_t kTypicalTypeCount = 16;

}  // namespace

const ClassPreambles::Entry* ClassPreambles::FindByName(const std::type_info& type) const {
    for (auto slot = m_slots.rbegin(); slot != m_slots.rend(); ++slot) {
        if (*slot->type == type) return &slot->entry;
    }
    return nullptr;
}

ClassPreambles::Entry ClassPreambles::Add(const std::type_info& type, Entry entry) {
    if (m_slots.empty()) m_slots.reserve(kTypicalTypeCount);
    m_slots.push_back(Slot{&type, entry});
    return entry;
}

}  // namespace Protocol
}  // namespace Norvek
