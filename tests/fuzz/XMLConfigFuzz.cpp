// Fuzz target of the XML settings reader: the input is the whole document.
// A document that was read and is saved again must read back with the same
// shape (sections, keys and attributes at the same places).

#include "foundation/XMLConfig.h"
#include "fuzz/FuzzTargets.h"

namespace zavfuzz {

namespace {

struct Shape {
    std::size_t sections = 0;
    std::size_t keys = 0;
    std::size_t attributes = 0;
    std::size_t depth = 0;

    bool operator==(const Shape& other) const {
        return sections == other.sections && keys == other.keys && attributes == other.attributes &&
               depth == other.depth;
    }
};

// Walks the tree the way the settings' users do: names, values and the
// attributes of sections and keys.
void Measure(const XMLSection& section, std::size_t level, Shape& shape) {
    if (level > shape.depth) shape.depth = level;
    shape.attributes += section.attributes().size();
    for (const XMLKey& key : section.keys()) {
        ++shape.keys;
        shape.attributes += key.attributes.size();
        FuzzExpect(section.key(key.name) != nullptr, "a key of the tree cannot be found by name");
    }
    for (const auto& entry : section.sections()) {
        ++shape.sections;
        FuzzExpect(section.sectionExists(entry.first, 0),
                   "a section of the tree cannot be found by name");
        Measure(entry.second, level + 1, shape);
    }
}

Shape MeasureTree(const XMLConfig& config) {
    Shape shape;
    Measure(config.root, 0, shape);
    return shape;
}

std::string SavedSeed(XMLConfig& config, const std::string& rootName) {
    const std::string path = ScratchFolder() + "/seed.xml";
    FuzzExpect(config.save(path, rootName), "the seed settings cannot be saved");
    return ReadScratchFile(path);
}

}  // namespace

int FuzzXMLConfig(const std::uint8_t* data, std::size_t size) {
    XMLConfig config;
    if (!config.parse(std::string(reinterpret_cast<const char*>(data), size))) {
        FuzzExpect(config.root.empty(), "a document that was refused left content in the tree");
        return 0;
    }
    const Shape shape = MeasureTree(config);
    const std::string path = ScratchFolder() + "/settings.xml";
    const std::string rootName = config.rootName().empty() ? "root" : config.rootName();
    if (!config.save(path, rootName)) return 0;

    XMLConfig again;
    FuzzExpect(again.load(path), "a saved settings document cannot be read");
    FuzzExpect(MeasureTree(again) == shape, "saving and reading changed the settings tree");
    return 0;
}

std::vector<std::string> XMLConfigSeeds() {
    std::vector<std::string> seeds;
    {
        // Keys, numbers, attributes and repeated sections.
        XMLConfig config;
        XMLSection& camera = config.root.section("camera", 0);
        camera.setString("key", "21345678");
        camera.setValue("exposure", 0.45);
        camera.setAttribute("index", 0);
        XMLSection& second = config.root.section("camera", 1);
        second.setString("key", "21345679");
        second.setString("model", "acA640-750um", true);
        config.root.section("group", 0).section("member", 0).setString("index", "0");
        config.root.setString("comment", "a < b & \"c\" > 'd'");
        seeds.push_back(SavedSeed(config, "settings"));
    }
    {
        // Text outside ASCII, stored as UTF-8.
        XMLConfig config;
        config.root.setString("owner", "M\xc3\xbcller \xe2\x82\xac");
        config.root.section("empty", 0);
        config.root.section("nested", 0).section("deeper", 0).setString("value", "1");
        seeds.push_back(SavedSeed(config, "zav"));
    }
    ClearScratchFolder();
    return seeds;
}

}  // namespace zavfuzz
