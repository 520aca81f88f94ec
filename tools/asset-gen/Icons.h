#pragma once
// The overlay widgets' icons, painted in state order.

#include <string>
#include <vector>

namespace assetgen {

struct IconFile {
    std::string name;  // file stem, e.g. "roll_ring_0"
    std::vector<unsigned char> png;
};

struct IconGroup {
    std::string set;  // the IconSet enumerator it belongs to
    std::vector<IconFile> images;
};

// The roll ring, zoom-in and zoom-out buttons (3 states each), the rotation
// and pan pads (9 states each) and the tracker view's two display-style
// buttons (3 states each), 33 images.
std::vector<IconGroup> PaintIcons();

}  // namespace assetgen
