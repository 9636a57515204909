#include "app/shell/NSDate+KLAdditions.h"

#include <cstdlib>
#include <ctime>
#include <string_view>

#include "platform/os/Bundle.h"
#include "platform/os/DateFormatter.h"

namespace {

std::tm localParts(os::Date date) {
    const auto t = static_cast<std::time_t>(date.timeIntervalSince1970());
    std::tm parts{};
    localtime_r(&t, &parts);
    return parts;
}

std::string counted(int n, const char* one, const char* many) {
    if (n == 1) {
        return os::localized(one);
    }
    const std::string format = os::localized(many);
    std::string out;
    const auto at = format.find("%i");
    if (at == std::string::npos) {
        return format;
    }
    return format.substr(0, at) + std::to_string(n) + format.substr(at + 2);
}

// A date format without its year (%Y or %y) and the separator that joins
// it to the rest: the one after a leading year ("%Y-", "%Y年"), else the
// blanks, commas, slashes or dashes before it. A dot before the year
// stays, as it ends the month ("%d.%m.").
std::string withoutYear(std::string format) {
    size_t at = format.find("%Y");
    if (at == std::string::npos) {
        at = format.find("%y");
    }
    if (at == std::string::npos) {
        return format;
    }
    size_t begin = at;
    size_t end = at + 2;
    if (begin == 0) {
        while (end < format.size() && format[end] != '%') {
            ++end;
        }
    } else {
        while (begin > 0 && std::string_view(" ,/-").find(format[begin - 1]) != std::string::npos) {
            --begin;
        }
    }
    format.erase(begin, end - begin);
    return format;
}

}  // namespace

bool NSDateKLAdditions::isToday(os::Date date) {
    const std::tm d = localParts(date);
    const std::tm now = localParts(os::Date::now());
    return d.tm_year == now.tm_year && d.tm_mon == now.tm_mon && d.tm_mday == now.tm_mday;
}

std::string NSDateKLAdditions::localizedTimeIntervalStringSinceDate(os::Date date,
                                                                    os::Date earlier) {
    const double seconds = date.timeIntervalSince(earlier);
    const long long minutes = seconds > 0 ? static_cast<long long>(seconds) / 60 : 0;
    const long long hours = minutes / 60;
    const long long days = hours / 24;
    const long long years = days / 365;
    const long long months = days / 30;
    const long long weeks = days / 7;
    if (years >= 1) {
        return counted(static_cast<int>(years), "1 Year", "%i Years");
    }
    if (months >= 1) {
        return counted(static_cast<int>(months), "1 Month", "%i Months");
    }
    if (weeks >= 1) {
        return counted(static_cast<int>(weeks), "1 Week", "%i Weeks");
    }
    if (days >= 1) {
        return counted(static_cast<int>(days), "Yesterday", "%i Days");
    }
    if (hours >= 1) {
        return counted(static_cast<int>(hours), "1 Hour", "%i Hours");
    }
    if (minutes >= 1) {
        return counted(static_cast<int>(minutes), "1 Minute", "%i Minutes");
    }
    return os::localized("< 1 Minute");
}

int NSDateKLAdditions::weekdayCode(os::Date date) {
    if (isToday(date)) {
        return 0;
    }
    const std::tm d = localParts(date);
    const std::tm now = localParts(os::Date::now());
    if (d.tm_year != now.tm_year) {
        return 1;
    }
    if (d.tm_mon == now.tm_mon) {
        const int apart = std::abs(now.tm_mday - d.tm_mday);
        return apart == 1 ? -1 : apart <= 6 ? -2 : 1;
    }
    if (d.tm_mon == now.tm_mon - 1) {
        return std::abs(now.tm_wday - d.tm_wday) == 1 ? -1 : -2;
    }
    return 1;
}

std::string NSDateKLAdditions::localizedMediumTimeString(os::Date date) {
    os::DateFormatter formatter;
    const std::string time = formatter.timeFormatForStyle(os::DateFormatter::Style::Short);
    if (isToday(date)) {
        formatter.setDateFormat(time);
        return formatter.stringFromDate(date);
    }
    std::string day = formatter.dateFormatForStyle(os::DateFormatter::Style::Medium);
    if (localParts(date).tm_year == localParts(os::Date::now()).tm_year) {
        day = withoutYear(std::move(day));
    }
    formatter.setDateFormat(day + " " + time);
    return formatter.stringFromDate(date);
}

std::string NSDateKLAdditions::localizedTimeString(os::Date date) {
    os::DateFormatter formatter;
    if (isToday(date)) {
        formatter.setTimeStyle(os::DateFormatter::Style::Short);
    } else {
        formatter.setDateStyle(os::DateFormatter::Style::Short);
    }
    return formatter.stringFromDate(date);
}

std::string NSDateKLAdditions::onlyShortTimeString(os::Date date) {
    os::DateFormatter formatter;
    formatter.setTimeStyle(os::DateFormatter::Style::Short);
    return formatter.stringFromDate(date);
}
