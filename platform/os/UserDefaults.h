#pragma once
// Preferences: the standard store that the application's preferences and
// the SDK's settings share. Typed values, registered defaults that are never
// persisted, remove, synchronize. Persisted as a JSON file in the data root
// (Library/Preferences/defaults.json), written atomically. Thread-safe.

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/os/Value.h"

namespace os {

class UserDefaults {
  public:
    // The process's store, loaded from the current data root on first use.
    static UserDefaults& standard();
    // Writes the standard store and forgets it: the next standard() loads
    // afresh from the data root of that moment (tests, after changing root).
    static void resetStandard();

    // A store kept in the file at `path`.
    explicit UserDefaults(std::string path);
    ~UserDefaults();
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    // The stored value, else the registered default, else nothing.
    std::optional<Value> objectForKey(const std::string& key) const;
    bool hasKey(const std::string& key) const { return objectForKey(key).has_value(); }

    // As the platform reads them: missing or unconvertible values give 0,
    // false, 0.0, ""; numbers, booleans and numeric strings convert.
    int64_t integerForKey(const std::string& key) const;
    bool boolForKey(const std::string& key) const;
    double doubleForKey(const std::string& key) const;
    // Strings as they are; numbers in decimal; anything else "".
    std::string stringForKey(const std::string& key) const;
    std::optional<Date> dateForKey(const std::string& key) const;
    std::optional<Data> dataForKey(const std::string& key) const;
    std::optional<Array> arrayForKey(const std::string& key) const;
    std::optional<Dictionary> dictionaryForKey(const std::string& key) const;

    // Strict reads: a value only when the key holds that kind (an integer
    // number for integerValue, a boolean for booleanValue).
    std::optional<int64_t> integerValue(const std::string& key) const;
    std::optional<bool> booleanValue(const std::string& key) const;
    std::optional<std::string> stringValue(const std::string& key) const;

    void setObject(const std::string& key, Value value);
    void setInteger(const std::string& key, int64_t v) { setObject(key, Value(v)); }
    void setBool(const std::string& key, bool v) { setObject(key, Value(v)); }
    void setDouble(const std::string& key, double v) { setObject(key, Value(v)); }
    void setString(const std::string& key, const std::string& v) { setObject(key, Value(v)); }
    void removeObjectForKey(const std::string& key);

    // Defaults consulted when a key holds nothing; kept in memory only.
    void registerDefaults(const Dictionary& defaults);

    // Writes pending changes to the file. False when writing failed.
    bool synchronize();

    // Every stored value merged over the registered defaults.
    Dictionary dictionaryRepresentation() const;
    const std::string& path() const { return path_; }

    // The file's text for a set of values, and back (dates and data keep
    // their kind). decode gives nothing for a text that is not a JSON
    // object; a value it cannot read (of no kind it writes, or nested past
    // os::kJSONNestingLimit) is left out and its key added to `*unread`.
    static std::string encode(const Dictionary& values);
    static std::optional<Dictionary> decode(const std::string& text,
                                            std::vector<std::string>* unread = nullptr);

  private:
    std::string path_;
    mutable std::mutex mutex_;
    std::mutex writeMutex_;
    Dictionary values_;
    Dictionary registered_;
    uint64_t generation_ = 0;
    uint64_t written_ = 0;
};

}  // namespace os
