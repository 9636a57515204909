#pragma once
// A transport for the benchmarks: sends a channel's packets back into the
// same channel as a far end's, so that one engine both sends and receives.
// The far end has a source of its own (the channel drops packets under its
// own SSRC as looped back): each packet comes back with the SSRC of its
// sender (RTP bytes 8-11, RTCP bytes 4-7) turned into the far end's.

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/media/VoiceEngine.h"

namespace mediabench {

class Reflector final : public GIPS_transport {
  public:
    GIPSVENetwork* network = nullptr;
    int SendPacket(int ch, const void* data, int length) override {
        if (asFarEnd(data, length, 8)) {
            network->GIPSVE_ReceivedRTPPacket(ch, copy_.data(), unsigned(length));
        }
        return length;
    }
    int SendRTCPPacket(int ch, const void* data, int length) override {
        if (asFarEnd(data, length, 4)) {
            network->GIPSVE_ReceivedRTCPPacket(ch, copy_.data(), unsigned(length));
        }
        return length;
    }

  private:
    static constexpr uint32_t kFarEnd = 0x5a5a5a5au;
    // The packet in copy_ with the SSRC at `at` the far end's.
    bool asFarEnd(const void* data, int length, size_t at) {
        if (length < int(at + 4)) {
            return false;
        }
        const auto* bytes = static_cast<const uint8_t*>(data);
        copy_.assign(bytes, bytes + length);
        for (size_t i = 0; i < 4; ++i) {
            copy_[at + i] ^= static_cast<uint8_t>(kFarEnd >> (8 * i));
        }
        return true;
    }
    std::vector<uint8_t> copy_;
};

}  // namespace mediabench
