// G.729 (bcg729), AMR-NB (opencore-amrnb) and Speex (libspeex), each
// library opened at its codec's first coder (os/SharedLibrary.h): only a
// call that uses one maps it.

// bcg729's headers do not declare C linkage themselves.
extern "C" {
#include <bcg729/decoder.h>
#include <bcg729/encoder.h>
}
#include <opencore-amrnb/interf_dec.h>
#include <opencore-amrnb/interf_enc.h>
#include <speex/speex.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <span>
#include <stdexcept>
#include <string>

#include "platform/media/CodecImplementations.h"
#include "platform/os/SharedLibrary.h"

namespace media {

namespace {

// clang-format off
#define ZELVO_BCG729_FUNCTIONS(F) \
    F(initBcg729EncoderChannel) \
    F(closeBcg729EncoderChannel) \
    F(bcg729Encoder) \
    F(initBcg729DecoderChannel) \
    F(closeBcg729DecoderChannel) \
    F(bcg729Decoder)
#define ZELVO_AMRNB_FUNCTIONS(F) \
    F(Encoder_Interface_init) \
    F(Encoder_Interface_exit) \
    F(Encoder_Interface_Encode) \
    F(Decoder_Interface_init) \
    F(Decoder_Interface_exit) \
    F(Decoder_Interface_Decode)
#define ZELVO_SPEEX_FUNCTIONS(F) \
    F(speex_lib_get_mode) \
    F(speex_encoder_init) \
    F(speex_encoder_destroy) \
    F(speex_encoder_ctl) \
    F(speex_encode_int) \
    F(speex_decoder_init) \
    F(speex_decoder_destroy) \
    F(speex_decoder_ctl) \
    F(speex_decode_int) \
    F(speex_bits_init) \
    F(speex_bits_destroy) \
    F(speex_bits_reset) \
    F(speex_bits_nbytes) \
    F(speex_bits_write) \
    F(speex_bits_read_from) \
    F(speex_bits_remaining)
// clang-format on

// The tables of the three libraries.
#define ZELVO_CODEC_TABLE(Table, soname, LIST)                \
    struct Table {                                            \
        static constexpr const char* kSoname = soname;        \
        LIST(ZELVO_LIBRARY_FUNCTION)                          \
        bool bind(os::SharedLibrary& library) {               \
            Table& table = *this;                             \
            return library.isOpen() LIST(ZELVO_LIBRARY_BIND); \
        }                                                     \
    };
ZELVO_CODEC_TABLE(Bcg729, ZELVO_BCG729_SONAME, ZELVO_BCG729_FUNCTIONS)
ZELVO_CODEC_TABLE(AmrNb, ZELVO_AMRNB_SONAME, ZELVO_AMRNB_FUNCTIONS)
ZELVO_CODEC_TABLE(Speex, ZELVO_SPEEX_SONAME, ZELVO_SPEEX_FUNCTIONS)
#undef ZELVO_CODEC_TABLE

// The table of a codec's library, opened at its first coder; a coder of a
// missing library cannot be made.
template <class Table>
const Table& library() {
    std::string error;
    if (const Table* table = os::openedTable<Table>(&error)) {
        return *table;
    }
    throw std::runtime_error(error);
}

// Concealment on our side for G.729, whose own (the frame-erasure flag)
// leaves its gain memories to rebuild over some 60 ms of near silence after
// the loss. A lost packet plays as the last pitch period decoded, repeated
// (held for a packet, then fading out over two); the library is not told
// of it, so that the packet after decodes at its level, and fades in over
// the repetition's continuation.
class PeriodConcealer {
  public:
    explicit PeriodConcealer(int rate)
        : shortest_(size_t(rate / 400)),
          longest_(size_t(rate / 67)),
          fade_(size_t(rate / 200)),
          hold_(size_t(rate / 50)) {}

