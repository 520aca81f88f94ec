#include "cameras/RowTableMatcher.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>

namespace {

// Band width of the matcher's lookups, in rows.
constexpr float kMatchWidth = 4.0f;
// Cut widths and half-widths are kept within this magnitude. Any half-width
// beyond the table size already makes the band leave the table, so the cut
// changes no result; it only keeps the arithmetic from overflowing.
constexpr long long kWidthLimit = 1LL << 40;

// trunc(y) for the messages, kept inside the int range.
int CutForMessage(float y) {
    if (std::isnan(y)) {
        return 0;
    }
    if (y >= static_cast<float>(INT_MAX)) {
        return INT_MAX;
    }
    if (y <= static_cast<float>(INT_MIN)) {
        return INT_MIN;
    }
    return static_cast<int>(y);
}

// trunc(v), or +-kWidthLimit beyond that range (infinities included). v must
// not be NaN.
long long CutWidth(double v) {
    if (v >= static_cast<double>(kWidthLimit)) {
        return kWidthLimit;
    }
    if (v <= -static_cast<double>(kWidthLimit)) {
        return -kWidthLimit;
    }
    return static_cast<long long>(v);
}

bool LeftInRange(int left, const std::vector<int>& rows) {
    if (left < 0 || left >= static_cast<int>(rows.size())) {
        std::fprintf(stderr, "GetMatchEntry: %d out of range!\n", left);
        return false;
    }
    return true;
}

bool Available(const std::vector<int>& available, int j) {
    return j >= 0 && j < static_cast<int>(available.size()) && available[j] != 0;
}

}  // namespace

int RowBucket(float y) {
    // Rows -512 to 511 after cutting toward zero: -513 < y < 512.
    if (!(y > -513.0f && y < 512.0f)) {
        return -1;
    }
    return static_cast<int>(y) + kRowBucketOffset;
}

int mkRectTable(const std::vector<TPoint<float>>& left, const std::vector<TPoint<float>>& right,
                std::vector<int>& rows, std::vector<Match>& table) {
    rows.assign(left.size(), -1);
    table.resize(kRowBucketCount);
    for (Match& bucket : table) {
        bucket.index.clear();
    }
    for (size_t j = 0; j < right.size(); ++j) {
        const int b = RowBucket(right[j].y);
        if (b < 0) {
            std::fprintf(stderr, "add-point: y %d out of range, idx %d!\n",
                         CutForMessage(right[j].y), static_cast<int>(j));
            return 0;
        }
        table[b].index.push_back(static_cast<int>(j));
    }
    for (size_t i = 0; i < left.size(); ++i) {
        const int b = RowBucket(left[i].y);
        if (b < 0) {
            std::fprintf(stderr, "GetRectIdx: %d out of bucket range!\n", CutForMessage(left[i].y));
        }
        rows[i] = b;
    }
    return 1;
}

int _GetMatchEntries(int halfWidth, float width, int left, std::vector<int>& out,
                     const std::vector<int>& available, const std::vector<int>& rows,
                     const std::vector<Match>& table) {
    out.clear();
    if (std::isnan(width)) {
        return -1;  // no band width to widen up to
    }
    const long long widest = CutWidth(width) + 2;
    long long a = halfWidth;
    if (a > widest) {
        return -1;
    }
    if (!LeftInRange(left, rows)) {
        return -1;
    }
    const long long b = rows[left];
    const long long buckets = static_cast<long long>(table.size());
    // A marker without a bucket (or with one beyond the table) has no band
    // inside the table at any half-width.
    if (b < 0 || b >= buckets) {
        return -1;
    }
    // Half-widths of 0 or less give empty bands that stay inside the table:
    // the search really starts at 1.
    if (a < 1) {
        a = 1;
        if (a > widest) {
            return -1;
        }
    }
    // Widen until a marker is found, the widest band was searched or the band
    // leaves the table; the last ends the loop after at most the table size
    // of steps, however wide the band may grow.
    for (;;) {
        if (b - a < 0 || b + a > buckets) {
            return -1;
        }
        for (long long k = b - a; k < b + a; ++k) {
            for (int j : table[static_cast<size_t>(k)].index) {
                if (Available(available, j)) {
                    out.push_back(j);
                }
            }
        }
        if (!out.empty()) {
            return static_cast<int>(out.size());
        }
        if (++a > widest) {
            return -1;
        }
    }
}

