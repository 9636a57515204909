#include "platform/os/DateFormatter.h"

#include <gtest/gtest.h>

#include <limits>

#include "tests/support/ScopedEnvironment.h"

namespace {

using Style = os::DateFormatter::Style;

// Saturday 5 December 2026, 15:05:09 UTC.
const os::Date kInstant = os::Date::fromUnix(1796483109);

struct LocaleRow {
    const char* locale;
    const char* shortDate;
    const char* mediumDate;
    const char* shortTime;
    const char* mediumTime;
};

const LocaleRow kRows[] = {
    {"C", "12/05/26", "Dec 5 2026", "15:05", "15:05:09"},
    {"en_US.UTF-8", "12/05/2026", "05 Dec 2026", "3:05 PM", "3:05:09 PM"},
    {"de_DE.UTF-8", "05.12.2026", "05 Dez 2026", "15:05", "15:05:09"},
    {"ja_JP.UTF-8", "2026年12月05日", "2026年12月05日", "15時05分", "15時05分09秒"},
};

std::string styled(const char* locale, Style date, Style time) {
    os::DateFormatter f(locale);
    f.setDateStyle(date);
    f.setTimeStyle(time);
    return f.stringFromDate(kInstant);
}

class DateFormatterTest : public ::testing::TestWithParam<LocaleRow> {
  protected:
    testsupport::ScopedEnvironment utc{{"TZ", "UTC"}};
};

TEST_P(DateFormatterTest, StylesOfTheLocale) {
    const LocaleRow& row = GetParam();
    if (!os::DateFormatter::isLocaleAvailable(row.locale)) {
        GTEST_SKIP() << row.locale << " is not installed";
    }
    EXPECT_EQ(os::DateFormatter(row.locale).localeIdentifier(), row.locale);
    EXPECT_EQ(styled(row.locale, Style::Short, Style::None), row.shortDate);
    EXPECT_EQ(styled(row.locale, Style::Medium, Style::None), row.mediumDate);
    EXPECT_EQ(styled(row.locale, Style::None, Style::Short), row.shortTime);
    EXPECT_EQ(styled(row.locale, Style::None, Style::Medium), row.mediumTime);
    EXPECT_EQ(styled(row.locale, Style::Medium, Style::Short),
              std::string(row.mediumDate) + " " + row.shortTime);
    EXPECT_EQ(styled(row.locale, Style::None, Style::None), "");
}

INSTANTIATE_TEST_SUITE_P(Locales, DateFormatterTest, ::testing::ValuesIn(kRows),
                         [](const auto& info) {
                             std::string name = info.param.locale;
                             return name.substr(0, name.find('.'));
                         });

TEST(DateFormatterLocaleTest, AMissingLocaleGivesTheCLocale) {
    testsupport::ScopedEnvironment utc{{"TZ", "UTC"}};
    os::DateFormatter f("xx_NOWHERE.UTF-8");
    EXPECT_EQ(f.localeIdentifier(), "C");
    EXPECT_FALSE(os::DateFormatter::isLocaleAvailable("xx_NOWHERE.UTF-8"));
    f.setTimeStyle(Style::Short);
    EXPECT_EQ(f.stringFromDate(kInstant), "15:05");
}

TEST(DateFormatterLocaleTest, TheUserLocaleComesFromTheEnvironment) {
    testsupport::ScopedEnvironment env{
        {"TZ", "UTC"}, {"LC_ALL", nullptr}, {"LC_TIME", "C.UTF-8"}, {"LANG", "xx_NOWHERE.UTF-8"}};
    EXPECT_EQ(os::DateFormatter().localeIdentifier(), "C.UTF-8");
    env.set("LC_ALL", "xx_NOWHERE.UTF-8");
    EXPECT_EQ(os::DateFormatter().localeIdentifier(), "C");  // not installed
}

TEST(DateFormatterLocaleTest, ATimePastTheCalendarsYearsIsFormattedAtTheNearerEnd) {
    testsupport::ScopedEnvironment utc{{"TZ", "UTC"}};
    os::DateFormatter f("C");
    f.setDateFormat("%Y-%m-%d %H:%M:%S");
    const struct {
        double unix;
        const char* text;
    } cases[] = {
        {1e19, "9999-12-31 23:59:59"},
        {-1e19, "0-01-01 00:00:00"},
        {1e300, "9999-12-31 23:59:59"},
        {std::numeric_limits<double>::quiet_NaN(), "2001-01-01 00:00:00"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(f.stringFromDate(os::Date::fromUnix(c.unix)), c.text) << c.unix;
    }
}

TEST(DateFormatterLocaleTest, AnExplicitFormatTakesTheStylesPlace) {
    testsupport::ScopedEnvironment env{{"TZ", "Europe/Berlin"}};
    os::DateFormatter f("C");
    f.setDateStyle(Style::Medium);
    f.setDateFormat("%Y-%m-%d %H:%M %%");
    EXPECT_EQ(f.stringFromDate(kInstant), "2026-12-05 16:05 %");  // local time
    f.setDateFormat({});
    EXPECT_EQ(f.stringFromDate(kInstant), "Dec 5 2026");
}

}  // namespace
