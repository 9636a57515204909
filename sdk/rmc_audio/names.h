#pragma once
// The log module and context of the audio media control, and its throw.

#include "sdk/zcl/do_throw.h"
#include "sdk/zcl/exception.h"

namespace rmc_audio {

// The module every file of the component logs under.
inline constexpr const char* kModule = "rmc_audio";

const char* get_service_name();  // "rmc_audio"
const char* get_log_context();   // "rmca"

}  // namespace rmc_audio

// Throws zcl::exception with a printf-style message, logged first with the
// throw site under the component's module and context.
#define RMCA_THROW zcl::do_throw<zcl::exception>(__FILE__, __LINE__, "rmc_audio", "rmca", true)
