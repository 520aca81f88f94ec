/*
 * Pins down how ZavVector manages its storage, observed through size, capacity, the begin pointer
 * and element values. push_back grows in widening steps, resize and reserve take exactly what is
 * asked, and shrinking leaves the capacity alone. Later tests hand the vector its own elements,
 * ask for impossible counts and make copies throw, because the order of steps inside growth only
 * shows in such cases. The last test steers FragileCopy through static counters, which have to be
 * set before each step that is meant to fail.
 */
#include "zavsdk/ZavVector.h"

#include <cstdint>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "foundation/ZAVException.h"

namespace {

using Norvek::Utils::ZavArray;
using Norvek::Utils::ZavString;
using Norvek::Utils::ZavVector;

// Size, capacity, storage pointer and the empty allocator, padded to 8.
static_assert(sizeof(ZavVector<float>) == 32, "ZavVector layout is part of the interface");
// Repeated with an element type that owns memory, since the handle's size must not depend on T.
static_assert(sizeof(ZavVector<ZavString>) == 32, "ZavVector layout is part of the interface");

TEST(ZavVectorTest, PushBackGrowsToTwiceThePlusTwo) {
    // Capacity after each of 15 push_back calls on an empty vector.
    const std::uint64_t expected[] = {2, 2, 6, 6, 6, 6, 14, 14, 14, 14, 14, 14, 14, 14, 30};
    ZavVector<float> v;
    EXPECT_EQ(v.capacity(), 0u);
    EXPECT_EQ(v.begin(), nullptr);
    for (std::uint64_t i = 0; i < 15; ++i) {
        v.push_back(static_cast<float>(i));
        EXPECT_EQ(v.size(), i + 1);
        // A full vector of capacity c grows to 2c + 2: 0 to 2, then 2 to 6 on the third element, 6
        // to 14 on the seventh and 14 to 30 on the fifteenth.
        EXPECT_EQ(v.capacity(), expected[i]) << "after push_back " << i + 1;
    }
    // Three of the four allocations had to carry existing elements over, so this also checks the
    // relocation.
    for (std::uint64_t i = 0; i < v.size(); ++i) {
        EXPECT_EQ(v[i], static_cast<float>(i));
    }
    EXPECT_EQ(v.front(), 0.f);
    EXPECT_EQ(v.back(), 14.f);
    EXPECT_EQ(v.end() - v.begin(), 15);
    EXPECT_EQ(v.cend() - v.cbegin(), 15);
}

TEST(ZavVectorTest, ResizeAndReserveGrowExactlyAndNeverShrink) {
    ZavVector<float> v;
    v.push_back(1.f);
    v.push_back(2.f);
    ASSERT_EQ(v.capacity(), 2u);

    // resize takes exactly the 5 requested, where push_back from a capacity of 2 would have gone
    // to 6.
    v.resize(5);
    EXPECT_EQ(v.size(), 5u);
    EXPECT_EQ(v.capacity(), 5u);
    EXPECT_EQ(v[1], 2.f);
    EXPECT_EQ(v[4], 0.f);  // value-initialised

    v.resize(1);
    EXPECT_EQ(v.size(), 1u);
    EXPECT_EQ(v.capacity(), 5u);

    // Slots 1 and 2 held 2 and 0 before the shrink; reading 7 from both shows that growth within
    // the capacity writes the given value instead of exposing old contents.
    v.resize(3, 7.f);
    EXPECT_EQ(v[0], 1.f);
    EXPECT_EQ(v[1], 7.f);
    EXPECT_EQ(v[2], 7.f);
    EXPECT_EQ(v.capacity(), 5u);

    v.reserve(4);  // below the capacity: nothing happens
    EXPECT_EQ(v.capacity(), 5u);

    // clear keeps the storage; a larger reserve then replaces it.
    const float* storage = v.begin();
    v.clear();
    EXPECT_TRUE(v.empty());
    EXPECT_EQ(v.capacity(), 5u);
    EXPECT_EQ(v.begin(), storage);
    v.reserve(9);
    EXPECT_EQ(v.capacity(), 9u);
    EXPECT_EQ(v.size(), 0u);
}

TEST(ZavVectorTest, AtOutOfRangeThrowsWithTheIndexAndSize) {
    ZavVector<float> v(3, 1.5f);
    const ZavVector<float>& constant = v;
    EXPECT_EQ(v.at(2), 1.5f);
    EXPECT_EQ(constant.at(0), 1.5f);

    struct Case {
        const ZavVector<float>* vector;
        std::uint64_t index;
        const char* text;
    };
    const ZavVector<float> empty;
    const Case cases[] = {
        {&v, 3, "Requested index out of range: 3 >= 3"},
        {&v, 18446744073709551615ull, "Requested index out of range: 18446744073709551615 >= 3"},
        {&empty, 0, "Requested index out of range: 0 >= 0"},
    };
    // The index 18446744073709551615 is the largest 64-bit value: a check written as index + 1 >
    // size would wrap to 0 and accept it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            c.vector->at(c.index);
            // Reached only if at returns; without it a missing exception would pass unnoticed.
            ADD_FAILURE() << "no exception";
        } catch (const Norvek::OutOfRangeException& e) {
            EXPECT_STREQ(e.what(), c.text);
            EXPECT_EQ(e.where(), nullptr);  // message only
        }
    }
    EXPECT_THROW(v.at(3) = 2.f, Norvek::OutOfRangeException);
    // EXPECT_THROW also accepts types derived from the one named, so this holds for callers that
    // catch the general tracker exception.
    EXPECT_THROW(v.check_bounds(3), Norvek::TrackerException);
    EXPECT_NO_THROW(v.check_bounds(2));
    EXPECT_EQ(v.size(), 3u);
}

