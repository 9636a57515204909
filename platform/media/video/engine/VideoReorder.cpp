#include "platform/media/video/engine/VideoReorder.h"

namespace media::video {

void ReorderWindow::reset() {
    started_ = false;
    held_.clear();
}

void ReorderWindow::release(std::vector<ReorderedPacket>& ready) {
    for (auto it = held_.begin(); it != held_.end() && it->first == next_;) {
        ready.push_back(std::move(it->second.packet));
        it = held_.erase(it);
        ++next_;
    }
}

void ReorderWindow::push(ReorderedPacket packet, int64_t nowMs,
                         std::vector<ReorderedPacket>& ready) {
    if (!started_) {
        started_ = true;
        next_ = packet.info.sequence;
    }
    // The number nearest the point handed on, of those with these 16 bits.
    const auto delta = int16_t(uint16_t(packet.info.sequence - uint16_t(next_)));
    int64_t extended = next_ + delta;
    if (delta < -kRestartDistance || delta > kRestartDistance) {
        // The sender started its numbers anew: what waits goes on first.
        for (auto& [number, held] : held_) {
            ready.push_back(std::move(held.packet));
        }
        held_.clear();
        next_ = packet.info.sequence;
        extended = next_;
    } else if (extended < next_) {
        ++tooLate_;
        return;
    }
    held_.emplace(extended, Held{std::move(packet), nowMs});
    release(ready);
    poll(nowMs, ready);
}

void ReorderWindow::poll(int64_t nowMs, std::vector<ReorderedPacket>& ready) {
    while (!held_.empty() &&
           (held_.size() > maxHeld_ || nowMs - held_.begin()->second.arrivalMs >= waitMs_)) {
        next_ = held_.begin()->first;  // the gap is given up
        release(ready);
    }
}

}  // namespace media::video
