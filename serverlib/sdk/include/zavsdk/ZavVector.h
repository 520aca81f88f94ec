#pragma once
// The SDK's vector: size, capacity, storage pointer and an empty allocator
// object, in that order. Its operations are inline template code compiled by
// both the library and the application, so storage allocated on one side may
// be released on the other; both use the global operator new and delete.
//
// Growth is deterministic, since applications see it: push_back on a full
// vector grows to 2 * size + 2 (capacities 2, 6, 14, 30, ...), reserve and
// resize grow to exactly the count asked for, and the capacity never
// shrinks. Elements are moved, not copied, into new storage; element types
// must not throw while being moved.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <new>
#include <utility>

#include "zavsdk/Export.h"
#include "zavsdk/ZavArray.h"
#include "zavsdk/ZavString.h"

namespace Norvek {
namespace Utils {

namespace Detail {

// Throws the core's OutOfRangeException with the text "Requested index out
// of range: <index> >= <size>". Compiled into the library, so this header
// needs no exception declarations.
[[noreturn]] ZAVSDK_API void ThrowIndexOutOfRange(std::uint64_t index, std::uint64_t size);

// Copy-constructs a T in raw storage.
template <typename T>
void CopyConstructAt(T* slot, const T& value) {
    ::new (static_cast<void*>(slot)) T(value);
}

}  // namespace Detail

template <typename T>
class ZavVector {
public:
    using value_type = T;
    using size_type = std::uint64_t;
    using iterator = T*;
    using const_iterator = const T*;

    // Every allocation and element construction goes through this empty
    // object, which keeps the storage on the global operator new and delete.
    class Allocator {
    public:
        T* allocate(size_type count) {
            if (count > std::numeric_limits<std::size_t>::max() / sizeof(T)) {
                throw std::bad_array_new_length();
            }
            return static_cast<T*>(::operator new(static_cast<std::size_t>(count) * sizeof(T)));
        }
        void deallocate(T* storage) { ::operator delete(storage); }
        // Value-initialises a T: 0, null, the empty text, a default record.
        void construct(T* slot) { ::new (static_cast<void*>(slot)) T(); }
        void construct(T* slot, T&& source) {
            ::new (static_cast<void*>(slot)) T(std::move(source));
        }
        void destroy(T* slot) { slot->~T(); }
    };

    ZavVector() : m_size(0), m_capacity(0), m_storage(nullptr) {}

    // The constructors below delegate to the default one, so an element that
    // throws part-way has its predecessors destroyed and the storage released
    // by the destructor. A count of 0 still allocates (zero bytes).
    explicit ZavVector(size_type count) : ZavVector() {
        m_storage = m_allocator.allocate(count);
        m_capacity = count;
        for (; m_size < count; ++m_size) {
            m_allocator.construct(m_storage + m_size);
        }
    }

    ZavVector(size_type count, const T& value) : ZavVector() {
        m_storage = m_allocator.allocate(count);
        m_capacity = count;
        for (; m_size < count; ++m_size) {
            Detail::CopyConstructAt(m_storage + m_size, value);
        }
    }

    ZavVector(const ZavVector& other) : ZavVector() {
        m_storage = m_allocator.allocate(other.m_size);
        m_capacity = other.m_size;
        for (; m_size < other.m_size; ++m_size) {
            Detail::CopyConstructAt(m_storage + m_size, other.m_storage[m_size]);
        }
    }

    ZavVector(ZavVector&& other) noexcept : ZavVector() { swap(other); }

    ~ZavVector() {
        if (m_storage != nullptr) {
            destroy_range(0, m_size);
            m_allocator.deallocate(m_storage);
        }
    }

    // Copy and swap: the old elements go with the temporary, and assigning a
    // vector to itself leaves it unchanged.
    ZavVector& operator=(const ZavVector& other) {
        ZavVector copy(other);
        swap(copy);
        return *this;
    }

    ZavVector& operator=(ZavVector&& other) noexcept {
        ZavVector taken(std::move(other));
        swap(taken);
        return *this;
    }

    void swap(ZavVector& other) noexcept {
        std::swap(m_size, other.m_size);
        std::swap(m_capacity, other.m_capacity);
        std::swap(m_storage, other.m_storage);
    }

    size_type size() const { return m_size; }
    size_type capacity() const { return m_capacity; }
    bool empty() const { return m_size == 0; }

    // front, back and operator[] do not check: the vector must hold the
    // element asked for. at() checks.
    T& front() { return m_storage[0]; }
    const T& front() const { return m_storage[0]; }
    T& back() { return m_storage[m_size - 1]; }
    const T& back() const { return m_storage[m_size - 1]; }

    iterator begin() { return m_storage; }
    const_iterator begin() const { return m_storage; }
    iterator end() { return m_storage + m_size; }
    const_iterator end() const { return m_storage + m_size; }
    const_iterator cbegin() const { return m_storage; }
    const_iterator cend() const { return m_storage + m_size; }

    T& operator[](size_type index) { return m_storage[index]; }
    const T& operator[](size_type index) const { return m_storage[index]; }

