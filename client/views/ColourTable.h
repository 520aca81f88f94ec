#pragma once
// The process-wide random colour table generator of the 3D views. Views that
// colour markers or units by index fill their tables from one shared
// generator state, the colour seed (initially 1347827), which is never
// reset: a table's colours depend on how many entries were generated before
// it, that is on the order in which the views were built.
//
// Threads: the views are built on the FLTK main thread only, and only their
// constructors fill tables, so the seed is used by that thread alone and has
// no lock.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zavclient {

// One colour of a table: red, green, blue, alpha as floats in 0..1.
struct ColourRGBA {
    float r = 0.0f, g = 0.0f, b = 0.0f, a = 1.0f;
};

constexpr std::int32_t kInitialColourSeed = 1347827;

// One entry from the generator state seed, advancing it by three draws: each
// draw sets seed = 214013 * seed + 2531011 (modulo 2^32) and takes
// (seed >> 16) & 0x7FFF; the entry is red = third / 32768, green = second /
// 32768, blue = first / 32768, alpha 1.
ColourRGBA NextColour(std::int32_t& seed);

// Fills count entries in index order from the shared seed and advances it.
void FillColourTable(ColourRGBA* table, std::size_t count);
// A table of count entries from the shared seed.
std::vector<ColourRGBA> MakeColourTable(std::size_t count);
// The shared seed as it stands.
std::int32_t ColourSeed();

}  // namespace zavclient
