#pragma once
// The gallery's entries for the application's screens, listed after the
// view layer's own. Each group of screens keeps its entries in a file of
// its own; applicationEntries() lists the groups in order, and
// disposeApplicationEntries() lets go of what their screens set up (sample
// stores and shared controllers) when the gallery goes.

#include <functional>
#include <string>
#include <vector>

#include "platform/ui/NavigationController.h"

namespace gallery {

struct Entry {
    std::string name;
    // Shows the screen on the gallery's navigation controller.
    std::function<void(ui::NavigationController& nav, bool animated)> open;
};

std::vector<Entry> applicationEntries();
void disposeApplicationEntries();

// The chat screens (ChatGallery.cpp).
std::vector<Entry> chatEntries();

// The contact screens (ContactsGallery.cpp).
std::vector<Entry> contactsEntries();
void disposeContactsEntries();

// The call screens (CallsGallery.cpp).
std::vector<Entry> callsEntries();
void disposeCallsEntries();

// The voice account screen (VoiceAccountGallery.cpp).
std::vector<Entry> voiceAccountEntries();
void disposeVoiceAccountEntries();

// The status, sign-in and settings screens (SettingsGallery.cpp).
std::vector<Entry> settingsEntries();
void disposeSettingsEntries();

}  // namespace gallery
