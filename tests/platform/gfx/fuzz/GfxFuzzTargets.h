#pragma once
// The fuzz target of image bytes from the network (display images, cached
// pictures) as the graphics layer decodes them; it takes any bytes and must
// neither crash nor leak. The libFuzzer entry point and the corpus replay
// test of the normal build both call it.

#include <cstddef>
#include <cstdint>

namespace gfxfuzz {

// The bytes as Image::imageWithData reads them: no image, or one of at
// least a pixel whose every corner reads and that draws into a small
// context.
int fuzzImageData(const uint8_t* data, size_t size);

}  // namespace gfxfuzz
