#include "foundation/XMLConfig.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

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

}  // namespace
