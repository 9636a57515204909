#pragma once
// media::video::CallbackSlot<T>: one registered callback object that the
// engine's threads call, and that its user may replace or remove from any
// thread. Replacing is synchronous: set() returns only once no call of the
// old object is under way on another thread, so the old object may be
// freed right after. A callback may replace its own slot (set() from inside
// invoke() on the same thread does not wait for itself).
//
//   CallbackSlot<GIPS_transport> transport;
//   transport.invoke([&](GIPS_transport& t) { t.SendPacket(ch, data, n); });
//   transport.set(nullptr);  // from here on `t` is never called

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace media::video {

namespace detail {
// The slots whose invoke() the calling thread is inside, innermost last.
inline std::vector<const void*>& slotsInCall() {
    thread_local std::vector<const void*> slots;
    return slots;
}
}  // namespace detail

template <class T>
class CallbackSlot {
  public:
    CallbackSlot() = default;
    CallbackSlot(const CallbackSlot&) = delete;
    CallbackSlot& operator=(const CallbackSlot&) = delete;

    // Registers `target` (null removes) and waits until no other thread is
    // inside a call of the object it replaces.
    void set(T* target) {
        std::unique_lock<std::mutex> lock(mutex_);
        target_ = target;
        const auto& mine = detail::slotsInCall();
        const int own = static_cast<int>(std::count(mine.begin(), mine.end(), this));
        idle_.wait(lock, [&] { return active_ <= own; });
    }

    T* get() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return target_;
    }
    bool empty() const { return get() == nullptr; }

    // Calls `f` with the registered object; false (and `f` not called) when
    // there is none.
    template <class F>
    bool invoke(F&& f) {
        T* target = nullptr;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            target = target_;
            if (target == nullptr) {
                return false;
            }
            ++active_;
        }
        auto& mine = detail::slotsInCall();
        mine.push_back(this);
        struct Leave {
            CallbackSlot* slot;
            ~Leave() {
                auto& stack = detail::slotsInCall();
                stack.pop_back();
                std::lock_guard<std::mutex> lock(slot->mutex_);
                --slot->active_;
                slot->idle_.notify_all();
            }
        } leave{this};
        f(*target);
        return true;
    }

  private:
    mutable std::mutex mutex_;
    std::condition_variable idle_;
    T* target_ = nullptr;
    int active_ = 0;
};

}  // namespace media::video
