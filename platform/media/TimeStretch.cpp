#include "platform/media/TimeStretch.h"

#include <algorithm>
#include <cmath>

namespace media {

namespace {

// Periods searched: 2.5 ms (400 Hz) to 15 ms (67 Hz).
constexpr int kShortestPeriodPerSecond = 400;
constexpr int kLongestPeriodPerSecond = 67;

// The lag in [shortest, longest] at which x[0..lag) best matches
// x[lag..2 lag) (normalised cross-correlation); the shortest for silence.
size_t bestPeriod(const int16_t* x, size_t shortest, size_t longest) {
    size_t best = shortest;
    double bestScore = -2.0;
    for (size_t lag = shortest; lag <= longest; ++lag) {
        double cross = 0;
        double e0 = 0;
        double e1 = 0;
        for (size_t i = 0; i < lag; ++i) {
            const double a = x[i];
            const double b = x[i + lag];
            cross += a * b;
            e0 += a * a;
            e1 += b * b;
        }
        if (e0 + e1 < 1.0) {
            continue;  // silence matches at any lag
        }
        const double score = cross / std::sqrt(std::max(e0 * e1, 1.0));
        // A longer lag must match clearly better to be taken: multiples of
        // the period match as well as the period itself.
        if (score > bestScore + 1e-3) {
            bestScore = score;
            best = lag;
        }
    }
    return best;
}

// out[i] fades from `from` to `to` over `n` samples.
void crossFade(const int16_t* from, const int16_t* to, size_t n, std::vector<int16_t>& out) {
    for (size_t i = 0; i < n; ++i) {
        const double w = (double(i) + 0.5) / double(n);
        out.push_back(static_cast<int16_t>(std::lround(from[i] * (1.0 - w) + to[i] * w)));
    }
}

}  // namespace

long changeLength(std::vector<int16_t>& pcm, long wantedSamples, int rate) {
    const size_t shortest = size_t(std::max(1, rate / kShortestPeriodPerSecond));
    const size_t longest = std::min(size_t(rate / kLongestPeriodPerSecond), pcm.size() / 2);
    if (wantedSamples == 0 || longest < shortest) {
        return 0;
    }
    // At most half the audio away, or as much again.
    wantedSamples = std::clamp(wantedSamples, -long(pcm.size() / 2), long(pcm.size()));
    const size_t period = bestPeriod(pcm.data(), shortest, longest);
    std::vector<int16_t> out;
    out.reserve(pcm.size() + size_t(std::abs(wantedSamples)) + period);
    long changed = 0;
    if (wantedSamples < 0) {
        // x[0..p) fades into x[np..(n+1)p): n periods less, as near the
        // change wanted as whole periods come (one at least, half the audio
        // at most); the rest follows.
        const size_t most = std::max<size_t>(1, (pcm.size() / 2) / period);
        const size_t n = std::clamp<size_t>(
            size_t(std::lround(double(-wantedSamples) / double(period))), 1, most);
        crossFade(pcm.data(), pcm.data() + n * period, period, out);
        out.insert(out.end(), pcm.begin() + long((n + 1) * period), pcm.end());
        changed = -long(n * period);
    } else {
        // x[0..2p), then x[p..2p) fading into x[0..p) again, as many
        // periods as wanted; then x[p..) on.
        const long repeats = std::clamp<long>(wantedSamples / long(period), 1,
                                              std::max<long>(1, long(pcm.size() / period)));
        out.insert(out.end(), pcm.begin(), pcm.begin() + long(period));
        for (long r = 0; r < repeats; ++r) {
            crossFade(pcm.data() + period, pcm.data(), period, out);
        }
        out.insert(out.end(), pcm.begin() + long(period), pcm.end());
        changed = repeats * long(period);
    }
    pcm.swap(out);
    return changed;
}

}  // namespace media
