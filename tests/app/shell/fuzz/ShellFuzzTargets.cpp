#include "tests/app/shell/fuzz/ShellFuzzTargets.h"

#include <string>

#include "app/shell/KLCredentialManagerAIM.h"

namespace shellfuzz {

int fuzzPartnerAnswer(const uint8_t* data, size_t size) {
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

}  // namespace shellfuzz
