#include <memory>

#include "app/webservices/ZMService.h"
#include "tests/app/webservices/fuzz/WebServicesFuzzTargets.h"
#include "tests/support/FuzzEntry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static std::shared_ptr<ZMService> service = [] {
        testsupport::prepareFuzzProcess(false);
        return std::make_shared<ZMService>(os::Dictionary{});
    }();
    return webservicesfuzz::fuzzNotificationReply(*service, data, size);
}
