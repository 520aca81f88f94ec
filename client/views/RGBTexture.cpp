/*
 * Turns raw RGBA bytes or XPM strings into an OpenGL texture for drawing overlay pictures. Both
 * constructors end in Upload, the XPM one by way of DecodeXpm, and input that cannot be used
 * leaves the object without a GL name. Upload pads the picture when the GL lacks non-power-of-two
 * textures and records which share of the texture it covers. Drawing code brackets its quads with
 * Bind and Unbind, which change the state of the current context.
 */
#include "views/RGBTexture.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
#include <string>

#include "views/GLContext.h"

namespace zavclient {

// Dividing the natural logarithm by ln 2 gives the base-2 logarithm, which is rounded up: 100
// gives about 6.64, then 7, then 128. Sizes up to 1 return early because the logarithm is of no
// use there.
int PowerOfTwoAtLeast(int size) {
    if (size <= 1) return 1;
    return static_cast<int>(
        std::pow(2.0f, std::ceil(std::log(static_cast<float>(size)) / 0.6931472f)));
}

// rgba must hold width * height * 4 bytes; nothing here checks it. A 100 x 40 picture goes into a
// 128 x 64 buffer: rows of 400 bytes start 512 bytes apart, s is 0.78125 and t is 0.625.
PaddedPixels PadToPowerOfTwo(const unsigned char* rgba, int width, int height) {
    PaddedPixels out;
    out.width = PowerOfTwoAtLeast(width);
    out.height = PowerOfTwoAtLeast(height);
    out.pixels.assign(static_cast<std::size_t>(out.width) * out.height * 4, 0);
    for (int row = 0; row < height; ++row) {
        std::memcpy(&out.pixels[static_cast<std::size_t>(row) * out.width * 4],
                    rgba + static_cast<std::size_t>(row) * width * 4,
                    static_cast<std::size_t>(width) * 4);
    }
    out.s = static_cast<float>(width) / out.width;
    out.t = static_cast<float>(height) / out.height;
    return out;
}

namespace {

// Returns -1 for a character that is not a hex digit, which ParseColour uses to reject the whole
// value.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "#rgb", "#rrggbb", "#rrrgggbbb", "#rrrrggggbbbb" (the "#" optional) as
// opaque RGBA; anything else (None, colour names) transparent.
void ParseColour(const std::string& value, unsigned char out[4]) {
    std::string hex = value;
    if (!hex.empty() && hex[0] == '#') hex.erase(0, 1);
    const std::size_t digits = hex.size() / 3;
    // Length alone does not decide: "red" has three characters but fails on its "r". An empty
    // string fails because it has no digits per channel.
    bool valid = hex.size() % 3 == 0 && digits >= 1 && digits <= 4;
    for (char c : hex) valid = valid && HexDigit(c) >= 0;
    if (!valid) {
        out[0] = out[1] = out[2] = out[3] = 0;
        return;
    }
    for (int ch = 0; ch < 3; ++ch) {
        int v = 0;
        for (std::size_t i = 0; i < digits; ++i) v = v * 16 + HexDigit(hex[ch * digits + i]);
        // Brings each channel to 8 bits. One digit is doubled, so "a" becomes 10 * 17 = 170, or
        // 0xaa; three or four digits keep their top 8 bits, so 0xabc becomes 0xab. Two digits fit
        // already.
        switch (digits) {
            case 1:
                v *= 17;
                break;
            case 3:
                v >>= 4;
                break;
            case 4:
                v >>= 8;
                break;
            default:
                break;
        }
        out[ch] = static_cast<unsigned char>(v);
    }
    out[3] = 255;
}

}  // namespace

// width and height stay 0 until the whole picture has been decoded, so a failure part way never
// reports a size. Strings are laid out as one header, then the colours, then the rows.
std::vector<unsigned char> DecodeXpm(const char* const* data, int lines, int* width, int* height) {
    *width = *height = 0;
    if (data == nullptr || lines < 1 || data[0] == nullptr) return {};
    int w = 0, h = 0, colours = 0, cpp = 0;
    if (std::sscanf(data[0], "%d %d %d %d", &w, &h, &colours, &cpp) != 4) return {};
    if (w < 1 || h < 1 || colours < 0 || (cpp != 1 && cpp != 2)) return {};
    // The sum is made in 64 bits so that huge counts in the header cannot overflow an int and slip
    // past this check.
    if (static_cast<long long>(lines) < 1LL + colours + h) return {};
    std::map<std::string, std::array<unsigned char, 4>> table;
    for (int i = 1; i <= colours; ++i) {
        const char* line = data[i];
        if (line == nullptr || std::strlen(line) < static_cast<std::size_t>(cpp)) return {};
        std::array<unsigned char, 4> rgba{0, 0, 0, 0};
        std::istringstream rest(line + cpp);
        std::string key, value;
        // After the pixel characters come pairs of key and value. Only "c" is used; a colour
        // without it stays transparent.
        while (rest >> key >> value) {
            if (key == "c") ParseColour(value, rgba.data());
        }
        // The key is the exact pixel characters, which may include spaces, so it is cut from the
        // line by length and not read as a word. A repeated key takes the later colour.
        table[std::string(line, static_cast<std::size_t>(cpp))] = rgba;
    }
    std::vector<unsigned char> pixels(static_cast<std::size_t>(w) * h * 4, 0);
    for (int row = 0; row < h; ++row) {
        const char* line = data[1 + colours + row];
        if (line == nullptr || std::strlen(line) < static_cast<std::size_t>(w) * cpp) return {};
        for (int col = 0; col < w; ++col) {
            const auto found =
                table.find(std::string(line + col * cpp, static_cast<std::size_t>(cpp)));
            if (found == table.end()) continue;  // unknown pixel: transparent
            std::memcpy(&pixels[(static_cast<std::size_t>(row) * w + col) * 4],
                        found->second.data(), 4);
        }
    }
    *width = w;
    *height = h;
    return pixels;
}

RGBTexture::RGBTexture(const unsigned char* rgba, int width, int height) {
    // Leaves m_name at 0, so HasPicture is false and the size reads 0 x 0.
    if (rgba == nullptr || width < 1 || height < 1) return;
    Upload(std::vector<unsigned char>(rgba, rgba + static_cast<std::size_t>(width) * height * 4),
           width, height);
}

RGBTexture::~RGBTexture() {
    // Only the context that made the texture may delete it: in any other the
    // same name may be another object's. Once that context is gone, the
    // texture went with it.
    if (m_name != 0 && CurrentGLContext() == m_context) glDeleteTextures(1, &m_name);
}

void RGBTexture::Upload(std::vector<unsigned char> rgba, int width, int height) {
    // The size kept is that of the picture, not of the padded texture; drawing code needs S and T
    // to reach the picture's far edges.
    m_width = width;
    m_height = height;
    const char* extensions = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
    if (extensions == nullptr) return;  // no current GL context: nothing to upload into
    int texWidth = width, texHeight = height;
    if (std::strstr(extensions, "GL_ARB_texture_non_power_of_two") == nullptr) {
        PaddedPixels padded = PadToPowerOfTwo(rgba.data(), width, height);
        // When the edges are powers of two already, the buffer is kept as it is and the whole
        // texture is the picture.
        if (padded.width != width || padded.height != height) {
            rgba.swap(padded.pixels);
            texWidth = padded.width;
            texHeight = padded.height;
            m_s = padded.s;
            m_t = padded.t;
        }
    }
    if (m_name != 0 && CurrentGLContext() == m_context) glDeleteTextures(1, &m_name);
    // Remembered with the name because a GL name means something only in its own context; the
    // destructor compares the two.
    m_context = CurrentGLContext();
    glGenTextures(1, &m_name);
    glBindTexture(GL_TEXTURE_2D, m_name);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // The GL copies the pixels during this call, so the buffer may be freed on return. The texture
    // stays bound afterwards.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, texWidth, texHeight, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 rgba.data());
}

// Previous state is not saved. Replace mode shows the picture's own colours, unaffected by the
// current GL colour.
void RGBTexture::Bind() const {
    glEnable(GL_TEXTURE_2D);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glDisable(GL_LIGHTING);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    glBindTexture(GL_TEXTURE_2D, m_name);
}

// Static because it touches context state and no particular texture. Lighting is not switched on
// again and the blend function stays set, so code that depends on either must set it itself.
void RGBTexture::Unbind() {
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_BLEND);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
}

XPMTexture::XPMTexture(const char* const* data, int lines) {
    int width = 0, height = 0;
    std::vector<unsigned char> pixels = DecodeXpm(data, lines, &width, &height);
    // DecodeXpm returns nothing for malformed data, and skipping Upload then leaves a texture
    // without a picture.
    if (!pixels.empty()) Upload(std::move(pixels), width, height);
}

}  // namespace zavclient
