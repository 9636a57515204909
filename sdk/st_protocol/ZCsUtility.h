#pragma once
// Small helpers of the SIP server pool's unit.

#include <cstdint>

class ZCsUtility {
  public:
    // Wall-clock milliseconds since the Unix epoch (os::Clock::shared(),
    // so the manual clock of the tests drives it), wrapping modulo 2^32.
    // The SDP writer's origin session id and version.
    static uint32_t GetSDPTimestamp();
};
