// zav-asset-gen: makes the client's embedded assets at build time.
//
//   zav-asset-gen FONT.ttf OUTPUT_FOLDER
//
// writes the overlay icons as PNG files and the texture font block
// ("font.bin") into OUTPUT_FOLDER, and "EmbeddedAssets.cpp", which compiles
// all of them into the client (client/views/EmbeddedAssets.h).

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "FontAtlas.h"
#include "Icons.h"

namespace {

void WriteFile(const std::string& path, const std::vector<unsigned char>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

void WriteArray(std::ostream& out, const std::string& name,
                const std::vector<unsigned char>& bytes) {
    out << "const unsigned char " << name << "[" << bytes.size() << "] = {";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i % 24 == 0) out << "\n";
        out << static_cast<int>(bytes[i]) << ",";
    }
    out << "\n};\n";
}

std::string GenerateSource(const std::vector<assetgen::IconGroup>& groups,
                           const std::vector<unsigned char>& font) {
    std::ostringstream src;
    src << "// Made by zav-asset-gen at build time; do not edit.\n"
        << "#include \"views/EmbeddedAssets.h\"\n\nnamespace zavclient {\n\nnamespace {\n\n";
    for (const auto& group : groups) {
        for (const auto& image : group.images) WriteArray(src, "k_" + image.name, image.png);
    }
    WriteArray(src, "k_font", font);
    for (const auto& group : groups) {
        src << "const EmbeddedImage k" << group.set << "[] = {";
        for (const auto& image : group.images) {
            src << "{k_" << image.name << ", sizeof k_" << image.name << "}, ";
        }
        src << "};\n";
    }
    src << "\n}  // namespace\n\n"
        << "const EmbeddedImage* IconImages(IconSet set, int* count) {\n"
        << "    switch (set) {\n";
    for (const auto& group : groups) {
        src << "        case IconSet::" << group.set << ":\n"
            << "            *count = " << group.images.size() << ";\n"
            << "            return k" << group.set << ";\n";
    }
    src << "    }\n    *count = 0;\n    return nullptr;\n}\n\n"
        << "EmbeddedImage EmbeddedFontData() {\n    return {k_font, sizeof k_font};\n}\n\n"
        << "}  // namespace zavclient\n";
    return src.str();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: zav-asset-gen FONT.ttf OUTPUT_FOLDER\n";
        return 2;
    }
    try {
        const std::string folder = argv[2];
        const auto groups = assetgen::PaintIcons();
        for (const auto& group : groups) {
            for (const auto& image : group.images)
                WriteFile(folder + "/" + image.name + ".png", image.png);
        }
        const auto font = assetgen::BuildFontBlock(argv[1]);
        WriteFile(folder + "/font.bin", font);
        const std::string source = GenerateSource(groups, font);
        WriteFile(folder + "/EmbeddedAssets.cpp",
                  std::vector<unsigned char>(source.begin(), source.end()));
    } catch (const std::exception& e) {
        std::cerr << "zav-asset-gen: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
