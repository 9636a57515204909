#pragma once
// The log module and context of the video media control, and its throw.

#include "sdk/zcl/do_throw.h"
#include "sdk/zcl/exception.h"

namespace rmc_video {

inline constexpr const char* kModule = "rmc_video";
inline constexpr const char* kContext = "rmcv";
// The media graph's own log module.
inline constexpr const char* kGraphModule = "rmc_video_service";

}  // namespace rmc_video

// Throws zcl::exception with a printf-style message, logged first with the
// throw site under the component's module and context.
#define RMCV_THROW zcl::do_throw<zcl::exception>(__FILE__, __LINE__, "rmc_video", "rmcv", true)
