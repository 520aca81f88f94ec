// The process-wide owner of the tracker interface: the current interface,
// the fixed identifier that asks for it, and what a new Create does to the
// servers made before.

#include "server/TrackerInterfaceCreator.h"

#include <memory>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "foundation/ZAVException.h"
#include "server/DoroServer.h"

namespace {

using Norvek::TrackerInterface;
using Norvek::TrackerInterfaceCreator;

TEST(TrackerInterfaceCreatorTest, FixedIdentifierAsksForTheCurrentInterface) {
    const std::string& fixed = TrackerInterfaceCreator::FixedIdentifier();
    EXPECT_TRUE(std::regex_match(
        fixed, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}")))
        << fixed;
    EXPECT_EQ(&TrackerInterfaceCreator::FixedIdentifier(), &fixed);

    zavtest::TempDir dir;
    TrackerInterfaceCreator creator;
    EXPECT_EQ(creator(), nullptr);
    // Without a current interface there is nothing to share: a clear error
    // instead of an empty pointer for the caller to use.
    try {
        creator.Create(dir.path(), fixed);
        FAIL() << "no exception";
    } catch (const Norvek::NotFoundException& e) {
        EXPECT_STREQ(e.what(), "No tracker interface exists yet that could be shared.\n");
    }

    std::shared_ptr<TrackerInterface> made = creator.Create(dir.path(), "grabber");
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(creator(), made);
    EXPECT_EQ(&creator(), &creator.GetLast());
    EXPECT_EQ(made->GetConfigPath(), dir.path());
    // Asking again gives the same interface and makes nothing.
    EXPECT_EQ(creator.Create("/elsewhere", fixed), made);
    EXPECT_EQ(made->GetServer(), creator()->GetServer());
    EXPECT_NE(made->GetServer(), nullptr);
}

TEST(TrackerInterfaceCreatorTest, AnEmptyIdentifierMakesANewInterface) {
    zavtest::TempDir dir;
    TrackerInterfaceCreator creator;
    std::shared_ptr<TrackerInterface> made = creator.Create(dir.path(), "");
    ASSERT_NE(made, nullptr);
    ASSERT_NE(made->GetServer(), nullptr);
    // The server got the empty grabber name, which Init reports as unknown.
    try {
        made->Init();
        FAIL() << "Init found a camera";
    } catch (const Norvek::TrackerException& e) {
        EXPECT_NE(std::string(e.what()).find("Could not start grabbing subsystem (Unknown)"),
                  std::string::npos)
            << e.what();
    }
}

// A second Create leaves no earlier server driving the cameras: the earlier
// interface loses its server and answers its defaults from then on.
TEST(TrackerInterfaceCreatorTest, ASecondCreateDeletesTheEarlierServer) {
    zavtest::TempDir dir;
    TrackerInterfaceCreator creator;
    std::shared_ptr<TrackerInterface> first = creator.Create(dir.path(), "one");
    ASSERT_NE(first->GetServer(), nullptr);
    std::shared_ptr<TrackerInterface> second = creator.Create(dir.path(), "two");
    ASSERT_NE(second, first);
    EXPECT_EQ(creator(), second);
    EXPECT_EQ(first->GetServer(), nullptr);
    EXPECT_EQ(first->SystemCheck(), 10);
    EXPECT_NE(second->GetServer(), nullptr);
    EXPECT_EQ(second->GetConfigPath(), dir.path());

    // Releasing the earlier interface leaves the current one untouched; the
    // current one, released last, takes its server with it.
    first.reset();
    EXPECT_NE(second->GetServer(), nullptr);
    std::weak_ptr<TrackerInterface> watch = second;
    second.reset();
    EXPECT_FALSE(watch.expired());
    creator.SetTrackerInterface(nullptr);
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(creator(), nullptr);
}

TEST(TrackerInterfaceCreatorTest, DestroyingTheCreatorReleasesTheCurrentInterface) {
    zavtest::TempDir dir;
    std::weak_ptr<TrackerInterface> watch;
    {
        TrackerInterfaceCreator creator;
        watch = creator.Create(dir.path(), "grabber");
        EXPECT_FALSE(watch.expired());
    }
    EXPECT_TRUE(watch.expired());
}

TEST(TrackerInterfaceCreatorTest, EmptyFolderMeansTheApplicationDataFolder) {
    zavtest::TempDir home;
    const char* saved = std::getenv("HOME");
    const std::string savedHome = saved != nullptr ? saved : "";
    setenv("HOME", home.path().c_str(), 1);
    TrackerInterfaceCreator creator;
    std::shared_ptr<TrackerInterface> made = creator.Create("", "grabber");
    if (saved != nullptr) {
        setenv("HOME", savedHome.c_str(), 1);
    } else {
        unsetenv("HOME");
    }
    EXPECT_EQ(made->GetConfigPath(), home.path() + "/.zavkesa");
}

}  // namespace
