// Fuzz target of the URL-scheme command router's reading of a URL: any
// bytes are taken apart without fault or leak, and a conversation URL the
// application builds from any valid text reads back as that ID and text.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/shell/KLZMSGURLHandler.h"
#include "platform/os/Strings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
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
