#pragma once
// Tells an RTP packet that came before: the same sequence number with the
// same timestamp among the last kSlots numbers. A path that carries each
// packet twice (a peer reached through two relay channels, a network that
// duplicates) then gives the receive buffer one copy, so that the later
// copy neither counts as a late packet nor raises the buffer's delay.
//
// Each number has its slot (the number modulo kSlots), which keeps the last
// packet of that number: a copy that comes more than kSlots packets later
// is not told apart, and goes on as a late packet. A sender that starts its
// numbering again sends other timestamps, so none of its packets is taken
// for a copy.
//
//   DuplicateFilter copies;
//   if (!copies.repeated(h.sequence, h.timestamp)) { buffer.put(...); }
//
// Not thread-safe: its user locks around it.

#include <array>
#include <cstdint>

namespace media {

class DuplicateFilter {
  public:
    static constexpr size_t kSlots = 128;

    // True for a packet seen before; otherwise it is remembered.
    bool repeated(uint16_t sequence, uint32_t timestamp) {
        Slot& slot = slots_[sequence % kSlots];
        if (slot.used && slot.sequence == sequence && slot.timestamp == timestamp) {
            return true;
        }
        slot = Slot{true, sequence, timestamp};
        return false;
    }
    // Forgets every packet (another source).
    void reset() { slots_.fill(Slot{}); }

  private:
    struct Slot {
        bool used = false;
        uint16_t sequence = 0;
        uint32_t timestamp = 0;
    };
    std::array<Slot, kSlots> slots_{};
};

}  // namespace media
