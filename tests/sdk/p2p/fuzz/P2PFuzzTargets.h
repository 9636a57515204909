#pragma once
// The fuzz targets of the peer-to-peer library. Each takes any bytes and
// must neither crash nor leak; the libFuzzer entry points and the corpus
// replay test of the normal build both call them.

#include <cstddef>
#include <cstdint>

namespace p2pfuzz {

// The STUN decoder: any datagram is decoded within its own bytes; a message
// that decodes is encoded again and must decode again; the responder
// answers or refuses it without fault. Needs a data root (preferences).
int fuzzStunDecoder(const uint8_t* data, size_t size);
// The relay protocol decoder: any bytes are taken off as a stream of
// messages within their own bytes; a message that decodes is encoded again
// and must decode again to the same attributes.
int fuzzZTurnDecoder(const uint8_t* data, size_t size);
// What the TCP paths read from the network: a proxy's CONNECT answer, the
// lengths of SOCKS replies, and relay frames in the reassembly ring, fed in
// pieces whose sizes come from the input.
int fuzzProxyStream(const uint8_t* data, size_t size);

}  // namespace p2pfuzz