int GetMatchEntries(float width, int left, std::vector<int>& out, const std::vector<int>& available,
                    const std::vector<int>& rows, const std::vector<Match>& table) {
    if (std::isnan(width)) {
        out.clear();
        return -1;
    }
    // Kept inside the int range with the same result: a half-width beyond the
    // table leaves it at once, and for a width below twice INT_MIN the widest
    // band, trunc(width) + 2, lies below INT_MIN as well.
    long long halfWidth = CutWidth(static_cast<double>(width) * 0.5) + 1;
    halfWidth = std::min<long long>(std::max<long long>(halfWidth, INT_MIN), INT_MAX);
    return _GetMatchEntries(static_cast<int>(halfWidth), width, left, out, available, rows, table);
}

int GetNMatchEntries(float width, int left, const std::vector<int>& rows,
                     const std::vector<Match>& table) {
    const long long a = width > 0 ? CutWidth(width) + 2 : 4;
    if (!LeftInRange(left, rows)) {
        return -1;
    }
    const long long b = rows[left];
    if (b - a < 0 || b + a > static_cast<long long>(table.size())) {
        return -1;
    }
    int count = 0;
    for (long long k = b - a; k < b + a; ++k) {
        count += table[static_cast<size_t>(k)].count();
    }
    return count;
}

int MakeMatchTable2(const std::vector<int>& lefts, std::vector<Match>& out,
                    const std::vector<int>& available, const std::vector<int>& rows,
                    const std::vector<Match>& table) {
    out.resize(lefts.size());
    for (Match& record : out) {
        record.index.clear();
    }
    for (size_t k = 0; k < lefts.size(); ++k) {
        if (GetMatchEntries(kMatchWidth, lefts[k], out[k].index, available, rows, table) < 1) {
            out[k].index.clear();
            return 0;
        }
    }
    return 1;
}

void PrintTable(const std::vector<TPoint<float>>& leftPoints,
                const std::vector<TPoint<float>>& rightPoints, const std::vector<int>& rows,
                const std::vector<Match>& table) {
    auto printPoint = [](const std::vector<TPoint<float>>& points, int index) {
        if (index >= 0 && index < static_cast<int>(points.size())) {
            std::fprintf(stderr, "(%.2f %.2f)", points[index].x, points[index].y);
        } else {
            std::fprintf(stderr, "(? ?)");
        }
    };
    std::fprintf(stderr, "RectJumpTable:\n");
    for (size_t i = 0; i < rows.size(); ++i) {
        const int b = rows[i];
        if (b == -1) {
            continue;
        }
        std::fprintf(stderr, "%d", static_cast<int>(i));
        printPoint(leftPoints, static_cast<int>(i));
        std::fprintf(stderr, " -> %d: ", b);
        if (b >= 0 && b < static_cast<int>(table.size())) {
            for (int j : table[b].index) {
                std::fprintf(stderr, "%d", j);
                printPoint(rightPoints, j);
                std::fprintf(stderr, " ");
            }
        }
        std::fprintf(stderr, "\n");
    }
    for (size_t k = 0; k < table.size(); ++k) {
        if (table[k].count() == 0) {
            continue;
        }
        for (int j : table[k].index) {
            std::fprintf(stderr, "%d: %d ", static_cast<int>(k), j);
            printPoint(rightPoints, j);
        }
        std::fprintf(stderr, "\n");
    }
}

void RowTableMatcher::Run(const std::vector<TPoint<float>>& left,
                          const std::vector<TPoint<float>>& right,
                          std::vector<std::pair<int, int>>& pairs) {
    // A failed table build leaves every row entry at -1, so nothing matches.
    mkRectTable(left, right, rows_, table_);
    pairs.clear();
    // Candidates are never taken away: one right marker can pair with
    // several left markers.
    available_.assign(right.size(), 1);
    candidates_.resize(left.size());
    for (size_t i = 0; i < left.size(); ++i) {
        std::vector<int>& found = candidates_[i].index;
        if (GetMatchEntries(kMatchWidth, static_cast<int>(i), found, available_, rows_, table_) <
            1) {
            found.clear();
        }
    }
    for (size_t i = 0; i < left.size(); ++i) {
        for (int j : candidates_[i].index) {
            pairs.emplace_back(static_cast<int>(i), j);
        }
    }
}
