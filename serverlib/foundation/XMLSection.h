#pragma once
// One element of the XML settings tree that holds other elements: its keys
// (child elements holding text), its XML attributes and its sub-sections
// (child elements holding elements), with a changed flag.
//
// Key and attribute names match without regard to ASCII case, and a lookup
// gives the first entry of the name. Setting a key or attribute always
// appends, so entries of one name accumulate and are all written back.
// Section names match exactly; sections of one name are told apart by their
// index, counting from 0 in the order they were added.

#include <cstddef>
#include <list>
#include <map>
#include <string>
#include <type_traits>

#include "foundation/XMLKey.h"

class XMLSection {
public:
    using KeyList = std::list<XMLKey>;
    using SectionMap = std::multimap<std::string, XMLSection>;

    explicit XMLSection(XMLSection* parent = nullptr);
    // Copies keep their source's parent; the copied sub-sections point to the
    // copy as their parent.
    XMLSection(const XMLSection& other);
    XMLSection(XMLSection&& other) noexcept;
    XMLSection& operator=(const XMLSection& other);
    XMLSection& operator=(XMLSection&& other) noexcept;

    // The index-th sub-section of that name; empty sections are appended until
    // it exists. Creating sections does not mark the tree changed.
    XMLSection& section(const std::string& name, std::size_t index = 0);
    // The same without creating: a missing section gives emptySection().
    const XMLSection& section(const std::string& name, std::size_t index = 0) const;
    // One shared empty section without parent.
    static const XMLSection& emptySection();
    std::size_t sectionCount(const std::string& name) const;
    bool sectionExists(const std::string& name, std::size_t index = 0) const;

    // Appends {name, value} to the keys (or the attributes); an empty value
    // stores nothing and gives false. Text is stored as UTF-8: bytes that do
    // not form UTF-8 are taken as ISO-8859-1 and converted.
    bool setString(const std::string& name, const std::string& value, bool attribute = false);
    // Appends a copy of the key, with its attributes, without checks; its
    // text is stored as UTF-8 as with setString.
    bool setKey(const XMLKey& key, bool attribute = false);
    // Store a number in fixed notation with 10 digits after the point.
    template <class T>
    bool setValue(const std::string& name, T value) {
        static_assert(std::is_arithmetic<T>::value, "setValue takes a number");
        return setString(name, FormatNumber(static_cast<double>(value)), false);
    }
    template <class T>
    bool setAttribute(const std::string& name, T value) {
        static_assert(std::is_arithmetic<T>::value, "setAttribute takes a number");
        return setString(name, FormatNumber(static_cast<double>(value)), true);
    }

    // The first key (attribute) of that name, or null.
    const XMLKey* key(const std::string& name) const;
    const XMLKey* attribute(const std::string& name) const;
    // Its value; empty when there is none.
    std::string getString(const std::string& name, bool attribute = false) const;
    // Writes the value (possibly empty) to out; true when it is non-empty.
    bool getString(const std::string& name, std::string& out, bool attribute = false) const;
    // Write a non-empty value to out and give true; otherwise leave out as it is.
    bool value(const std::string& name, std::string& out) const;
    bool attribute(const std::string& name, std::string& out) const;

    KeyList& keys() { return keys_; }
    const KeyList& keys() const { return keys_; }
    KeyList& attributes() { return attributes_; }
    const KeyList& attributes() const { return attributes_; }
    SectionMap& sections() { return sections_; }
    const SectionMap& sections() const { return sections_; }
    XMLSection* parent() const { return parent_; }

    // No keys and no sub-sections (attributes do not count).
    bool empty() const { return keys_.empty() && sections_.empty(); }
    // True when this section or any below it was changed.
    bool changed() const;
    void clearChanged();
    // Removes keys and sub-sections and clears the changed flag; attributes stay.
    void clear();

private:
    static std::string FormatNumber(double value);
    void AdoptChildren();

    KeyList keys_;
    KeyList attributes_;
    SectionMap sections_;
    bool changed_ = false;
    XMLSection* parent_ = nullptr;
};
