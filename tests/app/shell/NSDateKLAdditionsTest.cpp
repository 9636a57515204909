#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/shell/NSBundle+ZMAdditions.h"
#include "app/shell/NSDate+KLAdditions.h"
#include "app/shell/UIColor+KLAdditions.h"
#include "platform/os/DateFormatter.h"
#include "tests/support/OsFixture.h"
#include "tests/support/ScopedEnvironment.h"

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

// Texts of one instant in one locale, with "now" at Saturday 5 December
// 2026, 15:05:09 UTC.
struct TimeTextRow {
    const char* locale;
    double before;  // seconds before now
    const char* medium;
    const char* time;
    const char* shortTime;
};

constexpr double kDay = 86400;
const TimeTextRow kTimeTextRows[] = {
    {"C", 7200, "13:05", "13:05", "13:05"},
    {"C", kDay, "Dec 4 15:05", "12/04/26", "15:05"},
    {"C", 7 * kDay, "Nov 28 15:05", "11/28/26", "15:05"},
    {"C", 400 * kDay, "Oct 31 2025 15:05", "10/31/25", "15:05"},
    {"en_US.UTF-8", 7200, "1:05 PM", "1:05 PM", "1:05 PM"},
    {"en_US.UTF-8", kDay, "04 Dec 3:05 PM", "12/04/2026", "3:05 PM"},
    {"en_US.UTF-8", 7 * kDay, "28 Nov 3:05 PM", "11/28/2026", "3:05 PM"},
    {"en_US.UTF-8", 400 * kDay, "31 Oct 2025 3:05 PM", "10/31/2025", "3:05 PM"},
    {"de_DE.UTF-8", 7200, "13:05", "13:05", "13:05"},
    {"de_DE.UTF-8", kDay, "04 Dez 15:05", "04.12.2026", "15:05"},
    {"de_DE.UTF-8", 7 * kDay, "28 Nov 15:05", "28.11.2026", "15:05"},
    {"de_DE.UTF-8", 400 * kDay, "31 Okt 2025 15:05", "31.10.2025", "15:05"},
    {"fr_FR.UTF-8", 7200, "13:05", "13:05", "13:05"},
    {"fr_FR.UTF-8", kDay,
     "04 d\xc3\xa9"
     "c. 15:05",
     "04/12/2026", "15:05"},
    {"fr_FR.UTF-8", 400 * kDay, "31 oct. 2025 15:05", "31/10/2025", "15:05"},
    {"ja_JP.UTF-8", 7200, "13時05分", "13時05分", "13時05分"},
    {"ja_JP.UTF-8", kDay, "12月04日 15時05分", "2026年12月04日", "15時05分"},
    {"ja_JP.UTF-8", 7 * kDay, "11月28日 15時05分", "2026年11月28日", "15時05分"},
    {"ja_JP.UTF-8", 400 * kDay, "2025年10月31日 15時05分", "2025年10月31日", "15時05分"},
};

TEST_F(NSDateKLAdditionsTest, TimeTextsInTheUsersLocale) {
    clock->setWallTime(os::WallTime(std::chrono::seconds(1796483109)));
    for (const auto& row : kTimeTextRows) {
        SCOPED_TRACE(std::string(row.locale) + " " + std::to_string(row.before));
        if (!os::DateFormatter::isLocaleAvailable(row.locale)) {
            continue;  // not installed here
        }
        testsupport::ScopedEnvironment env{{"TZ", "UTC"}, {"LC_ALL", row.locale}};
        const os::Date date = os::Date::now().addingTimeInterval(-row.before);
        EXPECT_EQ(NSDateKLAdditions::localizedMediumTimeString(date), row.medium);
        EXPECT_EQ(NSDateKLAdditions::localizedTimeString(date), row.time);
        EXPECT_EQ(NSDateKLAdditions::onlyShortTimeString(date), row.shortTime);
    }
}

TEST_F(NSDateKLAdditionsTest, PaletteAndDocuments) {
    const auto grey = UIColorKLAdditions::windowBackgroundColor();
    EXPECT_EQ(grey, gfx::Color::colorWithRed(0.909804, 0.909804, 0.909804, 1));
    EXPECT_EQ(NSBundleZMAdditions::documentsPath().substr(
                  NSBundleZMAdditions::documentsPath().size() - 10),
              "/Documents");
}

}  // namespace
