#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/shell/NSBundle+ZMAdditions.h"
#include "app/shell/NSDate+KLAdditions.h"
#include "app/shell/UIColor+KLAdditions.h"
#include "tests/support/OsFixture.h"

namespace {

class NSDateKLAdditionsTest : public testsupport::OsFixture {};

TEST_F(NSDateKLAdditionsTest, RelativeAges) {
    const os::Date earlier = os::Date::fromReferenceDate(800000000);
    const double day = 86400;
    const std::pair<double, const char*> cases[] = {
        {59, "< 1 Minute"},       {60, "1 Minute"},      {3599, "59 Minutes"},
        {3600, "1 Hour"},         {day, "Yesterday"},    {2 * day, "2 Days"},
        {7 * day, "1 Week"},      {29 * day, "4 Weeks"}, {30 * day, "1 Month"},
        {364 * day, "12 Months"}, {365 * day, "1 Year"}, {-500, "< 1 Minute"},
    };
    for (const auto& [age, text] : cases) {
        EXPECT_EQ(NSDateKLAdditions::localizedTimeIntervalStringSinceDate(
                      earlier.addingTimeInterval(age), earlier),
                  text)
            << age;
    }
}

TEST_F(NSDateKLAdditionsTest, TodayAndWeekdayCodes) {
    const os::Date now = os::Date::now();
    EXPECT_TRUE(NSDateKLAdditions::isToday(now));
    EXPECT_EQ(NSDateKLAdditions::weekdayCode(now), 0);
    EXPECT_FALSE(NSDateKLAdditions::isToday(now.addingTimeInterval(-2 * 86400)));
    EXPECT_EQ(NSDateKLAdditions::weekdayCode(now.addingTimeInterval(-400 * 86400)), 1);
}

TEST_F(NSDateKLAdditionsTest, MediumTimeStringsCarryTheDateOnlyBeforeToday) {
    const os::Date now = os::Date::now();
    EXPECT_THAT(NSDateKLAdditions::localizedMediumTimeString(now),
                ::testing::MatchesRegex("[0-9]+:[0-9][0-9] [AP]M"));
    EXPECT_THAT(NSDateKLAdditions::localizedMediumTimeString(now.addingTimeInterval(-3 * 86400)),
                ::testing::MatchesRegex("[A-Z][a-z][a-z] [0-9]+, [0-9]+:[0-9][0-9] [AP]M"));
}

TEST_F(NSDateKLAdditionsTest, PaletteAndDocuments) {
    const auto grey = UIColorKLAdditions::windowBackgroundColor();
    EXPECT_EQ(grey, gfx::Color::colorWithRed(0.909804, 0.909804, 0.909804, 1));
    EXPECT_EQ(NSBundleZMAdditions::documentsPath().substr(
                  NSBundleZMAdditions::documentsPath().size() - 10),
              "/Documents");
}

}  // namespace
