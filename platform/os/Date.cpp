#include "platform/os/Date.h"

#include <algorithm>
#include <cmath>
#include <ctime>

#include "platform/os/Clock.h"

namespace os {

Date Date::now() {
    const auto wall = Clock::shared().wallNow();
    const double unix = std::chrono::duration<double>(wall.time_since_epoch()).count();
    return fromUnix(unix);
}

double Date::timeIntervalSinceNow() const {
    return timeIntervalSince(now());
}

Date Date::clampedToCalendarYears() const {
    if (std::isnan(seconds_)) {
        return Date();
    }
    const double unix =
        std::clamp(timeIntervalSince1970(), kEarliestCalendarUnix, kLatestCalendarUnix);
    return fromUnix(unix);
}

int64_t Date::calendarSeconds() const {
    return static_cast<int64_t>(std::floor(clampedToCalendarYears().timeIntervalSince1970()));
}

namespace {

std::string formatUTC(const Date& date, const char* format) {
    const std::time_t t = static_cast<std::time_t>(date.calendarSeconds());
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[40];
    std::strftime(buf, sizeof buf, format, &tm);
    return buf;
}

}  // namespace

std::string Date::isoString() const {
    return formatUTC(*this, "%Y-%m-%dT%H:%M:%SZ");
}

std::string Date::description() const {
    return formatUTC(*this, "%Y-%m-%d %H:%M:%S +0000");
}

}  // namespace os
