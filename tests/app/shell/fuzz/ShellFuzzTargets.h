#pragma once
// The fuzz targets of the shell; each takes any bytes and must neither
// crash nor leak. The libFuzzer entry points and the corpus replay test of
// the normal build both call them.

#include <cstddef>
#include <cstdint>

namespace shellfuzz {

// The partner-credential API's answers as the AIM credential manager
// reads them: any bytes are read for the crumb, the verdict and the linked
// logins without fault or leak.
int fuzzPartnerAnswer(const uint8_t* data, size_t size);
// The URL-scheme command router's reading of a URL: any bytes are taken
// apart without fault or leak, and a conversation URL the application
// builds from any valid text reads back as that ID and text.
int fuzzURLRouter(const uint8_t* data, size_t size);

}  // namespace shellfuzz
