#pragma once
// An XML settings document held as a tree of XMLSection nodes. Reading turns
// every child element whose content starts with text into a key (its XML
// attributes go with the key), every other child element into a sub-section
// (repeated elements become indices 0, 1, 2 ... in document order), and an
// element's XML attributes into its section's attributes. Callers work on
// `root` directly.

#include <string>

#include "foundation/XMLSection.h"

class TiXmlDocument;

class XMLConfig {
public:
    XMLConfig();
    // Empty tree, then load(path); a failure leaves the tree empty.
    explicit XMLConfig(const std::string& path);
    ~XMLConfig();

    XMLConfig(const XMLConfig&) = delete;
    XMLConfig& operator=(const XMLConfig&) = delete;

    void clear() { root.clear(); }
    // Read a file (or a document held in text) into the tree, behind what it
    // holds already. False, with the tree unchanged, when the document cannot
    // be read, has no element, nests elements more than 256 levels deep or
    // has an end tag without its start tag. The tree's text is UTF-8; a
    // document declared in another encoding is read as ISO-8859-1.
    bool load(const std::string& path);
    bool parse(const std::string& text);
    // Writes the tree as a file whose outermost element is named rootName:
    // per element its attributes, then its keys, then its sub-sections by
    // name. False when the tree has no keys and no sub-sections, the path is
    // empty, the document written could not be read back (a name that is not
    // an XML name, nesting beyond the limit), or the file cannot be written.
    bool save(const std::string& path, const std::string& rootName);

    // The name of the outermost element of the last document read or saved.
    const std::string& rootName() const { return rootName_; }

    XMLSection root;

private:
    // latin1: the document was declared in another encoding than UTF-8, and
    // its text is converted from ISO-8859-1.
    bool ReadDocument(const TiXmlDocument& document, bool latin1);

    std::string rootName_;
};
