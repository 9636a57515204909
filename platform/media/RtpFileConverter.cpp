#include "platform/media/RtpFileConverter.h"

#include <strings.h>

#include <cstring>

#include "platform/media/Rtp.h"
#include "platform/media/VoiceEngineErrors.h"

namespace media {

std::unique_ptr<RtpFileConverter> RtpFileConverter::make(OutStream* out,
                                                         const GIPS_CodecInst* codec, int& error) {
    if (out == nullptr) {
        error = kVeInvalidArgument;
        return nullptr;
    }
    auto converter = std::unique_ptr<RtpFileConverter>(new RtpFileConverter());
    converter->out_ = out;
    if (codec == nullptr) {
        return converter;
    }
    char name[sizeof(codec->plname) + 1] = {};
    std::memcpy(name, codec->plname, sizeof(codec->plname));
    if (strcasecmp(name, "L16") == 0 && (codec->plfreq == 8000 || codec->plfreq == 16000)) {
        converter->outRate_ = codec->plfreq;
        return converter;
    }
    if (strcasecmp(name, "amr") == 0 && codec->plfreq == 8000) {
        GIPS_CodecInst amr{};
        std::strncpy(amr.plname, "AMR", sizeof(amr.plname) - 1);
        amr.plfreq = 8000;
        const CodecDescription* d = findCodec(amr);
        converter->amr_ = makeEncoder(*d, codec->rate > 0 ? codec->rate : d->inst.rate);
        return converter;
    }
    error = kVeCodecNotValid;
    return nullptr;
}

int RtpFileConverter::convert(const uint8_t* data, size_t length, const CodecLookup& lookup) {
    const auto packet = parseRtp(data, length);
    if (!packet) {
        return kVeInvalidArgument;
    }
    const CodecDescription* codec = lookup(packet->header.payloadType);
    if (codec == nullptr) {
        return kVeInvalidPayloadType;
    }
    if (codec->kind == CodecKind::TelephoneEvent || codec->kind == CodecKind::ComfortNoise) {
        return 0;  // nothing to hear
    }
    auto& decoder = decoders_[packet->header.payloadType];
    if (!decoder) {
        decoder = makeDecoder(*codec);
    }
    std::vector<int16_t> pcm;
    if (!decoder->decode(packet->payload, packet->payloadLength, pcm)) {
        return kVeInvalidArgument;
    }
    auto& resampler = resamplers_[codec->inst.plfreq];
    if (!resampler) {
        resampler = std::make_unique<Resampler>(codec->inst.plfreq, outRate_);
    }
    std::vector<int16_t> converted;
    resampler->process(pcm.data(), pcm.size(), converted);
    return write(converted);
}

int RtpFileConverter::write(const std::vector<int16_t>& pcm) {
    if (amr_) {
        amrPending_.insert(amrPending_.end(), pcm.begin(), pcm.end());
        return writeAmr(false);
    }
    std::vector<uint8_t> bytes(pcm.size() * 2);
    for (size_t i = 0; i < pcm.size(); ++i) {
        bytes[2 * i] = static_cast<uint8_t>(pcm[i]);
        bytes[2 * i + 1] = static_cast<uint8_t>(static_cast<uint16_t>(pcm[i]) >> 8);
    }
    if (!bytes.empty() && !out_->Write(bytes.data(), int(bytes.size()))) {
        return kVeFileFailed;
    }
    return 0;
}

int RtpFileConverter::writeAmr(bool padLast) {
    if (padLast && amrPending_.size() % kAmrFrameSamples != 0) {
        amrPending_.resize((amrPending_.size() / kAmrFrameSamples + 1) * kAmrFrameSamples, 0);
    }
    std::vector<uint8_t> bytes;
    if (!amrHeaderWritten_) {
        bytes.insert(bytes.end(), kAmrFileMagic, kAmrFileMagic + sizeof(kAmrFileMagic) - 1);
        amrHeaderWritten_ = true;
    }
    size_t used = 0;
    while (amrPending_.size() - used >= kAmrFrameSamples) {
        std::vector<uint8_t> payload;
        amr_->encode(amrPending_.data() + used, kAmrFrameSamples, payload);
        // payload: the mode request, one table-of-contents byte, the speech;
        // a file frame is the table-of-contents byte (F bit clear) and the speech.
        bytes.push_back(static_cast<uint8_t>(payload[1] & 0x7C));
        bytes.insert(bytes.end(), payload.begin() + 2, payload.end());
        used += kAmrFrameSamples;
    }
    amrPending_.erase(amrPending_.begin(), amrPending_.begin() + long(used));
    if (!bytes.empty() && !out_->Write(bytes.data(), int(bytes.size()))) {
        return kVeFileFailed;
    }
    return 0;
}

int RtpFileConverter::flush() {
    return amr_ ? writeAmr(true) : 0;
}

}  // namespace media
