#pragma once
// Byte layout of the System V output block that outside programs read. The
// numbers are part of the block's contract with its readers and never change.
// Every word is a native-endian 32-bit value; the block is shared as words, so
// each slot is also described by its 32-bit word indices.
//
// How an outside reader copies a slot whole: read the slot's sequence word
// (target offset 148, marker offset 20); when it is odd the client is filling
// the slot, so try again; otherwise copy the slot, then read the sequence
// word again: a different value means the copy mixes two frames and is
// retried. A reader that ignores the word still finds the valid word written
// after the data, as before.

#include <cstddef>
#include <cstdint>

namespace outputblock {

constexpr int kDefaultSegmentKey = 5280;
constexpr int kDefaultSemaphoreKey = 4350;

constexpr std::size_t kBlockSize = 19224;
constexpr int kSlotCount = 100;  // target slots and marker slots each

constexpr std::size_t kInstanceWordOffset = 0;
// The writer's clock words, in the block's two spare words: the low 32 bits
// of the writer's CLOCK_MONOTONIC in milliseconds. The writer clock is
// written at least every 0.1 s while the client runs (and with every slot
// write); the frame clock right before the writer fills a frame's slots. A
// reader reads a clock word, then its own CLOCK_MONOTONIC, and takes the
// difference modulo 2^32 as the word's age.
constexpr std::size_t kWriterClockOffset = 4;
constexpr std::size_t kFrameClockOffset = 19220;
// A valid slot is current only while the frame clock is at most this old,
// and the client runs only while the writer clock is: the client clears
// its slots 3 s after its last frame, looking every 0.1 s, so a slot that
// passes for current was written at most 3.1 s ago, even when the client
// cannot run (stopped, traced or starved) and clears nothing.
constexpr std::uint32_t kClockAgeLimitMs = 3100;
constexpr std::size_t kTargetSlotsOffset = 8;
constexpr std::size_t kTargetSlotSize = 160;
constexpr std::size_t kMarkerSlotsOffset = 16008;
constexpr std::size_t kMarkerSlotSize = 32;
constexpr std::size_t kConnectedWordOffset = 19208;
constexpr std::size_t kAliveWordOffset = 19212;
constexpr std::size_t kReleasedWordOffset = 19216;

// Target slot: valid, name[80], pose float x 16, sequence count, time stamp.
constexpr std::size_t kTargetNameSize = 80;
constexpr int kTargetWords = 40;
constexpr int kTargetValidWord = 0;
constexpr int kTargetNameWord = 1;       // byte offset 4
constexpr int kTargetPoseWord = 21;      // byte offset 84
constexpr int kTargetSequenceWord = 37;  // byte offset 148
constexpr int kTargetStampWord = 38;     // byte offset 152

// Marker slot: valid, id, x, y, z, sequence count, time stamp.
constexpr int kMarkerWords = 8;
constexpr int kMarkerValidWord = 0;
constexpr int kMarkerIdWord = 1;
constexpr int kMarkerXWord = 2;
constexpr int kMarkerSequenceWord = 5;  // byte offset 20
constexpr int kMarkerStampWord = 6;     // byte offset 24

static_assert(kWriterClockOffset == 4 && kFrameClockOffset + 4 == kBlockSize,
              "the clock words live in the block's spare words");
static_assert(kTargetSlotsOffset + kSlotCount * kTargetSlotSize == kMarkerSlotsOffset,
              "target slots end where the marker slots begin");
static_assert(kMarkerSlotsOffset + kSlotCount * kMarkerSlotSize == kConnectedWordOffset,
              "marker slots end at the connected word");
static_assert(kTargetWords * 4 == kTargetSlotSize && kMarkerWords * 4 == kMarkerSlotSize,
              "slots are whole words");
static_assert(kTargetSequenceWord * 4 == 148 && kMarkerSequenceWord * 4 == 20,
              "the sequence counts live in the slots' unused words");

}  // namespace outputblock
