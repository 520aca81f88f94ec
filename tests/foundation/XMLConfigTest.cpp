#include "foundation/XMLConfig.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <csignal>

#include <sys/resource.h>

#include "TestSupport.h"

namespace {

// Saves the tree and reads the file back into a fresh tree, for checks that
// do not depend on the printer's indentation.
std::string SaveText(XMLConfig& config, const std::string& rootName) {
    zavtest::TempDir dir;
    std::string path = dir.file("out.xml");
    EXPECT_TRUE(config.save(path, rootName));
    return zavtest::ReadFile(path);
}

TEST(XMLConfig, ReadsKeysSectionsAndAttributes) {
    XMLConfig config;
    ASSERT_TRUE(
        config.parse("<?xml version=\"1.0\"?>\n<!-- list -->\n"
                     "<cfg><a>1</a><a>2</a><s x=\"1\"/><s/></cfg>"));
    EXPECT_EQ(config.rootName(), "cfg");
    ASSERT_EQ(config.root.keys().size(), 2u);
    EXPECT_EQ(config.root.keys().front().value, "1");
    EXPECT_EQ(config.root.keys().back().value, "2");
    EXPECT_EQ(config.root.getString("A"), "1");
    EXPECT_EQ(config.root.sectionCount("s"), 2u);
    EXPECT_EQ(config.root.section("s", 0).getString("X", true), "1");
    EXPECT_EQ(config.root.section("s", 1).attributes().size(), 0u);
    EXPECT_FALSE(config.root.changed());
}

TEST(XMLConfig, KeyElementsAndTheirAttributes) {
    XMLConfig config;
    ASSERT_TRUE(
        config.parse("<cfg>"
                     "<path kind=\"glob\" note=\"\">lib*.so</path>"
                     "<empty a=\"1\"><![CDATA[]]></empty>"
                     "<mixed>text<child>lost</child></mixed>"
                     "<sec name=\"\" id=\"7\"><k>v</k></sec>"
                     "</cfg>"));
    const XMLKey* path = config.root.key("PATH");
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(path->value, "lib*.so");
    ASSERT_EQ(path->attributes.size(), 2u);
    EXPECT_EQ(path->attributes.front().name, "kind");
    EXPECT_EQ(path->attributes.back().name, "note");
    EXPECT_EQ(path->attributes.back().value, "");

    // An element with empty text stores no key, and its attributes go with it.
    EXPECT_EQ(config.root.key("empty"), nullptr);
    EXPECT_EQ(config.root.sectionCount("empty"), 0u);

    // Text first makes a key; the children are not part of the settings.
    EXPECT_EQ(config.root.getString("mixed"), "text");
    EXPECT_EQ(config.root.sectionCount("mixed"), 0u);

    // A section's empty attribute is not stored.
    const XMLSection& sec = config.root.section("sec");
    EXPECT_EQ(sec.attribute("name"), nullptr);
    EXPECT_EQ(sec.getString("id", true), "7");
    EXPECT_EQ(sec.getString("k"), "v");
    EXPECT_EQ(sec.parent(), &config.root);

    // A key element's empty attribute is written back.
    std::string saved = SaveText(config, "cfg");
    EXPECT_NE(saved.find("<path kind=\"glob\" note=\"\">lib*.so</path>"), std::string::npos)
        << saved;
}

TEST(XMLConfig, RootWithOnlyTextIsAnEmptyTree) {
    XMLConfig config;
    EXPECT_TRUE(config.parse("<only>text</only>"));
    EXPECT_EQ(config.rootName(), "only");
    EXPECT_TRUE(config.root.empty());
}

TEST(XMLConfig, BadDocumentsLeaveTheTree) {
    XMLConfig config;
    ASSERT_TRUE(config.parse("<cfg><a>1</a></cfg>"));
    EXPECT_FALSE(config.parse("<cfg><a>2</cfg>"));
    EXPECT_FALSE(config.parse(""));
    EXPECT_FALSE(config.parse("<!-- only a comment -->"));
    zavtest::TempDir dir;
    EXPECT_FALSE(config.load(dir.file("missing.xml")));
    EXPECT_FALSE(config.load(dir.path()));
    EXPECT_EQ(config.rootName(), "cfg");
    EXPECT_EQ(config.root.keys().size(), 1u);

    XMLConfig fromMissing(dir.file("missing.xml"));
    EXPECT_TRUE(fromMissing.root.empty());
}

// Elements nested deeper than 256 levels are refused before anything is
// read: both the XML reader and the section tree descend recursively, and a
// document nested tens of thousands of levels deep would exhaust the stack.
// Markup that does not nest (comments, character data, declarations, "/>"
// and ">" inside attribute values) is not counted.
TEST(XMLConfig, DeeplyNestedDocumentsAreRefused) {
    auto nested = [](int levels, const std::string& inner) {
        std::string text;
        for (int i = 0; i < levels; ++i) text += "<s>";
        text += inner;
        for (int i = 0; i < levels; ++i) text += "</s>";
        return text;
    };
    zavtest::TempDir dir;
    const std::string path = dir.file("deep.xml");
    for (int levels : {30000, 257}) {
        SCOPED_TRACE(levels);
        XMLConfig config;
        EXPECT_FALSE(config.parse(nested(levels, "<k>1</k>")));
        zavtest::WriteFile(path, nested(levels, "<k>1</k>"));
        EXPECT_FALSE(config.load(path));
        EXPECT_TRUE(config.root.empty());
    }
    const std::string quiet =
        "<!-- <a><b><c> --><![CDATA[<x><y>]]><?pi <q>?>"
        "<e a=\"/>\" b='>'/><f x=\"<g>\"></f>";
    XMLConfig config;
    ASSERT_TRUE(config.parse("<?xml version=\"1.0\"?>" + nested(255, quiet + "<k>1</k>")));
    const XMLSection* section = &config.root;
    for (int i = 1; i < 255; ++i) section = &section->section("s");
    EXPECT_EQ(section->getString("k"), "1");
}

TEST(XMLConfig, SecondDocumentIsAddedBehind) {
    zavtest::TempDir dir;
    zavtest::WriteFile(dir.file("one.xml"), "<one><k>1</k><s><a>x</a></s></one>");
    XMLConfig config(dir.file("one.xml"));
    ASSERT_TRUE(config.parse("<two><k>2</k><s><a>y</a></s></two>"));
    EXPECT_EQ(config.rootName(), "two");
    EXPECT_EQ(config.root.keys().size(), 2u);
    EXPECT_EQ(config.root.getString("k"), "1");
    ASSERT_EQ(config.root.sectionCount("s"), 2u);
    EXPECT_EQ(config.root.section("s", 1).getString("a"), "y");
}

TEST(XMLConfig, SectionIndexAndLookupRules) {
    XMLSection top;
    XMLSection& third = top.section("s", 2);
    EXPECT_EQ(top.sectionCount("s"), 3u);
    EXPECT_TRUE(top.sectionExists("s", 2));
    EXPECT_FALSE(top.sectionExists("s", 3));
    EXPECT_EQ(third.parent(), &top);
    EXPECT_FALSE(top.changed());  // creating sections is no change

    // Section names match exactly; a const lookup never creates.
    const XMLSection& view = top;
    EXPECT_EQ(&view.section("S", 0), &XMLSection::emptySection());
    EXPECT_EQ(&view.section("s", 5), &XMLSection::emptySection());
    EXPECT_EQ(top.sectionCount("S"), 0u);
    EXPECT_EQ(XMLSection::emptySection().parent(), nullptr);

    // Sections of one name keep the order they were added in.
    top.section("s", 0).setString("n", "first");
    top.section("s", 2).setString("n", "third");
    top.section("a").setString("n", "other");
    EXPECT_EQ(view.section("s", 0).getString("n"), "first");
    EXPECT_EQ(view.section("s", 2).getString("n"), "third");
    EXPECT_TRUE(top.changed());
}

TEST(XMLConfig, SettingAppendsAndLookupsGiveTheFirst) {
    XMLSection section;
    EXPECT_FALSE(section.setString("k", ""));
    EXPECT_FALSE(section.changed());
    EXPECT_TRUE(section.keys().empty());

    EXPECT_TRUE(section.setString("Key", "1"));
    EXPECT_TRUE(section.setString("KEY", "2"));
    EXPECT_EQ(section.keys().size(), 2u);
    EXPECT_EQ(section.getString("key"), "1");

    std::string out = "untouched";
    EXPECT_FALSE(section.value("missing", out));
    EXPECT_EQ(out, "untouched");
    EXPECT_FALSE(section.attribute("Key", out));  // keys are not attributes
    EXPECT_TRUE(section.value("kEy", out));
    EXPECT_EQ(out, "1");
    EXPECT_FALSE(section.getString("missing", out));
    EXPECT_EQ(out, "");

    EXPECT_TRUE(section.setValue("d", 0.1));
    EXPECT_TRUE(section.setValue("e", -3.0));
    EXPECT_TRUE(section.setAttribute("f", 1.5));
    EXPECT_EQ(section.getString("d"), "0.1000000000");
    EXPECT_EQ(section.getString("e"), "-3.0000000000");
    EXPECT_EQ(section.getString("f", true), "1.5000000000");

    XMLKey withAttributes{"w", "v", {{"a", "1", {}}}};
    EXPECT_TRUE(section.setKey(withAttributes));
    EXPECT_EQ(section.key("w")->attributes.front().value, "1");

    // Attributes alone do not make a section non-empty, and clear keeps them.
    section.clear();
    EXPECT_TRUE(section.empty());
    EXPECT_FALSE(section.changed());
    EXPECT_EQ(section.getString("f", true), "1.5000000000");
}

TEST(XMLConfig, ChangedFlagsFollowTheTree) {
    XMLConfig config;
    ASSERT_TRUE(config.parse("<cfg><s><t><k>v</k></t></s></cfg>"));
    EXPECT_FALSE(config.root.changed());
    config.root.section("s").section("t").setString("k2", "v2");
    EXPECT_TRUE(config.root.changed());
    EXPECT_TRUE(config.root.section("s").changed());
    config.root.clearChanged();
    EXPECT_FALSE(config.root.changed());

    config.root.section("s").setKey(XMLKey{"x", "y", {}});
    zavtest::TempDir dir;
    ASSERT_TRUE(config.save(dir.file("c.xml"), "cfg"));
    EXPECT_FALSE(config.root.changed());
}

// Written order: attributes, keys, then sub-sections by name (same-named
// ones in index order); duplicate keys are all written.
TEST(XMLConfig, SaveWritesElementsInTreeOrder) {
    XMLConfig config;
    ASSERT_TRUE(config.parse(
        "<old v=\"1\"><z><k>1</k></z><b>2</b><a><k>2</k></a><z><k>3</k></z><b>3</b></old>"));
    std::string saved = SaveText(config, "cfg");
    EXPECT_EQ(saved,
              "<?xml version=\"1.0\" ?>\n"
              "<cfg v=\"1\">\n"
              "    <b>2</b>\n"
              "    <b>3</b>\n"
              "    <a>\n"
              "        <k>2</k>\n"
              "    </a>\n"
              "    <z>\n"
              "        <k>1</k>\n"
              "    </z>\n"
              "    <z>\n"
              "        <k>3</k>\n"
              "    </z>\n"
              "</cfg>\n");
    EXPECT_EQ(config.rootName(), "cfg");
}

TEST(XMLConfig, SaveRoundTripsEscapedTextAndSkipsEmptyEntries) {
    XMLConfig config;
    config.root.setString("text", "a < b & \"c\" > d");
    config.root.setString("attr", "x & y", true);
    config.root.setString("", "nameless", true);
    config.root.setKey(XMLKey{"", "nameless", {}});
    config.root.setKey(XMLKey{"novalue", "", {}});
    config.root.section("").setString("k", "in a nameless section");
    config.root.section("kept").setString("k", "v");
    config.root.setString("dup", "first", true);
    config.root.setString("dup", "second", true);

    zavtest::TempDir dir;
    std::string path = dir.file("c.xml");
    ASSERT_TRUE(config.save(path, "cfg"));

    XMLConfig again(path);
    EXPECT_EQ(again.rootName(), "cfg");
    EXPECT_EQ(again.root.getString("text"), "a < b & \"c\" > d");
    EXPECT_EQ(again.root.getString("attr", true), "x & y");
    EXPECT_EQ(again.root.getString("dup", true), "first");
    EXPECT_EQ(again.root.keys().size(), 1u);
    EXPECT_EQ(again.root.sections().size(), 1u);
    EXPECT_EQ(again.root.section("kept").getString("k"), "v");
}

// Texts the XML library could change on the way back: a U+FEFF (or one of
// its two relatives) that its reader skips as a byte-order mark, and texts
// that look like character references. Keys and attributes alike come back
// unchanged.
TEST(XMLConfig, SaveRoundTripsTextsTheParserWouldReinterpret) {
    const std::vector<std::string> texts = {
        "\xEF\xBB\xBF" "abc",  "\xEF\xBB\xBF",       "x \xEF\xBB\xBF y",
        "\xEF\xBF\xBE" "z",    "\xEF\xBF\xBF",       "&#x41;",
        "&#x26;#x41;",         "a &#65; b",          "&#xFEFF;",
    };
    XMLConfig config;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        config.root.setString("k" + std::to_string(i), texts[i]);
        config.root.setString("a" + std::to_string(i), texts[i], true);
    }
    zavtest::TempDir dir;
    ASSERT_TRUE(config.save(dir.file("c.xml"), "cfg"));

