#pragma once
// The engine's codecs: the list it offers, and an encoder and a decoder for
// each voice codec of the list.
//
// PCMU and PCMA are our own (G711.h); G.729 runs over bcg729, AMR-NB over
// opencore-amrnb (RTP payload in octet-aligned form, RFC 4867), Speex over
// libspeex. Comfort noise (13, 105) and telephone events (106) are listed
// for negotiation and handled by the channel itself.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/media/VoiceEngine.h"

namespace media {

enum class CodecKind { Pcmu, Pcma, G729, Amr, Speex, ComfortNoise, TelephoneEvent };

struct CodecDescription {
    GIPS_CodecInst inst;  // the default record
    CodecKind kind;
    int frameSamples;      // samples of one codec frame; packets hold whole frames
    int maxPacketSamples;  // the longest packet sent
    // The format parameters it is sent and read with (FormatParameters.h).
    std::string_view formatParameters;
};

// The list GIPSVE_GetCodec walks, in order.
const std::vector<CodecDescription>& codecList();

// The list entry with the record's name (any case), frequency and
// channels; null when there is none.
const CodecDescription* findCodec(const GIPS_CodecInst& codec);

// Checks a send codec: a voice codec of the list, a packet size of whole
// frames up to the longest, a payload type 0..127.
bool isValidSendCodec(const GIPS_CodecInst& codec);

class AudioEncoder {
  public:
    virtual ~AudioEncoder() = default;
    // Encodes `samples` samples (whole frames) at the codec's rate into one
    // RTP payload.
    virtual void encode(const int16_t* pcm, size_t samples, std::vector<uint8_t>& payload) = 0;
};

class AudioDecoder {
  public:
    virtual ~AudioDecoder() = default;
    // Appends the samples of one RTP payload; false when it is malformed.
    virtual bool decode(const uint8_t* payload, size_t length, std::vector<int16_t>& pcm) = 0;
    // Appends `samples` samples in place of a lost packet.
    virtual void conceal(size_t samples, std::vector<int16_t>& pcm) = 0;
};

// The samples of one AMR-NB frame (20 ms at 8 kHz), and the first bytes of
// a file of AMR-NB frames (RFC 4867, section 5).
constexpr size_t kAmrFrameSamples = 160;
inline constexpr char kAmrFileMagic[] = "#!AMR\n";

// Speech bytes that follow an AMR-NB table-of-contents byte of the frame
// type (0..7 speech, 8 silence descriptor, 15 no data); -1 for the others.
int amrSpeechBytes(int frameType);

std::unique_ptr<AudioEncoder> makeEncoder(const CodecDescription& codec, int bitRate);
std::unique_ptr<AudioDecoder> makeDecoder(const CodecDescription& codec);

}  // namespace media
