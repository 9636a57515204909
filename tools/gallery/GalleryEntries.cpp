#include "tools/gallery/GalleryEntries.h"

namespace gallery {

std::vector<Entry> applicationEntries() {
    std::vector<Entry> entries;
    for (auto group :
         {contactsEntries, settingsEntries, chatEntries, callsEntries, voiceAccountEntries}) {
        for (auto& entry : group()) {
            entries.push_back(std::move(entry));
        }
    }
    return entries;
}

void disposeApplicationEntries() {
    disposeVoiceAccountEntries();
    disposeCallsEntries();
    disposeSettingsEntries();
    disposeContactsEntries();
}

}  // namespace gallery
