/*
 * Feeds arbitrary bytes to the STUN decoder and responder, the relay message decoder, and the
 * readers of proxy answers and relay frames. Each target copies its input, passes null when it is
 * empty, and calls std::abort when a result breaks a rule, which is how a run reports a failure.
 * Input that is merely refused is a normal outcome and ends in a return of 0. The two message
 * targets also encode what they decoded and decode it again, comparing the type and the id.
 */
#include "tests/sdk/p2p/fuzz/P2PFuzzTargets.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "sdk/p2p/P2PCEHTTPSConnection.h"
#include "sdk/p2p/P2PCENonBlockingBufferedIO.h"
#include "sdk/p2p/P2PCESOCKSConnection.h"
#include "sdk/p2p/ZTurnRelyClt.h"
#include "sdk/p2p/p2p_stun.h"

namespace p2pfuzz {

int fuzzStunDecoder(const uint8_t* data, size_t size) {
    // The length field of a STUN message has 16 bits, so a larger input could never be one whole
    // message.
    if (size > 65535 + p2p_stun::STUN_HEADER_SIZE) {
        return 0;
    }
    // An exactly sized copy: the address checker sees any read past it.
    std::vector<char> input(data, data + size);
    const char* bytes = input.empty() ? nullptr : input.data();
    const auto length = static_cast<unsigned int>(input.size());

    p2p_stun::StunMessage message;
    if (p2p_stun::stunParseMessage(bytes, length, message, false)) {
        char encoded[2048];
        const p2p_stun::StunAtrString noKey{};
        const unsigned int n =
            p2p_stun::stunEncodeMessage(message, encoded, sizeof encoded, noKey, false);
        p2p_stun::StunMessage again;
        // The encoder reports failure as 0. A message that was accepted must survive the round
        // trip with its type and id unchanged.
        if (n == 0 || !p2p_stun::stunParseMessage(encoded, n, again, false) ||
            again.msgHdr.msgType != message.msgHdr.msgType ||
            std::memcmp(again.msgHdr.id, message.msgHdr.id, sizeof again.msgHdr.id) != 0) {
            std::abort();
        }
    }

    p2p_stun::StunAddress4 from{40000, 0x7f000002};
    p2p_stun::StunAddress4 own{3478, 0x7f000001};
    p2p_stun::StunAddress4 alternate = own;
    p2p_stun::StunAddress4 destination{};
    p2p_stun::StunMessage response;
    p2p_stun::StunAtrString key{};
    bool changePort = false;
    bool changeIp = false;
    if (p2p_stun::stunServerProcessMsg(bytes, length, from, own, alternate, &response, &destination,
                                       &key, &changePort, &changeIp, false)) {
        // With the plain sender address given above, an accepted request must be answered to that
        // same address and port.
        if (destination.addr != from.addr || destination.port != from.port) {
            std::abort();
        }
        char encoded[2048];
        // Whatever the responder builds must also fit the buffer and encode.
        if (p2p_stun::stunEncodeMessage(response, encoded, sizeof encoded, key, false) == 0) {
            std::abort();
        }
    }
    return 0;
}

int fuzzZTurnDecoder(const uint8_t* data, size_t size) {
    // An exactly sized copy: the address checker sees any read past it.
    std::vector<char> input(data, data + size);
    char* cursor = input.empty() ? nullptr : input.data();
    unsigned int available = static_cast<unsigned int>(input.size());
    (void)P2PRelayMessageToHex(cursor, static_cast<int>(available));
    ZTurnMessage m;
    // Each turn takes one message off the front. A refused message is passed over and the loop
    // goes on; it ends when the rest is incomplete (-2) or the input is used up (null).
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
        // The cursor must move forward on every turn that gets here, or the loop would never end.
        if (cursor <= start) {
            std::abort();
        }
    }
    return 0;
}

int fuzzProxyStream(const uint8_t* data, size_t size) {
    // An exactly sized copy: the address checker sees any read past it.
    std::vector<char> input(data, data + size);
    const char* bytes = input.empty() ? nullptr : input.data();

    size_t end = 0;
    const int status = P2PCEHTTPSConnection::answerStatus(bytes, size, end);
    // A negative status means none was found, and then the end is not checked. Otherwise the
    // answer must end within the input and the status have at most three digits.
    if (status >= 0 && (end > size || status > 999)) {
        std::abort();
    }
    for (int state = 0; state <= P2PCESOCKSConnection::SS5_OPEN; ++state) {
        for (auto v : {P2PCESOCKSConnection::SOCKS4, P2PCESOCKSConnection::SOCKS5}) {
            // The length is asked for with 0 to 7 bytes at hand, never more than the input has, in
            // every state and for both versions.
            for (size_t have = 0; have <= size && have < 8; ++have) {
                // The bound is the longest SOCKS5 reply: 4 fixed bytes, a length byte, a name of
                // up to 255 and a port of 2, so 262.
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
        // The byte at the current position sets the size: 0 gives 1 and 255 gives 6121, cut to
        // what is left. It is never 0, so the loop ends.
        const size_t piece =
            std::min<size_t>(size - p, 1 + static_cast<unsigned char>(input[p]) * 24);
        // The ring may refuse a piece only when its content and the piece together pass 8191
        // bytes.
        if (ring.put(bytes + p, static_cast<int>(piece)) != 0 && ring.size() + piece <= 8191) {
            std::abort();
        }
        p += piece;
        uint64_t length = 0;
        int r;
        // One piece can complete several frames, so they are drained until none is ready. Each
        // must have between 1 and 5116 bytes, the frame buffer less 4.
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

}  // namespace p2pfuzz
