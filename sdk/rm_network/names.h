#pragma once
// The log names of the media transport.

namespace rm_network {

inline constexpr char kModule[] = "rm_network";
inline constexpr char kContext[] = "rm_network_context";

}  // namespace rm_network
