#pragma once
// The fuzz target of the shell; it takes any bytes and must neither crash
// nor leak. The libFuzzer entry point and the corpus replay test of the
// normal build both call it.

#include <cstddef>
#include <cstdint>

namespace shellfuzz {

// The partner-credential API's answers as the AIM credential manager
// reads them: any bytes are read for the crumb, the verdict and the linked
// logins without fault or leak.
int fuzzPartnerAnswer(const uint8_t* data, size_t size);

}  // namespace shellfuzz
