/*
 * Checks a holder that shares one object among its users, with a type whose constructor and
 * destructor move a static counter, so that the counter shows which acquire built an object and
 * which release destroyed it.
 */
#include "sdk/rmc_audio/counted_instance.h"

#include <gtest/gtest.h>

namespace {

// Counts the instances alive.
struct tracked {
    // Both tests use this counter, so each has to end with it back at 0.
    static inline int alive = 0;
    tracked() { ++alive; }
    ~tracked() { --alive; }
};

using instance = rmc::counted_instance<tracked>;

TEST(CountedInstanceTest, UsersShareOneInstanceUntilTheLastRelease) {
    tracked* first = instance::acquire("test", "acquire");
    tracked* second = instance::acquire("test", "acquire", "made");
    EXPECT_EQ(first, second);
    EXPECT_EQ(tracked::alive, 1);
    instance::release("test", "release");
    EXPECT_EQ(tracked::alive, 1);
    instance::release("test", "release", "dropped");
    EXPECT_EQ(tracked::alive, 0);
}

TEST(CountedInstanceTest, AReleaseWithoutAUseDoesNothingAndTheNextUseMakesANewOne) {
    instance::release("test", "release");
    EXPECT_EQ(tracked::alive, 0);
    ASSERT_NE(instance::acquire("test", "acquire"), nullptr);
    EXPECT_EQ(tracked::alive, 1);
    instance::release("test", "release");
    instance::release("test", "release");  // one more than the uses
    EXPECT_EQ(tracked::alive, 0);
    // Had the surplus release pushed the use count below zero, this acquire would not bring alive
    // back to 1.
    ASSERT_NE(instance::acquire("test", "acquire"), nullptr);
    EXPECT_EQ(tracked::alive, 1);
    instance::release("test", "release");
    EXPECT_EQ(tracked::alive, 0);
}

}  // namespace
