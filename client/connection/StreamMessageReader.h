#pragma once
// Reading the tracking server's frame stream: one message from the data
// segment, decoded in place into the record of its kind.

#include "connection/DoroShmClientChannel.h"
#include "protocol/ImageData.h"
#include "protocol/TrackerData.h"
#include "protocol/TrainerData.h"

// What ReadStreamMessage sets `kind` to for each record.
constexpr int kStreamTrainerData = 0;
constexpr int kStreamTrackerData = 1;
constexpr int kStreamImageData = 2;

// The longest wait of one stream read, in seconds.
constexpr double kStreamReadWait = 0.05;

// Waits up to `wait` seconds (0: only looks) for one stream message and
// decodes it into the record
// of its type (tracker data, message type 5; trainer data, 4; image data, 6)
// with the channel's stream version text and the client's side flag; `kind`
// tells which record it was. Returns 0 when a record was decoded and 4
// otherwise: no message, a message of another type (it is dropped and `kind`
// stays as it was), or a body that does not decode (`kind` is set and the
// record keeps what was read before the failure). Counts and lengths in the
// body are checked against the body's size before anything is allocated.
//
// Lists are resized in place, so steady frames of equal size reuse the
// records' memory. Takes no lock of its own: the data segment has its own
// lock and is read by one thread only.
int ReadStreamMessage(DoroShmClientChannel& channel, TrackerData& tracker, TrainerData& trainer,
                      ImageData& image, int& kind, double wait = kStreamReadWait);
