#pragma once
// How the geometry value types travel inside protocol records: a point as
// x and y, a vector as x, y and z (w stays behind, so a vector made by a
// reader keeps its default w = 1), and a matrix as its 16 components in
// storage order (row by row).

#include "foundation/TMatrix.h"
#include "foundation/TPoint.h"
#include "foundation/TVector.h"
#include "protocol/RecordTraits.h"
#include "protocol/VectorSerialization.h"

template <class Archive, class T>
void serialize(Archive& ar, TPoint<T>& p, const unsigned int /*version*/) {
    ar& p.x;
    ar& p.y;
}

template <class Archive, class T>
void serialize(Archive& ar, TVector<T>& v, const unsigned int /*version*/) {
    ar& v.x;
    ar& v.y;
    ar& v.z;
}

template <class Archive, class T>
void serialize(Archive& ar, TMatrix<T>& m, const unsigned int /*version*/) {
    for (T& component : m.m) ar& component;
}

ZAV_PROTOCOL_RECORD_TEMPLATE(TPoint)
ZAV_PROTOCOL_RECORD_TEMPLATE(TVector)
ZAV_PROTOCOL_RECORD_TEMPLATE(TMatrix)

namespace Norvek {
namespace Protocol {
template <class T>
struct MinimumEncodedSize<TPoint<T>> : std::integral_constant<std::uint64_t, 2> {};
template <class T>
struct MinimumEncodedSize<TVector<T>> : std::integral_constant<std::uint64_t, 3> {};
template <class T>
struct MinimumEncodedSize<TMatrix<T>> : std::integral_constant<std::uint64_t, 16> {};
}  // namespace Protocol
}  // namespace Norvek
