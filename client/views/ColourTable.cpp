/*
 * Produces opaque pseudo-random colours from a linear congruential generator; successive table
 * fills share one state, so each continues where the last one stopped.
 */
#include "views/ColourTable.h"

namespace zavclient {

namespace {

// Main thread only (see the header).
std::int32_t s_colourSeed = kInitialColourSeed;

int Draw(std::int32_t& seed) {
    // Unsigned arithmetic wraps modulo 2^32 as the generator requires.
    const std::uint32_t next = 214013u * static_cast<std::uint32_t>(seed) + 2531011u;
    seed = static_cast<std::int32_t>(next);
    // Bits 16 to 30 give 0 to 32767: seed 1347827 becomes 692221930, and the draw is 10562.
    return static_cast<int>((next >> 16) & 0x7FFFu);
}

}  // namespace

ColourRGBA NextColour(std::int32_t& seed) {
    // Separate statements fix the order of the draws, which the evaluation of arguments within one
    // call would leave open.
    const int first = Draw(seed);
    const int second = Draw(seed);
    const int third = Draw(seed);
    ColourRGBA colour;
    colour.r = static_cast<float>(third) / 32768.0f;
    colour.g = static_cast<float>(second) / 32768.0f;
    colour.b = static_cast<float>(first) / 32768.0f;
    colour.a = 1.0f;
    return colour;
}

void FillColourTable(ColourRGBA* table, std::size_t count) {
    if (table == nullptr) return;
    for (std::size_t i = 0; i < count; ++i) table[i] = NextColour(s_colourSeed);
}

std::vector<ColourRGBA> MakeColourTable(std::size_t count) {
    std::vector<ColourRGBA> table(count);
    FillColourTable(table.data(), count);
    return table;
}

std::int32_t ColourSeed() {
    return s_colourSeed;
}

}  // namespace zavclient
