#include "tests/app/shell/fuzz/ShellFuzzTargets.h"

#include <cstdlib>
#include <string>

#include "app/shell/KLCredentialManagerAIM.h"
#include "app/shell/KLZMSGURLHandler.h"
#include "platform/os/Strings.h"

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

int fuzzURLRouter(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    static KLZMSGURLHandler handler;
    if (const auto command = KLZMSGURLHandler::parseURL(input)) {
        static_cast<void>(handler.networkForCommand(*command));
    }
    // Split the input into an ID and a text at its first NUL.
    const auto cut = input.find('\0');
    const std::string id = input.substr(0, cut);
    const std::string text = cut == std::string::npos ? "" : input.substr(cut + 1);
    if (!id.empty() && os::isValidUTF8(id) && os::isValidUTF8(text)) {
        const auto back = KLZMSGURLHandler::parseURL(KLZMSGURLHandler::sendIMURL(id, text));
        if (!back || back->argument("default") != id || back->argument("m") != text) {
            std::abort();
        }
    }
    return 0;
}

}  // namespace shellfuzz
