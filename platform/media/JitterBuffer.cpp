#include "platform/media/JitterBuffer.h"

#include <algorithm>
#include <cmath>

namespace media {

JitterBuffer::JitterBuffer(JitterBufferSettings settings) : settings_(settings) {
    settings_.minDelayMs = std::max(0, settings_.minDelayMs);
    settings_.maxDelayMs = std::max(settings_.minDelayMs, settings_.maxDelayMs);
    settings_.bandMs = std::max(1, settings_.bandMs);
    settings_.settleMs = std::clamp(settings_.settleMs, 0, settings_.bandMs);
    histogram_.assign(size_t(settings_.maxDelayMs) + 1, 0);
    target_ = settings_.minDelayMs;
}

void JitterBuffer::setClockRate(int rate) {
    rate = rate > 0 ? rate : 8000;
    if (rate != clockRate_) {
        clockRate_ = rate;
        haveBaseline_ = false;
    }
}

std::optional<double> JitterBuffer::measure(int64_t ts, int64_t nowMs) {
    const double offset = double(nowMs) - mediaMs(ts);
    if (haveBaseline_) {
        const double drift = double(settings_.driftPerMille) / 1000.0;
        baseline_ = std::min(offset, baseline_ + drift * double(nowMs - lastArrivalMs_));
    }
    lastArrivalMs_ = nowMs;
    const double lateness = offset - baseline_;
    if (!haveBaseline_ || lateness > settings_.jumpMs) {
        // The first packet, a new clock rate, or timestamps that jumped back:
        // a baseline of their own.
        haveBaseline_ = true;
        baseline_ = offset;
        return std::nullopt;
    }
    return lateness;
}

void JitterBuffer::record(double latenessMs, int64_t nowMs) {
    const int bin = std::clamp(int(std::ceil(latenessMs)), 0, settings_.maxDelayMs);
    window_.emplace_back(nowMs, bin);
    ++histogram_[size_t(bin)];
    if (bin >= percentileBin_) {
        ++atOrAbove_;
    }
    while (!window_.empty() && window_.front().first < nowMs - settings_.windowMs) {
        const int old = window_.front().second;
        --histogram_[size_t(old)];
        if (old >= percentileBin_) {
            --atOrAbove_;
        }
        window_.pop_front();
    }
    // The highest lateness that more than (1 - percentile) of the window
    // reach, moved to from where it stood.
    const double allowed = double(window_.size()) * (1.0 - settings_.percentile);
    while (percentileBin_<settings_.maxDelayMs&& double(atOrAbove_ -
                                                        histogram_[size_t(percentileBin_)])>
               allowed) {
        atOrAbove_ -= histogram_[size_t(percentileBin_)];
        ++percentileBin_;
    }
    while (percentileBin_ > 0 && double(atOrAbove_) <= allowed) {
        --percentileBin_;
        atOrAbove_ += histogram_[size_t(percentileBin_)];
    }
}

void JitterBuffer::updateTarget(int64_t nowMs) {
    const double wanted = std::clamp(double(percentileBin_), double(settings_.minDelayMs),
                                     double(settings_.maxDelayMs));
    if (wanted >= target_) {
        target_ = wanted;
    } else {
        const double fall =
            double(settings_.fallMsPerSecond) * double(nowMs - targetUpdatedMs_) / 1000.0;
        target_ = std::max(wanted, target_ - fall);
    }
    targetUpdatedMs_ = nowMs;
}

double JitterBuffer::afterLastPop(int64_t nowMs) const {
    return lastPopMs_ && nowMs <= *lastPopMs_ ? double(*lastPopMs_ + 1 - nowMs) : 0.0;
}

void JitterBuffer::put(BufferedPacket packet, int64_t nowMs) {
    const int64_t ts = unwrapper_.unwrap(packet.timestamp);
    if (playing_ && ts < due_) {
        if (mediaMs(due_) - mediaMs(ts) <= settings_.jumpMs) {
            // Too late to play, but the lateness the target follows is
            // most of all that of the packets it did not cover.
            if (const auto lateness = measure(ts, nowMs)) {
                record(*lateness + afterLastPop(nowMs), nowMs);
            }
            updateTarget(nowMs);
            ++late_;
            return;
        }
        // The sender's timestamps jumped back: a new timeline from here.
        ++timelines_;
        packets_.clear();
        due_ = ts;
        expandingSinceMs_ = -1;
        haveBaseline_ = false;
        highest_.reset();
    }
    const bool overtaken = highest_ && ts < *highest_;
    if (const auto lateness = measure(ts, nowMs)) {
        record(overtaken ? *lateness + afterLastPop(nowMs) : 0.0, nowMs);
        highest_ = std::max(ts, highest_.value_or(ts));
    } else {
        highest_ = ts;  // a baseline of its own, and its own order
    }
    updateTarget(nowMs);
    const auto at = std::lower_bound(packets_.begin(), packets_.end(), ts,
                                     [](const Entry& e, int64_t t) { return e.ts < t; });
    if (at != packets_.end() && at->ts == ts) {
        giveRoom(std::move(packet.payload));  // the same packet again: the first one stays
    } else {
        packets_.insert(at, Entry{ts, std::move(packet), nowMs});
    }
    dropOverflow(nowMs);
}

void JitterBuffer::dropOverflow(int64_t nowMs) {
    // Playout that fell this far behind the arrivals does not catch up by
    // shortening alone.
    const int64_t longest = int64_t(2) * settings_.maxDelayMs;
    while (packets_.size() > 1 && nowMs - packets_.front().arrivalMs > longest) {
        drop(packets_.begin());
        ++overflow_;
        if (playing_) {
            due_ = packets_.front().ts;
        }
    }
}

JitterBuffer::Entries::iterator JitterBuffer::drop(Entries::iterator it) {
    giveRoom(std::move(it->packet.payload));
    return packets_.erase(it);
}

JitterBuffer::Pop JitterBuffer::play(Entries::iterator it, double playMs) {
    Pop result;
    result.state = State::Packet;
    due_ = it->ts;
    const double delay = playMs - mediaMs(due_) - baseline_;
    // Outside the band, back to the target, or a little above it.
    if (delay > target_ + settings_.bandMs) {
        shortening_ = true;
    } else if (delay <= target_ + settings_.settleMs) {
        shortening_ = false;
    }
    double wanted = 0;
    if (delay < target_) {
        // However far off (timestamps that jumped), one packet's audio
        // changes by less than its own length.
        const double most = 2.0 * settings_.maxDelayMs + settings_.bandMs;
        wanted = std::min(target_ + settings_.settleMs / 2.0 - delay, most);
    } else if (shortening_) {
        // Faster by a third at most, which a listener hardly hears.
        wanted = std::max(target_ - delay, -packetMs_ / 4.0);
    }
    result.adjustMs = static_cast<int>(std::lround(wanted));
    lastDelay_ = delay;
    result.packet = std::move(it->packet);
    packets_.erase(it);
    expandingSinceMs_ = -1;
    return result;
}

JitterBuffer::Pop JitterBuffer::pop(int64_t nowMs, double queuedMs) {
    lastPopMs_ = nowMs;
    if (!playing_) {
        if (packets_.empty() || double(nowMs) < scheduleOf(packets_.front().ts)) {
            return Pop{};
        }
        playing_ = true;
        due_ = packets_.front().ts;
        expandingSinceMs_ = -1;
    }
    auto it = packets_.begin();
    while (it != packets_.end() && it->ts < due_) {
        it = drop(it);
        ++late_;
    }
    if (it != packets_.end()) {
        // The packet due, or a later one whose own time has come.
        if (it->ts == due_ || double(nowMs) >= scheduleOf(it->ts)) {
            return play(it, double(nowMs) + std::max(0.0, queuedMs));
        }
        if (double(nowMs) >= scheduleOf(due_)) {
            Pop lost;
            lost.state = State::Missing;
            return lost;
        }
    }
    if (expandingSinceMs_ < 0) {
        expandingSinceMs_ = nowMs;
    }
    if (packets_.empty() && nowMs - expandingSinceMs_ >= settings_.idleAfterMs) {
        playing_ = false;
        expandingSinceMs_ = -1;
        // The next packet may come after a pause of the sender's clock.
        haveBaseline_ = false;
        return Pop{};
    }
    Pop expand;
    expand.state = State::Expand;
    return expand;
}

void JitterBuffer::advance(uint32_t samples) {
    due_ += samples;
    if (samples > 0) {
        packetMs_ = mediaMs(samples);
    }
}

int JitterBuffer::targetDelayMs() const {
    return static_cast<int>(std::lround(target_));
}

std::vector<uint8_t> JitterBuffer::takeRoom() {
    if (rooms_.empty()) {
        return {};
    }
    std::vector<uint8_t> room = std::move(rooms_.back());
    rooms_.pop_back();
    room.clear();
    return room;
}

void JitterBuffer::giveRoom(std::vector<uint8_t> payload) {
    // A few are enough: one comes back for each packet played.
    constexpr size_t kMostRooms = 8;
    if (payload.capacity() > 0 && rooms_.size() < kMostRooms) {
        rooms_.push_back(std::move(payload));
    }
}

void JitterBuffer::reset() {
    packets_.clear();
    unwrapper_.reset();
    haveBaseline_ = false;
    window_.clear();
    std::fill(histogram_.begin(), histogram_.end(), 0);
    percentileBin_ = 0;
    atOrAbove_ = 0;
    target_ = settings_.minDelayMs;
    highest_.reset();
    playing_ = false;
    shortening_ = false;
    expandingSinceMs_ = -1;
    lastDelay_.reset();
    lastPopMs_.reset();
}

}  // namespace media
