/*
 * Implements one node of a settings tree: two lists of name/value entries, kept in the order they
 * were added, and a multimap that holds the child nodes by value. Each child carries a raw pointer
 * to its parent, so copying and moving must re-point the children. Entries added through the
 * setters are converted to UTF-8 first, while section names are stored as given. The setters mark
 * only their own node as changed; asking for or resetting that state walks down the tree.
 */
#include "foundation/XMLSection.h"

#include <algorithm>
#include <iomanip>
#include <locale>
#include <sstream>
#include <tuple>
#include <utility>

#include "foundation/StringCompare.h"
#include "foundation/Utf8Text.h"

namespace {

// The pointer refers to the list's own entry, so it survives later appends but not the removal of
// that entry.
const XMLKey* FindFirst(const XMLSection::KeyList& list, const std::string& name) {
    auto it = std::find_if(list.begin(), list.end(), TStringCompare<XMLKey>(name));
    return it == list.end() ? nullptr : &*it;
}

// The tree keeps its text as UTF-8; a stray byte would make the saved file
// unreadable (see Utf8Text.h).
XMLKey Utf8Key(const XMLKey& key) {
    XMLKey copy{KOA::ToValidUtf8(key.name), KOA::ToValidUtf8(key.value), {}};
    for (const XMLKey& a : key.attributes) copy.attributes.push_back(Utf8Key(a));
    return copy;
}

}  // namespace

XMLSection::XMLSection(XMLSection* parent) : parent_(parent) {}

XMLSection::XMLSection(const XMLSection& other)
    : keys_(other.keys_),
      attributes_(other.attributes_),
      sections_(other.sections_),
      changed_(other.changed_),
      parent_(other.parent_) {
    // Copying the map runs this constructor for every descendant, so each level re-points its own
    // children and one level is enough here.
    AdoptChildren();
}

XMLSection::XMLSection(XMLSection&& other) noexcept
    : keys_(std::move(other.keys_)),
      attributes_(std::move(other.attributes_)),
      sections_(std::move(other.sections_)),
      changed_(other.changed_),
      parent_(other.parent_) {
    AdoptChildren();
}

XMLSection& XMLSection::operator=(const XMLSection& other) {
    if (this != &other) {
        // The full copy is made before anything is replaced, so a failed allocation leaves this
        // section as it was, and `other` may lie inside this section's own tree.
        XMLSection copy(other);
        *this = std::move(copy);
    }
    return *this;
}

// Unlike the constructors, assignment leaves parent_ alone: the target keeps its place in its own
// tree.
XMLSection& XMLSection::operator=(XMLSection&& other) noexcept {
    if (this != &other) {
        keys_ = std::move(other.keys_);
        attributes_ = std::move(other.attributes_);
        sections_ = std::move(other.sections_);
        changed_ = other.changed_;
        AdoptChildren();
    }
    return *this;
}

// Sub-sections live inside the map's nodes; after a copy or move they still
// name the source as their parent until they are pointed here.
void XMLSection::AdoptChildren() {
    for (auto& entry : sections_) entry.second.parent_ = this;
}

XMLSection& XMLSection::section(const std::string& name, std::size_t index) {
    std::size_t count = sectionCount(name);
    // With one section of the name present, index 3 adds three more, for indices 1, 2 and 3, and
    // returns the last.
    while (count <= index) {
        // Equal names are inserted after the existing ones, so the map keeps
        // same-named sections in the order they were added.
        sections_.emplace(std::piecewise_construct, std::forward_as_tuple(name),
                          std::forward_as_tuple(this));
        ++count;
    }
    auto it = sections_.lower_bound(name);
    std::advance(it, static_cast<std::ptrdiff_t>(index));
    return it->second;
}

const XMLSection& XMLSection::section(const std::string& name, std::size_t index) const {
    // Without this check, advancing past the last match would run into sections of another name or
    // past the map's end.
    if (index >= sectionCount(name)) return emptySection();
    auto it = sections_.lower_bound(name);
    std::advance(it, static_cast<std::ptrdiff_t>(index));
    return it->second;
}

const XMLSection& XMLSection::emptySection() {
    static const XMLSection empty(nullptr);
    return empty;
}

std::size_t XMLSection::sectionCount(const std::string& name) const {
    return sections_.count(name);
}

bool XMLSection::sectionExists(const std::string& name, std::size_t index) const {
    return index < sectionCount(name);
}

bool XMLSection::setString(const std::string& name, const std::string& value, bool attribute) {
    if (value.empty()) return false;
    (attribute ? attributes_ : keys_)
        .push_back(XMLKey{KOA::ToValidUtf8(name), KOA::ToValidUtf8(value), {}});
    changed_ = true;
    return true;
}

bool XMLSection::setKey(const XMLKey& key, bool attribute) {
    (attribute ? attributes_ : keys_).push_back(Utf8Key(key));
    changed_ = true;
    return true;
}

std::string XMLSection::FormatNumber(double value) {
    std::ostringstream text;
    text.imbue(std::locale::classic());
    text << std::fixed << std::setprecision(10) << value;
    return text.str();
}

const XMLKey* XMLSection::key(const std::string& name) const {
    return FindFirst(keys_, name);
}

const XMLKey* XMLSection::attribute(const std::string& name) const {
    return FindFirst(attributes_, name);
}

std::string XMLSection::getString(const std::string& name, bool attribute) const {
    // The parameter hides the method of the same name, hence `this->`.
    const XMLKey* found = attribute ? this->attribute(name) : key(name);
    return found == nullptr ? std::string() : found->value;
}

bool XMLSection::getString(const std::string& name, std::string& out, bool attribute) const {
    out = getString(name, attribute);
    return !out.empty();
}

bool XMLSection::value(const std::string& name, std::string& out) const {
    std::string text = getString(name, false);
    // An entry stored empty through setKey gives false just as a missing one does.
    if (text.empty()) return false;
    out = text;
    return true;
}

bool XMLSection::attribute(const std::string& name, std::string& out) const {
    std::string text = getString(name, true);
    if (text.empty()) return false;
    out = text;
    return true;
}

bool XMLSection::changed() const {
    if (changed_) return true;
    // A change is not passed up to the parents, so the children must be asked. Edits made directly
    // through keys(), attributes() or sections() set no flag.
    for (const auto& entry : sections_) {
        if (entry.second.changed()) return true;
    }
    return false;
}

void XMLSection::clearChanged() {
    changed_ = false;
    for (auto& entry : sections_) entry.second.clearChanged();
}

// Destroys the whole subtree, so references to its sections and pointers to its keys become
// invalid.
void XMLSection::clear() {
    keys_.clear();
    sections_.clear();
    changed_ = false;
}
