#pragma once
// The receive buffer of a channel: packets wait, ordered by timestamp, until
// they are due, so that reordered and delayed packets still play in order,
// and the delay adapts to the network.
//
// Arrivals are measured against a baseline: the lowest of (arrival time -
// media time) seen, which rises by at most `driftPerMille` of the elapsed
// time, so that it follows a sender clock that runs fast or slow. A packet's
// lateness is how far it came after the baseline. A packet is lost to
// lateness only when a later one overtook it (with nothing later waiting the
// channel conceals until it comes), so the lateness the target follows is
// that of the packets that came after a later one, dropped as late or not,
// and 0 for the others (an arrival stamped no later than a pop asked at
// that time came after that pop, and counts from just after it): a stall
// that holds packets back and then delivers them in order raises the delay
// while it lasts, not the target. The target
// delay is a high percentile (`percentile`) of that over the last
// `windowMs`, within [minDelayMs, maxDelayMs]. It rises at once and falls
// by at most `fallMsPerSecond`.
//
// The channel asks for the packet due when it needs more audio (pop). The
// delay it plays at (when it starts - its media time - baseline)
// is kept within [target, target + bandMs], and once outside it steered
// back to within `settleMs` above the target, so that without jitter it
// plays at the floor: each packet played carries how much the channel is to
// stretch (positive) or shorten (negative) its audio by, shortening by at
// most a quarter of a packet, and whole packets are never dropped for it.
// When the packet due is
// not there:
//   - Missing: a later packet waits and the one due has passed its own
//     time: it is lost; the channel conceals it and moves on (advance);
//   - Expand: nothing later waits, or playout runs ahead of the target: the
//     channel conceals without moving on, so that a packet that comes late
//     still plays (it is late only once a later one has played);
// a later packet whose own time has come plays at once (the gap, after
// silence or a forward jump of the timestamps, was covered meanwhile).
// After `idleAfterMs` of expansion with nothing waiting playout stops and
// starts afresh with the next packet. A packet more than `jumpMs` behind the
// playout point starts a new timeline (the sender's timestamps jumped back);
// a packet behind it by less is dropped as late. Packets that waited more
// than twice `maxDelayMs` are dropped oldest first (overflow).
//
// Times are milliseconds of the engine's media clock. Not thread-safe: the
// channel locks around it.

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

namespace media {

struct JitterBufferSettings {
    static constexpr int kMinDelayMs = 20;
    static constexpr int kMaxDelayMs = 400;
    static constexpr int kWindowMs = 10000;
    static constexpr double kPercentile = 0.99;
    static constexpr int kFallMsPerSecond = 20;
    static constexpr int kBandMs = 20;
    static constexpr int kSettleMs = 5;
    static constexpr int kDriftPerMille = 20;
    static constexpr int kIdleAfterMs = 250;
    static constexpr int kJumpMs = 1000;

    int minDelayMs = kMinDelayMs;
    int maxDelayMs = kMaxDelayMs;
    int windowMs = kWindowMs;
    double percentile = kPercentile;
    int fallMsPerSecond = kFallMsPerSecond;
    int bandMs = kBandMs;
    int settleMs = kSettleMs;
    int driftPerMille = kDriftPerMille;
    int idleAfterMs = kIdleAfterMs;
    int jumpMs = kJumpMs;
};

// RTP timestamps on a line that does not wrap: the first one stands at
// 2^32, each other at its distance (within half the range) from the highest
// so far.
class TimestampUnwrapper {
  public:
    int64_t unwrap(uint32_t ts) {
        if (!have_) {
            have_ = true;
            last_ = ts;
            lastUnwrapped_ = int64_t(1) << 32;
            return lastUnwrapped_;
        }
        const int64_t value = lastUnwrapped_ + static_cast<int32_t>(ts - last_);
        if (value > lastUnwrapped_) {
            last_ = ts;
            lastUnwrapped_ = value;
        }
        return value;
    }
    void reset() { have_ = false; }

  private:
    bool have_ = false;
    uint32_t last_ = 0;
    int64_t lastUnwrapped_ = 0;
};

struct BufferedPacket {
    uint32_t timestamp = 0;
    uint8_t payloadType = 0;
    bool marker = false;
    std::vector<uint8_t> payload;
};

class JitterBuffer {
  public:
    explicit JitterBuffer(JitterBufferSettings settings = {});

