// H.264 through libopenh264 (constrained baseline), carried as RFC 6184
// says in non-interleaved mode: single NAL unit packets and FU-A fragments
// are sent; single NAL units, STAP-A and FU-A are read. libopenh264 is
// opened at the first coder (os/SharedLibrary.h): only a video call maps it.

#include <wels/codec_api.h>

#include <algorithm>
#include <string_view>

#include "platform/media/video/CodecFactories.h"
#include "platform/media/video/EncoderSupport.h"
#include "platform/media/video/SequencedDepacketizer.h"
#include "platform/os/Log.h"
#include "platform/os/SharedLibrary.h"

namespace media::video {

namespace {

// Encodes and decodes pictures with a library whose functions are looked up at run time, and turns
// Annex B streams into RTP payloads and back. The encoder's output is such a stream, which
// nalUnits() splits for the packetizer. On the receiving side the depacketizer writes a start code
// before each unit it takes in, and the decoder gets the joined frame whole, after the picture
// sizes its parameter sets claim have been checked. Both coders get their functions from
// openH264() and keep a null coder pointer when that or the creation of the coder fails.
constexpr uint8_t kNalTypeMask = 0x1F;
constexpr uint8_t kNalSlice = 1;
constexpr uint8_t kNalIdr = 5;
constexpr uint8_t kNalSei = 6;
constexpr uint8_t kNalSps = 7;
constexpr uint8_t kNalPps = 8;
constexpr uint8_t kNalAud = 9;
constexpr uint8_t kStapA = 24;
constexpr uint8_t kFuA = 28;
// Flags in the FU header, the second byte of an FU-A payload. Its low five bits hold the type of
// the unit that was cut up.
constexpr uint8_t kFuStart = 0x80;
constexpr uint8_t kFuEnd = 0x40;
constexpr uint8_t kStartCode[] = {0, 0, 0, 1};

// clang-format off
#define ZELVO_OPENH264_FUNCTIONS(F) \
    F(WelsCreateSVCEncoder) \
    F(WelsDestroySVCEncoder) \
    F(WelsCreateDecoder) \
    F(WelsDestroyDecoder)
// clang-format on

struct OpenH264 {
    static constexpr const char* kSoname = ZELVO_OPENH264_SONAME;
    // The one list of functions is expanded here for the members and again in bind() for the
    // lookups, so a function added to it gets both.
    ZELVO_OPENH264_FUNCTIONS(ZELVO_LIBRARY_FUNCTION)
    bool bind(os::SharedLibrary& library) {
        OpenH264& table = *this;
        // No operator stands between isOpen() and the macro, so each expansion has to carry on the
        // expression itself.
        return library.isOpen() ZELVO_OPENH264_FUNCTIONS(ZELVO_LIBRARY_BIND);
    }
};

// The library's functions; null, and the reason logged, when it is missing:
// the coder then refuses every frame.
const OpenH264* openH264() {
    std::string error;
    const OpenH264* table = os::openedTable<OpenH264>(&error);
    if (!table) {
        os::log("H.264: " + error);
    }
    return table;
}

class H264Encoder final : public VideoEncoder {
  public:
    H264Encoder() : library_(openH264()) {
        if (!library_ || library_->WelsCreateSVCEncoder(&encoder_) != 0) {
            // Whatever a failed create left in the pointer is dropped: open() and the destructor
            // go by null alone.
            encoder_ = nullptr;
            return;
        }
        int level = WELS_LOG_QUIET;
        encoder_->SetOption(ENCODER_OPTION_TRACE_LEVEL, &level);
    }
    ~H264Encoder() override {
        if (encoder_) {
            // Uninitialize() answers a successful InitializeExt() only, while the object itself
            // has to be destroyed in either case. A non-null encoder_ implies a non-null library_,
            // so the call below needs no test.
            if (open_) {
                encoder_->Uninitialize();
            }
            library_->WelsDestroySVCEncoder(encoder_);
        }
    }

    bool configure(const VideoEncoderSettings& settings) override {
        if (!validSettings(settings) || settings.frameRate > kMaxH264FrameRate) {
            return false;
        }
        // Stored before opening, since open() reads its parameters from settings_. If it fails,
        // the new settings stay and open_ is false.
        settings_ = settings;
        return open();
    }
    const VideoEncoderSettings& settings() const override { return settings_; }

