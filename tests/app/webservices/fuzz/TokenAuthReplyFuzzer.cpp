// libFuzzer entry point (see WebServicesFuzzTargets.h).
#include "tests/app/webservices/fuzz/WebServicesFuzzTargets.h"
#include "tests/support/FuzzEntry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    testsupport::prepareFuzzProcess(false);
    return webservicesfuzz::fuzzTokenAuthReply(data, size);
}
