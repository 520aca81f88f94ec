#include "foundation/XMLConfig.h"

#include <sys/stat.h>

#include <cctype>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <tuple>
#include <utility>

#include <tinyxml.h>

#include "foundation/AtomicFile.h"
#include "foundation/Utf8Text.h"

namespace {

// Deepest element nesting a settings document may have. Settings and plug-in
// lists nest a few levels; the XML reader and the section tree both descend
// recursively, so a document nested tens of thousands of levels deep would
// exhaust the stack.
constexpr int kMaxNesting = 256;

// Zero bytes put behind a text before the XML reader sees it: more than the
// longest UTF-8 sequence.
constexpr std::size_t kReadPadding = 8;

// Where the markup starting at `at` ends: the index just past `close`, or
// the text's end.
std::size_t SkipPast(const std::string& text, std::size_t at, const char* close) {
    const std::size_t end = text.find(close, at);
    return end == std::string::npos ? text.size() : end + std::strlen(close);
}

// True when no element of the text lies deeper than `limit` levels and no
// end tag comes without its start tag. Comments, character data, declarations
// and processing instructions do not nest; a quoted attribute value may hold
// ">" and "/".
bool NestingWithin(const std::string& text, int limit) {
    int depth = 0;
    std::size_t i = 0;
    while ((i = text.find('<', i)) != std::string::npos) {
        if (text.compare(i, 4, "<!--") == 0) {
            i = SkipPast(text, i + 4, "-->");
        } else if (text.compare(i, 9, "<![CDATA[") == 0) {
            i = SkipPast(text, i + 9, "]]>");
        } else if (text.compare(i, 2, "<?") == 0 || text.compare(i, 2, "<!") == 0) {
            i = SkipPast(text, i + 2, ">");
        } else if (text.compare(i, 2, "</") == 0) {
            // More end tags than start tags: the XML reader skips such a tag
            // outside the outermost element, and counting it would let as
            // many extra levels of nesting through.
            if (--depth < 0) return false;
            i = SkipPast(text, i + 2, ">");
        } else {
            char quote = 0;
            std::size_t j = i + 1;
            for (; j < text.size(); ++j) {
                const char c = text[j];
                if (quote != 0) {
                    if (c == quote) quote = 0;
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '>') {
                    break;
                }
            }
            const bool selfClosing = j < text.size() && j > i + 1 && text[j - 1] == '/';
            if (!selfClosing && ++depth > limit) return false;
            i = j;
        }
    }
    return true;
}

// How the document's bytes are turned into the tree's UTF-8 text. The XML
// reader hands over the bytes of a document declared in another encoding
// than UTF-8 as they are; those are taken as ISO-8859-1.
class TextReader {
public:
    explicit TextReader(bool latin1) : m_latin1(latin1) {}
    std::string operator()(const char* text) const {
        return m_latin1 ? KOA::Latin1ToUtf8(text) : KOA::ToValidUtf8(text);
    }

private:
    bool m_latin1;
};

// Whether the XML reader read the document in its legacy (single-byte)
// mode: it does so when the document starts without a UTF-8 byte-order mark
// and its declaration names an encoding other than UTF-8 ("UTF-8" and
// "UTF8" match at the start, without regard to case, as the reader does).
bool DeclaredLegacyEncoding(const TiXmlDocument& document, const std::string& text) {
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) return false;
    for (const TiXmlNode* node = document.FirstChild(); node != nullptr;
         node = node->NextSibling()) {
        const TiXmlDeclaration* declaration = node->ToDeclaration();
        if (declaration == nullptr) continue;
        std::string encoding = declaration->Encoding();
        for (char& c : encoding) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return !(encoding.empty() || encoding.compare(0, 5, "UTF-8") == 0 ||
                 encoding.compare(0, 4, "UTF8") == 0);
    }
    return false;
}

// Copies the XML attributes of an element into a list of keys, in document
// order (used for key elements, whose attributes are kept as they are).
void AppendAttributes(const TiXmlElement& element, const TextReader& text,
                      XMLSection::KeyList& list) {
    for (const TiXmlAttribute* a = element.FirstAttribute(); a != nullptr; a = a->Next()) {
        list.push_back(XMLKey{text(a->Name()), text(a->Value()), {}});
    }
}

// A new last sub-section of that name. Equal names are inserted after the
// existing ones, so repeated elements keep their document order; inserting
// directly keeps reading many same-named siblings linear, where counting
// them and walking to the new index each time would not be.
XMLSection& AppendSection(XMLSection& parent, const std::string& name) {
    auto it = parent.sections().emplace(std::piecewise_construct, std::forward_as_tuple(name),
                                        std::forward_as_tuple(&parent));
    return it->second;
}

void ReadElement(const TiXmlElement& element, const TextReader& text, XMLSection& section) {
    for (const TiXmlElement* child = element.FirstChildElement(); child != nullptr;
         child = child->NextSiblingElement()) {
        const char* content = child->GetText();
        if (content != nullptr) {
            // Content that starts with text makes a key; anything after that
            // text inside the element is not part of the settings.
            if (section.setString(text(child->Value()), text(content), false)) {
                AppendAttributes(*child, text, section.keys().back().attributes);
            }
        } else {
            ReadElement(*child, text, AppendSection(section, text(child->Value())));
        }
    }
    for (const TiXmlAttribute* a = element.FirstAttribute(); a != nullptr; a = a->Next()) {
        section.setString(text(a->Name()), text(a->Value()), true);
    }
}

