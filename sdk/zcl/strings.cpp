#include "sdk/zcl/strings.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace zcl {

string to_lower(const string& text) {
    string out(text);
    for (char& c : out) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

namespace pod {

string copy(const tag_pod_string& text) {
    if (text.data == nullptr || text.length == 0) {
        return string();
    }
    return string(text.data, text.length);
}

}  // namespace pod

namespace sys {

string stdstr_to_str(const std::string& text) {
    return text;
}
std::string str_to_stdstr(const string& text) {
    return text;
}

char* strncpy(char* destination, const char* source, std::size_t count) {
    return std::strncpy(destination, source, count);
}

int snprintf(char* buffer, unsigned int size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buffer, size, format, args);
    va_end(args);
    return n;
}

string get_file_dir(const string& path) {
    const auto slash = path.rfind('/');
    if (slash == string::npos) {
        return path;
    }
    return path.substr(0, slash + 1);
}

string get_folder(const string& path) {
    const auto slash = path.rfind('/');
    return slash == string::npos ? string() : path.substr(0, slash + 1);
}

string get_file_name(const string& path) {
    const auto slash = path.rfind('/');
    if (slash == string::npos) {
        return path;
    }
    string last = path.substr(slash + 1);
    const auto dot = last.rfind('.');
    if (dot != string::npos && dot > 0) {  // a leading dot belongs to the name
        last.erase(dot);
    }
    return last;
}

string get_file_ext(const string& path) {
    const auto slash = path.rfind('/');
    const std::size_t start = slash == string::npos ? 0 : slash + 1;
    const auto dot = path.rfind('.');
    if (dot == string::npos || dot <= start) {
        return string();
    }
    return path.substr(dot);
}

namespace {

bool keptInUrl(unsigned char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
        return true;
    }
    return c != '\0' && std::strchr("!'()*-./:_~", c) != nullptr;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

}  // namespace

string escape_url(const string& text) {
    static const char kHex[] = "0123456789abcdef";
    string out;
    out.reserve(text.size());
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (keptInUrl(c)) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0x0f]);
        }
    }
    return out;
}

string unescape_url(const string& text) {
    string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const int hi = hexDigit(text[i + 1]);
            const int lo = hexDigit(text[i + 2]);
            if (hi >= 0 && lo >= 0 && (hi | lo) != 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

}  // namespace sys
}  // namespace zcl
