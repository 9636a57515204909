/*
 * Carries one video stream out and one in. sendPicture scales, encodes and packetises a picture
 * into numbered RTP packets; receivedRtp lists sequence gaps, passes packets through the reorder
 * window and has decodeInOrder turn them into pictures, while requestPicture asks the peer to
 * repair what was lost. RTCP joins the two halves: receivedRtcp turns the peer's feedback into
 * resent packets or into flags that the next sendPicture takes up, and tick does the timed work. A
 * send codec has to be set before startSend succeeds. Where two locks are held together,
 * rtcpMutex_ is taken first, then sendMutex_ or recvMutex_.
 */
#include "platform/media/video/engine/VideoChannel.h"

#include <algorithm>
#include <cstring>
#include <random>

#include "platform/media/video/engine/VideoCapture.h"

namespace media::video {

namespace {

// The MTU bounds are in bytes. The lower one also keeps sendPicture's payload size from wrapping,
// because the RTP header size is subtracted from the MTU there as an unsigned number.
constexpr int kMinMtu = 100;
constexpr int kMaxMtu = 1500;
constexpr int kMinBitRateKbps = 30;

uint16_t randomSequence() {
    std::random_device device;
    return static_cast<uint16_t>(device());
}

// The record's maximum bit rate is not passed on here; sendPicture applies it when the peer asks
// for another rate.
VideoEncoderSettings encoderSettings(const GIPSVideo_CodecInst& record) {
    VideoEncoderSettings settings;
    settings.width = record.width;
    settings.height = record.height;
    settings.frameRate = record.frameRate;
    settings.bitRateKbps = record.bitRate;
    return settings;
}

}  // namespace

GIPSVideo_CodecInst codecRecord(const VideoCodecInfo& codec) {
    GIPSVideo_CodecInst record{};
    record.pltype = codec.payloadType;
    // One byte is held back for the terminator, which the zero-initialised record already
    // supplies. A longer name is cut.
    const size_t n = std::min(codec.name.size(), sizeof record.plname - 1);
    std::memcpy(record.plname, codec.name.data(), n);
    record.bitRate = codec.bitRateKbps;
    record.maxBitRate = codec.maxBitRateKbps;
    record.frameRate = static_cast<unsigned char>(codec.frameRate);
    record.width = static_cast<unsigned short>(codec.width);
    record.height = static_cast<unsigned short>(codec.height);
    return record;
}

Channel::Channel(int id, int audioChannel, uint32_t ssrc, std::string cname)
    : id_(id),
      audioChannel_(audioChannel),
      ssrc_(ssrc),
      cname_(std::move(cname)),
      sequence_(randomSequence()) {
    // Every codec of the table is received at its own payload type until
    // the user says otherwise.
    for (const VideoCodecInfo& codec : videoCodecs()) {
        // The map keeps pointers into the codec table, so the table must outlive the channel. If
        // two codecs share a payload type, the later one takes it.
        receiveCodecs_[codec.payloadType] = &codec;
    }
}

// Replaces the send codec as a whole or not at all: every check, and the encoder's own
// configuration, comes before the first member is written, so after an error the earlier codec
// goes on sending.
int Channel::setSendCodec(const GIPSVideo_CodecInst& record) {
    // The name may fill the array with no terminator, so its length is bounded by the array's
    // size.
    const std::string name(record.plname, strnlen(record.plname, sizeof record.plname));
    const VideoCodecInfo* codec = findVideoCodec(name);
    if (codec == nullptr) {
        return kVideoErrorNoCodec;
    }
    // RTP has seven bits for the payload type, hence the limit of 127.
    if (record.width == 0 || record.height == 0 || record.frameRate == 0 || record.bitRate <= 0 ||
        record.pltype > 127) {
        return kVideoErrorBadArgument;
    }
    auto encoder = codec->makeEncoder();
    if (!encoder || !encoder->configure(encoderSettings(record))) {
        return kVideoErrorCodecRefused;
    }
    // The encoder was made and configured before this lock, so sendPicture is not held up
    // meanwhile. Record, encoder and packetiser change under one lock because sendPicture uses
    // them together for each picture.
    std::lock_guard<std::mutex> lock(sendMutex_);
    sendRecord_ = record;
    sendCodec_ = codec;
    encoder_ = std::move(encoder);
    packetizer_ = codec->makePacketizer();
    return 0;
}

int Channel::sendCodec(GIPSVideo_CodecInst& record) const {
    std::lock_guard<std::mutex> lock(sendMutex_);
    if (sendCodec_ == nullptr) {
        return kVideoErrorNoCodec;
    }
    record = sendRecord_;
    return 0;
}

int Channel::setReceiveCodec(const GIPSVideo_CodecInst& record) {
    const std::string name(record.plname, strnlen(record.plname, sizeof record.plname));
    const VideoCodecInfo* codec = findVideoCodec(name);
    if (codec == nullptr) {
        return kVideoErrorNoCodec;
    }
    if (record.pltype > 127) {
        return kVideoErrorBadArgument;
    }
    std::lock_guard<std::mutex> lock(recvMutex_);
    // The codec moves to its new payload type.
    for (auto it = receiveCodecs_.begin(); it != receiveCodecs_.end();) {
        // A codec has one payload type at a time. Moving a codec from 96 to 97 erases entry 96,
        // and the assignment below then displaces whatever codec held 97.
        it = it->second == codec ? receiveCodecs_.erase(it) : std::next(it);
    }
    receiveCodecs_[record.pltype] = codec;
    // Decoding under this number starts afresh: the next packet makes decodeInOrder build a new
    // depacketiser and decoder. Until then receiveCodec reports no codec.
    if (decoding_.codec != nullptr && decoding_.payloadType == record.pltype) {
        decoding_ = Decoding();
    }
    return 0;
}

// Describes the codec being decoded, not the ones accepted, so it fails until a packet of an
// accepted payload type has reached decodeInOrder.
int Channel::receiveCodec(GIPSVideo_CodecInst& record) const {
    std::lock_guard<std::mutex> lock(recvMutex_);
    if (decoding_.codec == nullptr) {
        return kVideoErrorNoCodec;
    }
    record = receiveRecord_;
    return 0;
}

int Channel::setMtu(int mtu) {
    if (mtu < kMinMtu || mtu > kMaxMtu) {
        return kVideoErrorBadArgument;
    }
    std::lock_guard<std::mutex> lock(sendMutex_);
    mtu_ = mtu;
    return 0;
}

int Channel::startSend() {
    std::lock_guard<std::mutex> lock(sendMutex_);
    if (encoder_ == nullptr) {
        return kVideoErrorNoCodec;
    }
    // Set before sending_, so the first picture that goes out is asked for as a key frame, which a
    // receiver can decode without earlier pictures.
    keyFrameRequested_ = true;
    sending_ = true;
    return 0;
}

// Takes no lock, so a picture already inside sendPicture is still finished. The encoder and its
// codec stay, and startSend can resume with them.
void Channel::stopSend() {
    sending_ = false;
}

int Channel::enableRtcp(bool on) {
    std::lock_guard<std::mutex> lock(rtcpMutex_);
    if (on && rtcp_) {
        return kVideoErrorRtcpAlreadyOn;
    }
    rtcp_ = on;
    // Makes the first report due at the next tick instead of a full interval later.
    nextRtcpMs_ = 0;
    return 0;
}

// Holds sendMutex_ through scaling, encoding and packetising, so a change of codec or MTU takes
// effect between pictures, not within one.
void Channel::sendPicture(const I420Frame& picture, ChannelOutput& out) {
    std::lock_guard<std::mutex> lock(sendMutex_);
    if (!sending_ || encoder_ == nullptr) {
        return;
    }
    // The exchange takes the request once; 0 means none is pending.
    if (const int kbps = requestedKbps_.exchange(0); kbps > 0) {
        // The peer's request, within the codec record's maximum.
        const int ceiling = sendRecord_.maxBitRate > 0 ? sendRecord_.maxBitRate : kbps;
        // The floor is applied last and so wins over the ceiling. With a maximum of 500, a request
        // for 800 gives 500 and one for 10 gives 30.
        encoder_->setBitRate(std::max(kMinBitRateKbps, std::min(kbps, ceiling)));
    }
    // Pictures go out at the size of the send codec.
    const I420Frame* source = &picture;
    I420Frame scaled;
    if (picture.width() != sendRecord_.width || picture.height() != sendRecord_.height) {
        scalePicture(picture, sendRecord_.width, sendRecord_.height, scaled);
        source = &scaled;
    }
    EncodedFrame frame;
    // The flag is taken before encoding starts, so a key-frame request that arrives while this
    // picture is being encoded stays set for the next one.
    if (!encoder_->encode(*source, keyFrameRequested_.exchange(false), frame) ||
        frame.data.empty()) {
        return;
    }
    ++framesEncoded_;
    if (frame.keyFrame) {
        ++keyFramesEncoded_;
    }
    std::vector<RtpPayload> payloads;
    // The MTU covers the RTP header as well: with 1200 and the fixed header of 12 bytes, a payload
    // may have 1188 bytes.
    if (!packetizer_->packetize(frame, size_t(mtu_) - kRtpHeaderSize, payloads)) {
        return;
    }
    for (const RtpPayload& payload : payloads) {
        RtpHeader header;
        header.marker = payload.marker;
        header.payloadType = sendRecord_.pltype;
        // Wraps from 65535 to 0. The packets of one frame share its timestamp and differ in
        // sequence number.
        header.sequence = sequence_++;
        header.timestamp = frame.timestamp;
        header.ssrc = ssrc_;
        OutgoingPacket packet;
        writeRtp(header, payload.data.data(), payload.data.size(), packet.data);
        ++packetsSent_;
        // The sender report counts payload octets only, while bytesSent_ counts whole packets for
        // the rates and statistics. A payload of 1000 bytes with a 12-byte header adds 1000 here
        // and 1012 there.
        octetsSent_ += static_cast<uint32_t>(payload.data.size());
        bytesSent_ += packet.data.size();
        if (nack_) {
            // Copied before the packet is moved to the output below. The oldest entry goes once
            // there are more than 600, which bounds the memory: at an MTU of 1500, about 900,000
            // bytes.
            history_.emplace_back(header.sequence, packet.data);
            if (history_.size() > ChannelSettings::kNackHistory) {
                history_.pop_front();
            }
        }
        out.packets.push_back(std::move(packet));
    }
    lastRtpTimestamp_ = frame.timestamp;
}

// Works from differences between running totals. Only tick calls it, and the last... and
// nextRateMs_ fields are used nowhere else, so they need no lock as long as tick stays on one
// thread.
void Channel::emitRates(int64_t nowMs, ChannelOutput& out) {
    if (nowMs < nextRateMs_) {
        return;
    }
    // The first call only records the totals as a baseline, since there is no earlier interval to
    // measure against.
    const bool first = nextRateMs_ == 0;
    nextRateMs_ = nowMs + ChannelSettings::kRateIntervalMs;
    uint64_t sentBytes = 0;
    {
        std::lock_guard<std::mutex> lock(sendMutex_);
        sentBytes = bytesSent_;
    }
    const int encoded = framesEncoded_;
    const int decoded = framesDecoded_;
    const uint64_t receivedBytes = bytesReceived_;
    const int sendFps = encoded - lastEncoded_;
    // Bytes to kilobits: 125,000 bytes since the last call give 1000. The interval is about a
    // second, so the differences serve as per-second rates without a division by time.
    const int sendKbps = static_cast<int>((sentBytes - lastBytesSent_) * 8 / 1000);
    const int recvFps = decoded - lastDecoded_;
    const int recvKbps = static_cast<int>((receivedBytes - lastBytesReceived_) * 8 / 1000);
    lastEncoded_ = encoded;
    lastBytesSent_ = sentBytes;
    lastDecoded_ = decoded;
    lastBytesReceived_ = receivedBytes;
    if (first) {
        return;
    }
    const int ch = id_;
    if (sending_) {
        out.events.push_back([ch, sendFps, sendKbps](GIPSVideoChannelCallback& cb) {
            cb.SendRate(ch, sendFps, sendKbps);
        });
    }
    if (recvFps > 0 || recvKbps > 0) {
        out.events.push_back([ch, recvFps, recvKbps](GIPSVideoChannelCallback& cb) {
            cb.IncomingRate(ch, recvFps, recvKbps);
        });
    }
}

// Does the work that must go on when no packet arrives: rates, the release of packets held for a
// gap, repeated key-frame requests, postponed key-frame answers and the periodic report. How often
// it is called limits how punctual these are.
void Channel::tick(int64_t nowMs, uint64_t ntpNow, ChannelOutput& out) {
    emitRates(nowMs, out);
    {
        // Packets that waited in vain for a gap to fill go on.
        std::lock_guard<std::mutex> lock(recvMutex_);
        std::vector<ReorderedPacket> ready;
        reorder_.poll(nowMs, ready);
        const bool stuck = !ready.empty() && decodeInOrder(ready, nowMs, out);
        // A frozen picture is asked for again whether packets come or not.
        const bool frozen =
            frozen_ && decoding_.depacketizer && decoding_.depacketizer->keyFrameNeeded();
        if (stuck || frozen) {
            requestPicture(nowMs, {}, true, out);
        }
    }
    std::lock_guard<std::mutex> lock(rtcpMutex_);
    // Comes before the check of rtcp_, so a postponed answer is given even while periodic reports
    // are off.
    if (keyAnswerDue_) {
        answerKeyRequest(nowMs, out);
    }
    if (!rtcp_ || nowMs < nextRtcpMs_) {
        return;
    }
    // Counted from now and not from the time the report was due, so a late tick does not lead to a
    // burst of reports.
    nextRtcpMs_ = nowMs + ChannelSettings::kRtcpIntervalMs;
    RtcpReport report;
    report.ssrc = ssrc_;
    report.cname = cname_;
    {
        std::lock_guard<std::mutex> send(sendMutex_);
        report.isSender = sending_ && packetsSent_ > 0;
        report.ntpTime = ntpNow;
        // The same instant as ntpNow on the 90 kHz video clock, 90 units to a millisecond, cut to
        // 32 bits. The pair lets the peer map RTP timestamps to wall-clock time.
        report.rtpTimestamp = static_cast<uint32_t>(nowMs * 90);
        report.packetCount = packetsSent_;
        report.octetCount = octetsSent_;
    }
    {
        std::lock_guard<std::mutex> recv(recvMutex_);
        if (haveRemote_ && receiveStats_.hasPackets()) {
            ReportBlock block = receiveStats_.makeBlock(remoteSsrc_);
            // Zero stands for no sender report received yet; the two fields then keep their
            // defaults.
            if (lastSrMiddle_ != 0) {
                block.lastSr = lastSrMiddle_;
                // The delay is in units of 1/65536 second: 250 ms gives 16384. The peer needs it
                // to subtract our holding time from the round trip.
                block.delaySinceLastSr =
                    static_cast<uint32_t>((nowMs - lastSrArrivalMs_) * 65536 / 1000);
            }
            report.blocks.push_back(block);
        }
    }
    OutgoingPacket packet;
    packet.rtcp = true;
    packet.data = writeRtcp(report);
    // The notification that answers a bit-rate request travels with the periodic report, so it
    // waits for the next one due. Zero means nothing is pending.
    if (pendingTmmbn_ != 0) {
        Feedback fb;
        fb.type = FeedbackType::Tmmbn;
        fb.senderSsrc = ssrc_;
        fb.mediaSsrc = tmmbrSender_;
        fb.bitRate = pendingTmmbn_;
        writeFeedback(fb, packet.data);
        pendingTmmbn_ = 0;
    }
    out.packets.push_back(std::move(packet));
}

// Reads only const members, so it needs no lock; requestPicture calls it with recvMutex_ held.
OutgoingPacket Channel::makeFeedback(const Feedback& fb) const {
    // A compound packet begins with a report; the receiver report carries
    // no blocks here (the periodic one carries the figures).
    RtcpReport report;
    report.ssrc = ssrc_;
    report.cname = cname_;
    OutgoingPacket packet;
    packet.rtcp = true;
    packet.data = writeRtcp(report);
    writeFeedback(fb, packet.data);
    return packet;
}

// Needs recvMutex_ held. Missing packets are asked for at once by NACK, while a key frame is asked
// for only when decoding is stuck, and then at growing intervals.
void Channel::requestPicture(int64_t nowMs, std::vector<uint16_t> lost, bool stuck,
                             ChannelOutput& out) {
    if (nack_ && !lost.empty()) {
        Feedback fb;
        fb.type = FeedbackType::Nack;
        fb.senderSsrc = ssrc_;
        fb.mediaSsrc = remoteSsrc_;
        fb.lost = std::move(lost);
        out.packets.push_back(makeFeedback(fb));
    }
    if (!stuck || (!pli_ && !fir_)) {
        return;
    }
    // Set even if the request itself must wait, so that tick keeps trying after packets stop
    // coming.
    frozen_ = true;
    if (nowMs < nextKeyRequestMs_) {
        return;
    }
    Feedback fb;
    fb.type = pli_ ? FeedbackType::Pli : FeedbackType::Fir;
    fb.senderSsrc = ssrc_;
    fb.mediaSsrc = remoteSsrc_;
    fb.firSequence = firSequence_;
    if (fb.type == FeedbackType::Fir) {
        ++firSequence_;
    }
    out.packets.push_back(makeFeedback(fb));
    // Asked again, with back-off, while no key frame decodes.
    nextKeyRequestMs_ = nowMs + keyRequestIntervalMs_;
    // With no round trip known, the waits run 100, 200, 300, 300 ms. With one of 50 ms, the
    // longest is 50 + 100 = 150, and they run 100, 150, 150. rttMs_ is atomic because taking
    // rtcpMutex_ here, under recvMutex_, would reverse the lock order.
    int longest = ChannelSettings::kPliMaxIntervalMs;
    if (const int rtt = rttMs_.load(); rtt >= 0) {
        longest = std::clamp(rtt + ChannelSettings::kKeyFrameTimeMs,
                             ChannelSettings::kPliMinIntervalMs, longest);
    }
    keyRequestIntervalMs_ = std::min(2 * keyRequestIntervalMs_, longest);
}

void Channel::answerKeyRequest(int64_t nowMs, ChannelOutput& out) {
    // INT64_MIN marks that nothing was answered yet and is tested first, since subtracting it
    // would overflow. After an answer at 1000 ms, a request at 1100 is put off and the first tick
    // from 1200 on answers it; several requests in between share that one answer.
    if (lastKeyAnswerMs_ != INT64_MIN &&
        nowMs - lastKeyAnswerMs_ < ChannelSettings::kKeyFrameMinIntervalMs) {
        keyAnswerDue_ = true;  // answered by tick once the interval is over
        return;
    }
    keyAnswerDue_ = false;
    lastKeyAnswerMs_ = nowMs;
    // Only sets the flag; the key frame itself comes from the next picture that sendPicture
    // encodes.
    keyFrameRequested_ = true;
    const int ch = id_;
    out.events.push_back([ch](GIPSVideoChannelCallback& cb) { cb.RequestNewKeyFrame(ch); });
}

// Leaves the caller's picture moved from: it goes to the output, or straight back to the pool when
// the channel is not rendering. Size changes are reported in both cases.
void Channel::showPicture(I420Frame& picture, uint8_t payloadType, ChannelOutput& out) {
    if (picture.width() != width_ || picture.height() != height_) {
        width_ = picture.width();
        height_ = picture.height();
        receiveRecord_.width = static_cast<unsigned short>(width_);
        receiveRecord_.height = static_cast<unsigned short>(height_);
        const int ch = id_;
        const int pt = payloadType;
        const int w = width_;
        const int h = height_;
        out.events.push_back([ch, pt, w, h](GIPSVideoChannelCallback& cb) {
            cb.IncomingCodecChanged(ch, pt, w, h);
        });
    }
    if (rendering_) {
        out.pictures.push_back(std::move(picture));
    } else {
        shownPictures.give(std::move(picture));
    }
}

// Needs recvMutex_ held and packets already in order. A decoder failure and a gap found by the
// depacketiser both count in framesLost_ and both mark the receiver as stuck.
bool Channel::decodeInOrder(std::vector<ReorderedPacket>& packets, int64_t nowMs,
                            ChannelOutput& out) {
    (void)nowMs;
    bool stuck = false;
    for (ReorderedPacket& packet : packets) {
        const auto codec = receiveCodecs_.find(packet.payloadType);
        if (codec == receiveCodecs_.end()) {
            continue;  // a payload type this channel does not take
        }
        // A change of codec or payload type in the stream needs no call from the user: the
        // depacketiser and decoder are replaced here on the first packet that differs.
        if (decoding_.codec != codec->second || decoding_.payloadType != packet.payloadType) {
            decoding_.codec = codec->second;
            decoding_.payloadType = packet.payloadType;
            decoding_.depacketizer = codec->second->makeDepacketizer();
            decoding_.decoder = codec->second->makeDecoder();
            receiveRecord_ = codecRecord(*codec->second);
            receiveRecord_.pltype = packet.payloadType;
            // Forces showPicture to report the codec change even if the new pictures have the old
            // size.
            width_ = height_ = 0;
        }
        DepacketizeResult result =
            decoding_.depacketizer->push(packet.info, packet.payload.data(), packet.payload.size());
        stuck = stuck || result.lossDetected || result.framesSkipped > 0;
        if (result.lossDetected) {
            ++framesLost_;
        }
        for (EncodedFrame& frame : result.frames) {
            // The storage comes from the pool and must go back when the decoder yields no picture;
            // otherwise the pool would lose one on each such frame.
            I420Frame picture = shownPictures.take();
            const DecodeStatus status = decoding_.decoder->decode(frame, picture);
            if (status != DecodeStatus::Picture) {
                shownPictures.give(std::move(picture));
            }
            if (status == DecodeStatus::Failed) {
                ++framesLost_;
                stuck = true;
                decoding_.depacketizer->reset();
                continue;
            }
            if (status != DecodeStatus::Picture) {
                continue;
            }
            ++framesDecoded_;
            if (frame.keyFrame) {
                ++keyFramesDecoded_;
                // Decoding again: the next loss is asked for at once.
                keyRequestIntervalMs_ = ChannelSettings::kPliMinIntervalMs;
                frozen_ = false;
            }
            showPicture(picture, packet.payloadType, out);
        }
    }
    // A loss alone is not enough: no key frame is requested if the depacketiser can go on without
    // one.
    return stuck && decoding_.depacketizer && decoding_.depacketizer->keyFrameNeeded();
}

bool Channel::receivedRtp(const uint8_t* data, size_t length, int64_t nowMs, ChannelOutput& out) {
    const auto packet = parseRtp(data, length);
    if (!packet) {
        return false;
    }
    const RtpHeader& header = packet->header;
    // Tested before any receive state is touched; otherwise our own SSRC would be taken for a new
    // stream and reset the peer's.
    if (header.ssrc == ssrc_) {
        ++loopedBack_;
        return true;
    }
    bytesReceived_ += length;
    std::lock_guard<std::mutex> lock(recvMutex_);
    if (!haveRemote_ || header.ssrc != remoteSsrc_) {
        // A new stream: start its figures and its decoding afresh.
        haveRemote_ = true;
        remoteSsrc_ = header.ssrc;
        receiveStats_.reset();
        haveSequence_ = false;
        reorder_.reset();
        if (decoding_.depacketizer) {
            decoding_.depacketizer->reset();
        }
    }
    // The arrival time is converted to 90 kHz units so that it can be compared with the RTP
    // timestamp for the jitter figure.
    receiveStats_.onPacket(header.sequence, header.timestamp, nowMs * 90, length);
    // Compares the old and new lists both ways: sources only in the new one are reported as added,
    // those only in the old one as gone.
    if (header.csrcs != csrcs_) {
        const int ch = id_;
        for (uint32_t csrc : header.csrcs) {
            if (std::find(csrcs_.begin(), csrcs_.end(), csrc) == csrcs_.end()) {
                out.events.push_back([ch, csrc](GIPSVideoChannelCallback& cb) {
                    cb.IncomingCSRCChanged(ch, csrc, true);
                });
            }
        }
        for (uint32_t csrc : csrcs_) {
            if (std::find(header.csrcs.begin(), header.csrcs.end(), csrc) == header.csrcs.end()) {
                out.events.push_back([ch, csrc](GIPSVideoChannelCallback& cb) {
                    cb.IncomingCSRCChanged(ch, csrc, false);
                });
            }
        }
        csrcs_ = header.csrcs;
    }
    std::vector<uint16_t> lost;
    if (haveSequence_) {
        // The 16-bit difference copes with wrap-around: after 65534, packet 1 gives a gap of 3,
        // and 65535 and 0 are listed as lost. A difference of 0x8000 or more means an older
        // packet. At most 64 numbers are listed, so a large jump does not produce a huge NACK.
        const auto gap = static_cast<uint16_t>(header.sequence - lastSequence_);
        if (gap > 1 && gap < 0x8000) {
            for (uint16_t s = static_cast<uint16_t>(lastSequence_ + 1);
                 s != header.sequence && lost.size() < 64; ++s) {
                lost.push_back(s);
            }
        }
        // A late or repeated packet does not move the mark back, or the packets after it would be
        // reported lost again. It still goes to the reorder window below.
        if (gap != 0 && gap < 0x8000) {
            lastSequence_ = header.sequence;
        }
    } else {
        haveSequence_ = true;
        lastSequence_ = header.sequence;
    }

    ReorderedPacket inOrder;
    inOrder.info.sequence = header.sequence;
    inOrder.info.timestamp = header.timestamp;
    inOrder.info.marker = header.marker;
    inOrder.payloadType = header.payloadType;
    // Copied, because the window may hold the packet after this call has returned.
    inOrder.payload.assign(packet->payload, packet->payload + packet->payloadLength);
    // Set for each packet, as NACK can be switched at any time and resent packets need the longer
    // wait.
    reorder_.setWaitMs(nack_ ? ChannelSettings::kReorderWaitNackMs
                             : ChannelSettings::kReorderWaitMs);
    std::vector<ReorderedPacket> ready;
    reorder_.push(std::move(inOrder), nowMs, ready);
    const bool stuck = decodeInOrder(ready, nowMs, out);
    requestPicture(nowMs, std::move(lost), stuck, out);
    return true;
}

bool Channel::receivedRtcp(const uint8_t* data, size_t length, int64_t nowMs, uint64_t ntpNow,
                           ChannelOutput& out) {
    const auto compound = parseVideoRtcp(data, length);
    if (!compound) {
        return false;
    }
    // A compound without a report is judged by the sender of its first feedback message.
    const bool own = compound->report ? compound->report->ssrc == ssrc_
                                      : !compound->feedback.empty() &&
                                            compound->feedback.front().senderSsrc == ssrc_;
    if (own) {
        ++loopedBack_;
        return true;
    }
    std::optional<uint32_t> remote;
    {
        // Copied out and the lock released before rtcpMutex_ is taken, since tick acquires these
        // two in the opposite order.
        std::lock_guard<std::mutex> lock(recvMutex_);
        if (haveRemote_) {
            remote = remoteSsrc_;
        }
    }
    {
        std::lock_guard<std::mutex> lock(rtcpMutex_);
        if (compound->report) {
            const RtcpReport& report = *compound->report;
            if (report.isSender) {
                lastSrMiddle_ = ntpMiddle(report.ntpTime);
                lastSrArrivalMs_ = nowMs;
                // Only the stream's own sender places it on the sender's clock.
                if (remote == report.ssrc) {
                    senderClock_.update(report.ntpTime, report.rtpTimestamp);
                    senderClockSsrc_ = report.ssrc;
                }
            }
            for (const ReportBlock& block : report.blocks) {
                if (block.ssrc == ssrc_) {
                    remoteBlock_ = block;
                    haveRemoteBlock_ = true;
                    const int rtt = roundTripMs(block, ntpNow);
                    // A negative result leaves the last known round trip in place.
                    if (rtt >= 0) {
                        rttMs_ = rtt;
                    }
                }
            }
        }
    }
    for (const Feedback& fb : compound->feedback) {
        if (fb.mediaSsrc != ssrc_ && fb.type != FeedbackType::Tmmbn) {
            continue;
        }
        switch (fb.type) {
            case FeedbackType::Pli:
            case FeedbackType::Fir: {
                if (fb.type == FeedbackType::Pli && !pli_) {
                    break;
                }
                if (fb.type == FeedbackType::Fir) {
                    // A FIR repeated (the same number) is answered once.
                    std::lock_guard<std::mutex> lock(rtcpMutex_);
                    if (haveFirSequence_ && lastFirSequence_ == fb.firSequence) {
                        break;
                    }
                    haveFirSequence_ = true;
                    lastFirSequence_ = fb.firSequence;
                }
                // The FIR check above has released its lock at the end of its block, as it must:
                // std::mutex cannot be locked twice by one thread. answerKeyRequest expects the
                // lock held.
                std::lock_guard<std::mutex> lock(rtcpMutex_);
                answerKeyRequest(nowMs, out);
                break;
            }
            case FeedbackType::Nack: {
                if (!nack_) {
                    break;
                }
                std::lock_guard<std::mutex> lock(sendMutex_);
                // Resent packets are the stored bytes with their old sequence numbers, so they
                // fill the receiver's gap. They are not counted again as sent, and numbers no
                // longer in the history are passed over.
                for (uint16_t seq : fb.lost) {
                    for (const auto& kept : history_) {
                        if (kept.first == seq) {
                            out.packets.push_back(OutgoingPacket{false, kept.second});
                        }
                    }
                }
                break;
            }
            case FeedbackType::Tmmbr:
                if (tmmbr_) {
                    // The cap of 1,048,576 kbps is applied in 64 bits, so the value fits an int.
                    // sendPicture takes it up at the next picture.
                    requestedKbps_ =
                        static_cast<int>(std::min<uint64_t>(fb.bitRate / 1000, 1u << 20));
                    std::lock_guard<std::mutex> lock(rtcpMutex_);
                    // Raised to at least 1, because tick reads 0 as nothing to notify.
                    pendingTmmbn_ = std::max<uint64_t>(fb.bitRate, 1);
                    tmmbrSender_ = fb.senderSsrc;
                }
                break;
            case FeedbackType::Tmmbn:
                break;
        }
    }
    return true;
}

std::optional<int64_t> Channel::pictureSenderMs(uint32_t timestamp) const {
    uint32_t stream = 0;
    {
        std::lock_guard<std::mutex> lock(recvMutex_);
        if (!haveRemote_) {
            return std::nullopt;
        }
        stream = remoteSsrc_;
    }
    std::lock_guard<std::mutex> lock(rtcpMutex_);
    // The clock belongs to the stream whose report set it. After a change of stream it would give
    // wrong times, so there is no result until the new sender reports.
    if (senderClockSsrc_ != stream) {
        return std::nullopt;  // no report of this stream yet
    }
    return senderClock_.senderMillis(timestamp, kVideoClockRate);
}

// The locks are taken one after another, so the groups of figures can be moments apart. What was
// lost of our own stream is known only from the peer's last report block; without one those fields
// stay zero.
void Channel::statistics(GIPSVideo_CallStatistics& received, GIPSVideo_CallStatistics& sent) const {
    received = GIPSVideo_CallStatistics{};
    sent = GIPSVideo_CallStatistics{};
    {
        std::lock_guard<std::mutex> lock(recvMutex_);
        received.fractionLost = receiveStats_.lastFractionLost();
        received.cumulativeLost = receiveStats_.hasPackets() ? receiveStats_.cumulativeLost() : 0;
        received.extendedMax = receiveStats_.hasPackets() ? receiveStats_.extendedMax() : 0;
        received.jitterSamples = receiveStats_.jitter();
        received.packetsReceived = static_cast<int>(receiveStats_.packets());
        received.bytesReceived = static_cast<int>(receiveStats_.bytes());
    }
    {
        std::lock_guard<std::mutex> lock(sendMutex_);
        received.packetsSent = static_cast<int>(packetsSent_);
        received.bytesSent = static_cast<int>(bytesSent_);
    }
    std::lock_guard<std::mutex> lock(rtcpMutex_);
    received.rttMs = rttMs_;
    sent.rttMs = rttMs_;
    sent.packetsSent = received.packetsSent;
    sent.bytesSent = received.bytesSent;
    if (haveRemoteBlock_) {
        sent.fractionLost = remoteBlock_.fractionLost;
        // The RTCP loss count is signed and can fall below zero when duplicates arrive, so it is
        // raised to 0 before it becomes unsigned.
        sent.cumulativeLost = static_cast<unsigned int>(std::max(0, remoteBlock_.cumulativeLost));
        sent.extendedMax = remoteBlock_.extendedHighestSequence;
        sent.jitterSamples = remoteBlock_.jitter;
    }
}

// Reads each atomic on its own without a lock, so the counters need not belong to the same
// instant.
void Channel::frameStatistics(GIPSVideo_FrameStatistics& s) const {
    s.framesCaptured = framesCaptured_;
    s.framesEncoded = framesEncoded_;
    s.keyFramesEncoded = keyFramesEncoded_;
    s.framesDecoded = framesDecoded_;
    s.keyFramesDecoded = keyFramesDecoded_;
    s.framesRendered = framesRendered_;
    s.framesLost = framesLost_;
}

}  // namespace media::video
