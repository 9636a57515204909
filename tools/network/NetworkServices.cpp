#include "tools/network/NetworkServices.h"

#include "tools/network/relay/RelayService.h"
#include "tools/network/sip/SipService.h"
#include "tools/network/voice/VoiceService.h"
#include "tools/network/web/WebService.h"

namespace network {

const std::vector<NetworkServiceEntry>& networkServices() {
    // The voice services first: the web services' server serves their
    // routes and the SIP servers report their calls to them.
    static const std::vector<NetworkServiceEntry> services = {
        VoiceService::entry(),
        WebService::entry(),
        RelayService::entry(),
        SipService::entry(),
    };
    return services;
}

}  // namespace network
