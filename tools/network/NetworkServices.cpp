#include "tools/network/NetworkServices.h"

#include "tools/network/relay/RelayService.h"
#include "tools/network/sip/SipService.h"
#include "tools/network/web/WebService.h"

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
