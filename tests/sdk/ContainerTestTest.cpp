#include "zavsdk/ContainerTest.h"

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "foundation/ZAVException.h"

namespace {

using Norvek::Utils::ContainerTest;
using Norvek::Utils::ZavVector;

const char* const kBook = "ContainerTestBook.bin";

// The construction and destruction counters.
using Counts = std::pair<std::int64_t, std::int64_t>;

// Runs each test in a fresh working folder: the counter file lives there,
// and tests running in parallel must not share it.
class ContainerTestTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_previous = std::filesystem::current_path();
        std::filesystem::current_path(m_folder.path());
    }
    void TearDown() override { std::filesystem::current_path(m_previous); }

    // The two counters as the file holds them.
    static Counts Book() {
        const std::string bytes = zavtest::ReadFile(kBook);
        std::int64_t counters[2] = {-1, -1};
        if (bytes.size() == sizeof(counters)) {
            std::memcpy(counters, bytes.data(), sizeof(counters));
        }
        return {counters[0], counters[1]};
    }

    static std::int64_t Created() { return ContainerTest::GetCreatedDestroyed(0); }
    static std::int64_t Destroyed() { return ContainerTest::GetCreatedDestroyed(1); }

private:
    zavtest::TempDir m_folder;
    std::filesystem::path m_previous;
};

TEST_F(ContainerTestTest, ConstructionAndDestructionAreCountedInTheFile) {
    ASSERT_FALSE(std::filesystem::exists(kBook));
    {
        const ContainerTest first;
        EXPECT_EQ(first.serial, 0);
        EXPECT_EQ(first.value, 0);
        EXPECT_FALSE(first.copied);
        EXPECT_FALSE(first.moved);
        EXPECT_EQ(Book(), Counts(1, 0));
    }
    EXPECT_EQ(Book(), Counts(1, 1));

    const ContainerTest second;
    EXPECT_EQ(second.serial, 1);
    EXPECT_EQ(second.value, 1);
}

TEST_F(ContainerTestTest, CopyMoveAndAssignmentCarryTheValue) {
    ContainerTest source;  // serial 0
    source.value = 42;

    const ContainerTest copy(source);
    EXPECT_TRUE(copy.copied);
    EXPECT_FALSE(copy.moved);
    EXPECT_EQ(copy.value, 42);
    EXPECT_EQ(copy.serial, 1);

    const ContainerTest moved(std::move(source));
    EXPECT_TRUE(moved.moved);
    EXPECT_FALSE(moved.copied);
    EXPECT_EQ(moved.value, 42);
    EXPECT_EQ(moved.serial, 0);
    EXPECT_EQ(source.value, 0);  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(source.serial, 0);
    EXPECT_EQ(Created(), 3);

    ContainerTest target;  // serial 3
    target = copy;
    EXPECT_EQ(target.value, 42);
    EXPECT_EQ(target.serial, 3);
    EXPECT_FALSE(target.copied);
    EXPECT_EQ(Created(), 4);
    EXPECT_EQ(Destroyed(), 0);
}

TEST_F(ContainerTestTest, VectorCountsItsElementOperations) {
    {
        ZavVector<ContainerTest> v(3);
        EXPECT_EQ(Created(), 3);
        const ContainerTest extra;  // construction 4

        // Relocating three elements and copying the new one in.
        v.push_back(extra);
        EXPECT_EQ(Created(), 4 + 3 + 1);
        EXPECT_EQ(Destroyed(), 3);
        EXPECT_EQ(v.capacity(), 8u);
        for (std::int64_t i = 0; i < 3; ++i) {
            EXPECT_TRUE(v[i].moved);
            EXPECT_EQ(v[i].serial, i);  // a move keeps the serial
        }
        EXPECT_TRUE(v[3].copied);
        EXPECT_EQ(v[3].value, 3);
        EXPECT_EQ(v[3].serial, 7) << "the new element is made after the three moves";

        const ZavVector<ContainerTest> copy(v);
        EXPECT_EQ(Created(), 8 + 4);
        for (const ContainerTest& element : copy) {
            EXPECT_TRUE(element.copied);
        }
    }
    // The vector's four, the copy's four and `extra`.
    EXPECT_EQ(Destroyed(), 3 + 4 + 4 + 1);
    EXPECT_EQ(Created(), Destroyed());
}

// Growing storage moves the old elements first; the new ones are made
// afterwards, so their serials follow the moves' counts.
TEST_F(ContainerTestTest, GrowthMovesTheOldElementsBeforeMakingNewOnes) {
    ZavVector<ContainerTest> v(2);  // serials 0 and 1, capacity 2
    v.resize(4);                    // 2 moves (counts 2, 3), then serials 4 and 5
    ASSERT_EQ(v.capacity(), 4u);
    EXPECT_EQ(v[0].serial, 0);
    EXPECT_EQ(v[1].serial, 1);
    EXPECT_EQ(v[2].serial, 4);
    EXPECT_EQ(v[3].serial, 5);

    v.push_back(ContainerTest());  // serial 6; 4 moves (counts 7..10), then its move
    ASSERT_EQ(v.capacity(), 10u);
    EXPECT_EQ(v[4].serial, 6);
    EXPECT_TRUE(v[4].moved);
    EXPECT_EQ(Created(), 12);
    EXPECT_EQ(Destroyed(), 2 + 4 + 1);
}

TEST_F(ContainerTestTest, ShortOrUnusableCounterFilesCountFromZero) {
    // A short file counts as zeros for what it lacks.
    const std::int64_t created = 5;
    zavtest::WriteFile(kBook,
                       std::string(reinterpret_cast<const char*>(&created), sizeof(created)));
    EXPECT_EQ(Created(), 5);
    EXPECT_EQ(Destroyed(), 0);
    {
        const ContainerTest instance;
        EXPECT_EQ(instance.serial, 5);
    }
    EXPECT_EQ(Book(), Counts(6, 1));

    // A counter file that cannot be written loses the counts without a
    // report; the instances themselves still work.
    std::filesystem::remove(kBook);
    std::filesystem::create_directory(kBook);
    const ContainerTest instance;
    EXPECT_EQ(instance.serial, 0);
    EXPECT_EQ(Created(), 0);
}

TEST_F(ContainerTestTest, CounterIndexOutsideTheTwoCountersIsRefused) {
    ContainerTest instance;
    EXPECT_THROW(ContainerTest::GetCreatedDestroyed(2), Norvek::OutOfRangeException);
    EXPECT_THROW(instance.IncCreatedDestroyed(-1), Norvek::OutOfRangeException);
    EXPECT_EQ(Book(), Counts(1, 0));
}

}  // namespace
