#include "tests/tools/network/fuzz/NetworkFuzzTargets.h"

#include <cstdlib>
#include <string>

#include "tools/network/RelayServiceRequest.h"

namespace networkfuzz {

int fuzzRelayRequest(const uint8_t* data, size_t size) {
    // An exactly sized copy: the address checker sees any read past it.
    const std::string input(reinterpret_cast<const char*>(data), size);
    const auto request = network::readRelayRequest(input);
    if (request &&
        (request->token.size() > size || request->sessionId.size() > size || size < 20)) {
        std::abort();
    }
    return 0;
}

}  // namespace networkfuzz
