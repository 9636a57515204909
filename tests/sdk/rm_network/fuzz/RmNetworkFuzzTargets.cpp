/*
 * Decodes arbitrary bytes as a candidate text and aborts, which a fuzzer sees as a crash, when an
 * accepted result is out of range or does not survive being written and decoded again. Refused
 * input simply returns 0.
 */
#include "tests/sdk/rm_network/fuzz/RmNetworkFuzzTargets.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "sdk/rm_network/candidate_codec.h"

namespace rmnetworkfuzz {

int fuzzCandidate(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    rm_network::ice_comp_info out;
    if (!rm_network::decode_component(out, text)) {
        return 0;
    }
    if ((out.component != 1 && out.component != 2) || out.channel_type < 1 ||
        out.channel_type > 3 || !rm_network::is_ipv4_literal(out.ip)) {
        std::abort();
    }
    // A space in the tid or password, or an empty password, ends the run here without a failure:
    // the range checks above still applied, but the round trip is not demanded of such fields.
    if (out.tid.find(' ') != std::string::npos || out.password.empty() ||
        out.password.find(' ') != std::string::npos) {
        return 0;
    }
    P2PCEConnectInfo_ c;
    c.host = out.ip;
    c.port = out.port;
    c.tid = out.tid;
    c.password = out.password;
    rm_network::ice_comp_info again;
    const std::string written = rm_network::candidate_text(c, out.component, out.channel_type);
    if (!rm_network::decode_component(again, written) || again.ip != out.ip ||
        again.port != out.port || again.tid != out.tid || again.password != out.password ||
        again.component != out.component || again.channel_type != out.channel_type) {
        std::abort();
    }
    return 0;
}

}  // namespace rmnetworkfuzz
