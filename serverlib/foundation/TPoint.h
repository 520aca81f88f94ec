#pragma once
// A 2D image position (pixels), over float or int components. A plain value
// type: default construction leaves the components unset, as with a built-in
// type, so users assign both before use.

template <typename T>
struct TPoint {
    T x;
    T y;

    TPoint() = default;
    TPoint(T px, T py) : x(px), y(py) {}

    TPoint operator+(const TPoint& o) const { return TPoint(x + o.x, y + o.y); }
    TPoint operator-(const TPoint& o) const { return TPoint(x - o.x, y - o.y); }
    TPoint operator*(T factor) const { return TPoint(x * factor, y * factor); }
    TPoint& operator+=(const TPoint& o) {
        x += o.x;
        y += o.y;
        return *this;
    }
    TPoint& operator-=(const TPoint& o) {
        x -= o.x;
        y -= o.y;
        return *this;
    }
    bool operator==(const TPoint& o) const { return x == o.x && y == o.y; }
    bool operator!=(const TPoint& o) const { return !(*this == o); }
};
