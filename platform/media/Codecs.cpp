#include "platform/media/Codecs.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

#include "platform/media/CodecImplementations.h"
#include "platform/media/FormatParameters.h"

namespace media {

namespace {

CodecDescription entry(int pt, const char* name, int freq, int pac, int rate, CodecKind kind,
                       int frame, int maxPacket) {
    CodecDescription d{};
    d.inst.pltype = pt;
    std::strncpy(d.inst.plname, name, sizeof(d.inst.plname) - 1);
    d.inst.plfreq = freq;
    d.inst.pacsize = pac;
    d.inst.channels = 1;
    d.inst.rate = rate;
    d.kind = kind;
    d.frameSamples = frame;
    d.maxPacketSamples = maxPacket;
    d.formatParameters = formatParametersFor(name);
    return d;
}

}  // namespace

const std::vector<CodecDescription>& codecList() {
    static const std::vector<CodecDescription> list = {
        entry(0, "PCMU", 8000, 160, 64000, CodecKind::Pcmu, 80, 320),
        entry(8, "PCMA", 8000, 160, 64000, CodecKind::Pcma, 80, 320),
        entry(18, "G729", 8000, 160, 8000, CodecKind::G729, 80, 480),
        entry(98, "SPEEX", 8000, 160, 11000, CodecKind::Speex, 160, 480),
        entry(99, "SPEEX", 16000, 320, 22000, CodecKind::Speex, 320, 960),
        entry(96, "AMR", 8000, 160, 12200, CodecKind::Amr, 160, 480),
        entry(13, "CN", 8000, 240, 0, CodecKind::ComfortNoise, 0, 0),
        entry(105, "CN", 16000, 480, 0, CodecKind::ComfortNoise, 0, 0),
        entry(106, "telephone-event", 8000, 160, 0, CodecKind::TelephoneEvent, 0, 0),
    };
    return list;
}

const CodecDescription* findCodec(const GIPS_CodecInst& codec) {
    char name[sizeof(codec.plname) + 1] = {};
    std::memcpy(name, codec.plname, sizeof(codec.plname));
    for (const auto& d : codecList()) {
        if (strcasecmp(d.inst.plname, name) == 0 && d.inst.plfreq == codec.plfreq &&
            (codec.channels == 0 || d.inst.channels == codec.channels)) {
            return &d;
        }
    }
    return nullptr;
}

bool isValidSendCodec(const GIPS_CodecInst& codec) {
    const CodecDescription* d = findCodec(codec);
    if (d == nullptr || d->frameSamples == 0) {
        return false;
    }
    return codec.pltype >= 0 && codec.pltype <= 127 && codec.pacsize > 0 &&
           codec.pacsize % d->frameSamples == 0 && codec.pacsize <= d->maxPacketSamples;
}

std::unique_ptr<AudioEncoder> makeEncoder(const CodecDescription& codec, int bitRate) {
    switch (codec.kind) {
        case CodecKind::Pcmu:
        case CodecKind::Pcma:
            return makeG711Encoder(codec.kind == CodecKind::Pcmu);
        case CodecKind::G729:
            return makeG729Encoder();
        case CodecKind::Amr:
            return makeAmrEncoder(bitRate);
        case CodecKind::Speex:
            return makeSpeexEncoder(codec.inst.plfreq, bitRate);
        default:
            return nullptr;
    }
}

std::unique_ptr<AudioDecoder> makeDecoder(const CodecDescription& codec) {
    switch (codec.kind) {
        case CodecKind::Pcmu:
        case CodecKind::Pcma:
            return makeG711Decoder(codec.kind == CodecKind::Pcmu);
        case CodecKind::G729:
            return makeG729Decoder();
        case CodecKind::Amr:
            return makeAmrDecoder();
        case CodecKind::Speex:
            return makeSpeexDecoder(codec.inst.plfreq);
        default:
            return nullptr;
    }
}

}  // namespace media
