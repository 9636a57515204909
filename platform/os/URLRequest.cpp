/*
 * Keeps request and reply headers as ordered lists of name and value pairs and answers lookups by
 * scanning them. Both classes read through one shared search, so repeated fields are merged the
 * same way on either side. The content length and media type are parsed from that merged text on
 * each call, with nothing cached. The host test at the end stands alone and works on lowered
 * copies of its arguments.
 */
#include "platform/os/URLRequest.h"

#include "platform/os/Strings.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace os {

bool headerNameEquals(const std::string& a, const std::string& b) {
    return equalsIgnoringASCIICase(a, b);
}

namespace {

// A field that is present but empty gives an empty string; only an absent one gives nullopt.
std::optional<std::string> findHeader(const HeaderList& headers, const std::string& field) {
    std::optional<std::string> out;
    for (const auto& [name, value] : headers) {
        if (headerNameEquals(name, field)) {
            // Several values of one field read as one, comma-separated.
            out = out ? *out + "," + value : value;
        }
    }
    return out;
}

}  // namespace

URLRequest::URLRequest(std::string url, double timeout) : url_(std::move(url)), timeout_(timeout) {}

void URLRequest::setHTTPMethod(std::string method) {
    method_ = method.empty() ? "GET" : std::move(method);
}

void URLRequest::setValue(const std::string& value, const std::string& field) {
    // Erasing first drops duplicates too, and the new value goes to the end of the list, not to
    // the old position.
    std::erase_if(headers_, [&](const auto& h) { return headerNameEquals(h.first, field); });
    if (!value.empty()) {
        headers_.emplace_back(field, value);
    }
}

void URLRequest::addValue(const std::string& value, const std::string& field) {
    headers_.emplace_back(field, value);
}

std::optional<std::string> URLRequest::valueForHTTPHeaderField(const std::string& field) const {
    return findHeader(headers_, field);
}

std::optional<std::string> HTTPURLResponse::valueForHTTPHeaderField(
    const std::string& field) const {
    return findHeader(headers_, field);
}

int64_t HTTPURLResponse::expectedContentLength() const {
    auto v = valueForHTTPHeaderField("Content-Length");
    if (!v || v->empty()) {
        return -1;
    }
    char* end = nullptr;
    const long long n = std::strtoll(v->c_str(), &end, 10);
    // The whole text must be a number: two Content-Length fields of 5 merge to "5,5", parsing
    // stops at the comma and the result is -1.
    return (end && *end == '\0' && n >= 0) ? n : -1;
}

std::string HTTPURLResponse::mimeType() const {
    auto v = valueForHTTPHeaderField("Content-Type");
    if (!v) {
        return "";
    }
    // With no semicolon, find gives npos and substr keeps the whole value. "Text/HTML ;
    // charset=utf-8" is cut to "Text/HTML ", then trimmed and lowered to "text/html".
    std::string t = v->substr(0, v->find(';'));
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) {
        t.pop_back();
    }
    size_t start = t.find_first_not_of(" \t");
    t = start == std::string::npos ? "" : t.substr(start);
    return asciiLowercase(t);
}

bool hostIsWithinDomain(const std::string& host, const std::string& domain) {
    auto lower = [](std::string s) {
        for (char& c : s) {
            if (c >= 'A' && c <= 'Z') {
                c = static_cast<char>(c - 'A' + 'a');
            }
        }
        return s;
    };
    const std::string h = lower(host);
    const std::string d = lower(domain);
    if (d.empty() || h.size() < d.size()) {
        return false;
    }
    // The dot check keeps matches on label boundaries: for "example.com", "a.example.com" has a
    // dot at index 1 and passes, while "badexample.com" has "d" at index 2 and fails.
    return h == d || (h.size() > d.size() && h.compare(h.size() - d.size(), d.size(), d) == 0 &&
                      h[h.size() - d.size() - 1] == '.');
}

}  // namespace os
