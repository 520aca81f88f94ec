#include "foundation/XMLConfig.h"

#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include <tinyxml.h>

#include "foundation/AtomicFile.h"

namespace {

// Deepest element nesting a settings document may have. Settings and plug-in
// lists nest a few levels; the XML reader and the section tree both descend
// recursively, so a document nested tens of thousands of levels deep would
// exhaust the stack.
constexpr int kMaxNesting = 256;

// Where the markup starting at `at` ends: the index just past `close`, or
// the text's end.
std::size_t SkipPast(const std::string& text, std::size_t at, const char* close) {
    const std::size_t end = text.find(close, at);
    return end == std::string::npos ? text.size() : end + std::strlen(close);
}

// True when no element of the text lies deeper than `limit` levels. Comments,
// character data, declarations and processing instructions do not nest; a
// quoted attribute value may hold ">" and "/".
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
            --depth;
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

// Copies the XML attributes of an element into a list of keys, in document
// order (used for key elements, whose attributes are kept as they are).
void AppendAttributes(const TiXmlElement& element, XMLSection::KeyList& list) {
    for (const TiXmlAttribute* a = element.FirstAttribute(); a != nullptr; a = a->Next()) {
        list.push_back(XMLKey{a->Name(), a->Value(), {}});
    }
}

void ReadElement(const TiXmlElement& element, XMLSection& section) {
    for (const TiXmlElement* child = element.FirstChildElement(); child != nullptr;
         child = child->NextSiblingElement()) {
        const char* text = child->GetText();
        if (text != nullptr) {
            // Content that starts with text makes a key; anything after that
            // text inside the element is not part of the settings.
            if (section.setString(child->Value(), text, false)) {
                AppendAttributes(*child, section.keys().back().attributes);
            }
        } else {
            std::size_t next = section.sectionCount(child->Value());
            ReadElement(*child, section.section(child->Value(), next));
        }
    }
    for (const TiXmlAttribute* a = element.FirstAttribute(); a != nullptr; a = a->Next()) {
        section.setString(a->Name(), a->Value(), true);
    }
}

// XML allows one attribute of a name per element; when a name was set more
// than once, the first entry is written, the one that lookups give.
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
        TiXmlElement* child = new TiXmlElement(entry.first);
        element.LinkEndChild(child);
        WriteSection(entry.second, *child);
    }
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
    TiXmlDocument document;
    document.Parse(text.c_str(), nullptr, TIXML_DEFAULT_ENCODING);
    if (document.Error()) return false;
    return ReadDocument(document);
}

bool XMLConfig::ReadDocument(const TiXmlDocument& document) {
    const TiXmlElement* top = document.FirstChildElement();
    if (top == nullptr) return false;
    rootName_ = top->Value();
    ReadElement(*top, root);
    root.clearChanged();
    return true;
}

bool XMLConfig::save(const std::string& path, const std::string& rootName) {
    if (root.empty() || path.empty()) return false;
    rootName_ = rootName;

    TiXmlDocument document;
    document.InsertEndChild(TiXmlDeclaration("1.0", "", ""));
    TiXmlElement* top = new TiXmlElement(rootName);
    document.LinkEndChild(top);
    WriteSection(root, *top);

    TiXmlPrinter printer;
    document.Accept(&printer);
    if (!KOA::WriteFileAtomically(path, printer.Str())) return false;
    root.clearChanged();
    return true;
}
