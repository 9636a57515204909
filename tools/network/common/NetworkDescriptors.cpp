#include "tools/network/common/NetworkDescriptors.h"

#include <sys/resource.h>

#include <algorithm>
#include <cerrno>

namespace network {

namespace {

rlim_t softLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return 1024 * 1024;
    }
    return limit.rlim_cur;
}

}  // namespace

size_t raiseDescriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        (void)::setrlimit(RLIMIT_NOFILE, &limit);
    }
    return static_cast<size_t>(softLimit());
}

size_t descriptorShare(unsigned int percent) {
    return std::max<size_t>(static_cast<size_t>(softLimit() * percent / 100), 1);
}

bool outOfDescriptors(int error) {
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

}  // namespace network
