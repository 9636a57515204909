#pragma once
// The file descriptors of the stand-in's process, shared by its servers:
// the program raises its soft limit to the hard one at start, and each
// server that holds a descriptor per client keeps to a share of the limit,
// so that clients of one server never take the descriptors the others (and
// their stores and logs) need. A server that meets the limit all the same
// pauses accepting until a descriptor frees, instead of trying again at
// once. Any thread.

#include <cstddef>

namespace network {

// Raises the soft limit of descriptors to the hard one; the soft limit
// that holds afterwards.
size_t raiseDescriptorLimit();
// `percent` of the soft limit of descriptors, at least one.
size_t descriptorShare(unsigned int percent);
// Whether an accept that failed with `error` failed for want of a
// descriptor or of memory (the pending connection then waits).
bool outOfDescriptors(int error);

// The shares of the servers with a descriptor per client.
constexpr unsigned int kWebDescriptorShare = 50;
constexpr unsigned int kRelayDescriptorShare = 25;

}  // namespace network
