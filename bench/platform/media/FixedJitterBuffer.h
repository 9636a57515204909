/*
 * Keeps packets sorted by unwrapped timestamp and plays them against a cursor, due_, counted in
 * timestamp units. put() files arrivals and pop() looks for the packet that starts exactly at the
 * cursor. The caller must call advance() after a Packet or Missing result, since pop() does not
 * step past what it returned.
 */
#pragma once
// The receive buffer the channel had before its buffer adapted: a fixed
// delay before playout starts, late packets dropped, a jump after a few
// misses. Kept for the benchmarks as the cost to compare with.

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "platform/media/JitterBuffer.h"

namespace mediabench {

using media::BufferedPacket;

class FixedJitterBuffer {
  public:
    struct Settings {
        int minDelayMs = 20;
        int maxDelayMs = 400;
        int resyncAfterMisses = 3;
        int idleAfterMisses = 25;
    };
    explicit FixedJitterBuffer(Settings settings) : settings_(settings) {}
    void setClockRate(int rate) { clockRate_ = rate > 0 ? rate : 8000; }
    void put(BufferedPacket packet, int64_t nowMs);
    enum class State { Idle, Packet, Missing };
    struct Pop {
        State state = State::Idle;
        BufferedPacket packet;
    };
    Pop pop(int64_t nowMs);
    void advance(uint32_t samples);
    uint64_t lateDrops() const { return late_; }
    void reset();

  private:
    Settings settings_;
    int clockRate_ = 8000;
    // Keyed by unwrapped timestamp; the pair's second is the arrival time in ms.
    std::map<int64_t, std::pair<BufferedPacket, int64_t>> packets_;
    media::TimestampUnwrapper unwrapper_;
    bool playing_ = false;
    int64_t due_ = 0;
    int misses_ = 0;
    uint64_t late_ = 0;
    uint64_t overflow_ = 0;
};

inline void FixedJitterBuffer::put(BufferedPacket packet, int64_t nowMs) {
    const int64_t ts = unwrapper_.unwrap(packet.timestamp);
    if (playing_ && ts < due_) {
        ++late_;
        return;
    }
    // A duplicate timestamp changes nothing: emplace keeps the first copy and its arrival time.
    packets_.emplace(ts, std::make_pair(std::move(packet), nowMs));
    // In timestamp units: 400 ms at 8000 Hz is 3200, so 21 packets of 160 fit and a 22nd evicts
    // the oldest.
    const int64_t maxSpan = int64_t(settings_.maxDelayMs) * clockRate_ / 1000;
    while (packets_.size() > 1 && packets_.rbegin()->first - packets_.begin()->first > maxSpan) {
        packets_.erase(packets_.begin());
        ++overflow_;
        // Without this move pop() would report the evicted stretch as missing.
        if (playing_) {
            due_ = packets_.begin()->first;
        }
    }
}

inline FixedJitterBuffer::Pop FixedJitterBuffer::pop(int64_t nowMs) {
    Pop result;
    if (!playing_) {
        if (packets_.empty() || nowMs - packets_.begin()->second.second < settings_.minDelayMs) {
            return result;
        }
        playing_ = true;
        due_ = packets_.begin()->first;
        misses_ = 0;
    }
    // Packets the cursor passed while they were queued count as late too.
    while (!packets_.empty() && packets_.begin()->first < due_) {
        packets_.erase(packets_.begin());
        ++late_;
    }
    if (!packets_.empty() && packets_.begin()->first == due_) {
        result.state = State::Packet;
        result.packet = std::move(packets_.begin()->second.first);
        packets_.erase(packets_.begin());
        misses_ = 0;
        return result;
    }
    ++misses_;
    // With the default 3, three misses return Missing and the fourth in a row jumps to the
    // earliest queued packet.
    if (!packets_.empty() && misses_ > settings_.resyncAfterMisses) {
        due_ = packets_.begin()->first;
        result.state = State::Packet;
        result.packet = std::move(packets_.begin()->second.first);
        packets_.erase(packets_.begin());
        misses_ = 0;
        return result;
    }
    // Once idle, the next packet waits out the minimum delay again.
    if (packets_.empty() && misses_ > settings_.idleAfterMisses) {
        playing_ = false;
        return result;
    }
    result.state = State::Missing;
    return result;
}

inline void FixedJitterBuffer::advance(uint32_t samples) {
    due_ += samples;
}

// due_ may stay stale because pop() sets it when playout restarts; late_ keeps counting across
// resets.
inline void FixedJitterBuffer::reset() {
    packets_.clear();
    unwrapper_.reset();
    playing_ = false;
    misses_ = 0;
}

}  // namespace mediabench