    bool encode(const I420Frame& picture, bool forceKeyFrame, EncodedFrame& out) override {
        if (!beginEncode(
                picture, open_, false, settings_, out,
                [](const VideoEncoderSettings& s) { return validSettings(s); },
                [this] { return open(); })) {
            return false;
        }
        SSourcePicture source{};
        source.iColorFormat = videoFormatI420;
        source.iPicWidth = picture.width();
        source.iPicHeight = picture.height();
        for (int p = 0; p < 3; ++p) {
            source.iStride[p] = picture.stride(p);
            // The library's struct takes plain pointers, hence the cast. They point into the
            // caller's picture, which must stay in place until EncodeFrame() returns.
            source.pData[p] = const_cast<uint8_t*>(picture.plane(p));
        }
        source.uiTimeStamp = (int64_t(timeMs_));
        // The clock is kept as a fraction so that it does not drift: at 30 frames a second the
        // stamps are 0, 33, 66, 100, where whole steps of 33 would give 99. Opening the encoder
        // again does not set it back, so stamps go on rising.
        timeMs_ += 1000.0 / std::max(settings_.frameRate, 1);
        if (forceKeyFrame) {
            encoder_->ForceIntraFrame(true);
        }
        SFrameBSInfo info{};
        if (encoder_->EncodeFrame(&source, &info) != cmResultSuccess) {
            return false;
        }
        if (info.eFrameType == videoFrameTypeSkip || info.eFrameType == videoFrameTypeInvalid) {
            // A skipped picture is no failure: the call succeeds and adds no bytes to out.data.
            return true;
        }
        out.keyFrame = info.eFrameType == videoFrameTypeIDR;
        for (int layer = 0; layer < info.iLayerNum; ++layer) {
            const SLayerBSInfo& bits = info.sLayerInfo[layer];
            // A layer's units lie back to back in pBsBuf, so the sum of their lengths is the
            // number of bytes to copy: units of 20 and 8 bytes make 28.
            size_t size = 0;
            for (int nal = 0; nal < bits.iNalCount; ++nal) {
                size += size_t(bits.pNalLengthInByte[nal]);
            }
            out.data.insert(out.data.end(), bits.pBsBuf, bits.pBsBuf + size);
        }
        return true;
    }

    void setBitRate(int kbps) override {
        // A value out of range is clamped, not refused. While the encoder is closed it is only
        // stored, and the next open() applies it.
        settings_.bitRateKbps = std::clamp(kbps, kMinBitRateKbps, kMaxBitRateKbps);
        if (open_) {
            // The settings count kilobits, the library bits. The peak is twice the target, as in
            // open(), and goes first: on a rise from 300 to 800 the new target would lie above the
            // old peak of 600.
            SBitrateInfo target{SPATIAL_LAYER_ALL, settings_.bitRateKbps * 1000};
            SBitrateInfo peak{SPATIAL_LAYER_ALL, settings_.bitRateKbps * 1000 * 2};
            encoder_->SetOption(ENCODER_OPTION_MAX_BITRATE, &peak);
            encoder_->SetOption(ENCODER_OPTION_BITRATE, &target);
        }
    }
    void setFrameRate(int fps) override {
        settings_.frameRate = std::clamp(fps, kMinFrameRate, kMaxH264FrameRate);
        if (open_) {
            float rate = float(settings_.frameRate);
            encoder_->SetOption(ENCODER_OPTION_FRAME_RATE, &rate);
        }
    }

  private:
    // The encoder's own ceiling.
    static constexpr int kMaxH264FrameRate = 30;