    // Decoded audio (the samples appended to `pcm` from `from` on).
    void decoded(std::vector<int16_t>& pcm, size_t from) {
        if (concealed_ > 0) {
            // Into the decoded audio from where the repetition would go on.
            for (size_t i = 0; i < fade_ && from + i < pcm.size(); ++i) {
                const float w = (float(i) + 0.5f) / float(fade_);
                pcm[from + i] = static_cast<int16_t>(
                    std::lround(float(next()) * (1 - w) + float(pcm[from + i]) * w));
            }
            concealed_ = 0;
        }
        history_.insert(history_.end(), pcm.begin() + long(from), pcm.end());
        if (history_.size() > 2 * longest_) {
            history_.erase(history_.begin(), history_.end() - long(2 * longest_));
        }
    }

    void conceal(size_t samples, std::vector<int16_t>& pcm) {
        if (history_.size() < 2 * longest_) {
            pcm.insert(pcm.end(), samples, 0);
            return;
        }
        if (concealed_ == 0) {
            period_ = periodOf();
            at_ = 0;
        }
        for (size_t i = 0; i < samples; ++i) {
            // Held, then fading out over twice as long.
            const float gain =
                concealed_ < hold_
                    ? 1.0f
                    : std::max(0.0f, 1.0f - float(concealed_ - hold_) / float(2 * hold_));
            pcm.push_back(static_cast<int16_t>(std::lround(float(next()) * gain)));
            ++concealed_;
        }
    }

  private:
    // The sample the repetition plays next.
    int16_t next() {
        const int16_t v = history_[history_.size() - period_ + at_ % period_];
        ++at_;
        return v;
    }
    // The lag that best repeats the end of what was decoded.
    size_t periodOf() const {
        const int16_t* end = history_.data() + history_.size();
        size_t best = longest_;
        double bestScore = -2;
        for (size_t lag = shortest_; lag <= longest_; ++lag) {
            double cross = 0;
            double e0 = 0;
            double e1 = 0;
            for (size_t i = 1; i <= longest_; ++i) {
                const double a = end[-long(i)];
                const double b = end[-long(i + lag)];
                cross += a * b;
                e0 += a * a;
                e1 += b * b;
            }
            const double score = cross / std::sqrt(std::max(e0 * e1, 1.0));
            if (score > bestScore + 1e-3) {
                bestScore = score;
                best = lag;
            }
        }
        return best;
    }

    size_t shortest_;
    size_t longest_;
    size_t fade_;
    size_t hold_;
    std::vector<int16_t> history_;
    size_t period_ = 1;
    size_t at_ = 0;
    size_t concealed_ = 0;  // samples played since the last decoded
};

// --- G.729: 10-byte frames of 80 samples; 2-byte frames are Annex B SID.
constexpr size_t kG729Frame = 80;
constexpr size_t kG729Bytes = 10;
constexpr size_t kG729SidBytes = 2;

class G729Encoder final : public AudioEncoder {
  public:
    G729Encoder() : g729_(library<Bcg729>()), state_(g729_.initBcg729EncoderChannel(0)) {
        if (state_ == nullptr) {
            throw std::runtime_error("G.729 encoder");
        }
    }
    ~G729Encoder() override { g729_.closeBcg729EncoderChannel(state_); }
    void encode(const int16_t* pcm, size_t samples, std::vector<uint8_t>& payload) override {
        for (size_t off = 0; off + kG729Frame <= samples; off += kG729Frame) {
            uint8_t bits[kG729Bytes];
            uint8_t length = 0;
            g729_.bcg729Encoder(state_, pcm + off, bits, &length);
            payload.insert(payload.end(), bits, bits + length);
        }
    }