    XMLConfig again(dir.file("c.xml"));
    for (std::size_t i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(again.root.getString("k" + std::to_string(i)), texts[i]) << "key " << i;
        EXPECT_EQ(again.root.getString("a" + std::to_string(i), true), texts[i]) << "attr " << i;
    }
}

TEST(XMLConfig, SaveRefusesEmptyTreesAndPaths) {
    zavtest::TempDir dir;
    XMLConfig config;
    config.root.setString("only", "attribute", true);
    EXPECT_FALSE(config.save(dir.file("c.xml"), "cfg"));
    EXPECT_FALSE(std::filesystem::exists(dir.file("c.xml")));

    config.root.setString("k", "v");
    EXPECT_FALSE(config.save("", "cfg"));
    config.clear();
    EXPECT_TRUE(config.root.empty());
    EXPECT_FALSE(config.save(dir.file("c.xml"), "cfg"));
}

TEST(XMLConfig, SaveReportsFailedWriteAndKeepsOldFile) {
    zavtest::TempDir dir;
    std::string path = dir.file("c.xml");
    zavtest::WriteFile(path, "<cfg><k>old</k></cfg>");
    XMLConfig config(path);
    config.root.setString("big", std::string(4096, 'x'));

    auto limit = std::make_unique<zavtest::FileSizeLimit>(16);
    bool ok = config.save(path, "cfg");
    limit.reset();

    EXPECT_FALSE(ok);
    EXPECT_TRUE(config.root.changed());
    EXPECT_EQ(zavtest::ReadFile(path), "<cfg><k>old</k></cfg>");
    EXPECT_FALSE(config.save("/nonexistent-zav-folder/c.xml", "cfg"));
}

