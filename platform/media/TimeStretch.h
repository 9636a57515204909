#pragma once
// Changes the length of decoded audio without changing its pitch, for the
// jitter buffer's delay: whole pitch periods are taken out or repeated, each
// joined to its neighbours by a cross-fade, so that a tone or a voiced sound
// goes on without a break. Silence and noise change length the same way.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace media {

// Lengthens (`wantedSamples` > 0) or shortens (< 0) `pcm` by about that
// many samples, in whole periods (one at least), by at most half its length
// when shortening and its whole length when lengthening; returns the change
// made (0 when `pcm` is too short for a period of `rate`).
long changeLength(std::vector<int16_t>& pcm, long wantedSamples, int rate);

}  // namespace media
