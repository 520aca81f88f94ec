#include "views/CameraView.h"

#include <FL/Fl.H>
#include <FL/gl.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>

#include <boost/thread/locks.hpp>

#include "base/UnitSelection.h"

namespace zavclient {

namespace {

// The views that exist. A redraw request queued through Fl::awake names its
// view; the callback runs only for one still listed here.
std::mutex s_liveMutex;
std::set<const CameraView*>& LiveViews() {
    static std::set<const CameraView*> live;
    return live;
}

bool IsLive(const CameraView* view) {
    std::lock_guard<std::mutex> lock(s_liveMutex);
    return LiveViews().count(view) != 0;
}

std::size_t PixelCount(int width, int height) {
    return static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
}

}  // namespace

CameraView::CameraView(int x, int y, int width, int height, int imageWidth, int imageHeight,
                       const char* label)
    : Fl_Gl_Window(x, y, width, height, label) {
    if (imageWidth > 0 && imageHeight > 0) {
        m_bufferWidth = imageWidth;
        m_bufferHeight = imageHeight;
        m_buffer.assign(PixelCount(imageWidth, imageHeight), 0);
    }
    std::lock_guard<std::mutex> lock(s_liveMutex);
    LiveViews().insert(this);
}

CameraView::~CameraView() {
    std::lock_guard<std::mutex> lock(s_liveMutex);
    LiveViews().erase(this);
}

void CameraView::SetImage(const unsigned char* bytes, std::size_t count, int width, int height) {
    if (bytes == nullptr || width <= 0 || height <= 0) return;
    const std::size_t size = PixelCount(width, height);
    if (count < size) return;
    {
        boost::lock_guard<boost::mutex> lock(m_mutex);
        if (width != m_bufferWidth || height != m_bufferHeight) {
            m_buffer.assign(size, 0);
            m_bufferWidth = width;
            m_bufferHeight = height;
        } else if (std::memcmp(m_buffer.data(), bytes, size) == 0) {
            // The camera thread fetches faster than the cameras take frames:
            // the same picture again needs no drawing.
            return;
        }
        std::memcpy(m_buffer.data(), bytes, size);
    }
    // Widgets belong to the main thread: the redraw is asked for there.
    if (!m_redrawQueued.exchange(true)) {
        if (Fl::awake(&CameraView::RedrawOnMainThread, this) != 0) m_redrawQueued = false;
    }
}

void CameraView::RedrawOnMainThread(void* view) {
    auto* self = static_cast<CameraView*>(view);
    // Views are deleted on this thread only, so a view still listed stays
    // alive until this call returns.
    if (!IsLive(self)) return;
    self->m_redrawQueued = false;
    self->redraw();
    if (self->m_imageShown) self->m_imageShown();
}

void CameraView::SetRotated(bool rotated) {
    m_rotated = rotated;
    redraw();
}

void CameraView::GetImageSize(int& width, int& height) const {
    boost::lock_guard<boost::mutex> lock(m_mutex);
    width = m_bufferWidth;
    height = m_bufferHeight;
}

std::vector<unsigned char> CameraView::ImageCopy() const {
    boost::lock_guard<boost::mutex> lock(m_mutex);
    return m_buffer;
}

void CameraView::SetImageShownCallback(std::function<void()> callback) {
    m_imageShown = std::move(callback);
}

void CameraView::FitToImage(int width, int height, int imageWidth, int imageHeight, int& fitWidth,
                            int& fitHeight) {
    fitWidth = width;
    fitHeight = height;
    if (imageWidth <= 0 || imageHeight <= 0) return;
    const float t = static_cast<float>(width) * static_cast<float>(imageHeight) /
                    static_cast<float>(imageWidth);
    if (static_cast<int>(t) < height) {
        fitHeight = static_cast<int>(t);
    } else {
        fitWidth = static_cast<int>(static_cast<float>(height) * static_cast<float>(imageWidth) /
                                    static_cast<float>(imageHeight));
    }
}

void CameraView::resize(int x, int y, int width, int height) {
    int imageWidth = 0;
    int imageHeight = 0;
    GetImageSize(imageWidth, imageHeight);
    int fitWidth = width;
    int fitHeight = height;
    FitToImage(width, height, imageWidth, imageHeight, fitWidth, fitHeight);
    Fl_Gl_Window::resize(x, y, fitWidth, fitHeight);
    redraw();
}

void CameraView::draw() {
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_LIGHTING);
    glDrawBuffer(GL_BACK);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    if (GetSelectedGroupIndex() == -1) return;

    const int viewWidth = w();
    const int viewHeight = h();
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    if (m_rotated) {
        glOrtho(-viewWidth, 0, 0, viewHeight, -1, 1);
    } else {
        glOrtho(0, viewWidth, -viewHeight, 0, -1, 1);
    }
    glViewport(0, 0, viewWidth, viewHeight);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glScalef(1.0f, -1.0f, 1.0f);
    glRasterPos2i(0, 0);

    // The buffer's own size, never a size read elsewhere: between a change
    // of the image size and the next image the buffer keeps its old size.
    boost::lock_guard<boost::mutex> lock(m_mutex);
    if (m_bufferWidth <= 0 || m_bufferHeight <= 0) return;
    const float zoomX = static_cast<float>(viewWidth) / static_cast<float>(m_bufferWidth);
    const float zoomY = static_cast<float>(viewHeight) / static_cast<float>(m_bufferHeight);
    if (m_rotated) {
        glPixelZoom(-zoomX, zoomY);
    } else {
        glPixelZoom(zoomX, -zoomY);
    }
    // Rows are packed: without this, widths that are not a multiple of 4
    // would make GL read padding past the end of the buffer.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glDrawPixels(m_bufferWidth, m_bufferHeight, GL_LUMINANCE, GL_UNSIGNED_BYTE, m_buffer.data());
}

}  // namespace zavclient