    // Starts the encoder from settings_, and may be called while it is running. open_ is cleared
    // as soon as the old session ends, so a failure further down leaves the encoder closed and the
    // destructor does not end the session twice.
    bool open() {
        if (!encoder_) {
            return false;
        }
        if (open_) {
            encoder_->Uninitialize();
            open_ = false;
        }
        SEncParamExt params{};
        // Fills the whole struct, so it has to come before the values set below.
        encoder_->GetDefaultParams(&params);
        params.iUsageType = CAMERA_VIDEO_REAL_TIME;
        params.iPicWidth = settings_.width;
        params.iPicHeight = settings_.height;
        params.iTargetBitrate = settings_.bitRateKbps * 1000;
        params.iMaxBitrate = settings_.bitRateKbps * 1000 * 2;
        params.iRCMode = RC_BITRATE_MODE;
        params.fMaxFrameRate = float(settings_.frameRate);
        params.bEnableFrameSkip = false;
        params.uiIntraPeriod = unsigned(settings_.keyFrameInterval);
        // The parameter sets keep the same ids from one IDR picture to the next.
        params.eSpsPpsIdStrategy = CONSTANT_ID;
        // Leaves out prefix NAL units (type 14), which serve scalable streams only.
        params.bPrefixNalAddingCtrl = false;
        params.iMultipleThreadIdc = 1;
        params.iSpatialLayerNum = 1;
        params.iTemporalLayerNum = 1;
        // 0 selects CAVLC; the baseline profile has no CABAC.
        params.iEntropyCodingModeFlag = 0;
        // The only spatial layer is the whole picture, so its size and rates repeat those set
        // above.
        SSpatialLayerConfig& layer = params.sSpatialLayers[0];
        layer.iVideoWidth = settings_.width;
        layer.iVideoHeight = settings_.height;
        layer.fFrameRate = float(settings_.frameRate);
        layer.iSpatialBitrate = params.iTargetBitrate;
        layer.iMaxSpatialBitrate = params.iMaxBitrate;
        // A picture is one slice whatever its size; fitting it into packets is left to the FU-A
        // fragments of H264Packetizer.
        layer.sSliceArgument.uiSliceMode = SM_SINGLE_SLICE;
        if (encoder_->InitializeExt(&params) != cmResultSuccess) {
            return false;
        }
        int format = videoFormatI420;
        encoder_->SetOption(ENCODER_OPTION_DATAFORMAT, &format);
        open_ = true;
        return true;
    }

    const OpenH264* library_;
    ISVCEncoder* encoder_ = nullptr;
    VideoEncoderSettings settings_;
    bool open_ = false;
    double timeMs_ = 0;
};

// Exp-Golomb and plain bits of a NAL unit's payload, emulation prevention
// bytes (00 00 03) taken out (ITU-T H.264 sections 7.2, 9.1).
class NalBitReader {
  public:
    NalBitReader(const uint8_t* data, size_t size) {
        // An encoder puts a 03 after two zero bytes so that no start code appears inside a unit.
        // Left in, it would shift every field after it by eight bits. The test looks at the input,
        // not at what was kept: 00 00 03 01 becomes 00 00 01.
        for (size_t i = 0; i < size; ++i) {
            if (i >= 2 && data[i] == 3 && data[i - 1] == 0 && data[i - 2] == 0) {
                continue;
            }
            bytes_.push_back(data[i]);
        }
    }
    bool bits(int count, uint32_t& value) {
        // Reads the highest bit first. Running out of data gives false with the bits read so far
        // in value; a count of 0 gives 0 and succeeds, which ue() needs for the code "1".
        value = 0;
        for (int i = 0; i < count; ++i) {
            if (at_ >= bytes_.size() * 8) {
                return false;
            }
            value = value << 1 | ((bytes_[at_ / 8] >> (7 - at_ % 8)) & 1);
            ++at_;
        }
        return true;
    }
    bool ue(uint32_t& value) {
        // Counts the zeros before the first 1, then reads as many bits after it. For 00101 that is
        // two zeros and the rest 01, so the value is 4 - 1 + 1 = 4.
        int zeros = 0;
        uint32_t bit = 0;
        while (bits(1, bit) && bit == 0) {
            // With at most 31 zeros the largest result is 2^32 - 2, which still fits value.
            if (++zeros > 31) {
                return false;
            }
        }
        uint32_t rest = 0;
        // bit is still 0 here when the data ended before a 1 was found.
        if (bit != 1 || !bits(zeros, rest)) {
            return false;
        }
        value = uint32_t((uint64_t(1) << zeros) - 1 + rest);
        return true;
    }
    // A signed value, read past.
    bool se() {
        // Signed and unsigned codes have the same length and differ only in how the number is
        // mapped, so ue() moves the position correctly.
        uint32_t ignored;
        return ue(ignored);
    }

