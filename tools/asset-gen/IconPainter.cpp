/*
 * Paints shapes given as point tests onto an in-memory canvas and encodes the result as PNG bytes
 * through libpng. Each fill blends over what is already there, so the order of fills decides what
 * stays visible. Encoding works on a copy and leaves the canvas unchanged.
 */
#include "IconPainter.h"

#include <png.h>

#include <stdexcept>

namespace assetgen {

// The pixels start zeroed, which is fully transparent.
IconPainter::IconPainter(int width, int height)
    : m_width(width), m_height(height), m_pixels(static_cast<std::size_t>(width * height)) {}

void IconPainter::Fill(const std::function<bool(double, double)>& inside, Rgba colour) {
    constexpr int kSamples = 4;
    for (int y = 0; y < m_height; ++y) {
        for (int x = 0; x < m_width; ++x) {
            int hits = 0;
            for (int sy = 0; sy < kSamples; ++sy) {
                for (int sx = 0; sx < kSamples; ++sx) {
                    if (inside(x + (sx + 0.5) / kSamples, y + (sy + 0.5) / kSamples)) ++hits;
                }
            }
            // Besides saving work, this avoids a division by zero in mix, since an untouched pixel
            // would give outA = 0.
            if (hits == 0) continue;
            // Source-over compositing with the shape's coverage.
            const double src = colour.a / 255.0 * hits / (kSamples * kSamples);
            Rgba& dst = m_pixels[static_cast<std::size_t>(y * m_width + x)];
            const double dstA = dst.a / 255.0;
            const double outA = src + dstA * (1.0 - src);
            // Colours are stored without premultiplied alpha, hence the division by outA. An
            // opaque colour with 8 of 16 hits on an empty pixel keeps its own r, g, b and gets
            // alpha 128.
            auto mix = [&](std::uint8_t s, std::uint8_t d) {
                return static_cast<std::uint8_t>((s * src + d * dstA * (1.0 - src)) / outA + 0.5);
            };
            dst = Rgba{mix(colour.r, dst.r), mix(colour.g, dst.g), mix(colour.b, dst.b),
                       static_cast<std::uint8_t>(outA * 255.0 + 0.5)};
        }
    }
}

namespace {

void AppendBytes(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::vector<unsigned char>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

// Without a flush function libpng would use its default, which treats the I/O pointer as a stdio
// FILE.
void NoFlush(png_structp) {}

}  // namespace

std::vector<unsigned char> IconPainter::EncodePng() const {
    std::vector<unsigned char> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    if (png == nullptr || info == nullptr) {
        png_destroy_write_struct(&png, &info);
        throw std::runtime_error("cannot create a PNG writer");
    }
    std::vector<png_bytep> rows(static_cast<std::size_t>(m_height));
    // libpng takes non-const row pointers, and this method is const. The cast below relies on Rgba
    // being exactly four bytes in the order r, g, b, a.
    std::vector<Rgba> pixels = m_pixels;
    for (int y = 0; y < m_height; ++y) {
        rows[static_cast<std::size_t>(y)] =
            reinterpret_cast<png_bytep>(&pixels[static_cast<std::size_t>(y * m_width)]);
    }
    // libpng reports errors by jumping back here. The vectors are built before this point, so the
    // throw still destroys them normally.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        throw std::runtime_error("PNG encoding failed");
    }
    png_set_write_fn(png, &out, AppendBytes, NoFlush);
    png_set_IHDR(png, info, static_cast<png_uint_32>(m_width), static_cast<png_uint_32>(m_height),
                 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

}  // namespace assetgen
