#pragma once
// A call's duration as the call screens show it.

#include <string>

// "mm:ss" below an hour, "h:mm:ss" from an hour on (whole seconds;
// "00:00" for no time or a negative one).
std::string stringForDuration(double seconds);
