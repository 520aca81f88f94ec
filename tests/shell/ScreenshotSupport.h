#pragma once
// Windows of another process (the zav-client program), found on the display
// by their title through Xlib: a screenshot written as PNG, and the close
// request a window manager sends. Windows of the test process itself go
// through GuiTestSupport.

#include "TestSupport.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <png.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace shelltest {

// The pause between looks at another process's windows on the screen: each
// look opens an X connection (or runs xwininfo), which a starved X server
// must accept beside the client's own.
constexpr std::chrono::milliseconds kScreenLookPause{50};

inline bool WritePng(const std::string& path, const unsigned char* rgb, int w, int h) {
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < h; ++y) png_write_row(png, const_cast<unsigned char*>(rgb + 3 * w * y));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return std::fclose(file) == 0;
}

// While it lives, an X error fails only the request that caused it.
// Xlib's default handler ends the whole process on any error, and the
// program under test may destroy a window between two requests of a look
// (a box closed as the test walks the window tree): that only fails the
// look. Made before the display is opened, so that it also covers the
// errors the display's closing reports.
class XErrorsIgnored {
public:
    XErrorsIgnored() : m_previous(XSetErrorHandler(&Ignore)) {}
    ~XErrorsIgnored() { XSetErrorHandler(m_previous); }
    XErrorsIgnored(const XErrorsIgnored&) = delete;
    XErrorsIgnored& operator=(const XErrorsIgnored&) = delete;

private:
    static int Ignore(Display*, XErrorEvent*) { return 0; }
    XErrorHandler m_previous;
};

// The pixels of a 24-bit image read from the X server, as RGB rows from the
// top.
inline std::vector<unsigned char> RgbOf(XImage* image, int width, int height) {
    std::vector<unsigned char> rgb(3u * width * height, 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const unsigned long pixel = XGetPixel(image, x, y);
            unsigned char* out = &rgb[3u * (y * width + x)];
            out[0] = static_cast<unsigned char>((pixel & image->red_mask) >> 16);
            out[1] = static_cast<unsigned char>((pixel & image->green_mask) >> 8);
            out[2] = static_cast<unsigned char>(pixel & image->blue_mask);
        }
    return rgb;
}

// The first window below `parent` (depth first) whose title is `title`.
inline Window FindWindowByTitle(Display* display, Window parent, const std::string& title) {
    char* name = nullptr;
    if (XFetchName(display, parent, &name) != 0 && name != nullptr) {
        const bool match = title == name;
        XFree(name);
        if (match) return parent;
    }
    Window root = 0, up = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, parent, &root, &up, &children, &count) == 0) return 0;
    Window found = 0;
    for (unsigned int i = 0; i < count && found == 0; ++i)
        found = FindWindowByTitle(display, children[i], title);
    if (children != nullptr) XFree(children);
    return found;
}

// Reads the viewable window titled `title` as RGB rows from the top; false
// when there is none or it cannot be read.
inline bool ReadWindowByTitle(const std::string& title, std::vector<unsigned char>& rgb, int& width,
                              int& height) {
    const XErrorsIgnored errorsIgnored;
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return false;
    bool read = false;
    const Window window = FindWindowByTitle(display, DefaultRootWindow(display), title);
    XWindowAttributes attributes{};
    if (window != 0 && XGetWindowAttributes(display, window, &attributes) != 0 &&
        attributes.map_state == IsViewable) {
        XImage* image = XGetImage(display, window, 0, 0, attributes.width, attributes.height,
                                  AllPlanes, ZPixmap);
        if (image != nullptr) {
            width = attributes.width;
            height = attributes.height;
            rgb = RgbOf(image, width, height);
            read = true;
            XDestroyImage(image);
        }
    }
    XCloseDisplay(display);
    return read;
}

// Waits up to `seconds` for a viewable window titled `title`; false when
// none came. Its size goes to `width` and `height` when given.
inline bool WaitForWindowByTitle(const std::string& title, double seconds, int* width = nullptr,
                                 int* height = nullptr) {
    std::vector<unsigned char> rgb;
    int w = 0;
    int h = 0;
    const bool found = zavtest::PollUntil([&] { return ReadWindowByTitle(title, rgb, w, h); },
                                          seconds, kScreenLookPause);
    if (width != nullptr) *width = w;
    if (height != nullptr) *height = h;
    return found;
}

// Writes the viewable window titled `title` to `path`; false when there is
// none or it cannot be read.
inline bool SaveWindowByTitle(const std::string& title, const std::string& path) {
    std::vector<unsigned char> rgb;
    int width = 0;
    int height = 0;
    return ReadWindowByTitle(title, rgb, width, height) &&
           WritePng(path, rgb.data(), width, height);
}

