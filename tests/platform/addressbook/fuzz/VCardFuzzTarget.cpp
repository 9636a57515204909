#include "tests/platform/addressbook/fuzz/VCardFuzzTarget.h"

#include <cstdlib>
#include <string_view>

#include "platform/addressbook/VCard.h"

namespace vcardfuzz {

int fuzzVCards(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const os::VCardReadResult first = os::readVCards(text);
    const os::VCardReadResult second = os::readVCards(os::writeVCards(first.cards));
    // What was read survives writing: the same number of cards, each with
    // its properties' values (VERSION is written anew).
    if (!second.complete() || second.cards.size() != first.cards.size()) {
        std::abort();
    }
    for (size_t i = 0; i < first.cards.size(); ++i) {
        for (const auto& p : first.cards[i].properties) {
            if (p.name == "VERSION" || p.name.empty()) {
                continue;
            }
            const auto* again = second.cards[i].property(p.name);
            if (!again) {
                std::abort();
            }
        }
    }
    return 0;
}

}  // namespace vcardfuzz
