#pragma once
// Reading one camera's calibration text, as a unit hands it out, into a
// camera record: the tracker view does it at every rebuild of a volume and
// the main window at every refresh of its About page. A text that could not
// be read is remembered (the whole text, so that no other text is ever taken
// for it) and not read again, so that the reader's error reaches standard
// error once per text and not at every page change or redraw.
//
// Threads: any; the remembered texts are guarded by a mutex of their own, a
// leaf lock held only while the set is looked at.

#include <string>

#include "cameras/CameraModel.h"

namespace zavclient {

// koa_readcamdesc for `text`: true when `camera` was filled. False without
// a message when the same text failed before; the first failure's message
// (which the reader leaves without a line end) gets its line end.
bool ReadCameraDescription(const std::string& text, KOA_CAMERA* camera);

}  // namespace zavclient
