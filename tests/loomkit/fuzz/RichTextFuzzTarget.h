#pragma once
// The fuzz target of the rich-text view's text layout: message text from the
// network reaches addText as it comes. The first byte chooses the block's
// width and line budget, the second a rating; the rest, cut at NUL bytes,
// is added fragment by fragment (every other fragment as a link), in a bubble, and
// the page is drawn. It must neither crash nor leak; the libFuzzer entry
// point and the corpus replay test of the normal build both call it.

#include <cstddef>
#include <cstdint>

namespace richtextfuzz {

int fuzzLayout(const uint8_t* data, size_t size);

// The fuzz target of image bytes as a page or a load delivers them: their
// declared size is read, they are decoded within the bounds, and a picture
// that decodes is placed on a page and drawn (the first byte choosing the
// fill style and effect).
int fuzzImage(const uint8_t* data, size_t size);

}  // namespace richtextfuzz
