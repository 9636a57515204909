#pragma once
// String, path and URL-escaping helpers of the runtime, and the conversion
// of the counted strings that cross the function interfaces.

#include <cstddef>
#include <string>

#include "sdk/include/zcl/pod.h"

namespace zcl {

// The runtime's string type.
using string = std::string;

// A copy with every character lowered through the standard library's
// global locale (only A to Z change in the default locale).
string to_lower(const string& text);

namespace pod {
// The text of a counted string: empty when the pointer is null or the
// length 0, otherwise exactly `length` bytes.
string copy(const tag_pod_string& text);
}  // namespace pod

namespace sys {

string stdstr_to_str(const std::string& text);
std::string str_to_stdstr(const string& text);

// The standard bounded copy, unchanged: no terminator is added when the
// source is `count` bytes or longer.
char* strncpy(char* destination, const char* source, std::size_t count);

// printf-style formatting into `buffer`, truncated and always terminated
// (when `size` is not 0). Returns what vsnprintf returns.
int snprintf(char* buffer, unsigned int size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// The text up to and including the last '/'; a path without '/' is returned whole.
string get_file_dir(const string& path);
// The folder of a file's path: the text up to and including the last '/',
// "" for a bare file name (which lies in the working folder).
string get_folder(const string& path);
// The last component without its extension; a path without '/' is
// returned whole, extension included. The two agree: name + extension is
// the last component.
string get_file_name(const string& path);
// The extension of the last component, its dot included ("" when it has
// none). A dot that starts the component (".profile", "/x/.voicelog") is
// part of the name, not an extension, and dots in folder names
// ("~/.local/...") are never taken.
string get_file_ext(const string& path);

// Keeps A-Z, a-z, 0-9 and ! ' ( ) * - . / : _ ~; every other byte becomes
// "%" and two lower-case hexadecimal digits.
string escape_url(const string& text);
// Decodes "%" and two hexadecimal digits (either case) into that byte;
// "+" stays "+". A "%" that is not followed by two hexadecimal digits, and
// an escape of the byte 0, are left in the result as they stand, so the
// result never holds a NUL that the text did not hold.
string unescape_url(const string& text);

}  // namespace sys
}  // namespace zcl
