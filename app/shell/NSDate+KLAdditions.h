#pragma once
// Date texts and tests the screens share, in the local time zone; texts
// are looked up in the localised strings with the English text as key.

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
    // A time text: the short time ("3:05 PM") for today, otherwise the
    // medium date without its year and the short time ("Dec 5, 3:05 PM").
    static std::string localizedMediumTimeString(os::Date date);
};
