#pragma once
// The application bundle: the resources folder and its string tables.
//
// The folder is $ZELVO_RESOURCES when set, else "resources" beside the
// program when present, else the build tree's resources folder.
//
// String tables are files "<table>.strings" in the resources folder, lines
// of the form
//     "key" = "value";
// with /* */ and // comments and the escapes \" \\ \n \t \r and \UXXXX
// (a UTF-16 code unit in hexadecimal; surrogate pairs are joined).

#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace os {

class Bundle {
  public:
    // The reference stays valid as long as the process: a main bundle that
    // setMainResourcePath replaces is kept for the threads that still read it.
    static Bundle& main();

    explicit Bundle(std::string resourcePath);

    const std::string& resourcePath() const { return resourcePath_; }

    // The path of "<name>.<type>" (or "<name>" when type is empty), in
    // `directory` under the resources folder when given; empty when there
    // is no such file or the name would leave the resources folder.
    std::string pathForResource(const std::string& name, const std::string& type,
                                const std::string& directory = "") const;

    // The table's text for `key`; without an entry, `value` when it is not
    // empty, else the key itself.
    std::string localizedString(const std::string& key, const std::string& value = "",
                                const std::string& table = "Localizable") const;
    // The table's text for `key`, or nothing.
    std::optional<std::string> tableString(const std::string& key, const std::string& table) const;

    // A value of the bundle's information ("CFBundleVersion", ...): the
    // string table "Info"; empty when it has no such entry.
    std::string objectForInfoDictionaryKey(const std::string& key) const;

    // Parses the text of a string table; nothing for malformed text.
    static std::optional<std::map<std::string, std::string>> parseStringTable(
        const std::string& text);

    // Points the main bundle at another folder (tests); empty restores the default.
    static void setMainResourcePath(const std::string& path);

  private:
    const std::map<std::string, std::string>& table(const std::string& name) const;

    std::string resourcePath_;
    mutable std::mutex mutex_;
    mutable std::map<std::string, std::map<std::string, std::string>> tables_;
};

// Shorthand for Bundle::main().localizedString(key): the user-visible text
// for an English key.
std::string localized(const std::string& key);

}  // namespace os
