#pragma once
// The services of the network stand-in, in the order they start: each one is
// a line in NetworkServices.cpp.

#include <vector>

#include "tools/network/common/NetworkService.h"

namespace network {

const std::vector<NetworkServiceEntry>& networkServices();

}  // namespace network
