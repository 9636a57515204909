#pragma once
// Observation of named properties: an object publishes changes of a
// property (a value that is set, a list that gains, loses or replaces
// members) to the observers of that property, in order of registration.
// Observers read the new value from the object itself. A property made
// from others (a status text from the status and the duration) is declared
// dependent on them once, and its observers learn each change of those.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/os/NotificationCenter.h"

namespace os {

struct PropertyChange {
    enum class Kind { Setting, Insertion, Removal, Replacement };
    Kind kind = Kind::Setting;
    // The positions that changed, for list properties (ascending).
    std::vector<size_t> indexes;
    // True for the call made at registration when it was asked for.
    bool initial = false;
};

class Observable {
  public:
    using Handler = std::function<void(const std::string& key, const PropertyChange& change)>;

    Observable();
    virtual ~Observable();
    Observable(const Observable&) = delete;
    Observable& operator=(const Observable&) = delete;

    // Observes `key`; with `initial`, the handler is called once at once
    // (kind Setting, initial true). Observing stops when the token goes.
    [[nodiscard]] ObserverToken addObserver(const std::string& key, Handler handler,
                                            bool initial = false);

    size_t observerCount(const std::string& key) const;

  protected:
    // Tell the observers of `key`; called by the object after the change.
    // Then the observers of each key that depends on `key` are told (a
    // Setting), in the order the dependencies were declared.
    void didChangeValue(const std::string& key);
    void didChange(const std::string& key, PropertyChange::Kind kind, std::vector<size_t> indexes);
    // Declares that `key` is made from `causes`: a change of any of them is
    // a change of `key` too. Declared by the object as it is made; the
    // dependencies must not form a cycle.
    void setKeysAffectingKey(const std::string& key, const std::vector<std::string>& causes);

  private:
    void tell(const std::string& key, PropertyChange::Kind kind, std::vector<size_t> indexes);

    struct Impl;
    std::shared_ptr<Impl> impl_;
};

}  // namespace os
