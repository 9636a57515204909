#pragma once
// The log module of the peer-to-peer connection's files (the bandwidth
// detector and the STUN client log under modules of their own).

namespace p2p {

inline constexpr char kModule[] = "p2p";

}  // namespace p2p
