#pragma once
// A value that is only reached under its own lock.
//
// Threads: any thread; withLocked() holds the lock for the whole call, so
// the function sees and leaves the value consistent. The function must not
// call back into the same Guarded (the lock is not recursive unless Mutex is).
// Ownership: the Guarded owns the value; references to it must not escape
// the function given to withLocked().
//
//   struct Session { std::string server; std::string id; };
//   os::Guarded<Session> session_;
//   session_.withLocked([&](Session& s) { s.server = server; s.id = id; });
//   std::string id() const { return session_.withLocked([](const Session& s) { return s.id; }); }

#include <mutex>
#include <type_traits>
#include <utility>

namespace os {

template <class T, class Mutex = std::mutex>
class Guarded {
  public:
    template <class... Args>
    explicit Guarded(Args&&... args) : value_(std::forward<Args>(args)...) {}
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

    // Calls f(value) under the lock and returns what f returns.
    template <class F>
    decltype(auto) withLocked(F&& f) {
        std::lock_guard lock(mutex_);
        return std::forward<F>(f)(value_);
    }
    template <class F>
    decltype(auto) withLocked(F&& f) const {
        std::lock_guard lock(mutex_);
        return std::forward<F>(f)(value_);
    }

    // A copy of the whole value, taken under the lock.
    T copy() const {
        std::lock_guard lock(mutex_);
        return value_;
    }

    // Replaces the whole value under the lock; gives the value it replaced.
    T exchange(T value) {
        std::lock_guard lock(mutex_);
        return std::exchange(value_, std::move(value));
    }

    // One member of the value, read or replaced under the lock.
    template <class M>
    M get(M T::*member) const {
        std::lock_guard lock(mutex_);
        return value_.*member;
    }
    template <class M>
    void set(M T::*member, std::type_identity_t<M> value) {
        std::lock_guard lock(mutex_);
        value_.*member = std::move(value);
    }

  private:
    mutable Mutex mutex_;
    T value_;
};

}  // namespace os