TEST(XMLConfig, CopiedSectionsOwnTheirSubSections) {
    XMLSection top;
    top.section("s").section("t").setString("k", "v");
    XMLSection copy(top.section("s"));
    EXPECT_EQ(copy.parent(), &top);
    EXPECT_EQ(copy.section("t").parent(), &copy);
    EXPECT_EQ(copy.section("t").getString("k"), "v");

    XMLSection assigned;
    assigned = copy;
    EXPECT_EQ(assigned.parent(), nullptr);
    EXPECT_EQ(assigned.section("t").parent(), &assigned);
}

// End tags without their start tags used to count the nesting down, so that
// as many extra levels got through; such documents are refused.
TEST(XMLConfig, StrayEndTagsAreRefused) {
    auto deep = [](int stray, int levels) {
        std::string text;
        for (int i = 0; i < stray; ++i) text += "</x>";
        for (int i = 0; i < levels; ++i) text += "<s>";
        text += "<k>1</k>";
        for (int i = 0; i < levels; ++i) text += "</s>";
        return text;
    };
    zavtest::TempDir dir;
    const std::string path = dir.file("stray.xml");
    const std::vector<std::string> refused = {
        deep(30000, 30000),  // about 235 KB, far beyond the stack
        deep(100, 300),     deep(1, 10), "<cfg><k>1</k></cfg></cfg>", "<cfg><k>1</k></cfg></other>",
    };
    for (const std::string& text : refused) {
        SCOPED_TRACE(text.substr(0, 40));
        XMLConfig config;
        EXPECT_FALSE(config.parse(text));
        zavtest::WriteFile(path, text);
        EXPECT_FALSE(config.load(path));
        EXPECT_TRUE(config.root.empty());
        EXPECT_EQ(config.rootName(), "");
    }
    // End tags inside comments, character data and attribute values are text.
    XMLConfig config;
    EXPECT_TRUE(config.parse("<!-- </a> --><cfg x=\"</b>\"><![CDATA[</c>]]><k>1</k></cfg>"));
    EXPECT_EQ(config.root.getString("k"), "1");
}

