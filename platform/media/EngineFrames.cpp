#include <algorithm>

#include "platform/media/Engine.h"
#include "platform/media/Sample.h"

namespace media {

// --- the media path: a captured frame through the sending channels, the
// channels' timers, the playout mix, and the frames waiting between threads

Engine::FrameRing::FrameRing(size_t capacity) : samples_(capacity * kFrameSamples) {}

void Engine::FrameRing::push(const int16_t* frame) {
    const size_t capacity = samples_.size() / kFrameSamples;
    if (count_ == capacity) {
        head_ = (head_ + 1) % capacity;  // the oldest goes
        --count_;
    }
    const size_t at = (head_ + count_) % capacity;
    std::copy(frame, frame + kFrameSamples, samples_.begin() + long(at * kFrameSamples));
    ++count_;
}

bool Engine::FrameRing::pop(int16_t* frame) {
    if (count_ == 0) {
        return false;
    }
    const auto first = samples_.begin() + long(head_ * kFrameSamples);
    std::copy(first, first + long(kFrameSamples), frame);
    head_ = (head_ + 1) % (samples_.size() / kFrameSamples);
    --count_;
    return true;
}

void Engine::sendFrame(const int16_t* mic, int64_t now, const ChannelList& list) {
    int16_t frame[kFrameSamples];
    scaleSamples(mic, kFrameSamples, float(micVolume_) / 255.0f, frame);
    applyProcessing(frame);
    inputLevel_.add(frame, kFrameSamples);
    // Conference: each member sends, beside the microphone, what the other
    // members received, and names them as its sources. Membership is read
    // once per frame: another thread may change it while the frame is mixed.
    bool anyMember = false;
    for (size_t i = 0; i < list.size(); ++i) {
        if (!list[i]->inConference()) {
            continue;
        }
        if (!anyMember) {
            anyMember = true;
            members_.resize(list.size());
            for (Member& m : members_) {
                m.joined = false;
            }
            conference_.assign(kFrameSamples, 0.0f);
        }
        Member& m = members_[i];
        m.joined = true;
        m.received.resize(kFrameSamples);
        list[i]->lastPlayout(m.received.data());
        m.ssrc = list[i]->remoteSsrc();
        m.level = noiseLevelOf(m.received.data(), kFrameSamples);
        for (size_t s = 0; s < kFrameSamples; ++s) {
            conference_[s] += m.received[s];
        }
    }
    PacketBatch& packets = sendPackets_;
    for (size_t i = 0; i < list.size(); ++i) {
        if (!list[i]->isSending()) {
            continue;
        }
        int16_t extra[kFrameSamples];
        const bool member = anyMember && members_[i].joined;
        if (member) {
            for (size_t s = 0; s < kFrameSamples; ++s) {
                extra[s] = clampToSample(conference_[s] - members_[i].received[s]);
            }
            mix_.audio = extra;
            mix_.sources.clear();
            mix_.levels.clear();
            for (size_t j = 0; j < list.size(); ++j) {
                const Member& other = members_[j];
                if (j != i && other.joined && other.ssrc != 0 &&
                    other.level < settings_.channel.vadThresholdLevel) {
                    mix_.sources.push_back(other.ssrc);
                    mix_.levels.push_back(other.level);
                }
            }
        }
        packets.clear();
        list[i]->processCapture(frame, member ? &mix_ : nullptr, now, packets);
        if (!packets.empty()) {
            list[i]->deliver(packets);
        }
    }
}

void Engine::runTimers(int64_t now, const ChannelList& list) {
    PacketBatch& packets = sendPackets_;
    for (const auto& ch : list) {
        if (ch->rtcpMayBeDue(now)) {
            packets.clear();
            ch->maybeSendRtcp(now, ntpAt(now), packets);
            if (!packets.empty()) {
                ch->deliver(packets);
            }
        }
        if (const int event = ch->checkPacketTimeout(now)) {
            notifyObserver(event, ch->id());
        }
    }
}

void Engine::playFrame(int64_t now, int16_t* out, const ChannelList& list) {
    PlayoutMix mix;
    for (const auto& ch : list) {
        ch->playout(now, mix);
    }
    if (haveLocalTone_) {
        std::lock_guard<std::mutex> lock(toneMutex_);
        if (localTone_) {
            int16_t tone[kFrameSamples] = {};
            if (!localTone_->mixInto(tone, kFrameSamples)) {
                localTone_.reset();
                haveLocalTone_ = false;
            }
            float* both = mix.both();
            for (size_t i = 0; i < kFrameSamples; ++i) {
                both[i] += tone[i];
            }
        }
    }
    mix.write(float(speakerVolume_) / 255.0f, out);
    keepPlayed(out);
}

}  // namespace media