  private:
    const Bcg729& g729_;
    bcg729EncoderChannelContextStruct* state_;
};

class G729Decoder final : public AudioDecoder {
  public:
    G729Decoder() : g729_(library<Bcg729>()), state_(g729_.initBcg729DecoderChannel()) {
        if (state_ == nullptr) {
            throw std::runtime_error("G.729 decoder");
        }
    }
    ~G729Decoder() override { g729_.closeBcg729DecoderChannel(state_); }
    bool decode(const uint8_t* payload, size_t length, std::vector<int16_t>& pcm) override {
        if (length == 0 || (length % kG729Bytes != 0 && length % kG729Bytes != kG729SidBytes)) {
            return false;
        }
        const size_t start = pcm.size();
        size_t off = 0;
        while (off < length) {
            const bool sid = length - off == kG729SidBytes;
            const size_t n = sid ? kG729SidBytes : kG729Bytes;
            int16_t out[kG729Frame];
            g729_.bcg729Decoder(state_, payload + off, static_cast<uint8_t>(n), 0, sid ? 1 : 0, 0,
                                out);
            pcm.insert(pcm.end(), out, out + kG729Frame);
            off += n;
        }
        concealer_.decoded(pcm, start);
        return true;
    }
    void conceal(size_t samples, std::vector<int16_t>& pcm) override {
        concealer_.conceal(samples, pcm);
    }

  private:
    const Bcg729& g729_;
    bcg729DecoderChannelContextStruct* state_;
    PeriodConcealer concealer_{8000};
};

// --- AMR-NB, RFC 4867 octet-aligned: a CMR byte, one table-of-contents byte
// per frame (F bit on all but the last), then the frames' speech bytes.
constexpr std::array<int, 16> kAmrFrameBytes = {12, 13, 15, 17, 19, 20, 26, 31,
                                                5,  0,  0,  0,  0,  0,  0,  0};
constexpr uint8_t kAmrNoData = 15;

Mode amrModeFor(int bitRate) {
    static constexpr std::array<std::pair<int, Mode>, 8> kModes = {{{4750, MR475},
                                                                    {5150, MR515},
                                                                    {5900, MR59},
                                                                    {6700, MR67},
                                                                    {7400, MR74},
                                                                    {7950, MR795},
                                                                    {10200, MR102},
                                                                    {12200, MR122}}};
    Mode mode = MR475;
    for (const auto& [rate, m] : kModes) {
        if (bitRate >= rate) {
            mode = m;
        }
    }
    return mode;
}

class AmrEncoder final : public AudioEncoder {
  public:
    explicit AmrEncoder(int bitRate)
        : amr_(library<AmrNb>()),
          state_(amr_.Encoder_Interface_init(0)),
          mode_(amrModeFor(bitRate)) {
        if (state_ == nullptr) {
            throw std::runtime_error("AMR encoder");
        }
    }
    ~AmrEncoder() override { amr_.Encoder_Interface_exit(state_); }
    void encode(const int16_t* pcm, size_t samples, std::vector<uint8_t>& payload) override {
        const size_t frames = samples / kAmrFrameSamples;
        payload.push_back(0xF0);  // no mode request
        const size_t tocStart = payload.size();
        payload.resize(tocStart + frames);
        for (size_t i = 0; i < frames; ++i) {
            uint8_t out[64];
            const int n =
                amr_.Encoder_Interface_Encode(state_, mode_, pcm + i * kAmrFrameSamples, out, 0);
            if (n <= 0) {
                throw std::runtime_error("AMR encode");
            }
            // out[0] is the storage-format header: FT in bits 3..6, Q in bit 2.
            payload[tocStart + i] =
                static_cast<uint8_t>((out[0] & 0x7C) | (i + 1 < frames ? 0x80 : 0));
            payload.insert(payload.end(), out + 1, out + n);
        }
    }