// The XML reader steps over a whole UTF-8 sequence once it has seen its
// first byte, also over the end of the text; the text it gets is padded, so
// that every cut of a document is refused without a read beyond the buffer
// (the reader is not instrumented, so the sanitizer cannot watch it: these
// are the inputs that made it read too far).
TEST(XMLConfig, TextEndingInsideAUtf8SequenceIsRefused) {
    const std::string document =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<cfg a=\"\xC3\xA9\"><k\xC3\xA9>\xE2\x82\xAC</k\xC3\xA9><!-- \xF0\x9F\x98\x80 --></cfg>";
    XMLConfig whole;
    ASSERT_TRUE(whole.parse(document));
    EXPECT_EQ(whole.root.getString("k\xC3\xA9"), "\xE2\x82\xAC");
    for (std::size_t end = 1; end < document.size(); ++end) {
        XMLConfig config;
        EXPECT_FALSE(config.parse(document.substr(0, end))) << end;
    }
    for (const char* lead : {"\xC3", "\xE2\x82", "\xF0\x9F\x98", "\xF0"}) {
        XMLConfig config;
        EXPECT_FALSE(config.parse(std::string("<cfg><k>") + lead));
        EXPECT_FALSE(config.parse(std::string("<cfg a=\"") + lead));
        EXPECT_FALSE(config.parse(std::string("<cfg><") + lead));
    }
}