  private:
    std::vector<uint8_t> bytes_;
    size_t at_ = 0;
};

// The picture size a sequence parameter set gives (section 7.3.2.1.1);
// false when it does not read.
bool spsPictureSize(const uint8_t* sps, size_t size, uint32_t& width, uint32_t& height) {
    // Skips the NAL header byte. size must be at least 1 or the subtraction wraps; nalUnits()
    // hands out no empty units.
    NalBitReader r(sps + 1, size - 1);
    uint32_t profile, skip, v;
    // The profile, then the constraint flags and level together as 16 bits, then the set's id. As
    // || stops at the first failure, fields are read strictly in the order written, here and
    // below.
    if (!r.bits(8, profile) || !r.bits(16, skip) || !r.ue(v)) {
        return false;
    }
    static constexpr uint32_t kHighProfiles[] = {100, 110, 122, 244, 44,  83, 86,
                                                 118, 128, 138, 139, 134, 135};
    // Only these profiles carry the chroma format, bit depths and scaling matrices at this point.
    // For the others the next field follows directly.
    if (std::find(std::begin(kHighProfiles), std::end(kHighProfiles), profile) !=
        std::end(kHighProfiles)) {
        uint32_t chroma, matrices;
        if (!r.ue(chroma) || (chroma == 3 && !r.bits(1, skip)) || !r.ue(v) || !r.ue(v) ||
            !r.bits(1, skip) || !r.bits(1, matrices)) {
            return false;
        }
        for (int list = 0; matrices && list < (chroma == 3 ? 12 : 8); ++list) {
            uint32_t present;
            if (!r.bits(1, present)) {
                return false;
            }
            // delta_scale values; a list that ends early reads the same here.
            for (int k = 0; present && k < (list < 6 ? 16 : 64); ++k) {
                if (!r.se()) {
                    return false;
                }
            }
        }
    }
    uint32_t pocType;
    if (!r.ue(v) || !r.ue(pocType)) {
        return false;
    }
    // The picture order count type decides what follows: one value for type 0, a list of offsets
    // for type 1, nothing for type 2.
    if (pocType == 0 && !r.ue(v)) {
        return false;
    }
    if (pocType == 1) {
        uint32_t cycle;
        // 255 is the most the standard allows, and it bounds the loop below.
        if (!r.bits(1, skip) || !r.se() || !r.se() || !r.ue(cycle) || cycle > 255) {
            return false;
        }
        for (uint32_t i = 0; i < cycle; ++i) {
            if (!r.se()) {
                return false;
            }
        }
    }
    uint32_t widthMbs, heightUnits, frameMbsOnly;
    if (!r.ue(v) || !r.bits(1, skip) || !r.ue(widthMbs) || !r.ue(heightUnits) ||
        !r.bits(1, frameMbsOnly) || widthMbs > 1024 || heightUnits > 1024) {
        return false;
    }
    // Both values are stored less one, in macroblocks of 16 pixels: 79 and 44 give 1280 x 720.
    // Without frameMbsOnly a height unit covers two rows, so 33 gives 34 * 16 * 2 = 1088. This is
    // the coded size; the cropping that may follow in the set is not read.
    width = (widthMbs + 1) * 16;
    height = (heightUnits + 1) * 16 * (frameMbsOnly ? 1 : 2);
    return true;
}

std::vector<std::pair<size_t, size_t>> nalUnits(const std::vector<uint8_t>& stream);

// Whether every sequence parameter set of the frame reads and gives a
// picture no larger than the engine handles: a frame from the network may
// claim any size.
bool parameterSetsFit(const std::vector<uint8_t>& frame) {
    for (const auto& [offset, length] : nalUnits(frame)) {
        if ((frame[offset] & kNalTypeMask) != kNalSps) {
            continue;
        }
        uint32_t width = 0, height = 0;
        if (!spsPictureSize(frame.data() + offset, length, width, height) ||
            width > uint32_t(kMaxDimension) || height > uint32_t(kMaxDimension)) {
            return false;
        }
    }
    // A frame without a sequence parameter set passes too: later pictures refer to a set sent
    // earlier.
    return true;
}

class H264Decoder final : public VideoDecoder {
  public:
    H264Decoder() : library_(openH264()) {
        if (!library_ || library_->WelsCreateDecoder(&decoder_) != 0) {
            decoder_ = nullptr;
            return;
        }
        int level = WELS_LOG_QUIET;
        decoder_->SetOption(DECODER_OPTION_TRACE_LEVEL, &level);
        SDecodingParam params{};
        params.sVideoProperty.eVideoBsType = VIDEO_BITSTREAM_AVC;
        // No concealment: damaged data should end in an error, not in a picture filled in by
        // guesswork.
        params.eEcActiveIdc = ERROR_CON_DISABLE;
        open_ = decoder_->Initialize(&params) == cmResultSuccess;
    }
    ~H264Decoder() override {
        if (decoder_) {
            if (open_) {
                decoder_->Uninitialize();
            }
            library_->WelsDestroyDecoder(decoder_);
        }
    }