  private:
    const AmrNb& amr_;
    void* state_;
    Mode mode_;
};

class AmrDecoder final : public AudioDecoder {
  public:
    AmrDecoder() : amr_(library<AmrNb>()), state_(amr_.Decoder_Interface_init()) {
        if (state_ == nullptr) {
            throw std::runtime_error("AMR decoder");
        }
    }
    ~AmrDecoder() override { amr_.Decoder_Interface_exit(state_); }
    bool decode(const uint8_t* payload, size_t length, std::vector<int16_t>& pcm) override {
        if (length < 2) {
            return false;
        }
        size_t toc = 1;
        // The frames' headers, as many as a payload may name (no room
        // allocated per packet).
        std::array<uint8_t, 33> headerRoom{};
        size_t count = 0;
        while (true) {
            if (toc >= length || count == headerRoom.size()) {
                return false;
            }
            headerRoom[count++] = payload[toc];
            if ((payload[toc++] & 0x80) == 0) {
                break;
            }
        }
        const auto headers = std::span<const uint8_t>(headerRoom.data(), count);
        size_t off = toc;
        for (uint8_t h : headers) {
            if (off + kAmrFrameBytes[(h >> 3) & 0x0F] > length) {
                return false;
            }
            off += kAmrFrameBytes[(h >> 3) & 0x0F];
        }
        off = toc;
        for (uint8_t h : headers) {
            const size_t n = kAmrFrameBytes[(h >> 3) & 0x0F];
            uint8_t frame[64];
            frame[0] = static_cast<uint8_t>(h & 0x7C);
            std::copy(payload + off, payload + off + n, frame + 1);
            int16_t out[kAmrFrameSamples];
            amr_.Decoder_Interface_Decode(state_, frame, out, 0);
            pcm.insert(pcm.end(), out, out + kAmrFrameSamples);
            off += n;
            if (((h >> 3) & 0x0F) <= 7) {
                // A speech frame: what a loss after it repeats.
                std::copy(frame, frame + n + 1, last_.begin());
                haveLast_ = true;
                concealed_ = 0;
            }
        }
        return true;
    }
    // The last speech frame decoded again in place of a lost one (a frame of
    // no data would leave the decoder near silent for some 60 ms): held for
    // a packet, then fading out over two; before any speech, no data.
    void conceal(size_t samples, std::vector<int16_t>& pcm) override {
        for (size_t done = 0; done < samples; done += kAmrFrameSamples) {
            uint8_t noData[1] = {static_cast<uint8_t>((kAmrNoData << 3) | 0x04)};
            int16_t out[kAmrFrameSamples];
            amr_.Decoder_Interface_Decode(state_, haveLast_ ? last_.data() : noData, out, 0);
            const float gain =
                concealed_ < 1 ? 1.0f : std::max(0.0f, 1.0f - float(concealed_) / 3.0f);
            for (int16_t v : out) {
                pcm.push_back(static_cast<int16_t>(std::lround(float(v) * gain)));
            }
            ++concealed_;
        }
    }

  private:
    const AmrNb& amr_;
    void* state_;
    std::array<uint8_t, 64> last_{};  // storage format: header byte, speech
    bool haveLast_ = false;
    int concealed_ = 0;  // 20 ms frames concealed in a row
};

// --- Speex: narrow band at 8 kHz, wide band at 16 kHz; 20 ms frames packed
// one after the other in one bit stream.
const SpeexMode* speexMode(const Speex& speex, int sampleRate) {
    // Parenthesised: the header's macro of the same name reads a variable
    // of the library.
    return (speex.speex_lib_get_mode)(sampleRate >= 16000 ? SPEEX_MODEID_WB : SPEEX_MODEID_NB);
}

class SpeexEncoder final : public AudioEncoder {
  public:
    SpeexEncoder(int sampleRate, int bitRate)
        : speex_(library<Speex>()),
          state_(speex_.speex_encoder_init(speexMode(speex_, sampleRate))) {
        if (state_ == nullptr) {
            throw std::runtime_error("Speex encoder");
        }
        speex_.speex_encoder_ctl(state_, SPEEX_SET_BITRATE, &bitRate);
        speex_.speex_encoder_ctl(state_, SPEEX_GET_FRAME_SIZE, &frameSize_);
        frame_.resize(size_t(frameSize_));
        speex_.speex_bits_init(&bits_);
    }
    ~SpeexEncoder() override {
        speex_.speex_bits_destroy(&bits_);
        speex_.speex_encoder_destroy(state_);
    }
    void encode(const int16_t* pcm, size_t samples, std::vector<uint8_t>& payload) override {
        speex_.speex_bits_reset(&bits_);
        for (size_t off = 0; off + size_t(frameSize_) <= samples; off += frameSize_) {
            std::copy(pcm + off, pcm + off + frameSize_, frame_.begin());
            speex_.speex_encode_int(state_, frame_.data(), &bits_);
        }
        const int bytes = speex_.speex_bits_nbytes(&bits_);
        const size_t start = payload.size();
        payload.resize(start + bytes);
        speex_.speex_bits_write(&bits_, reinterpret_cast<char*>(payload.data() + start), bytes);
    }

