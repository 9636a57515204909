#include "sdk/st_protocol/ZCsUtility.h"

#include <chrono>

#include "platform/os/Clock.h"

uint32_t ZCsUtility::GetSDPTimestamp() {
    const auto since_epoch = os::Clock::shared().wallNow().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
    return static_cast<uint32_t>(static_cast<uint64_t>(ms));
}