// Saves and reads the tree back; the text must come back as stored.
void ExpectRoundTrip(XMLConfig& config, const std::string& name, const std::string& value,
                     bool attribute) {
    zavtest::TempDir dir;
    ASSERT_TRUE(config.save(dir.file("c.xml"), "cfg"));
    XMLConfig again;
    ASSERT_TRUE(again.load(dir.file("c.xml"))) << zavtest::ReadFile(dir.file("c.xml"));
    EXPECT_EQ(again.root.getString(name, attribute), value);
}

// Text is kept as UTF-8: bytes that are not UTF-8 are taken as Latin-1, so
// that every file saved can be read again with the same text.
TEST(XMLConfig, TextIsStoredAsUtf8SoEverySaveReadsBack) {
    struct Case {
        const char* what;
        std::string given;
        std::string stored;
    };
    const std::vector<Case> cases = {
        {"ASCII", "plain", "plain"},
        {"UTF-8 kept", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
         "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"Latin-1 byte", "caf\xE9", "caf\xC3\xA9"},
        {"Latin-1 before a tag", "\xE9<x>", "\xC3\xA9<x>"},
        {"high bytes", "\xFF\xFE\x80", "\xC3\xBF\xC3\xBE\xC2\x80"},
        {"cut sequence", "\xE2\x82", "\xC3\xA2\xC2\x82"},
        {"overlong", "\xC0\xAF", "\xC3\x80\xC2\xAF"},
        {"surrogate", "\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xC2\x80"},
        {"control character", "a\x01z", "a\x01z"},
        {"entity-like text", "&#x41; &#xZZ; &#x &#", "&#x41; &#xZZ; &#x &#"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (bool attribute : {false, true}) {
            XMLConfig config;
            config.root.setString("k", "keeps the tree non-empty");
            ASSERT_TRUE(config.root.setString("v", c.given, attribute));
            EXPECT_EQ(config.root.getString("v", attribute), c.stored);
            ExpectRoundTrip(config, "v", c.stored, attribute);
        }
        XMLConfig config;
        ASSERT_TRUE(config.root.setKey(XMLKey{"key", c.given, {{"attr", c.given, {}}}}));
        EXPECT_EQ(config.root.key("key")->value, c.stored);
        EXPECT_EQ(config.root.key("key")->attributes.front().value, c.stored);
        ExpectRoundTrip(config, "key", c.stored, false);
    }
    // Names too.
    XMLConfig config;
    config.root.setString("n\xE9", "v");
    config.root.section("s\xE9").setString("k", "v");
    ExpectRoundTrip(config, "n\xC3\xA9", "v", false);
    zavtest::TempDir dir;
    ASSERT_TRUE(config.save(dir.file("c.xml"), "cfg"));
    XMLConfig again(dir.file("c.xml"));
    EXPECT_EQ(again.root.section("s\xC3\xA9").getString("k"), "v");
}

// A file declared in ISO-8859-1 is read as such; a file without declaration
// or declared UTF-8 keeps its UTF-8 text.
TEST(XMLConfig, DocumentsDeclaredLatin1AreConvertedToUtf8) {
    struct Case {
        const char* what;
        std::string prolog;
        std::string value;  // as written in the file
        std::string read;
    };
    const std::vector<Case> cases = {
        {"ISO-8859-1", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>", "caf\xE9", "caf\xC3\xA9"},
        {"latin1 after a comment", "<!-- c --><?xml version=\"1.0\" encoding=\"latin1\"?>",
         "\xC3\xA9", "\xC3\x83\xC2\xA9"},
        {"character reference", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>", "&#233;",
         "\xC3\xA9"},
        {"UTF-8", "<?xml version=\"1.0\" encoding=\"utf-8\"?>", "caf\xC3\xA9", "caf\xC3\xA9"},
        {"UTF-8 with a mark", "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>",
         "caf\xC3\xA9", "caf\xC3\xA9"},
        {"no declaration", "", "caf\xC3\xA9", "caf\xC3\xA9"},
        {"no declaration, stray byte", "", "caf\xE9", "caf\xC3\xA9"},
    };
    zavtest::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        zavtest::WriteFile(dir.file("in.xml"),
                           c.prolog + "<cfg a=\"" + c.value + "\"><k" +
                               (c.value == "caf\xE9" ? "\xE9" : "") + ">" + c.value + "</k" +
                               (c.value == "caf\xE9" ? "\xE9" : "") + "></cfg>");
        XMLConfig config;
        ASSERT_TRUE(config.load(dir.file("in.xml")));
        const std::string key = c.value == "caf\xE9" ? "k\xC3\xA9" : "k";
        EXPECT_EQ(config.root.getString(key), c.read);
        EXPECT_EQ(config.root.getString("a", true), c.read);
        ExpectRoundTrip(config, key, c.read, false);
    }
}

// A tree that would make a file this class cannot read back is not saved, and
// the file already there stays.
TEST(XMLConfig, SaveRefusesTreesThatWouldNotReadBack) {
    zavtest::TempDir dir;
    const std::string path = dir.file("c.xml");
    zavtest::WriteFile(path, "<cfg><k>old</k></cfg>");
    auto tooDeep = [](XMLConfig& config) {
        XMLSection* section = &config.root;
        for (int i = 0; i < 300; ++i) section = &section->section("s");
        section->setString("k", "v");
    };
    struct Case {
        const char* what;
        std::function<void(XMLConfig&)> fill;
        std::string rootName;
    };
    const std::vector<Case> cases = {
        {"key name with a blank", [](XMLConfig& c) { c.root.setString("a b", "v"); }, "cfg"},
        {"section name with a bracket",
         [](XMLConfig& c) { c.root.section("s<").setString("k", "v"); }, "cfg"},
        {"attribute name with a quote",
         [](XMLConfig& c) {
             c.root.setString("k", "v");
             c.root.setString("a\"", "v", true);
         },
         "cfg"},
        {"root name with a blank", [](XMLConfig& c) { c.root.setString("k", "v"); }, "my cfg"},
        {"nesting beyond the limit", tooDeep, "cfg"},
        // Names that the file can only hold as character references, which
        // the reader does not take back as a name.
        {"section named U+FEFF",
         [](XMLConfig& c) { c.root.section("\xEF\xBB\xBF").setString("k", "v"); }, "cfg"},
        {"key named U+FEFF", [](XMLConfig& c) { c.root.setString("\xEF\xBB\xBF", "v"); }, "cfg"},
        {"attribute named U+FFFE",
         [](XMLConfig& c) {
             c.root.setString("k", "v");
             c.root.setString("a\xEF\xBF\xBE", "v", true);
         },
         "cfg"},
        {"root named U+FEFF", [](XMLConfig& c) { c.root.setString("k", "v"); }, "\xEF\xBB\xBF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        XMLConfig config;
        c.fill(config);
        EXPECT_FALSE(config.save(path, c.rootName));
        EXPECT_TRUE(config.root.changed());
        EXPECT_EQ(zavtest::ReadFile(path), "<cfg><k>old</k></cfg>");
    }
}

// Many same-named sibling elements are read in time proportional to their
// number (counting them and walking to each new index made it quadratic:
// minutes for this document), and keep their document order.
TEST(XMLConfig, ManySameNamedSiblingsAreReadInOrder) {
    constexpr int kSiblings = 50000;
    std::string text = "<cfg>";
    for (int i = 0; i < kSiblings; ++i) text += "<s><i>" + std::to_string(i) + "</i></s>";
    text += "</cfg>";
    XMLConfig config;
    ASSERT_TRUE(config.parse(text));
    ASSERT_EQ(config.root.sectionCount("s"), static_cast<std::size_t>(kSiblings));
    int expected = 0;
    bool inOrder = true;
    for (const auto& entry : config.root.sections()) {
        inOrder = inOrder && entry.second.getString("i") == std::to_string(expected++) &&
                  entry.second.parent() == &config.root;
    }
    EXPECT_TRUE(inOrder);
    EXPECT_EQ(config.root.section("s", kSiblings - 1).getString("i"),
              std::to_string(kSiblings - 1));
}

}  // namespace
