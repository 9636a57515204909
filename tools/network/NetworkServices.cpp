#include "tools/network/NetworkServices.h"

#include "tools/network/RelayService.h"
#include "tools/network/SipService.h"
#include "tools/network/WebService.h"

namespace network {

const std::vector<NetworkServiceEntry>& networkServices() {
    static const std::vector<NetworkServiceEntry> services = {
        WebService::entry(),
        RelayService::entry(),
        SipService::entry(),
    };
    return services;
}

}  // namespace network