    // The codec's clock rate, for the delays in milliseconds. A new rate
    // measures the baseline afresh.
    void setClockRate(int rate);

    void put(BufferedPacket packet, int64_t nowMs);

    enum class State { Idle, Packet, Missing, Expand };
    struct Pop {
        State state = State::Idle;
        BufferedPacket packet;
        // Packet: milliseconds to stretch (positive) or shorten (negative)
        // the packet's audio by.
        int adjustMs = 0;
    };
    // What plays next, asked at `nowMs` (a packet not there by then is
    // missing, however soon the audio before it ends), with `queuedMs` of
    // audio still to play before it (its delay counts from then); Idle
    // before playout starts.
    Pop pop(int64_t nowMs, double queuedMs = 0);
    // Moves the due timestamp on by `samples` (the samples of the packet
    // just played, or concealed in place of a lost one).
    void advance(uint32_t samples);

    bool isPlaying() const { return playing_; }
    size_t size() const { return packets_.size(); }
    int targetDelayMs() const;
    // The delay the last packet was played at; none before the first.
    std::optional<double> lastDelayMs() const { return lastDelay_; }
    uint64_t lateDrops() const { return late_; }
    uint64_t overflowDrops() const { return overflow_; }
    uint64_t timelineResets() const { return timelines_; }
    void reset();
    // The room of payloads played, for the packets put next: a payload
    // given back once played, taken (empty, its room kept) for the next
    // packet, so that the packets' bytes are not allocated each time.
    std::vector<uint8_t> takeRoom();
    void giveRoom(std::vector<uint8_t> payload);

  private:
    struct Entry {
        int64_t ts;  // unwrapped
        BufferedPacket packet;
        int64_t arrivalMs;
    };
    using Entries = std::vector<Entry>;
    double mediaMs(int64_t ts) const { return double(ts) * 1000.0 / clockRate_; }
    // The time the packet of `ts` is due at the target delay.
    double scheduleOf(int64_t ts) const { return mediaMs(ts) + baseline_ + target_; }
    // Measures an arrival; its lateness, or none when it starts a new baseline.
    std::optional<double> measure(int64_t ts, int64_t nowMs);
    void record(double latenessMs, int64_t nowMs);
    // What an arrival at `nowMs` counts late beyond its time: one that
    // comes no later than a pop asked at that time came after it (the
    // clock's resolution, or a playout that runs in steps and takes the
    // packets of its step only at the next), so it counts from just after.
    double afterLastPop(int64_t nowMs) const;
    void updateTarget(int64_t nowMs);
    void dropOverflow(int64_t nowMs);
    Pop play(Entries::iterator it, double playMs);
    // Drops the packet at `it` (its payload's room kept); the one after it.
    Entries::iterator drop(Entries::iterator it);

    JitterBufferSettings settings_;
    int clockRate_ = 8000;
    // By unwrapped timestamp, one packet each: a few, most often put at
    // the end and taken from the front, in one run of memory that is
    // allocated once.
    Entries packets_;
    TimestampUnwrapper unwrapper_;

    // Baseline and target.
    bool haveBaseline_ = false;
    double baseline_ = 0;
    int64_t lastArrivalMs_ = 0;
    std::deque<std::pair<int64_t, int>> window_;  // arrival, lateness in ms
    std::vector<int> histogram_;                  // window_ by lateness
    int percentileBin_ = 0;                       // the window's percentile
    int atOrAbove_ = 0;                           // entries at it or above
    double target_ = 0;
    int64_t targetUpdatedMs_ = 0;

    // The highest timestamp received on this timeline.
    std::optional<int64_t> highest_;

    // Playout.
    bool playing_ = false;
    bool shortening_ = false;  // steering down to the target
    double packetMs_ = 20;     // the audio of the last packet played
    int64_t due_ = 0;
    int64_t expandingSinceMs_ = -1;
    std::optional<double> lastDelay_;
    std::optional<int64_t> lastPopMs_;  // when the channel last asked
    uint64_t late_ = 0;
    uint64_t overflow_ = 0;
    uint64_t timelines_ = 0;
    std::vector<std::vector<uint8_t>> rooms_;
};

}  // namespace media
