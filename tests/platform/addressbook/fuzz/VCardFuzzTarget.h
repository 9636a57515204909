#pragma once
// The vCard reader's fuzz body, shared by the libFuzzer target and the
// corpus replay of the normal build: the bytes are read as vCard text, the
// cards read are written and read again, and the second reading must give
// the same cards.

#include <cstddef>
#include <cstdint>

namespace vcardfuzz {

int fuzzVCards(const uint8_t* data, size_t size);

}  // namespace vcardfuzz
