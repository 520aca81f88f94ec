#pragma once
// One camera's live grey-scale image in an OpenGL window, scaled to the
// window's size and optionally turned by 180 degrees.
//
// Threads: the camera thread hands images in through SetImage, which copies
// them under the view's mutex and asks the FLTK main thread for a redraw
// through Fl::awake (the client calls Fl::lock() at start); it touches no
// widget. Drawing, resizing and the rotation switch run on the main thread.
// The mutex guards the image buffer and its size and is the view's only
// lock; nothing else is locked while it is held.

#include <FL/Fl_Gl_Window.H>

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include <boost/thread/mutex.hpp>

namespace zavclient {

class CameraView : public Fl_Gl_Window {
public:
    // The buffer starts zero-filled at imageWidth x imageHeight (a size that
    // is not positive gives an empty buffer).
    CameraView(int x, int y, int width, int height, int imageWidth, int imageHeight,
               const char* label = nullptr);
    ~CameraView() override;
    CameraView(const CameraView&) = delete;
    CameraView& operator=(const CameraView&) = delete;

    // Any thread: copies width x height bytes of 8-bit luminance, rows from
    // the top, and asks the main thread to redraw. The buffer takes the
    // image's size when it differs. An image with a size that is not
    // positive, or fewer bytes than its size, is ignored.
    void SetImage(const unsigned char* bytes, std::size_t count, int width, int height);

    // Main thread: show the image turned by 180 degrees.
    void SetRotated(bool rotated);
    bool IsRotated() const { return m_rotated; }

    // The size of the image held, which is what draw shows.
    void GetImageSize(int& width, int& height) const;
    // A copy of the image held (for tests).
    std::vector<unsigned char> ImageCopy() const;

    // Main thread: runs after each redraw that an image asked for (the
    // camera window keeps its group choice in step there).
    void SetImageShownCallback(std::function<void()> callback);

    // Fits the view into the box with the image's aspect ratio, keeping the
    // top-left corner.
    void resize(int x, int y, int width, int height) override;
    void draw() override;

    // The size resize gives a box of width x height for an image of
    // imageWidth x imageHeight (the box itself when the image has no size).
    static void FitToImage(int width, int height, int imageWidth, int imageHeight, int& fitWidth,
                           int& fitHeight);

private:
    static void RedrawOnMainThread(void* view);

    mutable boost::mutex m_mutex;
    std::vector<unsigned char> m_buffer;  // guarded by m_mutex
    int m_bufferWidth = 0;                // guarded by m_mutex
    int m_bufferHeight = 0;               // guarded by m_mutex
    bool m_rotated = false;               // main thread only
    // Set while a redraw request is queued, so that a fast camera never
    // fills FLTK's queue of awake calls.
    std::atomic<bool> m_redrawQueued{false};
    std::function<void()> m_imageShown;  // main thread only
};

}  // namespace zavclient