    T& at(size_type index) {
        check_bounds(index);
        return m_storage[index];
    }
    const T& at(size_type index) const {
        check_bounds(index);
        return m_storage[index];
    }

    // Throws OutOfRangeException unless index < size().
    void check_bounds(size_type index) const {
        if (index >= m_size) {
            Detail::ThrowIndexOutOfRange(index, m_size);
        }
    }

    // Grows the storage to exactly `capacity` slots; a smaller or equal
    // count does nothing.
    void reserve(size_type capacity) {
        if (capacity <= m_capacity) {
            return;
        }
        relocate_to(m_allocator.allocate(capacity), capacity);
    }

    void push_back(const T& value) {
        const T* source = make_room_for_one(&value);
        Detail::CopyConstructAt(m_storage + m_size, *source);
        ++m_size;
    }

    void push_back(T&& value) {
        T* source = make_room_for_one(&value);
        m_allocator.construct(m_storage + m_size, std::move(*source));
        ++m_size;
    }

    void pop_back() {
        --m_size;
        m_allocator.destroy(m_storage + m_size);
    }

    // Destroys the elements; capacity and storage stay.
    void clear() {
        destroy_range(0, m_size);
        m_size = 0;
    }

    void resize(size_type count) { resize_internal(count, nullptr); }
    void resize(size_type count, const T& value) { resize_internal(count, &value); }

    // Resizes to `count` elements; new ones are copies of `*value`, or
    // value-initialised when `value` is null. Grows the storage to exactly
    // `count` when needed; never shrinks it.
    void resize_internal(size_type count, const T* value) {
        if (count == m_size) {
            return;
        }
        if (count < m_size) {
            destroy_range(count, m_size);
            m_size = count;
            return;
        }
        // Grow first, then make the new elements. `value` may be an element
        // of this vector: it is read again at its new place.
        const size_type source = index_of(value);
        reserve(count);
        if (source != m_size) {
            value = m_storage + source;
        }
        construct_range(m_storage, m_size, count, value);
        m_size = count;
    }

    // Copy-assigns `value` to every existing element, then resizes to
    // `count` with copies of it.
    void assign(size_type count, const T& value) {
        for (size_type i = 0; i < m_size; ++i) {
            m_storage[i] = value;
        }
        resize_internal(count, &value);
    }

private:
    size_type grown_capacity() const {
        if (m_size > (std::numeric_limits<size_type>::max() - 2) / 2) {
            throw std::bad_array_new_length();
        }
        return 2 * m_size + 2;
    }

    // The index of `element` when it is one of this vector's elements, else
    // size().
    size_type index_of(const T* element) const {
        const std::less<const T*> before;
        if (element == nullptr || m_storage == nullptr || before(element, m_storage) ||
            !before(element, m_storage + m_size)) {
            return m_size;
        }
        return static_cast<size_type>(element - m_storage);
    }

    // Makes a full vector 2 * size + 2 slots long before the new element
    // is made. `value` may be an element of this vector: the returned
    // pointer is where it is after the old elements have moved.
    template <typename Pointer>
    Pointer make_room_for_one(Pointer value) {
        if (m_size < m_capacity) {
            return value;
        }
        const size_type source = index_of(value);
        reserve(grown_capacity());
        return source != m_size ? m_storage + source : value;
    }

    // Moves the elements into `storage` in index order, destroying each old
    // one right after its move, and releases the old storage (also when it
    // held no elements).
    void relocate_to(T* storage, size_type capacity) {
        for (size_type i = 0; i < m_size; ++i) {
            m_allocator.construct(storage + i, std::move(m_storage[i]));
            m_allocator.destroy(m_storage + i);
        }
        m_allocator.deallocate(m_storage);
        m_storage = storage;
        m_capacity = capacity;
    }

    // Constructs the elements [from, to) of `storage`; if one throws, the
    // ones made so far are destroyed again.
    void construct_range(T* storage, size_type from, size_type to, const T* value) {
        size_type made = from;
        try {
            for (; made < to; ++made) {
                if (value != nullptr) {
                    Detail::CopyConstructAt(storage + made, *value);
                } else {
                    m_allocator.construct(storage + made);
                }
            }
        } catch (...) {
            for (size_type i = from; i < made; ++i) {
                m_allocator.destroy(storage + i);
            }
            throw;
        }
    }

    void destroy_range(size_type from, size_type to) {
        for (size_type i = from; i < to; ++i) {
            m_allocator.destroy(m_storage + i);
        }
    }

    size_type m_size;
    size_type m_capacity;
    T* m_storage;
    Allocator m_allocator;
};

// The element types of the exported interface: their vectors are compiled
// into the library and exported from it.
extern template class ZAVSDK_API ZavVector<float>;
extern template class ZAVSDK_API ZavVector<unsigned char*>;
extern template class ZAVSDK_API ZavVector<ZavString>;
extern template class ZAVSDK_API ZavVector<ZavArray<float, 3>>;

}  // namespace Utils
}  // namespace Norvek
