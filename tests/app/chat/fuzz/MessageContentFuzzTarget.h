#pragma once
// The fuzz target of a message's content as the conversation shows it: the
// text of a received message parsed for emoticons and links, its parsed
// places moved about (places of an earlier text), laid out, measured and
// drawn in a message view; and the same bytes judged as a received
// document's text by the document viewer.

#include <cstddef>
#include <cstdint>

namespace chatfuzz {

// Byte 0: bits 0-5 the width (40 to 355 points), bit 6 a document
// message, bit 7 own; byte 1: how far the places move (signed); the rest
// is the text. Always 0.
int fuzzMessageContent(const uint8_t* data, size_t size);

}  // namespace chatfuzz
