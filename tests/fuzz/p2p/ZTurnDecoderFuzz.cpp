// Fuzz target of the relay protocol decoder: any bytes are taken off as a
// stream of messages within their own bytes; a message that decodes is
// encoded again and must decode again to the same attributes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "sdk/p2p/ZTurnRelyClt.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exactly sized copy: the address checker sees any read past it.
    std::vector<char> input(data, data + size);
    char* cursor = input.empty() ? nullptr : input.data();
    unsigned int available = static_cast<unsigned int>(input.size());
    (void)P2PRelayMessageToHex(cursor, static_cast<int>(available));
    ZTurnMessage m;
    for (;;) {
        char* start = cursor;
        const int result = ZTurnRelyClt::Instance().HandleResponseMsg(cursor, available, m);
        if (result == -2 || cursor == nullptr) {
            break;
        }
        if (result == 0) {
            char encoded[4096];
            const unsigned int n = ZTurn::Instance().EncodeZTurnMessage(m, encoded, sizeof encoded);
            ZTurnMessage again;
            if (n == 0 || ZTurn::Instance().ParseZTurnMessage(encoded, n, again) != 0 ||
                again.type != m.type || again.hasSessionId != m.hasSessionId ||
                again.hasErrorCode != m.hasErrorCode ||
                std::memcmp(again.transactionId, m.transactionId, 16) != 0) {
                std::abort();
            }
        }
        if (cursor <= start) {
            std::abort();
        }
    }
    return 0;
}
