/*
 * Runs both directions of one voice channel: microphone frames become RTP packets, and received
 * RTP and RTCP feed a jitter buffer and statistics. processCapture mixes a frame, gathers
 * converted samples in sendBuffer_ and cuts them into codec-sized blocks, which sendVoicePacket or
 * sendDtmfPackets turn into packets through addRtp. Packets collect in a PacketBatch that deliver
 * later hands to the transport. Send state is guarded by sendMutex_ and receive state by
 * recvMutex_; the transport, the file converter and the DTMF callback have a mutex each.
 */
#include "platform/media/Channel.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/media/AudioDevice.h"
#include "platform/media/Sample.h"
#include "platform/media/VoiceEngineErrors.h"
#include "platform/os/Random.h"

namespace media {

namespace {

// Copies of an event's last packet, so the receiver still learns of the end when one or two are
// lost.
constexpr int kDtmfEndRepeats = 3;

}  // namespace

// --- PacketBatch

std::vector<uint8_t>& PacketBatch::add(bool rtcp) {
    // Slots past count_ are left from earlier use and are taken again; clear() keeps a buffer's
    // capacity, so a reused slot often needs no allocation.
    if (count_ == packets_.size()) {
        packets_.emplace_back();
    }
    OutgoingPacket& p = packets_[count_++];
    p.rtcp = rtcp;
    p.bytes.clear();
    return p.bytes;
}

// --- Channel

Channel::Channel(int id, const ChannelSettings& settings)
    : id_(id),
      settings_(settings),
      cname_(os::randomHex(16)),
      ssrc_(os::randomUInt32()),
      sequence_(static_cast<uint16_t>(os::randomUInt32())),
      timestamp_(os::randomUInt32()),
      jitter_(settings.jitter),
      lastFrame_(kFrameSamples, 0) {
    // Starts with the payload numbers of the codec list. The map keeps pointers into that list, so
    // its entries must outlive the channel. Telephone events have no decoder entry and go to a
    // field of their own.
    for (const auto& codec : codecList()) {
        if (codec.kind == CodecKind::TelephoneEvent) {
            recDtmfPayloadType_ = codec.inst.pltype;
        } else {
            recPayloads_[static_cast<uint8_t>(codec.inst.pltype)] = &codec;
        }
    }
}

Channel::~Channel() = default;

int Channel::setSendCodec(const GIPS_CodecInst& codec) {
    if (!isValidSendCodec(codec)) {
        return kVeCodecNotValid;
    }
    const CodecDescription* d = findCodec(codec);
    // Built before the lock is taken, so processCapture does not wait for it. A rate of zero or
    // less selects the codec's default. Dereferencing `d` relies on isValidSendCodec having
    // refused whatever findCodec does not know.
    auto encoder = makeEncoder(*d, codec.rate > 0 ? codec.rate : d->inst.rate);
    std::lock_guard<std::mutex> lock(sendMutex_);
    sendCodec_ = codec;
    // The table's own spelling of the name replaces the caller's, so sendCodec reports that one.
    std::memcpy(sendCodec_.plname, d->inst.plname, sizeof(sendCodec_.plname));
    if (sendCodec_.rate <= 0) {
        sendCodec_.rate = d->inst.rate;
    }
    sendDescription_ = d;
    encoder_ = std::move(encoder);
    sendSamples_.setCodecRate(d->inst.plfreq);
    // Samples left over were converted for the previous codec's rate and must not end up in the
    // new codec's packets.
    sendBuffer_.clear();
    sendSamples_.startBuffer();
    haveSendCodec_ = true;
    return 0;
}

int Channel::sendCodec(GIPS_CodecInst& codec) {
    std::lock_guard<std::mutex> lock(sendMutex_);
    if (!haveSendCodec_) {
        return kVeCodecNotValid;
    }
    codec = sendCodec_;
    return 0;
}

// Gives a codec the payload number it is received under; -1 stops it from being received. A codec
// has one number at a time, so earlier ones are dropped.
int Channel::setRecPayloadType(const GIPS_CodecInst& codec) {
    const CodecDescription* d = findCodec(codec);
    if (d == nullptr) {
        return kVeCodecNotValid;
    }
    if (codec.pltype < -1 || codec.pltype > 127) {
        return kVeInvalidPayloadType;
    }
    std::lock_guard<std::mutex> lock(recvMutex_);
    if (d->kind == CodecKind::TelephoneEvent) {
        // receivedRtp tests for this number before it looks in recPayloads_, so an event number
        // wins over a codec entry with the same value.
        recDtmfPayloadType_ = codec.pltype;
        return 0;
    }
    for (auto it = recPayloads_.begin(); it != recPayloads_.end();) {
        it = it->second == d ? recPayloads_.erase(it) : std::next(it);
    }
    if (codec.pltype >= 0) {
        // The latest assignment of a number wins, so events give it up here; otherwise they would
        // go on hiding the codec.
        if (recDtmfPayloadType_ == codec.pltype) {
            recDtmfPayloadType_ = -1;
        }
        recPayloads_[static_cast<uint8_t>(codec.pltype)] = d;
        // A decoder kept under this number may belong to the codec it stood for before.
        decoders_.erase(static_cast<uint8_t>(codec.pltype));
    }
    return 0;
}

int Channel::recCodec(GIPS_CodecInst& codec) {
    std::lock_guard<std::mutex> lock(recvMutex_);
    if (lastRecCodec_ == nullptr) {
        return kVeCodecNotValid;
    }
    codec = lastRecCodec_->inst;
    // The table entry holds the default number; the caller gets the one the packet really carried.
    codec.pltype = lastRecPayloadType_;
    return 0;
}

int Channel::setSendCnPayloadType(int type, int frequency) {
    if (type < 0 || type > 127 || (frequency != 8000 && frequency != 16000)) {
        return kVeInvalidArgument;
    }
    std::lock_guard<std::mutex> lock(sendMutex_);
    cnPayloadType_ = type;
    cnFrequency_ = frequency;
    return 0;
}

// Detection takes effect in sendVoicePacket only with `enable` set and `disableDtx` clear; a
// higher mode calls more blocks silent.
int Channel::setVad(bool enable, int mode, bool disableDtx) {
    if (mode < 0 || mode > 3) {
        return kVeInvalidArgument;
    }
    std::lock_guard<std::mutex> lock(sendMutex_);
    vadEnabled_ = enable;
    vadMode_ = mode;
    dtxDisabled_ = disableDtx;
    return 0;
}

void Channel::vad(bool& enabled, int& mode, bool& disabledDtx) {
    std::lock_guard<std::mutex> lock(sendMutex_);
    enabled = vadEnabled_;
    mode = vadMode_;
    disabledDtx = dtxDisabled_;
}

int Channel::setSendDtmfPayloadType(int type) {
    // 96 to 127 is RTP's dynamic payload range, where telephone events are given their number.
    if (type < 96 || type > 127) {
        return kVeInvalidPayloadType;
    }
    std::lock_guard<std::mutex> lock(sendMutex_);
    dtmfPayloadType_ = type;
    return 0;
}

// Only queues the tone; startQueuedDtmf picks it up while a later frame is processed. Nothing is
// queued unless the channel is sending.
int Channel::sendDtmf(int event, bool outOfBand, int lengthMs, int attenuationDb) {
    if (event < 0 || event > 15 || lengthMs < 40 || lengthMs > 5000 || attenuationDb < 0 ||
        attenuationDb > 36) {
        return kVeInvalidArgument;
    }
    std::lock_guard<std::mutex> lock(sendMutex_);
    if (!sending_) {
        return kVeNotSupported;
    }
    dtmfQueue_.push_back({event, lengthMs, attenuationDb, outOfBand});
    return 0;
}

int Channel::setDtmfDetection(bool enable, GIPSVEDTMFCallback* callback) {
    if (enable && callback == nullptr) {
        return kVeInvalidArgument;
    }
    // receivedRtp holds this mutex while the callback runs. Disabling from another thread
    // therefore waits for a running call, and the callback itself may call this method because the
    // mutex is recursive.
    std::lock_guard<std::recursive_mutex> lock(dtmfCallbackMutex_);
    dtmfCallback_ = enable ? callback : nullptr;
    return 0;
}

int Channel::startSend() {
    // Asked before the send lock is taken: the transport is called under its
    // own lock and may reach back into the send side, so the two locks are
    // never held in the other order.
    const bool transport = hasTransport();
    std::lock_guard<std::mutex> lock(sendMutex_);
    if (!haveSendCodec_) {
        return kVeCodecNotValid;
    }
    if (!transport) {
        return kVeNoTransport;
    }
    // A second start while sending changes nothing, so the running stream keeps its buffered
    // samples and gets no extra marker.
    if (!sending_) {
        firstPacket_ = true;
        sendBuffer_.clear();
        sendSamples_.startBuffer();
        sending_ = true;
    }
    return 0;
}

void Channel::stopSend() {
    std::lock_guard<std::mutex> lock(sendMutex_);
    sending_ = false;
    // Tones still waiting must not sound when sending starts again.
    dtmfQueue_.clear();
    dtmfActive_ = false;
    inbandTone_.reset();
}

void Channel::setListening(bool on, int64_t nowMs) {
    std::lock_guard<std::mutex> lock(recvMutex_);
    // The time spent not listening must not count as missing packets, so the timeout starts
    // afresh.
    if (on && !listening_) {
        lastRtpMs_ = nowMs;
        timedOut_ = false;
    }
    listening_ = on;
}

void Channel::setPan(float left, float right) {
    std::lock_guard<std::mutex> lock(recvMutex_);
    panLeft_ = left;
    panRight_ = right;
}

void Channel::pan(float& left, float& right) const {
    std::lock_guard<std::mutex> lock(recvMutex_);
    left = panLeft_;
    right = panRight_;
}

void Channel::setScaling(float scaling) {
    std::lock_guard<std::mutex> lock(recvMutex_);
    scaling_ = scaling;
}

float Channel::scaling() const {
    std::lock_guard<std::mutex> lock(recvMutex_);
    return scaling_;
}

int Channel::setPacketTimeout(bool enable, int seconds, int64_t nowMs) {
    if (enable && (seconds < 1 || seconds > 150)) {
        return kVeInvalidArgument;
    }
    std::lock_guard<std::mutex> lock(recvMutex_);
    timeoutEnabled_ = enable;
    timeoutMs_ = int64_t(seconds) * 1000;
    // Counts from now when the last packet is older. Enabled at 50000 ms with 10 seconds, the
    // timeout comes at 60000 ms at the earliest, however long the channel was quiet before.
    lastRtpMs_ = std::max(lastRtpMs_, nowMs);
    timedOut_ = false;
    return 0;
}

int Channel::setRtcp(bool enable) {
    rtcpEnabled_ = enable;
    return 0;
}

void Channel::setLocalSsrc(uint32_t ssrc) {
    std::lock_guard<std::mutex> lock(sendMutex_);
    ssrc_ = ssrc;
}

uint32_t Channel::localSsrc() const {
    return ssrc_;
}

uint32_t Channel::remoteSsrc() const {
    std::lock_guard<std::mutex> lock(recvMutex_);
    return remoteSsrc_;
}

// Takes the two locks one after the other, never together, so the receive and send figures may be
// from slightly different moments.
void Channel::statistics(GIPS_CallStatistics& stats) const {
    stats = GIPS_CallStatistics{};
    {
        std::lock_guard<std::mutex> lock(recvMutex_);
        stats.fractionLost = receiveStats_.lastFractionLost();
        stats.cumulativeLost = receiveStats_.cumulativeLost();
        stats.extendedMax = receiveStats_.extendedMax();
        stats.jitterSamples = receiveStats_.jitter();
        stats.rttMs = rttMs_;
        stats.packetsReceived = receiveStats_.packets();
        stats.bytesReceived = static_cast<unsigned int>(receiveStats_.bytes());
        // Until the far end has reported on this channel's stream, the remote figures stay zero.
        if (haveRemoteBlock_) {
            stats.remoteFractionLost = remoteBlock_.fractionLost;
            // The count is signed, since duplicates can make more packets arrive than were
            // expected; a negative one is shown as 0.
            stats.remoteCumulativeLost =
                remoteBlock_.cumulativeLost > 0 ? unsigned(remoteBlock_.cumulativeLost) : 0;
            stats.remoteJitterSamples = remoteBlock_.jitter;
        }
    }
    std::lock_guard<std::mutex> lock(sendMutex_);
    stats.packetsSent = packetsSent_;
    stats.bytesSent = octetsSent_;
}

int Channel::startFileAsMicrophone(InStream* stream, bool mix, int format, float scale) {
    int error = 0;
    // Opened outside the lock. When that fails, a file already playing goes on undisturbed.
    auto source = FileSource::open(stream, format, scale, 0, 0, error);
    if (!source) {
        return error;
    }
    std::lock_guard<std::mutex> lock(sendMutex_);
    sendSamples_.setFile(std::move(source), mix);
    return 0;
}

void Channel::stopFileAsMicrophone() {
    std::lock_guard<std::mutex> lock(sendMutex_);
    sendSamples_.setFile(nullptr, false);
}

bool Channel::isPlayingFileAsMicrophone() const {
    std::lock_guard<std::mutex> lock(sendMutex_);
    return sendSamples_.file() != nullptr;
}

int Channel::scaleFileAsMicrophone(float scale) {
    std::lock_guard<std::mutex> lock(sendMutex_);
    if (sendSamples_.file() == nullptr) {
        return kVeFileFailed;
    }
    return sendSamples_.file()->setScale(scale);
}

int Channel::startFileLocally(InStream* stream, int format, float scale, int startMs, int stopMs) {
    int error = 0;
    auto source = FileSource::open(stream, format, scale, startMs, stopMs, error);
    if (!source) {
        return error;
    }
    std::lock_guard<std::mutex> lock(recvMutex_);
    localFile_ = std::move(source);
    return 0;
}

void Channel::stopFileLocally() {
    std::lock_guard<std::mutex> lock(recvMutex_);
    localFile_.reset();
}

bool Channel::isPlayingFileLocally() const {
    std::lock_guard<std::mutex> lock(recvMutex_);
    return localFile_ != nullptr;
}

int Channel::scaleFileLocally(float scale) {
    std::lock_guard<std::mutex> lock(recvMutex_);
    if (!localFile_) {
        return kVeFileFailed;
    }
    return localFile_->setScale(scale);
}

void Channel::setConverter(std::unique_ptr<RtpFileConverter> converter) {
    std::lock_guard<std::mutex> lock(converterMutex_);
    if (converter_) {
        // The old converter writes out what it still holds before it is replaced; passing null
        // just ends the conversion.
        converter_->flush();
    }
    converter_ = std::move(converter);
}

bool Channel::hasConverter() const {
    std::lock_guard<std::mutex> lock(converterMutex_);
    return converter_ != nullptr;
}

int Channel::convertRtp(const uint8_t* data, size_t length) {
    std::lock_guard<std::mutex> lock(converterMutex_);
    if (!converter_) {
        return kVeNotSupported;
    }
    // Null data is the caller's sign for the end of the input.
    if (data == nullptr) {
        return converter_->flush();
    }
    return converter_->convert(data, length, [this](uint8_t pt) {
        // Taken while converterMutex_ is held, so code that holds recvMutex_ must not go on to
        // take converterMutex_.
        std::lock_guard<std::mutex> recv(recvMutex_);
        return receiveCodecFor(pt);
    });
}

void Channel::setTransport(GIPS_transport* transport) {
    // Waits for a deliver running on another thread, so once this returns there, the old transport
    // gets no more packets. The mutex is recursive so that a transport may call this from within
    // its own send.
    std::lock_guard<std::recursive_mutex> lock(transportMutex_);
    transport_ = transport;
}

bool Channel::hasTransport() const {
    std::lock_guard<std::recursive_mutex> lock(transportMutex_);
    return transport_ != nullptr;
}

int Channel::deliver(const PacketBatch& packets) {
    int refused = 0;
    std::lock_guard<std::recursive_mutex> lock(transportMutex_);
    for (const auto& p : packets) {
        // Tested for each packet because a transport may detach itself during a send. The rest of
        // the batch is then dropped and counts as one refusal: detached during the second of five
        // packets, it adds 1, not 3.
        if (transport_ == nullptr) {
            return refused + 1;
        }
        const int length = static_cast<int>(p.bytes.size());
        const int sent = p.rtcp ? transport_->SendRTCPPacket(id_, p.bytes.data(), length)
                                : transport_->SendPacket(id_, p.bytes.data(), length);
        if (sent <= 0) {
            ++refused;
        }
    }
    return refused;
}

// --- send thread

void Channel::setConference(bool on, bool csrcs, bool levels) {
    std::lock_guard<std::mutex> lock(sendMutex_);
    conference_ = on;
    // Levels are sent only along with the contributor list, and neither outside a conference.
    includeCsrcs_ = on && csrcs;
    includeLevels_ = on && csrcs && levels;
    // Sources noted under the earlier setting must not be named in the next packet.
    contributors_.clear();
}

// Lists each source once with its loudest level since the last voice packet. A lower number is
// louder: 40 and then 25 leaves 25, and a later 60 changes nothing. Once the list is full, new
// sources are left out.
void Channel::noteContributor(uint32_t ssrc, uint8_t level) {
    for (auto& [source, loudest] : contributors_) {
        if (source == ssrc) {
            loudest = std::min(loudest, level);
            return;
        }
    }
    if (contributors_.size() < kMaxCsrcs) {
        contributors_.emplace_back(ssrc, level);
    }
}

// Needs sendMutex_ held, as it advances the sequence number and the counters. `header_` is reused
// from packet to packet, so the fields set only for some packets are cleared first.
void Channel::addRtp(uint8_t pt, bool marker, uint32_t ts, const uint8_t* payload, size_t length,
                     PacketBatch& out, bool voice) {
    RtpHeader& header = header_;
    header.marker = marker;
    header.payloadType = pt;
    header.sequence = sequence_++;
    header.timestamp = ts;
    header.ssrc = ssrc_;
    header.csrcs.clear();
    header.csrcLevels.clear();
    header.levelExtensionId = 0;
    if (voice && includeCsrcs_) {
        for (const auto& [source, level] : contributors_) {
            header.csrcs.push_back(source);
            if (includeLevels_) {
                header.csrcLevels.push_back(level);
            }
        }
        header.levelExtensionId = static_cast<uint8_t>(settings_.levelExtensionId);
    }
    // Comfort noise and DTMF packets leave the list alone, so it waits for the next voice packet.
    if (voice) {
        contributors_.clear();
    }
    writeRtp(header, payload, length, out.add(false));
    ++packetsSent_;
    // Payload bytes only, without the RTP header, as RTCP's sender octet count is defined.
    octetsSent_ += static_cast<uint32_t>(length);
    lastRtpTimestampSent_ = ts;
}

// Takes one frame at the engine's rate and adds to `out` whatever packets it completes, which may
// be none or several. A file as microphone is still sent while muted; only the microphone's
// samples are silenced.
void Channel::processCapture(const int16_t* mic, const ConferenceMix* mix, int64_t nowMs,
                             PacketBatch& out) {
    std::lock_guard<std::mutex> lock(sendMutex_);
    if (!sending_ || !haveSendCodec_) {
        return;
    }
    // The microphone as it is sent (silence while muted); copied to be
    // added to only where it goes to the codec.
    int16_t frame[kFrameSamples];
    // Read once, so the level meter and the sent audio agree on the whole frame.
    const bool muted = mute_;
    if (muted) {
        std::fill(frame, frame + kFrameSamples, int16_t(0));
    }
    inputLevel_.add(muted ? frame : mic, kFrameSamples);
    // Has to come before `plain` is worked out, since it may start an in-band tone that must be
    // mixed in.
    startQueuedDtmf();
    // Nothing added at the engine's rate: a file at the codec's rate goes
    // to the codec as it is.
    const bool plain = mix == nullptr && !inbandTone_;
    if (!plain || !sendSamples_.takeDirect(sendBuffer_)) {
        if (!muted) {
            std::copy(mic, mic + kFrameSamples, frame);
        }
        sendSamples_.fileIntoFrame(frame);
        if (mix != nullptr) {
            // After the file and before the tone, so the channel's own level includes the file but
            // not the tone.
            addConferenceMix(*mix, frame);
        }
        if (inbandTone_ && !inbandTone_->mixInto(frame, kFrameSamples)) {
            inbandTone_.reset();
        }
        sendSamples_.convert(frame, sendBuffer_);
    }
    const size_t pac = static_cast<size_t>(sendCodec_.pacsize);
    size_t sent = 0;
    // An incomplete block stays for the next call: with 200 samples waiting and a packet size of
    // 160, one packet goes out and 40 samples remain.
    for (; sendBuffer_.size() - sent >= pac; sent += pac) {
        // Asked for each block, as an event may end partway through the buffer. The voice samples
        // under an out-of-band event are dropped.
        if (dtmfActive_) {
            sendDtmfPackets(pac, out);
        } else {
            sendVoicePacket(sendBuffer_.data() + sent, pac, out);
        }
        // Advances even when a silent block sent nothing, so the receiver sees the true length of
        // the gap.
        timestamp_ += static_cast<uint32_t>(pac);
    }
    sendBuffer_.erase(sendBuffer_.begin(), sendBuffer_.begin() + long(sent));
    (void)nowMs;
}

void Channel::addConferenceMix(const ConferenceMix& mix, int16_t* frame) {
    if (includeCsrcs_) {
        // Measured before the mix is added below; otherwise the others' voices would count as this
        // channel's own.
        const uint8_t own = noiseLevelOf(frame, kFrameSamples);
        if (own < settings_.vadThresholdLevel) {
            noteContributor(ssrc_, own);
        }
        for (size_t k = 0; k < mix.sources.size() && k < mix.levels.size(); ++k) {
            noteContributor(mix.sources[k], mix.levels[k]);
        }
    }
    for (size_t i = 0; i < kFrameSamples; ++i) {
        // Summed as float because two samples can exceed the 16-bit range: 30000 + 10000 is 40000,
        // above 32767.
        frame[i] = clampToSample(float(frame[i]) + float(mix.audio[i]));
    }
}

void Channel::startQueuedDtmf() {
    // An out-of-band event holds back the rest of the queue until its end packets have been
    // written.
    if (dtmfActive_ || dtmfQueue_.empty()) {
        return;
    }
    dtmfCurrent_ = dtmfQueue_.front();
    dtmfQueue_.pop_front();
    if (dtmfCurrent_.outOfBand) {
        dtmfActive_ = true;
        dtmfFirst_ = true;
        // Every packet of the event carries this start time, while timestamp_ keeps moving.
        dtmfStartTs_ = timestamp_;
        dtmfElapsed_ = 0;
        // From milliseconds to timestamp units: 200 ms at 8000 Hz is 1600.
        dtmfLength_ = uint32_t(dtmfCurrent_.lengthMs) * uint32_t(sendCodec_.plfreq) / 1000;
        dtmfEndsSent_ = 0;
    } else {
        inbandTone_ = std::make_unique<DtmfTone>(dtmfCurrent_.event, kEngineRate,
                                                 dtmfCurrent_.lengthMs, dtmfCurrent_.attenuationDb);
    }
}

void Channel::sendVoicePacket(const int16_t* pcm, size_t samples, PacketBatch& out) {
    // The level only where voice activity is asked for.
    const bool detect = vadEnabled_ && !dtxDisabled_;
    const uint8_t level = detect ? noiseLevelOf(pcm, samples) : uint8_t(0);
    // A higher level number means a quieter block, so lowering the threshold makes more blocks
    // count as silence. With 40 in the settings, mode 0 gives 45, mode 1 gives 40 and mode 3 gives
    // 30.
    const int threshold = settings_.vadThresholdLevel - 5 * (vadMode_ - 1);
    if (detect && level >= threshold) {
        // The first silent block sends comfort noise, then every cnRefreshPackets-th one does.
        // With 3, the next two blocks send nothing and the third repeats it.
        if (!inSilence_ || ++packetsSinceCn_ >= settings_.cnRefreshPackets) {
            addRtp(static_cast<uint8_t>(cnPayloadType_), false, timestamp_, &level, 1, out);
            packetsSinceCn_ = 0;
        }
        inSilence_ = true;
        return;
    }
    payload_.clear();
    encoder_->encode(pcm, samples, payload_);
    // The marker shows the start of a stretch of speech: the first packet after starting, after an
    // event or after silence.
    addRtp(static_cast<uint8_t>(sendCodec_.pltype), firstPacket_ || inSilence_, timestamp_,
           payload_.data(), payload_.size(), out, true);
    firstPacket_ = false;
    inSilence_ = false;
}

void Channel::sendDtmfPackets(size_t samples, PacketBatch& out) {
    // Counts this block already, so the duration reaches to its end. A 100 ms event at 8000 Hz is
    // 800 units; blocks of 160 report 160, 320, 480 and 640, and the fifth reaches 800 and ends
    // it.
    dtmfElapsed_ += static_cast<uint32_t>(samples);
    TelephoneEvent e;
    e.event = static_cast<uint8_t>(dtmfCurrent_.event);
    e.volume = static_cast<uint8_t>(dtmfCurrent_.attenuationDb);
    e.duration = static_cast<uint16_t>(std::min<uint32_t>(dtmfElapsed_, 0xFFFF));
    e.end = dtmfElapsed_ >= dtmfLength_;
    const uint8_t pt = static_cast<uint8_t>(dtmfPayloadType_);
    if (!e.end) {
        const auto event = writeTelephoneEvent(e);
        addRtp(pt, dtmfFirst_, dtmfStartTs_, event.data(), event.size(), out);
        dtmfFirst_ = false;
        return;
    }
    // The end reports the length asked for, not the whole blocks used: with blocks of 240 the same
    // event stops at 960 but reports 800. The field has 16 bits, hence the cap.
    e.duration = static_cast<uint16_t>(std::min<uint32_t>(dtmfLength_, 0xFFFF));
    // The end packet goes out three times (RFC 4733 section 2.5.1.4) with
    // the same sequence of numbers growing.
    const auto event = writeTelephoneEvent(e);
    for (int i = 0; i < kDtmfEndRepeats; ++i) {
        // An event shorter than one block consists of end packets alone, so the marker may fall on
        // the first of them.
        addRtp(pt, dtmfFirst_ && i == 0, dtmfStartTs_, event.data(), event.size(), out);
    }
    dtmfActive_ = false;
    firstPacket_ = true;
}

// A quick look without a lock; a negative time means that no report has been scheduled yet.
// maybeSendRtcp checks again under the lock.
bool Channel::rtcpMayBeDue(int64_t nowMs) const {
    const int64_t next = nextRtcpMs_;
    return rtcpEnabled_ && (next < 0 || nowMs >= next);
}

void Channel::maybeSendRtcp(int64_t nowMs, uint64_t ntpNow, PacketBatch& out) {
    // Between reports, no lock taken.
    if (!rtcpMayBeDue(nowMs) || !hasTransport()) {
        return;
    }
    RtcpReport report;
    {
        std::lock_guard<std::mutex> lock(sendMutex_);
        // The first call only sets the time, half an interval ahead. With 5000 ms and a first call
        // at 1000, the first report is due at 3500.
        if (nextRtcpMs_ < 0) {
            nextRtcpMs_ = nowMs + settings_.rtcpIntervalMs / 2;
            return;
        }
        if (nowMs < nextRtcpMs_) {
            return;
        }
        nextRtcpMs_ = nowMs + settings_.rtcpIntervalMs;
        report.ssrc = ssrc_;
        report.cname = cname_;
        // Only a channel that has sent RTP since its last report makes a sender report; otherwise
        // it reports just on what it receives.
        report.isSender = packetsSent_ != packetsAtLastReport_;
        packetsAtLastReport_ = packetsSent_;
        if (report.isSender) {
            report.ntpTime = ntpNow;
            report.rtpTimestamp = timestamp_;
            report.packetCount = packetsSent_;
            report.octetCount = octetsSent_;
        }
    }
    {
        std::lock_guard<std::mutex> lock(recvMutex_);
        if (receiveStats_.hasPackets()) {
            ReportBlock block = receiveStats_.makeBlock(remoteSsrc_);
            // Zero means that no sender report has arrived, and the block then goes out without a
            // reference to one.
            if (lastSrMiddle_ != 0) {
                block.lastSr = lastSrMiddle_;
                // The delay is in units of 1/65536 second: 1500 ms becomes 98304. The far end
                // subtracts it to work out its round trip time.
                block.delaySinceLastSr =
                    static_cast<uint32_t>(((nowMs - lastSrArrivalMs_) << 16) / 1000);
            }
            report.blocks.push_back(block);
        }
    }
    // With nothing sent and nothing received there is no report, though the next time has already
    // been set.
    if (report.isSender || !report.blocks.empty()) {
        out.add(true) = writeRtcp(report);
    }
}

// Returns a code only when the state changes: once when packets have been missing for the set
// time, and once when they come again. Calls in between return 0.
int Channel::checkPacketTimeout(int64_t nowMs) {
    if (!timeoutEnabled_) {
        return 0;  // no lock taken
    }
    std::lock_guard<std::mutex> lock(recvMutex_);
    // Read again, as the setting may have changed before the lock was taken.
    if (!timeoutEnabled_ || !listening_) {
        return 0;
    }
    if (!timedOut_ && nowMs - lastRtpMs_ >= timeoutMs_) {
        timedOut_ = true;
        return kVeReceivePacketTimeout;
    }
    if (timedOut_ && nowMs - lastRtpMs_ < timeoutMs_) {
        timedOut_ = false;
        return kVePacketReceiptRestarted;
    }
    return 0;
}

// --- network thread

const CodecDescription* Channel::receiveCodecFor(uint8_t pt) const {
    const auto it = recPayloads_.find(pt);
    return it == recPayloads_.end() ? nullptr : it->second;
}

int Channel::receivedRtp(const uint8_t* data, size_t length, int64_t nowMs) {
    const auto packet = parseRtp(data, length);
    if (!packet) {
        return kVeInvalidArgument;
    }
    // The channel's own packets coming back are counted and otherwise ignored, so they cannot pass
    // for a remote source.
    if (packet->header.ssrc == localSsrc()) {
        ++loopedBack_;
        return 0;
    }
    // The event is carried out of the locked block, so the callback runs without recvMutex_ and
    // may call the channel's receive methods.
    bool newEvent = false;
    uint8_t eventCode = 0;
    {
        std::lock_guard<std::mutex> lock(recvMutex_);
        if (!listening_) {
            return kVeNotSupported;
        }
        const RtpHeader& h = packet->header;
        const bool isEvent = recDtmfPayloadType_ >= 0 && h.payloadType == recDtmfPayloadType_;
        const CodecDescription* codec = isEvent ? nullptr : receiveCodecFor(h.payloadType);
        // Refused before the source is compared, so a packet of unknown type neither resets the
        // stream nor puts off the timeout.
        if (!isEvent && codec == nullptr) {
            return kVeInvalidPayloadType;
        }
        // A new source numbers its packets and timestamps independently, so what was gathered from
        // the old one would mislead the buffer, the loss count and the decoders.
        if (haveRemote_ && h.ssrc != remoteSsrc_) {
            jitter_.reset();
            copies_.reset();
            receiveStats_.reset();
            decoders_.clear();
            haveLastEvent_ = false;
            senderClock_.reset();
        }
        haveRemote_ = true;
        remoteSsrc_ = h.ssrc;
        lastRtpMs_ = nowMs;
        // An event packet has no codec here to give a rate, so the voice stream's is used.
        const int rate = codec ? codec->inst.plfreq : streamRate_;
        // The arrival time is turned into timestamp units to compare with the packet's own: 20 ms
        // at 8000 Hz is 160.
        receiveStats_.onPacket(h.sequence, h.timestamp, nowMs * rate / 1000, packet->payloadLength);
        if (isEvent) {
            const auto event = parseTelephoneEvent(packet->payload, packet->payloadLength);
            if (!event) {
                return kVeInvalidArgument;
            }
            // All packets of one event share its start timestamp, the repeated ends included, so
            // the event is reported once, at the first that arrives.
            if (!haveLastEvent_ || h.timestamp != lastEventTs_) {
                haveLastEvent_ = true;
                lastEventTs_ = h.timestamp;
                // Codes above 15 are not DTMF keys; they are remembered like the others but not
                // reported.
                newEvent = event->event <= 15;
                eventCode = event->event;
            }
        } else if (copies_.repeated(h.sequence, h.timestamp)) {
            // Played or waiting already: the buffer keeps the first copy.
        } else {
            // Comfort noise between stretches of speech must not replace the codec that recCodec
            // reports or the buffer's clock rate.
            if (codec->kind != CodecKind::ComfortNoise) {
                lastRecCodec_ = codec;
                lastRecPayloadType_ = h.payloadType;
                if (codec->inst.plfreq != streamRate_) {
                    streamRate_ = codec->inst.plfreq;
                    jitter_.setClockRate(streamRate_);
                }
            }
            BufferedPacket buffered;
            buffered.payload = jitter_.takeRoom();
            buffered.timestamp = h.timestamp;
            buffered.payloadType = h.payloadType;
            buffered.marker = h.marker;
            // Copied, because the packet's bytes belong to the caller and the buffer keeps them
            // past this call.
            buffered.payload.assign(packet->payload, packet->payload + packet->payloadLength);
            jitter_.put(std::move(buffered), nowMs);
        }
    }
    if (newEvent) {
        std::lock_guard<std::recursive_mutex> lock(dtmfCallbackMutex_);
        if (dtmfCallback_ != nullptr) {
            dtmfCallback_->OnDTMFEvent(static_cast<short>(id_), static_cast<short>(eventCode),
                                       true);
        }
    }
    return 0;
}

int Channel::receivedRtcp(const uint8_t* data, size_t length, uint64_t ntpNow, int64_t nowMs) {
    const auto report = parseRtcp(data, length);
    if (!report) {
        return kVeInvalidArgument;
    }
    const uint32_t ownSsrc = localSsrc();
    if (report->ssrc == ownSsrc) {
        ++loopedBack_;
        return 0;
    }
    std::lock_guard<std::mutex> lock(recvMutex_);
    if (report->isSender) {
        // Kept so that the next report block can name this sender report and how long ago it came.
        lastSrMiddle_ = ntpMiddle(report->ntpTime);
        lastSrArrivalMs_ = nowMs;
        // The report places the stream on the sender's clock only when it
        // is the stream's own.
        if (haveRemote_ && report->ssrc == remoteSsrc_) {
            senderClock_.update(report->ntpTime, report->rtpTimestamp);
        }
    }
    for (const auto& block : report->blocks) {
        // Blocks about other sources say nothing of this channel's stream.
        if (block.ssrc == ownSsrc) {
            remoteBlock_ = block;
            haveRemoteBlock_ = true;
            const int rtt = roundTripMs(block, ntpNow);
            // A negative result gives no usable time, and the last good one stays.
            if (rtt >= 0) {
                rttMs_ = rtt;
            }
        }
    }
    return 0;
}

}  // namespace media
