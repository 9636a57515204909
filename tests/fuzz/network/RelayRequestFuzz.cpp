// Fuzz target of the media relay's request reader: any datagram is read
// within its own bytes; a request it accepts names only what it carried.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tools/network/RelayServiceRequest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exactly sized copy: the address checker sees any read past it.
    const std::string input(reinterpret_cast<const char*>(data), size);
    const auto request = network::readRelayRequest(input);
    if (request &&
        (request->token.size() > size || request->sessionId.size() > size || size < 20)) {
        std::abort();
    }
    return 0;
}