// Asks the window titled `title` to close, as a window manager's close button
// does (WM_DELETE_WINDOW); false when there is no such window.
inline bool RequestCloseByTitle(const std::string& title) {
    const XErrorsIgnored errorsIgnored;
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return false;
    const Window window = FindWindowByTitle(display, DefaultRootWindow(display), title);
    if (window != 0) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] =
            static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display, window, False, NoEventMask, &event);
        XFlush(display);
    }
    XCloseDisplay(display);
    return window != 0;
}

// A click of the left mouse button at (x, y) in the window titled `title`,
// sent to the window as the X server would deliver it; false when there is
// no such window.
inline bool ClickByTitle(const std::string& title, int x, int y) {
    const XErrorsIgnored errorsIgnored;
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return false;
    const Window window = FindWindowByTitle(display, DefaultRootWindow(display), title);
    if (window != 0) {
        Window child = 0;
        int rootX = 0;
        int rootY = 0;
        XTranslateCoordinates(display, window, DefaultRootWindow(display), x, y, &rootX, &rootY,
                              &child);
        for (const int type : {ButtonPress, ButtonRelease}) {
            XEvent event{};
            event.xbutton.type = type;
            event.xbutton.display = display;
            event.xbutton.window = window;
            event.xbutton.root = DefaultRootWindow(display);
            event.xbutton.time = CurrentTime;
            event.xbutton.x = x;
            event.xbutton.y = y;
            event.xbutton.x_root = rootX;
            event.xbutton.y_root = rootY;
            event.xbutton.button = Button1;
            event.xbutton.state = type == ButtonRelease ? Button1Mask : 0;
            event.xbutton.same_screen = True;
            XSendEvent(display, window, True,
                       type == ButtonPress ? ButtonPressMask : ButtonReleaseMask, &event);
        }
        XFlush(display);
    }
    XCloseDisplay(display);
    return window != 0;
}

// Presses and releases each key of `keys` in turn in the window titled
// `title`, as the X server would deliver them to the window, so that the
// widget holding the window's keyboard focus (or a menu the window's
// program has pulled down) gets them; false when there is no such window
// or a key has no key code.
inline bool PressKeysByTitle(const std::string& title, const std::vector<KeySym>& keys) {
    const XErrorsIgnored errorsIgnored;
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return false;
    const Window window = FindWindowByTitle(display, DefaultRootWindow(display), title);
    bool typed = window != 0;
    for (std::size_t i = 0; typed && i < keys.size(); ++i) {
        const KeyCode code = XKeysymToKeycode(display, keys[i]);
        if (code == 0) {
            typed = false;
            break;
        }
        for (const int type : {KeyPress, KeyRelease}) {
            XEvent event{};
            event.xkey.type = type;
            event.xkey.display = display;
            event.xkey.window = window;
            event.xkey.root = DefaultRootWindow(display);
            event.xkey.time = CurrentTime;
            event.xkey.keycode = code;
            event.xkey.same_screen = True;
            XSendEvent(display, window, True, type == KeyPress ? KeyPressMask : KeyReleaseMask,
                       &event);
        }
        XFlush(display);
    }
    XCloseDisplay(display);
    return typed;
}

// Types `text` (characters without Shift: lower-case letters, digits, a
// few signs, '\r' for Return) into the window titled `title` (as
// PressKeysByTitle); false when there is no such window or a character has
// no key.
inline bool TypeByTitle(const std::string& title, const std::string& text) {
    std::vector<KeySym> keys;
    for (const char c : text) keys.push_back(c == '\r' ? XK_Return : static_cast<KeySym>(c));
    return PressKeysByTitle(title, keys);
}

// The pixels of rectangle `area` (x, y, w, h) of the viewable window titled
// `title` as the screen shows it now, RGB rows from the top; empty when it
// is not shown.
inline std::vector<unsigned char> WindowAreaByTitle(const std::string& title, const int area[4]) {
    std::vector<unsigned char> rgb;
    int width = 0;
    int height = 0;
    if (!ReadWindowByTitle(title, rgb, width, height)) return {};
    std::vector<unsigned char> part;
    for (int y = area[1]; y < area[1] + area[3] && y < height; ++y)
        for (int x = area[0]; x < area[0] + area[2] && x < width; ++x)
            part.insert(part.end(), &rgb[3u * (y * width + x)], &rgb[3u * (y * width + x) + 3]);
    return part;
}

// Resizes the window titled `title` to `width` x `height`, as a user
// dragging its corner does; false when there is no such window.
inline bool ResizeWindowByTitle(const std::string& title, int width, int height) {
    const XErrorsIgnored errorsIgnored;
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return false;
    const Window window = FindWindowByTitle(display, DefaultRootWindow(display), title);
    if (window != 0) {
        XResizeWindow(display, window, static_cast<unsigned>(width), static_cast<unsigned>(height));
        XSync(display, False);
    }
    XCloseDisplay(display);
    return window != 0;
}

}  // namespace shelltest
