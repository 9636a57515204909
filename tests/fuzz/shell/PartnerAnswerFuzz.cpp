// Fuzz target of the partner-credential API's answers as the AIM
// credential manager reads them: any bytes are read for the crumb, the
// verdict and the linked logins without fault or leak.

#include <cstddef>
#include <cstdint>
#include <string>

#include "app/shell/KLCredentialManagerAIM.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string answer(reinterpret_cast<const char*>(data), size);
    size_t found = 0;
    for (const char* name : {"session", "success", "credentials"}) {
        if (const auto value = KLCredentialManagerAIM::answerValue(answer, name)) {
            found += value->size();
        }
    }
    static_cast<void>(found);
    return 0;
}
