// The SIP proxy's call forwarding: where a call for a user who forwards
// their calls goes instead.

#include <set>
#include <string>

#include "tools/network/common/SipPeer.h"
#include "tools/network/sip/SipServer.h"

namespace network {

int SipServer::followForwarding(const std::string& caller, CallTarget& target) {
    if (!accounts_.forwarding) {
        return 0;
    }
    // The users the call has reached on its way, the caller first: coming
    // back to one of them is a loop.
    std::set<std::string> reached = {caller, target.user};
    for (uint32_t steps = 0;; ++steps) {
        const std::optional<std::string> to = accounts_.forwarding(target.user);
        if (!to) {
            return 0;
        }
        if (steps == settings_.maxForwardingSteps) {
            note("a call of " + caller + " refused: too many forwardings from " + target.user);
            return 483;
        }
        const auto owner = accounts_.numberOwner ? accounts_.numberOwner(*to) : std::nullopt;
        if (owner) {
            const std::string user = accounts_.normalized ? accounts_.normalized(*owner) : *owner;
            if (!reached.insert(user).second) {
                note("a call of " + caller + " refused: the forwarding of " + target.user +
                     " loops back to " + user);
                return 482;
            }
            note("a call of " + caller + " for " + target.user + " forwarded to " + user);
            target = CallTarget{user, *to, false, *to};
            continue;
        }
        if (!peer_ || !isTelephoneNumber(*to)) {
            note("a call of " + caller + " refused: " + target.user +
                 " forwards to a number out of reach");
            return 404;
        }
        note("a call of " + caller + " for " + target.user + " forwarded to the gateway");
        target = CallTarget{"", *to, true, *to};
        return 0;
    }
}

}  // namespace network
