#pragma once
// Filling the application's texts: a localised format with one "%@" place.

#include <string>

// The format with its first "%@" replaced by the value (as it stands when
// it has none).
std::string stringWithFormatValue(std::string format, const std::string& value);
