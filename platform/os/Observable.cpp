#include "platform/os/Observable.h"

#include <map>

namespace os {

struct Observable::Impl {
    struct Entry {
        uint64_t id;
        std::string key;
        std::shared_ptr<Handler> handler;
    };
    mutable std::mutex mutex;
    std::vector<Entry> entries;
    uint64_t nextId = 1;
    // For each key, the keys made from it.
    std::map<std::string, std::vector<std::string>> dependents;
};

Observable::Observable() : impl_(std::make_shared<Impl>()) {}
Observable::~Observable() = default;

ObserverToken Observable::addObserver(const std::string& key, Handler handler, bool initial) {
    auto h = std::make_shared<Handler>(std::move(handler));
    uint64_t id;
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        id = impl_->nextId++;
        impl_->entries.push_back(Impl::Entry{id, key, h});
    }
    if (initial) {
        PropertyChange c;
        c.initial = true;
        (*h)(key, c);
    }
    std::weak_ptr<Impl> weak = impl_;
    return ObserverToken([weak, id] {
        auto impl = weak.lock();
        if (!impl) {
            return;
        }
        std::shared_ptr<Handler> dropped;
        std::lock_guard<std::mutex> lock(impl->mutex);
        std::erase_if(impl->entries, [&](const Impl::Entry& e) {
            if (e.id == id) {
                dropped = e.handler;
                return true;
            }
            return false;
        });
    });
}

size_t Observable::observerCount(const std::string& key) const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    size_t n = 0;
    for (const auto& e : impl_->entries) {
        n += e.key == key ? 1 : 0;
    }
    return n;
}

void Observable::didChangeValue(const std::string& key) {
    didChange(key, PropertyChange::Kind::Setting, {});
}

void Observable::setKeysAffectingKey(const std::string& key,
                                     const std::vector<std::string>& causes) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    for (const std::string& cause : causes) {
        impl_->dependents[cause].push_back(key);
    }
}

void Observable::didChange(const std::string& key, PropertyChange::Kind kind,
                           std::vector<size_t> indexes) {
    tell(key, kind, std::move(indexes));
    std::vector<std::string> dependents;
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        const auto found = impl_->dependents.find(key);
        if (found != impl_->dependents.end()) {
            dependents = found->second;
        }
    }
    for (const std::string& dependent : dependents) {
        didChange(dependent, PropertyChange::Kind::Setting, {});
    }
}

void Observable::tell(const std::string& key, PropertyChange::Kind kind,
                      std::vector<size_t> indexes) {
    std::vector<std::pair<uint64_t, std::shared_ptr<Handler>>> targets;
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        for (const auto& e : impl_->entries) {
            if (e.key == key) {
                targets.emplace_back(e.id, e.handler);
            }
        }
    }
    PropertyChange c;
    c.kind = kind;
    c.indexes = std::move(indexes);
    for (const auto& [id, handler] : targets) {
        // An observer removed by an earlier one in this round is skipped.
        bool live = false;
        {
            std::lock_guard<std::mutex> lock(impl_->mutex);
            for (const auto& e : impl_->entries) {
                if (e.id == id) {
                    live = true;
                    break;
                }
            }
        }
        if (live) {
            (*handler)(key, c);
        }
    }
}

}  // namespace os
