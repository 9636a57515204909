#include "sdk/zcl/sys/utc_time.h"

#include <chrono>

#include "platform/os/Clock.h"

namespace zcl {
namespace sys {

utc_time utc_time::now() {
    const auto since = os::Clock::shared().wallNow().time_since_epoch();
    return utc_time{std::chrono::duration_cast<std::chrono::seconds>(since).count()};
}

}  // namespace sys
}  // namespace zcl