TEST(ZavVectorTest, ValueInitialisedElementsAreZero) {
    // Raw pointers have no constructor, so they are null only if the count constructor
    // value-initialises its elements.
    const ZavVector<unsigned char*> pointers(2);
    EXPECT_EQ(pointers[0], nullptr);
    EXPECT_EQ(pointers[1], nullptr);

    const ZavVector<ZavArray<float, 3>> positions(2);
    for (const ZavArray<float, 3>& p : positions) {
        EXPECT_EQ(p[0], 0.f);
        EXPECT_EQ(p[1], 0.f);
        EXPECT_EQ(p[2], 0.f);
    }

    const ZavVector<ZavString> texts(2);
    EXPECT_STREQ(texts[1].c_str(), "");

    // A count of zero allocates nothing, which leaves the same state as default construction.
    const ZavVector<float> none(0);
    EXPECT_EQ(none.size(), 0u);
    EXPECT_EQ(none.capacity(), 0u);
}

TEST(ZavVectorTest, CopiesAreDeepAndSizedToTheSource) {
    ZavVector<ZavString> source;
    source.push_back("a");
    source.push_back("b");
    source.push_back("c");
    ASSERT_EQ(source.capacity(), 6u);

    // The source has room for 6 after its third push_back, so a capacity of 3 shows that the copy
    // allocates for the size.
    ZavVector<ZavString> copy(source);
    EXPECT_EQ(copy.size(), 3u);
    EXPECT_EQ(copy.capacity(), 3u);
    EXPECT_NE(copy[0].c_str(), source[0].c_str());
    copy[0] += "x";
    EXPECT_STREQ(source[0].c_str(), "a");

    // Starts longer than the source, so the two surplus elements have to go as well.
    ZavVector<ZavString> assigned(5);
    assigned = source;
    EXPECT_EQ(assigned.size(), 3u);
    EXPECT_STREQ(assigned[2].c_str(), "c");

    ZavVector<ZavString>& alias = assigned;
    // Self-assignment: releasing the old elements before copying would destroy the source.
    assigned = alias;
    EXPECT_EQ(assigned.size(), 3u);
    EXPECT_STREQ(assigned[1].c_str(), "b");
}

