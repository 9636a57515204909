#pragma once
// The log module of the signalling protocol's files, and the error they log
// when a service handle is not of the service it should be.

namespace st_protocol {

inline constexpr const char* kModule = "st_protocol";
inline constexpr const char* kCastFailed = "***error**** service handle cast failed";

}  // namespace st_protocol