    DecodeStatus decode(const EncodedFrame& frame, I420Frame& out) override {
        // open_ comes first because it also stands for a non-null decoder_. The parameter sets are
        // checked before the library is given the data.
        if (!open_ || frame.data.empty() || frame.data.size() > kMaxFrameBytes ||
            !parameterSetsFit(frame.data)) {
            return DecodeStatus::Failed;
        }
        uint8_t* planes[3] = {};
        SBufferInfo info{};
        const DECODING_STATE state =
            decoder_->DecodeFrameNoDelay(frame.data.data(), int(frame.data.size()), planes, &info);
        if (state != dsErrorFree) {
            return DecodeStatus::Failed;
        }
        // Not an error: a frame holding only parameter sets, for instance, decodes without giving
        // a picture.
        if (info.iBufferStatus != 1 || !planes[0] || !planes[1] || !planes[2]) {
            return DecodeStatus::NoPicture;
        }
        const SSysMEMBuffer& buffer = info.UsrData.sSystemBuffer;
        if (buffer.iWidth <= 0 || buffer.iHeight <= 0 || buffer.iWidth > kMaxDimension ||
            buffer.iHeight > kMaxDimension) {
            return DecodeStatus::Failed;
        }
        // The library reports two strides, one for luma and one shared by both chroma planes, so
        // iStride[1] is passed twice.
        out.copyFrom(buffer.iWidth, buffer.iHeight, planes[0], buffer.iStride[0], planes[1],
                     buffer.iStride[1], planes[2], buffer.iStride[1]);
        out.timestamp = frame.timestamp;
        return DecodeStatus::Picture;
    }