TEST(ZavVectorTest, MovedFromVectorIsEmptyAndUsable) {
    ZavVector<ZavString> source(2, "t");
    const ZavString* storage = source.begin();

    ZavVector<ZavString> moved(std::move(source));
    // The same address shows that the whole block changed hands and no element was moved singly.
    EXPECT_EQ(moved.begin(), storage);
    EXPECT_EQ(moved.size(), 2u);
    EXPECT_EQ(source.size(), 0u);  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(source.capacity(), 0u);
    EXPECT_EQ(source.begin(), nullptr);
    // The moved-from vector is back at capacity 0, so this push_back has to allocate again.
    source.push_back("again");
    EXPECT_STREQ(source[0].c_str(), "again");

    ZavVector<ZavString> assigned(3);
    assigned = std::move(moved);
    EXPECT_EQ(assigned.size(), 2u);
    EXPECT_EQ(assigned.begin(), storage);
    EXPECT_TRUE(moved.empty());  // NOLINT(bugprone-use-after-move)

    ZavVector<ZavString>& alias = assigned;
    // Self-move must keep the contents; clearing the target first would lose them.
    assigned = std::move(alias);
    EXPECT_EQ(assigned.size(), 2u);
    EXPECT_STREQ(assigned[1].c_str(), "t");

    assigned.swap(source);
    EXPECT_EQ(assigned.size(), 1u);
    EXPECT_EQ(source.size(), 2u);
}

TEST(ZavVectorTest, AssignOverwritesThenResizes) {
    ZavVector<ZavString> v(3, "old");
    // Growing from 3 to 5 needs both halves of the work: old elements overwritten and new ones
    // added.
    v.assign(5, "new");
    ASSERT_EQ(v.size(), 5u);
    for (const ZavString& s : v) {
        EXPECT_STREQ(s.c_str(), "new");
    }
    v.assign(2, "two");
    EXPECT_EQ(v.size(), 2u);
    EXPECT_EQ(v.capacity(), 5u);
    EXPECT_STREQ(v[1].c_str(), "two");
}

TEST(ZavVectorTest, PopBackDestroysTheLastElement) {
    ZavVector<ZavString> v(2, "x");
    v.pop_back();
    EXPECT_EQ(v.size(), 1u);
    EXPECT_EQ(v.capacity(), 2u);
    v.pop_back();
    EXPECT_TRUE(v.empty());
}

// An element of the vector itself handed to an operation that moves the
// storage: the copy is taken before the old storage goes, which
// AddressSanitizer would report as a read of freed memory otherwise.
TEST(ZavVectorTest, OwnElementSurvivesGrowth) {
    ZavVector<ZavString> v;
    v.push_back("first");
    v.push_back("second");
    // The vector must be full here, or the next push_back would not replace the storage and the
    // test would prove nothing.
    ASSERT_EQ(v.size(), v.capacity());

    v.push_back(v[0]);
    EXPECT_STREQ(v[2].c_str(), "first");
    EXPECT_EQ(v.capacity(), 6u);

    // Going from 3 to 10 elements exceeds the capacity of 6, so the storage holding v[1] is
    // replaced during the call.
    v.resize(10, v[1]);
    EXPECT_EQ(v.capacity(), 10u);
    for (std::uint64_t i = 3; i < 10; ++i) {
        EXPECT_STREQ(v[i].c_str(), "second");
    }

    // 12 exceeds the capacity of 10, and the argument is itself one of the elements being
    // overwritten.
    v.assign(12, v[2]);
    for (const ZavString& s : v) {
        EXPECT_STREQ(s.c_str(), "first");
    }

    ZavVector<ZavString> full;
    full.push_back("moved");
    full.push_back("other");
    full.push_back(std::move(full[0]));
    EXPECT_STREQ(full[2].c_str(), "moved");
    // A moved-from ZavString returns null from c_str, unlike a default-constructed one, which
    // returns an empty text.
    EXPECT_EQ(full[0].c_str(), nullptr);
}

