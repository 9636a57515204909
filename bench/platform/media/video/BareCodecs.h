#pragma once
// Each codec library called directly, without the engine's codec layer:
// the same picture encoded and decoded in the library's own calls, with the
// essential settings the engine's codecs use. The yardstick of the codec
// benchmark.

#include <memory>

#include "platform/media/video/VideoCodec.h"

namespace videobench {

class BareCodec {
  public:
    virtual ~BareCodec() = default;
    // Encodes and decodes one picture.
    virtual void run(const media::video::I420Frame& picture) = 0;
};

// Null for a codec the library cannot open at this size.
std::unique_ptr<BareCodec> makeBareCodec(media::video::VideoCodecType type, int width, int height,
                                         int frameRate, int bitRateKbps);

}  // namespace videobench
