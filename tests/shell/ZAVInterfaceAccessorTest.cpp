// The process-wide tracker interface: made once, deleted at shut-down, and
// replaceable by a test's fake.

#include <gtest/gtest.h>

#include "pool/ZAVInterfaceAccessor.h"
#include "support/FakeZAVInterface.h"

TEST(ZAVInterfaceAccessorTest, MadeOnceDestroyedAtShutDownAndReplaceable) {
    ZAVInterface* pool = GetZAVInterface();
    ASSERT_NE(nullptr, pool);
    EXPECT_EQ(pool, GetZAVInterface());
    EXPECT_EQ(0u, pool->GetNumUnits());

    // Shut-down deletes the pool; nothing is made again afterwards.
    DestroyZAVInterface();
    EXPECT_EQ(nullptr, GetZAVInterface());
    DestroyZAVInterface();
    EXPECT_EQ(nullptr, GetZAVInterface());

    // A fake is only taken away, never deleted.
    {
        zavtest::FakeZAVInterface fake;
        SetZAVInterfaceForTesting(&fake);
        EXPECT_EQ(&fake, GetZAVInterface());
        DestroyZAVInterface();
        EXPECT_EQ(nullptr, GetZAVInterface());
        EXPECT_EQ(0u, fake.GetNumUnits());
    }

    // Taking the test's interface away starts over with a new pool.
    SetZAVInterfaceForTesting(nullptr);
    ZAVInterface* again = GetZAVInterface();
    ASSERT_NE(nullptr, again);
    SetZAVInterfaceForTesting(nullptr);
}
