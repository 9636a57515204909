#pragma once
// Localised texts of the screens with one value filled in.

#include <string>

// The localised text of `key` with its first "%@" replaced by `value`.
std::string KLLocalizedFormat(const std::string& key, const std::string& value);
