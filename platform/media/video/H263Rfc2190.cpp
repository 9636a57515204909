// H.263 in the payload format of RFC 2190, the format of the static payload
// type 34. Sent in mode A: each packet begins at a picture or GOB start code
// where the frame allows (a GOB larger than a packet is cut at a byte), with
// the picture's source format, coding type and options in its four-byte
// header. Read in modes A, B and C (section 5): the header's size follows
// its F and P bits, and a packet that starts or ends inside a byte (SBIT,
// EBIT) is joined to its neighbour bit-exactly. The payload keeps the start
// codes, so a frame is its packets' payloads one after another. A packet
// whose SBIT does not complete the byte the packet before left open (some
// senders write such headers) counts as lost: the frame goes on from the
// next packet that begins on a start code, the bits between left out.

#include <algorithm>

#include "platform/media/video/CodecFactories.h"
#include "platform/media/video/EncoderSupport.h"
#include "platform/media/video/SequencedDepacketizer.h"

namespace media::video {

namespace {

constexpr size_t kModeASize = 4;
constexpr size_t kModeBSize = 8;
constexpr size_t kModeCSize = 12;
constexpr uint8_t kFBit = 0x80;  // mode B or C
constexpr uint8_t kPBit = 0x40;  // mode C (PB-frames); in mode A, a PB-frame

// The size of the header the first byte announces.
size_t headerSizeOf(uint8_t first) {
    if ((first & kFBit) == 0) {
        return kModeASize;
    }
    return (first & kPBit) ? kModeCSize : kModeBSize;
}

class Rfc2190Packetizer final : public RtpPacketizer {
  public:
    bool packetize(const EncodedFrame& frame, size_t maxPayloadSize,
                   std::vector<RtpPayload>& out) override {
        out.clear();
        const auto& data = frame.data;
        if (data.empty() || maxPayloadSize <= kModeASize + 2) {
            return false;
        }
        // The header's fields come from the picture header; a frame that does
        // not begin with one is sent with them zero (a CIF inter picture).
        H263Picture picture;
        if (!readH263Picture(data, picture) || picture.sourceFormat > 5) {
            picture = H263Picture{};
            picture.sourceFormat = 3;
        }
        uint8_t header[kModeASize] = {
            0,  // F 0, P 0, SBIT 0, EBIT 0
            static_cast<uint8_t>(picture.sourceFormat << 5 | (picture.intra ? 0 : 0x10) |
                                 (picture.unrestrictedVectors ? 0x08 : 0) |
                                 (picture.arithmeticCoding ? 0x04 : 0) |
                                 (picture.advancedPrediction ? 0x02 : 0)),
            0, 0};  // R, DBQ, TRB, TR: for PB-frames only
        const size_t room = maxPayloadSize - kModeASize;
        size_t at = 0;
        while (at < data.size()) {
            size_t end = std::min(data.size(), at + room);
            if (end < data.size()) {
                // End before the last start code that fits, so the next
                // packet begins on one.
                for (size_t s = end; s > at; --s) {
                    if (h263StartCodeAt(data, s)) {
                        end = s;
                        break;
                    }
                }
            }
            RtpPayload payload;
            payload.data.reserve(kModeASize + end - at);
            payload.data.insert(payload.data.end(), header, header + kModeASize);
            payload.data.insert(payload.data.end(), data.begin() + ptrdiff_t(at),
                                data.begin() + ptrdiff_t(end));
            out.push_back(std::move(payload));
            at = end;
        }
        out.back().marker = true;
        return true;
    }
};

class Rfc2190Depacketizer final : public SequencedDepacketizer {
  protected:
    PayloadStart inspect(const uint8_t* payload, size_t size) override {
        if (size == 0) {
            return {};
        }
        const size_t header = headerSizeOf(payload[0]);
        if (size <= header) {
            return {};
        }
        const uint8_t sbit = (payload[0] >> 3) & 0x07;
        // A picture start code: 0000 0000 0000 0000 1000 00.
        const uint8_t* p = payload + header;
        const bool picture =
            sbit == 0 && size >= header + 3 && p[0] == 0 && p[1] == 0 && (p[2] & 0xFC) == 0x80;
        return {true, picture};
    }
    void beginFrame() override {
        endBits_ = 0;
        resyncing_ = false;
    }
    bool append(const uint8_t* payload, size_t size, std::vector<uint8_t>& frame) override {
        const size_t header = headerSizeOf(payload[0]);
        const uint8_t sbit = (payload[0] >> 3) & 0x07;
        const uint8_t ebit = payload[0] & 0x07;
        const uint8_t* p = payload + header;
        size_t n = size - header;
        if (frame.size() + n > kMaxFrameBytes) {
            return false;
        }
        if (resyncing_) {
            // Back in at a GOB or picture start code on a byte; what comes
            // before it belongs with the packet lost.
            if (sbit != 0 || n < 3 || p[0] != 0 || p[1] != 0 || (p[2] & 0x80) == 0) {
                return true;
            }
            resyncing_ = false;
            endBits_ = 0;  // the open byte's last bits stay zero: stuffing
        }
        // The bits left over at the end of the last packet and those skipped
        // at the start of this one make up one byte.
        if ((sbit != 0 || endBits_ != 0) && (frame.empty() || sbit + endBits_ != 8)) {
            if (frame.empty()) {
                return false;
            }
            packetLost();
            resyncing_ = true;
            return true;
        }
        if (sbit != 0) {
            frame.back() = static_cast<uint8_t>(frame.back() | (p[0] & (0xFF >> sbit)));
            ++p;
            --n;
        }
        frame.insert(frame.end(), p, p + n);
        endBits_ = ebit;
        if (ebit != 0 && !frame.empty()) {
            frame.back() = static_cast<uint8_t>(frame.back() & (0xFF << ebit));
        }
        return true;
    }
    bool finish(std::vector<uint8_t>& frame, bool& keyFrame) override {
        H263Picture picture;
        if (!readH263Picture(frame, picture)) {
            return false;
        }
        keyFrame = picture.intra;
        return true;
    }

  private:
    uint8_t endBits_ = 0;
    bool resyncing_ = false;  // after a packet lost, up to a start code
};

}  // namespace

std::unique_ptr<RtpPacketizer> makeH263Rfc2190Packetizer() {
    return std::make_unique<Rfc2190Packetizer>();
}
std::unique_ptr<RtpDepacketizer> makeH263Rfc2190Depacketizer() {
    return std::make_unique<Rfc2190Depacketizer>();
}

}  // namespace media::video
