#pragma once
// Each codec library called directly, without the engine's codec layer:
// the same picture encoded and decoded in the library's own calls, with the
// essential settings the engine's codecs use (VP8: all of them, from
// Vp8Settings.h). The yardstick of the codec benchmark.

#include <cstddef>
#include <memory>

#include "platform/media/video/VideoCodec.h"

namespace videobench {

class BareCodec {
  public:
    virtual ~BareCodec() = default;
    // Encodes and decodes one picture; the bytes it was encoded in.
    virtual size_t run(const media::video::I420Frame& picture) = 0;
};

// Null for a codec the library cannot open at this size. `settings` are
// the ones the engine's encoder is configured with; the VP8 encoder takes
// all of them as the engine's does (Vp8Settings.h), the others their size,
// rate and bit rate.
std::unique_ptr<BareCodec> makeBareCodec(media::video::VideoCodecType type,
                                         const media::video::VideoEncoderSettings& settings);

}  // namespace videobench
