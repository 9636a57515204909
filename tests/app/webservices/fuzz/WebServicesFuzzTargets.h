#pragma once
// The fuzz target of the web services' notification poll; it takes any
// bytes and must neither crash nor leak. The libFuzzer entry point and the
// corpus replay test of the normal build both call it.

#include <cstddef>
#include <cstdint>

class ZMService;

namespace webservicesfuzz {

// The notification poll's reply reader: any body that parses as JSON is
// read without fault, its results are handed over to a delegate that looks
// at every one, and the next sequence never goes below the one asked for.
int fuzzNotificationReply(ZMService& service, const uint8_t* data, size_t size);

}  // namespace webservicesfuzz