  private:
    const OpenH264* library_;
    ISVCDecoder* decoder_ = nullptr;
    bool open_ = false;
};

// The NAL units of an Annex B stream (start codes removed), as (offset,
// length) pairs.
std::vector<std::pair<size_t, size_t>> nalUnits(const std::vector<uint8_t>& stream) {
    std::vector<std::pair<size_t, size_t>> units;
    const size_t size = stream.size();
    // Where the current unit begins; npos until the first start code, so bytes before it are
    // ignored. In 00 00 00 01 67 AA 00 00 00 01 68 BB the units are (4, 2) and (10, 2).
    size_t start = std::string_view::npos;
    size_t i = 0;
    while (i + 3 <= size) {
        if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1) {
            if (start != std::string_view::npos) {
                // Zeros before a start code can be cut because a NAL unit may not end in a zero
                // byte.
                size_t end = i;
                while (end > start && stream[end - 1] == 0) {
                    --end;  // a four-byte start code, or trailing zeros
                }
                units.emplace_back(start, end - start);
            }
            i += 3;
            start = i;
            continue;
        }
        ++i;
    }
    if (start != std::string_view::npos && start < size) {
        units.emplace_back(start, size - start);
    }
    // Two start codes in a row leave an empty unit. Callers read the header byte at each offset
    // without a test, so these must go.
    std::erase_if(units, [](const auto& unit) { return unit.second == 0; });
    return units;
}

class H264Packetizer final : public RtpPacketizer {
  public:
    bool packetize(const EncodedFrame& frame, size_t maxPayloadSize,
                   std::vector<RtpPayload>& out) override {
        out.clear();
        const auto units = nalUnits(frame.data);
        // Three bytes are the least an FU-A packet can be: indicator, header and one byte of data.
        if (units.empty() || maxPayloadSize < 3) {
            return false;
        }
        for (const auto& [offset, length] : units) {
            const uint8_t* nal = frame.data.data() + offset;
            if (length <= maxPayloadSize) {
                out.push_back({std::vector<uint8_t>(nal, nal + length), false});
                continue;
            }
            // FU-A (RFC 6184 section 5.8): the indicator keeps F and NRI,
            // the header the type; the NAL header byte itself is not sent.
            const uint8_t indicator = uint8_t((nal[0] & 0xE0) | kFuA);
            const uint8_t type = nal[0] & kNalTypeMask;
            // Two bytes of each packet go to the indicator and header. A unit of 3000 bytes with a
            // limit of 1200 leaves 2999 to send at up to 1198 each, three packets at the least. As
            // length exceeds the limit, one fragment cannot hold it all, so the start and end bits
            // do not meet in one header, which the RFC forbids.
            const auto fragments = splitEvenly(length - 1, maxPayloadSize - 2);
            for (size_t i = 0; i < fragments.size(); ++i) {
                const auto [at, count] = fragments[i];
                uint8_t header = type;
                if (i == 0) {
                    header |= kFuStart;
                }
                if (i + 1 == fragments.size()) {
                    header |= kFuEnd;
                }
                RtpPayload payload;
                payload.data.reserve(count + 2);
                payload.data.push_back(indicator);
                payload.data.push_back(header);
                payload.data.insert(payload.data.end(), nal + 1 + at, nal + 1 + at + count);
                out.push_back(std::move(payload));
            }
        }
        // The marker bit tells the receiver that the access unit ends here. out is not empty, as
        // each unit gave at least one payload.
        out.back().marker = true;
        return true;
    }
};

// Whether a NAL unit can open an access unit: a parameter set, a delimiter
// or SEI, or a slice whose first macroblock is 0 (ue(v) 0 is a lone 1 bit).
bool opensAccessUnit(uint8_t header, uint8_t firstPayloadByte) {
    const uint8_t type = header & kNalTypeMask;
    if (type == kNalSps || type == kNalPps || type == kNalAud || type == kNalSei) {
        return true;
    }
    // Macroblock 1 would be coded 010, which leaves the top bit clear: such a slice continues a
    // picture.
    return (type == kNalSlice || type == kNalIdr) && (firstPayloadByte & 0x80);
}

class H264Depacketizer final : public SequencedDepacketizer {
  protected:
    PayloadStart inspect(const uint8_t* payload, size_t size) override {
        // Two bytes are needed because opensAccessUnit() looks at the one after the header.
        // append() and its helpers read the first two without a test and rely on this.
        if (size < 2 || (payload[0] & 0x80)) {
            return {};  // too short, or the forbidden bit set
        }
        const uint8_t type = payload[0] & kNalTypeMask;
        if (type >= 1 && type <= 23) {
            return {true, opensAccessUnit(payload[0], payload[1])};
        }
        if (type == kStapA) {
            // Indicator, a 16-bit length and the two bytes of the first unit that are read below.
            // Only this first unit is checked here; append() walks the rest.
            if (size < 5) {
                return {};
            }
            const size_t first = size_t(payload[1]) << 8 | payload[2];
            if (first < 2 || 3 + first > size) {
                return {};
            }
            return {true, opensAccessUnit(payload[3], payload[4])};
        }
        if (type == kFuA) {
            if (size < 3) {
                return {};
            }
            // The original NAL header put together again: indicator 7C and FU header 85 give 60 |
            // 05 = 65, an IDR slice. Only a start fragment can open a frame, as in others
            // payload[2] is data from the middle of a unit.
            const uint8_t header = uint8_t((payload[0] & 0xE0) | (payload[1] & kNalTypeMask));
            return {true, (payload[1] & kFuStart) && opensAccessUnit(header, payload[2])};
        }
        return {};  // STAP-B, MTAP and FU-B belong to the interleaved mode
    }