  private:
    const Speex& speex_;
    void* state_;
    SpeexBits bits_;
    int frameSize_ = 160;
    std::vector<spx_int16_t> frame_;  // one frame's room, kept
};

class SpeexDecoder final : public AudioDecoder {
  public:
    explicit SpeexDecoder(int sampleRate)
        : speex_(library<Speex>()),
          state_(speex_.speex_decoder_init(speexMode(speex_, sampleRate))) {
        if (state_ == nullptr) {
            throw std::runtime_error("Speex decoder");
        }
        speex_.speex_decoder_ctl(state_, SPEEX_GET_FRAME_SIZE, &frameSize_);
        frame_.resize(size_t(frameSize_));
        int enhance = 1;
        speex_.speex_decoder_ctl(state_, SPEEX_SET_ENH, &enhance);
        speex_.speex_bits_init(&bits_);
    }
    ~SpeexDecoder() override {
        speex_.speex_bits_destroy(&bits_);
        speex_.speex_decoder_destroy(state_);
    }
    bool decode(const uint8_t* payload, size_t length, std::vector<int16_t>& pcm) override {
        if (length == 0) {
            return false;
        }
        speex_.speex_bits_read_from(&bits_, reinterpret_cast<const char*>(payload), int(length));
        size_t frames = 0;
        while (speex_.speex_bits_remaining(&bits_) >= 5 && frames < 16) {
            if (speex_.speex_decode_int(state_, &bits_, frame_.data()) != 0) {
                break;
            }
            pcm.insert(pcm.end(), frame_.begin(), frame_.end());
            ++frames;
        }
        return frames > 0;
    }
    void conceal(size_t samples, std::vector<int16_t>& pcm) override {
        for (size_t done = 0; done < samples; done += frameSize_) {
            speex_.speex_decode_int(state_, nullptr, frame_.data());
            pcm.insert(pcm.end(), frame_.begin(), frame_.end());
        }
    }

  private:
    const Speex& speex_;
    void* state_;
    SpeexBits bits_;
    int frameSize_ = 160;
    std::vector<spx_int16_t> frame_;  // one frame's room, kept
};

}  // namespace

int amrSpeechBytes(int frameType) {
    if (frameType == kAmrNoData) {
        return 0;
    }
    return frameType >= 0 && frameType <= 8 ? kAmrFrameBytes[size_t(frameType)] : -1;
}

std::unique_ptr<AudioEncoder> makeG729Encoder() {
    return std::make_unique<G729Encoder>();
}
std::unique_ptr<AudioDecoder> makeG729Decoder() {
    return std::make_unique<G729Decoder>();
}
std::unique_ptr<AudioEncoder> makeAmrEncoder(int bitRate) {
    return std::make_unique<AmrEncoder>(bitRate);
}
std::unique_ptr<AudioDecoder> makeAmrDecoder() {
    return std::make_unique<AmrDecoder>();
}
std::unique_ptr<AudioEncoder> makeSpeexEncoder(int sampleRate, int bitRate) {
    return std::make_unique<SpeexEncoder>(sampleRate, bitRate);
}
std::unique_ptr<AudioDecoder> makeSpeexDecoder(int sampleRate) {
    return std::make_unique<SpeexDecoder>(sampleRate);
}

}  // namespace media
