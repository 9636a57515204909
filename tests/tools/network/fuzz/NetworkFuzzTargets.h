#pragma once
// The fuzz targets of the network stand-in; each takes any bytes and must neither crash
// nor leak. The libFuzzer entry point and the corpus replay test of the
// normal build both call it.

#include <cstddef>
#include <cstdint>
#include <string>

namespace networkfuzz {

// The media relay's request reader: any datagram is read within its own
// bytes; a request it accepts names only what it carried.
int fuzzRelayRequest(const uint8_t* data, size_t size);

// The relay's reading of a token, as a client presents it (the input up
// to its first line end, the configured tokens "relay-key-one" and
// "relay-key-two"): a token it accepts is one of those itself, or one the
// SIP servers would make with one of them for the user it names, not yet
// expired. The rest of the input is a key and a user for the MAC of a
// user's token, which must equal the library's own HMAC-SHA256 of what
// precedes it, whatever the key's length.
int fuzzRelayToken(const uint8_t* data, size_t size);

// The SIP servers' handling of a client's byte stream: two clients, alice
// and bob, are registered first (with the challenge the server gives them);
// then the input goes to alice's connection, and what follows a line
// "--bob--" to bob's, and what follows a line "--gateway--" straight to
// the telephone gateway behind the proxy (which takes the calls to numbers
// and refuses them: no caller has a balance), in pieces of varied length;
// the proxy leaves only relayed candidates in the SDP. Whatever arrives,
// the server and the gateway answer or drop it and keep their state sound.
int fuzzSipServer(const uint8_t* data, size_t size);

// The SIP service's TLS port with small bounds (3 idle connections, 2 of
// one address; as many TLS handshakes under way): the input is blocks
// apart by a line "--", each a step on its first line and bytes after it.
// "tlsN" opens a client from 127.0.0.(1 + N % 4) with its handshake
// done, "plainN" one that sends plain bytes, "heldN" one that holds back
// its handshake's last flight until its first bytes; each sends the
// block's bytes. "sendK" sends them on the K-th client (counted from 0,
// again from the first past the last), "closeK" closes its side. Whatever
// comes, the service frames, answers, bounds or drops it, and every
// connection closes at the service once its client has closed.
int fuzzSipConnections(const uint8_t* data, size_t size);

// The telephone gateway with a caller that has balance: each input starts
// with alice's call to a number (an offer of G.711), offered while its
// media is made; then the input goes to the gateway, "$call" and
// "$branch" in it standing for the call's Call-ID and the INVITE's branch,
// in pieces of varied length. The process clock is a manual one that stands
// still meanwhile: at each line "--late--" it moves on by the gateway's
// answer timeout, and on until a prompt that plays has played out. Every
// message the gateway sends reads (but the answer to a request that did not
// read, made of its fields as written), every request of the input that
// reads is answered, alice never holds more than her lines, and no call
// outlives the gateway's detach.
int fuzzGatewayCalls(const uint8_t* data, size_t size);

// The telephone gateway with alice's call established: each input starts
// with her call answered (its media made on loopback and waited for, the
// clock following real time meanwhile), acknowledged, and its prompt
// playing to her ports on 127.0.0.1; then the input goes to the gateway as
// the dialog's traffic, as fuzzGatewayCalls gives it, "$tag" in it
// standing for the gateway's tag too. The same holds.
int fuzzGatewayEstablishedCall(const uint8_t* data, size_t size);

// The web server's reader of a request head and of a query: any head is
// read within its own bytes or refused with a status of the 4xx or 5xx
// range; a head it takes names a path and a body length it can hold.
int fuzzWebRequestHead(const uint8_t* data, size_t size);

// The web services' routes with their state, as a signed-in user's
// requests reach them: each block of the input is "METHOD target" on its
// first line and a body after it (blocks apart by a line "--"); "$c" and
// "$sid" in a target stand for the user's crumb and session. Every request
// is answered with a status, whatever its texts and JSON, and the state can
// always be written.
int fuzzWebRoutes(const uint8_t* data, size_t size);

// The text with every `what` in it replaced by `with` (the targets'
// stand-ins for values known only at run time).
std::string replacedAll(std::string text, const std::string& what, const std::string& with);

// The voice services' routes (call-log JSON-RPC, voicemail and forwarding
// forms) with their state, as the signed-in user's requests reach them, in
// blocks as fuzzWebRoutes takes them; "$vc" in a block stands for the crumb
// of the last reply that gave one, "$w" for the call-log session id a
// reissue named. Every request is answered with a status, and the state
// can always be written.
int fuzzVoiceRoutes(const uint8_t* data, size_t size);

}  // namespace networkfuzz
