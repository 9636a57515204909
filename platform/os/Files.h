#pragma once
// File helpers and the data root: the folders that the phone gives an
// application (Documents, Library/Caches, Library/Logs, tmp), under
// $ZELVO_HOME, else under the user's XDG data folder ("zelvo").

#include <optional>
#include <string>
#include <string_view>

namespace os {

// The data root and its folders; each is created (mode 0700) on first use.
std::string dataRoot();
std::string documentsDirectory();
std::string libraryDirectory();
std::string cachesDirectory();
std::string logsDirectory();
std::string preferencesDirectory();
std::string temporaryDirectory();

// Points the data root at `path` for the rest of the process (tests give
// each test a fresh root); an empty path restores $ZELVO_HOME / XDG.
void setDataRoot(const std::string& path);

// Creates `path` and its missing parents. True when it exists afterwards.
bool ensureDirectory(const std::string& path, unsigned mode = 0700);
bool fileExists(const std::string& path);
std::optional<std::string> readFile(const std::string& path);
// Writes through a temporary file in the same folder and renames it over
// `path`, so readers see the old or the new content, never a mix.
bool writeFileAtomically(const std::string& path, std::string_view content, unsigned mode = 0600);
bool removeFile(const std::string& path);
// A local file of ours that cannot be read (damaged on disk, or written by
// something else) renamed to `path` + ".damaged", an earlier one there
// replaced, with one line in the log that names it and says `why`: the
// program goes on without it, and the file stays for a look. False when
// it could not be moved.
bool setDamagedFileAside(const std::string& path, std::string_view why);
// Joins two path parts with one "/".
std::string joinPath(const std::string& a, const std::string& b);

// A file-name component made from outside text (a user name, a name from
// the network): never empty, never "." or "..", no "/" and no NUL; bytes
// other than letters, digits, "-", "_", ".", "@" and "+" are written as
// %XX ("@" and "+" stay), so two different texts never give the same name.
std::string safeFileName(std::string_view text);

// A fresh empty folder under the system's temporary folder (tests).
std::string makeTemporaryDirectory(const std::string& prefix = "zelvo");
// Removes a folder and everything under it.
bool removeTree(const std::string& path);

}  // namespace os