    void beginFrame() override {
        inFragment_ = false;
        hasIdr_ = false;
        hasSlice_ = false;
    }

    bool append(const uint8_t* payload, size_t size, std::vector<uint8_t>& frame) override {
        const uint8_t type = payload[0] & kNalTypeMask;
        if (type == kFuA) {
            return appendFragment(payload, size, frame);
        }
        if (inFragment_) {
            return false;  // a fragmented unit was left unfinished
        }
        if (type == kStapA) {
            size_t at = 1;
            while (at < size) {
                if (at + 2 > size) {
                    return false;
                }
                const size_t length = size_t(payload[at]) << 8 | payload[at + 1];
                at += 2;
                // The bounds are tested before addUnit() runs, and a length of 0 is refused
                // because it reads the first byte.
                if (length == 0 || at + length > size || !addUnit(payload + at, length, frame)) {
                    return false;
                }
                at += length;
            }
            return true;
        }
        return addUnit(payload, size, frame);
    }

    bool finish(std::vector<uint8_t>& frame, bool& keyFrame) override {
        keyFrame = hasIdr_;
        // The frame is refused when its last fragmented unit has no end, or when it holds no slice
        // and so no picture data.
        return !inFragment_ && hasSlice_;
    }

  private:
    bool fits(const std::vector<uint8_t>& frame, size_t more) const {
        return frame.size() + more <= kMaxFrameBytes;
    }
    bool addUnit(const uint8_t* nal, size_t length, std::vector<uint8_t>& frame) {
        // Units inside a STAP-A have their forbidden bit tested here; inspect() saw only that of
        // the packet.
        if ((nal[0] & 0x80) || !fits(frame, length + sizeof kStartCode)) {
            return false;
        }
        note(nal[0]);
        frame.insert(frame.end(), std::begin(kStartCode), std::end(kStartCode));
        frame.insert(frame.end(), nal, nal + length);
        return true;
    }
    bool appendFragment(const uint8_t* payload, size_t size, std::vector<uint8_t>& frame) {
        const uint8_t fuHeader = payload[1];
        const bool start = fuHeader & kFuStart;
        // Equality covers both bad cases at once. The size test has a byte to spare: at most 4 + 1
        // + size - 2 bytes are added.
        if (start == inFragment_ || !fits(frame, size + sizeof kStartCode)) {
            return false;  // a start inside a unit, or a middle without its start
        }
        if (start) {
            const uint8_t header = uint8_t((payload[0] & 0xE0) | (fuHeader & kNalTypeMask));
            note(header);
            frame.insert(frame.end(), std::begin(kStartCode), std::end(kStartCode));
            frame.push_back(header);
            inFragment_ = true;
        }
        frame.insert(frame.end(), payload + 2, payload + size);
        if (fuHeader & kFuEnd) {
            inFragment_ = false;
        }
        return true;
    }
    void note(uint8_t header) {
        const uint8_t type = header & kNalTypeMask;
        hasIdr_ = hasIdr_ || type == kNalIdr;
        hasSlice_ = hasSlice_ || type == kNalIdr || type == kNalSlice;
    }

    // True from a start fragment to its end fragment. Meanwhile only further FU-A packets are
    // accepted.
    bool inFragment_ = false;
    bool hasIdr_ = false;
    bool hasSlice_ = false;
};

}  // namespace

// The object is returned even if the library is missing; the failure shows when configure()
// returns false, or for the decoder below when decode() returns Failed.
std::unique_ptr<VideoEncoder> makeH264Encoder() {
    return std::make_unique<H264Encoder>();
}
std::unique_ptr<VideoDecoder> makeH264Decoder() {
    return std::make_unique<H264Decoder>();
}
std::unique_ptr<RtpPacketizer> makeH264Packetizer() {
    return std::make_unique<H264Packetizer>();
}
std::unique_ptr<RtpDepacketizer> makeH264Depacketizer() {
    return std::make_unique<H264Depacketizer>();
}

}  // namespace media::video
