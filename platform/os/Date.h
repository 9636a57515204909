#pragma once
// A point in time as the stores keep it: seconds since 1 January 2001
// 00:00:00 UTC (the reference date), as a double.

#include <compare>
#include <cstdint>
#include <string>

namespace os {

class Date {
  public:
    // Seconds between 1970-01-01 and 2001-01-01 (UTC).
    static constexpr double kReferenceToUnix = 978307200.0;

    constexpr Date() = default;  // the reference date itself

    static Date now();  // from the shared clock's wall time
    static constexpr Date fromReferenceDate(double seconds) { return Date(seconds); }
    static constexpr Date fromUnix(double seconds) { return Date(seconds - kReferenceToUnix); }
    static constexpr Date distantPast() { return Date(-63114076800.0); }
    static constexpr Date distantFuture() { return Date(63113904000.0); }

    // The years that calendars are asked about: 0000 through 9999 (UTC),
    // every year a four-digit field holds. A time from outside beyond them
    // is refused or brought to the nearer end where it enters; whatever is
    // formatted is brought within them first, so that no conversion to the
    // C library's time_t leaves its range.
    static constexpr double kEarliestCalendarUnix = -62167219200.0;  // 0000-01-01T00:00:00Z
    static constexpr double kLatestCalendarUnix = 253402300799.0;    // 9999-12-31T23:59:59Z
    // Whether the date lies within those years (a NaN does not).
    bool isWithinCalendarYears() const {
        const double unix = timeIntervalSince1970();
        return unix >= kEarliestCalendarUnix && unix <= kLatestCalendarUnix;
    }
    // The date brought within those years; a NaN gives the reference date.
    Date clampedToCalendarYears() const;
    // The whole seconds since 1970 of the date so brought, for the C
    // library's calendar.
    int64_t calendarSeconds() const;

    constexpr double timeIntervalSinceReferenceDate() const { return seconds_; }
    constexpr double timeIntervalSince1970() const { return seconds_ + kReferenceToUnix; }
    constexpr double timeIntervalSince(const Date& other) const {
        return seconds_ - other.seconds_;
    }
    double timeIntervalSinceNow() const;
    constexpr Date addingTimeInterval(double seconds) const { return Date(seconds_ + seconds); }

    // "2001-01-01T00:00:00Z" (UTC, whole seconds), for logs and diagnostics.
    std::string isoString() const;
    // "2001-01-01 00:00:00 +0000" (UTC, whole seconds): the platform's
    // standard description of a date, as logs write it.
    std::string description() const;

    constexpr auto operator<=>(const Date&) const = default;

  private:
    constexpr explicit Date(double seconds) : seconds_(seconds) {}
    double seconds_ = 0.0;
};

}  // namespace os
