/*
 * Fills one value into a localised text; a text without the placeholder comes back unchanged and
 * the value is not used.
 */
#include "app/contacts/KLLocalization.h"

#include "platform/os/Bundle.h"

std::string KLLocalizedFormat(const std::string& key, const std::string& value) {
    std::string text = os::localized(key);
    const size_t at = text.find("%@");
    if (at != std::string::npos) {
        text.replace(at, 2, value);
    }
    return text;
}
