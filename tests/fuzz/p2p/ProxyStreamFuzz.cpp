// Fuzz target of what the TCP paths read from the network: a proxy's
// CONNECT answer, the lengths of SOCKS replies, and relay frames in the
// reassembly ring, fed in pieces whose sizes come from the input.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "sdk/p2p/P2PCEHTTPSConnection.h"
#include "sdk/p2p/P2PCENonBlockingBufferedIO.h"
#include "sdk/p2p/P2PCESOCKSConnection.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exactly sized copy: the address checker sees any read past it.
    std::vector<char> input(data, data + size);
    const char* bytes = input.empty() ? nullptr : input.data();

    size_t end = 0;
    const int status = P2PCEHTTPSConnection::answerStatus(bytes, size, end);
    if (status >= 0 && (end > size || status > 999)) {
        std::abort();
    }
    for (int state = 0; state <= P2PCESOCKSConnection::SS5_OPEN; ++state) {
        for (auto v : {P2PCESOCKSConnection::SOCKS4, P2PCESOCKSConnection::SOCKS5}) {
            for (size_t have = 0; have <= size && have < 8; ++have) {
                if (P2PCESOCKSConnection::replyLengthFor(state, v, bytes, have) > 4 + 1 + 255 + 2) {
                    std::abort();
                }
            }
        }
    }

    P2PCENonBlockingBufferedIO ring;
    std::vector<char> frame(5120);
    size_t p = 0;
    while (p < size) {
        const size_t piece =
            std::min<size_t>(size - p, 1 + static_cast<unsigned char>(input[p]) * 24);
        if (ring.put(bytes + p, static_cast<int>(piece)) != 0 && ring.size() + piece <= 8191) {
            std::abort();
        }
        p += piece;
        uint64_t length = 0;
        int r;
        while ((r = ring.get(frame.data(), frame.size(), length)) == 0) {
            if (length == 0 || length > frame.size() - 4) {
                std::abort();
            }
        }
        if (r == -1) {
            break;  // the stream would be closed here
        }
    }
    return 0;
}