TEST(ZavVectorTest, ImpossibleCountsFailAsAllocationsAndKeepTheContents) {
    ZavVector<ZavString> v(2, "kept");
    EXPECT_THROW(v.reserve(std::numeric_limits<std::uint64_t>::max()), std::bad_alloc);
    // A quarter of the maximum is still more than 4 * 10^18 elements; a byte count that wrapped
    // around could turn such a request into a small one that succeeds.
    EXPECT_THROW(v.resize(std::numeric_limits<std::uint64_t>::max() / 4), std::bad_alloc);
    EXPECT_EQ(v.size(), 2u);
    EXPECT_EQ(v.capacity(), 2u);
    EXPECT_STREQ(v[1].c_str(), "kept");
}

// An element type whose copies fail after a set number, with a count of the
// live instances, to show that a failed copy leaks nothing and leaves the
// vector as it was.
struct FragileCopy {
    static int live;
    // Copies that may still succeed. With 2, the third copy throws; the counter then runs below
    // zero, so each step sets it afresh.
    static int copiesLeft;

    FragileCopy() { ++live; }
    FragileCopy(const FragileCopy& /*other*/) {
        if (copiesLeft-- <= 0) {
            throw std::runtime_error("copy failed");
        }
        // Counted only after the possible throw, because no destructor runs for an object whose
        // constructor failed.
        ++live;
    }
    // Moves cannot fail and use none of the copy budget, so elements can be relocated even when
    // every copy would throw.
    FragileCopy(FragileCopy&& /*other*/) noexcept { ++live; }
    FragileCopy& operator=(const FragileCopy&) = default;
    ~FragileCopy() { --live; }
};
int FragileCopy::live = 0;
int FragileCopy::copiesLeft = 0;

TEST(ZavVectorTest, FailedElementCopyLeavesTheVectorUnchanged) {
    FragileCopy::live = 0;
    {
        const FragileCopy value;
        ZavVector<FragileCopy> v(2);
        // The value and the two elements; each later count of 3 means that a failed step destroyed
        // what it had made.
        ASSERT_EQ(FragileCopy::live, 3);

        // The storage grows before the new elements are made; a failed copy
        // keeps the grown storage, and the elements stay as they were.
        FragileCopy::copiesLeft = 2;  // resize needs 3 copies
        EXPECT_THROW(v.resize(5, value), std::runtime_error);
        EXPECT_EQ(v.size(), 2u);
        EXPECT_EQ(v.capacity(), 5u);
        EXPECT_EQ(FragileCopy::live, 3);

        ZavVector<FragileCopy> full(2);
        FragileCopy::copiesLeft = 0;
        EXPECT_THROW(full.push_back(value), std::runtime_error);
        EXPECT_EQ(full.size(), 2u);
        EXPECT_EQ(full.capacity(), 6u);
        // Drops the two elements of full, taking the live count from 5 back to 3.
        full = ZavVector<FragileCopy>();
        EXPECT_EQ(FragileCopy::live, 3);

        // The copy budget is spent at this point, so reserve can succeed only by moving the
        // elements.
        v.reserve(6);
        FragileCopy::copiesLeft = 1;
        EXPECT_THROW(v.resize(4, value), std::runtime_error);
        EXPECT_EQ(v.size(), 2u);
        EXPECT_EQ(FragileCopy::live, 3);

        FragileCopy::copiesLeft = 1;
        // The second of three copies throws inside the constructor. The vector's destructor does
        // not run then, so the constructor has to destroy the first copy itself.
        EXPECT_THROW(ZavVector<FragileCopy> copy(3, value), std::runtime_error);
        EXPECT_EQ(FragileCopy::live, 3);
    }
    EXPECT_EQ(FragileCopy::live, 0);
}

}  // namespace
