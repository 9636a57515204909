#pragma once
// The fuzz targets of the network stand-in; each takes any bytes and must neither crash
// nor leak. The libFuzzer entry point and the corpus replay test of the
// normal build both call it.

#include <cstddef>
#include <cstdint>

namespace networkfuzz {

// The media relay's request reader: any datagram is read within its own
// bytes; a request it accepts names only what it carried.
int fuzzRelayRequest(const uint8_t* data, size_t size);

// The SIP servers' handling of a client's byte stream: two clients, alice
// and bob, are registered first (with the challenge the server gives them);
// then the input goes to alice's connection, and what follows a line
// "--bob--" to bob's, and what follows a line "--gateway--" straight to
// the telephone gateway behind the proxy (which takes the calls to numbers
// and refuses them: no caller has a balance), in pieces of varied length;
// the proxy leaves only relayed candidates in the SDP. Whatever arrives,
// the server and the gateway answer or drop it and keep their state sound.
int fuzzSipServer(const uint8_t* data, size_t size);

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

// The voice services' routes (call-log JSON-RPC, voicemail and forwarding
// forms) with their state, as the signed-in user's requests reach them, in
// blocks as fuzzWebRoutes takes them; "$vc" in a block stands for the crumb
// of the last reply that gave one, "$w" for the call-log session id a
// reissue named. Every request is answered with a status, and the state
// can always be written.
int fuzzVoiceRoutes(const uint8_t* data, size_t size);

}  // namespace networkfuzz
