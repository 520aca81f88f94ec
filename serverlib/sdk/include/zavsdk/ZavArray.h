#pragma once
// A fixed-size array that crosses the SDK boundary by value: exactly N
// elements in index order and nothing else, so its layout is that of T[N]
// whichever compiler or standard library the application uses.

#include <cstddef>

namespace Norvek {
namespace Utils {

template <typename T, std::size_t N>
struct ZavArray {
    // Public so that the type stays an aggregate: `ZavArray<float, 3>{}`
    // holds N zeros and `{1.f, 2.f, 3.f}` fills it in order.
    T values[N];

    T& operator[](std::size_t index) { return values[index]; }
    const T& operator[](std::size_t index) const { return values[index]; }

    T* data() { return values; }
    const T* data() const { return values; }

    static constexpr std::size_t size() { return N; }
};

}  // namespace Utils
}  // namespace Norvek
