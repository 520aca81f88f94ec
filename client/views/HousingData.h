#pragma once
// The housing models built into the client: 3DS files generated at build
// time (tools/housing-gen) and compiled into the program as byte arrays.

#include <cstddef>

struct EmbeddedModel {
    const unsigned char* data = nullptr;
    std::size_t size = 0;
};

// The 3DS data of housing type 0 (large), 1 (middle) or 2 (small); empty for
// any other type.
EmbeddedModel EmbeddedHousing(int type);
