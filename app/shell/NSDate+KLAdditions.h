#pragma once
// Date texts and tests the screens share, in the local time zone; texts
// are looked up in the localised strings with the English text as key,
// and dates and times are written in the user's locale's styles
// (os::DateFormatter).

#include <string>

#include "platform/os/Date.h"

class NSDateKLAdditions {
  public:
    // Year, month and day equal today's.
    static bool isToday(os::Date date);
    // The age of `date` since `earlier` as a short text ("< 1 Minute",
    // "%i Minutes", "Yesterday", "1 Week", ...); a negative age counts as 0.
    static std::string localizedTimeIntervalStringSinceDate(os::Date date, os::Date earlier);
    // 0 today; 1 in another year; this month: -1 a day apart, -2 two to
    // six days apart, else 1; last month: -1 when the weekdays are one
    // apart, else -2; any other month: 1.
    static int weekdayCode(os::Date date);
    // Today the short time ("3:05 PM"); on other days the medium date and
    // the short time, the date without its year in the current year
    // ("04 Dec 3:05 PM", "04 Dez 15:05"), with it in any other.
    static std::string localizedMediumTimeString(os::Date date);
    // Today the short time; on other days the short date alone.
    static std::string localizedTimeString(os::Date date);
    // The short time alone.
    static std::string onlyShortTimeString(os::Date date);
};
