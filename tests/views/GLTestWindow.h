#pragma once
// A small OpenGL window for the drawing tests. They run under a virtual X
// server (xvfb-run); without a display the tests are skipped. The window is
// shown once per test; its context is made current for the test body, and
// Screenshot saves the back buffer as a PNG into the build folder.

#include <FL/Fl.H>
#include <FL/Fl_Gl_Window.H>
#include <GL/gl.h>
#include <png.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "views/TextureFont.h"

namespace viewstest {

class GLTestWindow : public Fl_Gl_Window {
public:
    GLTestWindow(int w, int h) : Fl_Gl_Window(0, 0, w, h, "views test") {
        mode(FL_RGB | FL_DOUBLE | FL_DEPTH | FL_ALPHA);
    }
    void draw() override {}
};

class GLTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* display = std::getenv("DISPLAY");
        if (display == nullptr || *display == '\0')
            GTEST_SKIP() << "no X display (run under xvfb-run)";
        // Mesa's LLVM-based rasterizer frees memory with a mismatched
        // deallocator, which AddressSanitizer stops at; the plain software
        // rasterizer draws the same pictures without LLVM.
        setenv("GALLIUM_DRIVER", "softpipe", 0);
        setenv("DRAW_USE_LLVM", "0", 0);
        window_ = std::make_unique<GLTestWindow>(kWidth, kHeight);
        window_->show();
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!window_->shown() && std::chrono::steady_clock::now() < end) Fl::wait(0.01);
        ASSERT_TRUE(window_->shown());
        Fl::wait(0.05);
        window_->make_current();
        ASSERT_TRUE(window_->context_valid() || window_->context() != nullptr);
        glViewport(0, 0, kWidth, kHeight);
        glDrawBuffer(GL_BACK);
        glReadBuffer(GL_BACK);
    }
    void TearDown() override {
        // As a view does when its widgets go with its context.
        if (window_) {
            window_->make_current();
            zavclient::ReleaseTextureFont();
            window_->hide();
        }
        window_.reset();
        Fl::wait(0.01);
    }

    // Saves the back buffer as <build folder>/<name>.png; returns the RGBA
    // pixels, bottom row first (as OpenGL reads them).
    std::vector<unsigned char> Screenshot(const std::string& name) {
        glFinish();
        std::vector<unsigned char> pixels(static_cast<std::size_t>(kWidth) * kHeight * 4);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        const std::string path = std::string(ZAV_VIEWS_SCREENSHOT_DIR) + "/" + name + ".png";
        WritePng(path, pixels);
        return pixels;
    }

    static const unsigned char* PixelAt(const std::vector<unsigned char>& pixels, int x, int y) {
        return &pixels[(static_cast<std::size_t>(y) * kWidth + x) * 4];
    }

    static constexpr int kWidth = 400;
    static constexpr int kHeight = 300;
    std::unique_ptr<GLTestWindow> window_;

private:
    static void WritePng(const std::string& path, const std::vector<unsigned char>& pixels) {
        FILE* file = std::fopen(path.c_str(), "wb");
        if (file == nullptr) return;
        png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        if (setjmp(png_jmpbuf(png))) {
            png_destroy_write_struct(&png, &info);
            std::fclose(file);
            return;
        }
        png_init_io(png, file);
        png_set_IHDR(png, info, kWidth, kHeight, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        for (int row = kHeight - 1; row >= 0; --row) {
            png_write_row(
                png, const_cast<png_bytep>(&pixels[static_cast<std::size_t>(row) * kWidth * 4]));
        }
        png_write_end(png, nullptr);
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
    }
};

}  // namespace viewstest
