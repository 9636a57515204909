#include "platform/os/DateFormatter.h"

#include <langinfo.h>
#include <locale.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string_view>
#include <vector>

#include "platform/os/Locale.h"

namespace os {

namespace {

// One piece of a strftime format: a conversion ("%-I", its letter 'I') or
// literal text (letter 0).
struct Piece {
    std::string text;
    char letter = 0;
};

std::vector<Piece> pieces(std::string_view format) {
    std::vector<Piece> out;
    size_t i = 0;
    while (i < format.size()) {
        if (format[i] != '%') {
            const size_t end = format.find('%', i);
            const size_t stop = end == std::string_view::npos ? format.size() : end;
            out.push_back({std::string(format.substr(i, stop - i)), 0});
            i = stop;
            continue;
        }
        size_t j = i + 1;
        while (j < format.size() &&
               std::string_view("_-0^#").find(format[j]) != std::string_view::npos) {
            ++j;
        }
        while (j < format.size() && format[j] >= '0' && format[j] <= '9') {
            ++j;
        }
        if (j < format.size() && (format[j] == 'E' || format[j] == 'O')) {
            ++j;
        }
        if (j >= format.size()) {
            out.push_back({std::string(format.substr(i)), 0});
            break;
        }
        if (format[j] == '%') {
            out.push_back({"%%", 0});
        } else {
            out.push_back({std::string(format.substr(i, j + 1 - i)), format[j]});
        }
        i = j + 1;
    }
    return out;
}

std::string joined(const std::vector<Piece>& parts) {
    std::string s;
    for (const auto& p : parts) {
        s += p.text;
    }
    return s;
}

bool hasAnyLetter(const std::vector<Piece>& parts, std::string_view letters) {
    for (const auto& p : parts) {
        if (p.letter && letters.find(p.letter) != std::string_view::npos) {
            return true;
        }
    }
    return false;
}

constexpr std::string_view kTimeLetters = "HIklMSpPrRTXZzs";
constexpr std::string_view kWeekdayLetters = "aAuw";
constexpr std::string_view kDateLetters = "deCbBhmyYDFGgxjV";

}  // namespace

struct DateFormatter::Locale {
    locale_t handle = nullptr;
    std::string identifier;

    ~Locale() {
        if (handle) {
            freelocale(handle);
        }
    }
    std::string info(nl_item item) const {
        const char* s = nl_langinfo_l(item, handle);
        return s ? s : "";
    }
    // The time format with the composite conversions written out.
    std::string expandedTime() const {
        std::string out;
        for (const auto& p : pieces(info(T_FMT))) {
            switch (p.letter) {
                case 'r': {
                    const std::string ampm = info(T_FMT_AMPM);
                    out += ampm.empty() ? "%I:%M:%S %p" : ampm;
                    break;
                }
                case 'T':
                    out += "%H:%M:%S";
                    break;
                case 'R':
                    out += "%H:%M";
                    break;
                default:
                    out += p.text;
            }
        }
        return out;
    }
};

namespace {

// A 12-hour hour without its padding, as the phone writes it.
std::string unpaddedHours(const std::string& format) {
    std::string out;
    for (const auto& p : pieces(format)) {
        out += p.letter == 'I' || p.letter == 'l' ? std::string("%-") + p.letter : p.text;
    }
    return out;
}

// The format without its seconds: with the separator before them (":",
// "."), or with the unit written after them ("秒").
std::string withoutSeconds(const std::string& format) {
    auto parts = pieces(format);
    std::vector<Piece> out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (parts[i].letter != 'S') {
            out.push_back(parts[i]);
            continue;
        }
        if (!out.empty() && !out.back().letter && !out.back().text.empty() &&
            (out.back().text.back() == ':' || out.back().text.back() == '.')) {
            out.back().text.pop_back();
            continue;
        }
        if (i + 1 < parts.size() && !parts[i + 1].letter) {
            std::string& unit = parts[i + 1].text;
            const size_t blank = unit.find(' ');
            unit = blank == std::string::npos ? std::string() : unit.substr(blank);
        }
    }
    return joined(out);
}

// The date words of a date-and-time format, without weekday and time.
std::string dateWords(const std::string& format) {
    std::string out;
    size_t i = 0;
    while (i < format.size()) {
        const size_t blank = format.find(' ', i);
        const size_t stop = blank == std::string::npos ? format.size() : blank;
        const std::string word = format.substr(i, stop - i);
        i = stop + 1;
        const auto parts = pieces(word);
        if (word.empty() || !hasAnyLetter(parts, kDateLetters) ||
            hasAnyLetter(parts, kTimeLetters) || hasAnyLetter(parts, kWeekdayLetters)) {
            continue;
        }
        if (!out.empty()) {
            out += ' ';
        }
        for (const auto& p : parts) {
            out += p.letter == 'e' ? "%-e" : p.text;
        }
    }
    while (!out.empty() && (out.back() == ',' || out.back() == ' ')) {
        out.pop_back();
    }
    return out;
}

}  // namespace

