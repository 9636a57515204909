#pragma once
// The fuzz targets of the files the platform reads back from the data root:
// a keychain item and the preferences file, as a damaged disk or another
// program may leave them. Each takes any bytes and must neither crash nor
// leak. The libFuzzer entry points and the corpus replay test of the
// normal build both call them; each works in the current data root.

#include <cstddef>
#include <cstdint>

namespace osfuzz {

// The bytes as the file of one keychain item, read back by Keychain::get:
// a secret comes back only from an item that stays in place, and an item
// that cannot be read is set aside, never kept and never both.
int fuzzKeychainItem(const uint8_t* data, size_t size);

// The bytes as the preferences file, loaded by a store: whatever was kept
// writes out and reads back as the same values, none left unread.
int fuzzPreferencesFile(const uint8_t* data, size_t size);

}  // namespace osfuzz
