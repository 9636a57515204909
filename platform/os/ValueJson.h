#pragma once
// Conversion between os::Value and nlohmann JSON, for code that already
// works with nlohmann::json. Dates become seconds since the reference date
// and data a Base64 string.

#include <nlohmann/json_fwd.hpp>

#include "platform/os/Value.h"

namespace os {

nlohmann::ordered_json toJson(const Value& value);
Value fromJson(const nlohmann::ordered_json& json);
Value fromJson(const nlohmann::json& json);

}  // namespace os