DateFormatter::DateFormatter(const std::string& localeName) : locale_(std::make_unique<Locale>()) {
    locale_->identifier = localeName.empty() ? os::Locale::currentName() : localeName;
    locale_->handle =
        newlocale(LC_TIME_MASK, locale_->identifier.c_str(), static_cast<locale_t>(nullptr));
    if (!locale_->handle) {
        locale_->identifier = "C";
        locale_->handle = newlocale(LC_TIME_MASK, "C", static_cast<locale_t>(nullptr));
    }
}

DateFormatter::~DateFormatter() = default;
DateFormatter::DateFormatter(DateFormatter&&) noexcept = default;
DateFormatter& DateFormatter::operator=(DateFormatter&&) noexcept = default;

bool DateFormatter::isLocaleAvailable(const std::string& localeName) {
    const std::string name = localeName.empty() ? os::Locale::currentName() : localeName;
    locale_t l = newlocale(LC_TIME_MASK, name.c_str(), static_cast<locale_t>(nullptr));
    if (!l) {
        return false;
    }
    freelocale(l);
    return true;
}

const std::string& DateFormatter::localeIdentifier() const {
    return locale_->identifier;
}

void DateFormatter::setDateStyle(Style style) {
    dateStyle_ = style;
}
void DateFormatter::setTimeStyle(Style style) {
    timeStyle_ = style;
}
void DateFormatter::setDateFormat(std::string format) {
    format_ = std::move(format);
}

std::string DateFormatter::dateFormatForStyle(Style style) const {
    switch (style) {
        case Style::None:
            return {};
        case Style::Short:
            return locale_->info(D_FMT);
        case Style::Medium: {
            std::string words = dateWords(locale_->info(D_T_FMT));
            return words.empty() ? locale_->info(D_FMT) : words;
        }
    }
    return {};
}

std::string DateFormatter::timeFormatForStyle(Style style) const {
    switch (style) {
        case Style::None:
            return {};
        case Style::Short:
            return withoutSeconds(unpaddedHours(locale_->expandedTime()));
        case Style::Medium:
            return unpaddedHours(locale_->expandedTime());
    }
    return {};
}

std::string DateFormatter::dateFormat() const {
    if (!format_.empty()) {
        return format_;
    }
    const std::string date = dateFormatForStyle(dateStyle_);
    const std::string time = timeFormatForStyle(timeStyle_);
    if (date.empty() || time.empty()) {
        return date + time;
    }
    return date + " " + time;
}

std::string DateFormatter::stringFromDate(Date date) const {
    const std::string format = dateFormat();
    if (format.empty()) {
        return {};
    }
    const auto t = static_cast<std::time_t>(date.calendarSeconds());
    std::tm parts{};
    localtime_r(&t, &parts);
    std::vector<char> buffer(64 + format.size() * 8);
    for (int tries = 0; tries < 4; ++tries) {
        const size_t n =
            strftime_l(buffer.data(), buffer.size(), format.c_str(), &parts, locale_->handle);
        if (n > 0) {
            return std::string(buffer.data(), n);
        }
        buffer.resize(buffer.size() * 4);
    }
    return {};
}

}  // namespace os