// XML allows one attribute of a name per element; when a name was set more
// than once, the first entry is written, the one that lookups give.
// The printed document with the UTF-8 forms of U+FEFF, U+FFFE and U+FFFF
// written as character references: the reader skips those bytes as if they
// were byte-order marks (a value starting with U+FEFF would lose it), but
// decodes a reference to them. They can stand only in texts and attribute
// values; a name holding one makes a document the save check refuses.
std::string WithReferencesForMarks(const std::string& printed) {
    static const struct {
        const char* bytes;
        const char* reference;
    } kMarks[] = {{"\xEF\xBB\xBF", "&#xFEFF;"},
                  {"\xEF\xBF\xBE", "&#xFFFE;"},
                  {"\xEF\xBF\xBF", "&#xFFFF;"}};
    std::string out;
    out.reserve(printed.size());
    for (std::size_t i = 0; i < printed.size();) {
        bool replaced = false;
        for (const auto& mark : kMarks) {
            if (printed.compare(i, 3, mark.bytes) == 0) {
                out += mark.reference;
                i += 3;
                replaced = true;
                break;
            }
        }
        if (!replaced) out += printed[i++];
    }
    return out;
}

void SetAttribute(TiXmlElement& element, const XMLKey& a) {
    if (element.Attribute(a.name) == nullptr) element.SetAttribute(a.name, a.value);
}

void SetAttributes(const XMLSection::KeyList& list, TiXmlElement& element) {
    for (const XMLKey& a : list) {
        if (!a.name.empty() && !a.value.empty()) SetAttribute(element, a);
    }
}

// Builds the element tree of a section; the document owns every element
// linked into it.
void WriteSection(const XMLSection& section, TiXmlElement& element) {
    SetAttributes(section.attributes(), element);
    for (const XMLKey& key : section.keys()) {
        if (key.name.empty() || key.value.empty()) continue;
        TiXmlElement* child = new TiXmlElement(key.name);
        element.LinkEndChild(child);
        // Key attributes are written as they are stored, empty values included.
        for (const XMLKey& a : key.attributes) {
            if (!a.name.empty()) SetAttribute(*child, a);
        }
        child->LinkEndChild(new TiXmlText(key.value));
    }
    for (const auto& entry : section.sections()) {
        if (entry.first.empty()) continue;
        // Section names are the one text that reaches the tree without being
        // made UTF-8 on the way in.
        TiXmlElement* child = new TiXmlElement(KOA::ToValidUtf8(entry.first));
        element.LinkEndChild(child);
        WriteSection(entry.second, *child);
    }
}

// The file text of a tree: a declaration with version "1.0", then the
// outermost element named rootName with the tree inside.
std::string PrintDocument(const XMLSection& root, const std::string& rootName) {
    TiXmlDocument document;
    document.InsertEndChild(TiXmlDeclaration("1.0", "", ""));
    TiXmlElement* top = new TiXmlElement(rootName);
    document.LinkEndChild(top);
    WriteSection(root, *top);
    TiXmlPrinter printer;
    document.Accept(&printer);
    return WithReferencesForMarks(printer.Str());
}

}  // namespace

XMLConfig::XMLConfig() = default;

XMLConfig::XMLConfig(const std::string& path) {
    load(path);
}

XMLConfig::~XMLConfig() = default;

bool XMLConfig::load(const std::string& path) {
    // Only regular files: the XML reader sizes its buffer from the file's end
    // offset, which a folder or a device does not give sensibly.
    struct stat info;
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    std::ifstream in(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) return false;
    // The file is read once and parsed from memory; line ends are made "\n"
    // first, as the XML reader does for the files it reads itself.
    std::string normalised;
    normalised.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r') {
            normalised += text[i];
            continue;
        }
        normalised += '\n';
        if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    }
    return parse(normalised);
}

bool XMLConfig::parse(const std::string& text) {
    if (!NestingWithin(text, kMaxNesting)) return false;
    // The XML reader steps over a whole UTF-8 sequence once it has seen its
    // first byte, so a text that ends inside one would be read past its end;
    // the zero bytes behind it stop the reader within the buffer.
    std::string padded = text;
    padded.append(kReadPadding, '\0');
    TiXmlDocument document;
    document.Parse(padded.c_str(), nullptr, TIXML_DEFAULT_ENCODING);
    if (document.Error()) return false;
    return ReadDocument(document, DeclaredLegacyEncoding(document, text));
}

bool XMLConfig::ReadDocument(const TiXmlDocument& document, bool latin1) {
    const TextReader text(latin1);
    const TiXmlElement* top = document.FirstChildElement();
    if (top == nullptr) return false;
    rootName_ = text(top->Value());
    ReadElement(*top, text, root);
    root.clearChanged();
    return true;
}

bool XMLConfig::save(const std::string& path, const std::string& rootName) {
    if (root.empty() || path.empty()) return false;
    rootName_ = KOA::ToValidUtf8(rootName);

    const std::string text = PrintDocument(root, rootName_);
    // A tree that makes a document this class cannot read back as the same
    // tree is refused instead of being written over a readable file: a name
    // that is no XML name, nesting beyond the limit, or a name the reader
    // takes apart (one that holds a character reference, like U+FEFF). The
    // tree read back must print to the very same text, so nothing that the
    // file holds is lost or changed on the way back.
    XMLConfig check;
    if (!check.parse(text) || PrintDocument(check.root, check.rootName()) != text) return false;
    if (!KOA::WriteFileAtomically(path, text)) return false;
    root.clearChanged();
    return true;
}
