#pragma once
// A square table of inter-point distances of a target model: n rows of n
// entries, stored row by row (entry (i, j) at i * n + j). The table owns its
// array; copies are deep, so a copied model never shares its distances.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <utility>

template <typename T>
class TDistMatrix {
public:
    // The largest order whose element count n * n still fits the 32-bit
    // count kept beside the order.
    static constexpr int32_t kMaxOrder = 46340;

    TDistMatrix() = default;

    explicit TDistMatrix(int32_t order) { SetOrder(order); }

    TDistMatrix(const TDistMatrix& other) { CopyFrom(other); }

    TDistMatrix(TDistMatrix&& other) noexcept
        : data_(std::move(other.data_)), order_(other.order_), count_(other.count_) {
        other.order_ = 0;
        other.count_ = 0;
    }

    TDistMatrix& operator=(const TDistMatrix& other) {
        if (this != &other) CopyFrom(other);
        return *this;
    }

    TDistMatrix& operator=(TDistMatrix&& other) noexcept {
        if (this != &other) {
            data_ = std::move(other.data_);
            order_ = other.order_;
            count_ = other.count_;
            other.order_ = 0;
            other.count_ = 0;
        }
        return *this;
    }

    // Frees the old array and gives the table a new one of n * n entries,
    // all zero. Order 0 leaves no array. A negative order, or one whose
    // element count would not fit 32 bits, throws std::length_error and
    // leaves the table as it was.
    void SetOrder(int32_t n) {
        if (n < 0 || n > kMaxOrder) {
            throw std::length_error("TDistMatrix: order out of range");
        }
        std::unique_ptr<T[]> fresh;
        if (n > 0) fresh.reset(new T[static_cast<size_t>(n) * static_cast<size_t>(n)]());
        data_ = std::move(fresh);
        order_ = n;
        count_ = n * n;
    }

    int32_t GetOrder() const { return order_; }
    int32_t GetCount() const { return count_; }

    // Entry in row i, column j; both must lie in 0 .. order - 1.
    T& operator()(int32_t i, int32_t j) { return data_[Index(i, j)]; }
    const T& operator()(int32_t i, int32_t j) const { return data_[Index(i, j)]; }

    // Entry by its linear index k = i * order + j, 0 <= k < count.
    T& operator[](int32_t k) { return data_[static_cast<size_t>(k)]; }
    const T& operator[](int32_t k) const { return data_[static_cast<size_t>(k)]; }

    // The row-major array of GetCount() entries; null for order 0.
    T* GetData() { return data_.get(); }
    const T* GetData() const { return data_.get(); }

    // Same order and the same entries.
    bool operator==(const TDistMatrix& other) const {
        return order_ == other.order_ &&
               std::equal(data_.get(), data_.get() + count_, other.data_.get());
    }
    bool operator!=(const TDistMatrix& other) const { return !(*this == other); }

private:
    size_t Index(int32_t i, int32_t j) const {
        return static_cast<size_t>(i) * static_cast<size_t>(order_) + static_cast<size_t>(j);
    }

    void CopyFrom(const TDistMatrix& other) {
        std::unique_ptr<T[]> fresh;
        if (other.count_ > 0) {
            fresh.reset(new T[static_cast<size_t>(other.count_)]);
            std::copy(other.data_.get(), other.data_.get() + other.count_, fresh.get());
        }
        data_ = std::move(fresh);
        order_ = other.order_;
        count_ = other.count_;
    }

    std::unique_ptr<T[]> data_;
    int32_t order_ = 0;
    int32_t count_ = 0;
};
