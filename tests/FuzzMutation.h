#pragma once
// Random damage to a seed input, for the GoogleTest drivers of the fuzz entry
// points (the GCC builds have no libFuzzer to do it): one to four edits of
// bit flips, interesting bytes, inserted, removed or repeated bytes, or a cut.

#include <cstddef>
#include <random>
#include <string>
#include <vector>

namespace zavtest {

struct MutationRules {
    std::vector<unsigned char> interesting;  // bytes worth trying in any position
    std::size_t firstEditable = 0;            // bytes before it stay as they are
    std::size_t longestRepeat = 8;            // longest run of bytes repeated in place
};

inline std::string Mutate(std::string input, std::mt19937& random, const MutationRules& rules) {
    const int edits = 1 + static_cast<int>(random() % 4);
    for (int e = 0; e < edits; ++e) {
        const std::size_t size = input.size();
        const std::size_t span = size > rules.firstEditable ? size - rules.firstEditable : 0;
        const std::size_t at = span > 0 ? rules.firstEditable + random() % span : size;
        switch (random() % 6) {
            case 0:
                if (at < size) input[at] = static_cast<char>(input[at] ^ (1u << (random() % 8)));
                break;
            case 1:
                if (at < size && !rules.interesting.empty())
                    input[at] = static_cast<char>(
                        rules.interesting[random() % rules.interesting.size()]);
                break;
            case 2:
                input.insert(at, 1, static_cast<char>(random()));
                break;
            case 3:
                if (at < size) input.erase(at, 1 + random() % 4);
                break;
            case 4:
                if (at < size) input.insert(at, input.substr(at, 1 + random() % rules.longestRepeat));
                break;
            default:
                input.resize(at);
                break;
        }
    }
    return input;
}

}  // namespace zavtest
