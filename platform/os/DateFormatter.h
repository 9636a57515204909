#pragma once
// os::DateFormatter: dates as text in a locale's styles, over the C
// library's time locale (LC_TIME: nl_langinfo and strftime), in the local
// time zone (TZ).
//
// Styles, from the locale's own formats:
//   short date   the locale's date format (D_FMT): "12/05/2026", "05.12.2026"
//   medium date  the date words of the locale's date-and-time format
//                (D_T_FMT) without the weekday: "05 Dec 2026", "2026年12月05日"
//   medium time  the locale's time format (T_FMT), a 12-hour hour unpadded:
//                "3:05:09 PM", "15:05:09"
//   short time   the medium time without its seconds: "3:05 PM", "15時05分"
// A date and a time style together give the date, a blank and the time.
// An explicit format (strftime's conversions) takes the styles' place.
//
// The locale is the one named, or with an empty name the user's region
// format as it is when the formatter is made (os::Locale: the environment's
// LC_ALL, LC_TIME, LANG, or what the locale service reported since; on its
// change kCurrentLocaleDidChangeNotification is posted and the formatters
// made again); a locale that is not installed gives the C locale, and
// localeIdentifier() says which one is used. A formatter is used by one
// thread at a time; several formatters may run on several threads.

#include <memory>
#include <string>

#include "platform/os/Date.h"

namespace os {

class DateFormatter {
  public:
    enum class Style { None, Short, Medium };

    explicit DateFormatter(const std::string& localeName = {});
    ~DateFormatter();
    DateFormatter(DateFormatter&&) noexcept;
    DateFormatter& operator=(DateFormatter&&) noexcept;

    // True when the named locale (or, for an empty name, the user's) is installed.
    static bool isLocaleAvailable(const std::string& localeName);

    // The locale in use: the name given, the user's, or "C".
    const std::string& localeIdentifier() const;

    Style dateStyle() const { return dateStyle_; }
    void setDateStyle(Style style);
    Style timeStyle() const { return timeStyle_; }
    void setTimeStyle(Style style);

    // The strftime format in use: the explicit one, else the styles'.
    std::string dateFormat() const;
    // Empty goes back to the styles.
    void setDateFormat(std::string format);

    // The formats of one style (empty for None).
    std::string dateFormatForStyle(Style style) const;
    std::string timeFormatForStyle(Style style) const;

    std::string stringFromDate(Date date) const;

  private:
    struct Locale;
    std::unique_ptr<Locale> locale_;
    Style dateStyle_ = Style::None;
    Style timeStyle_ = Style::None;
    std::string format_;
};

}  // namespace os
