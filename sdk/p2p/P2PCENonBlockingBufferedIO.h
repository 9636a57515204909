#pragma once
// The reassembly ring of a relay TCP stream: received bytes go in as they
// come (put), whole frames of a 4-byte big-endian length and a payload come
// out (get). 8,192 bytes of storage, one of which always stays free.
//
// Plain memory, no thread: its owner uses it on one thread.

#include <cstdint>

#include "sdk/p2p/P2PCETypes.h"

class P2PCENonBlockingBufferedIO {
  public:
    static constexpr int kCapacity = 8192;

    P2PCENonBlockingBufferedIO();

    // Stores `length` bytes: 0 stored, 1 no room. When the bytes do not fit,
    // the whole frames held (the oldest media) are dropped first.
    [[nodiscard]] int put(const char* data, int length);
    // Takes one frame: 0 taken (its payload at the front of `out`, its
    // length in `outLength`), 1 no whole frame yet, -1 a frame that cannot
    // be (length 0, or larger than `capacity` with its header); nothing is
    // consumed then.
    [[nodiscard]] int get(char* out, uint64_t capacity, uint64_t& outLength);
    // Bytes held.
    int size() const;

  private:
    // Copies `length` bytes from the read index on, across the wrap.
    void peek(char* out, int length) const;

    P2PCEMemoryContainer storageHolder_;
    char* storage_;
    int readIndex_ = 0;
    int writeIndex_ = 0;
};
