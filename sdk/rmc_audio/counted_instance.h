#pragma once
// One process-wide instance of T that counted users share (a media
// control's engine list): made by the first acquire(), dropped by the
// release() that ends the last use; a release() without a use does
// nothing. Each call logs "enter" at status level under the caller's
// module and function, and the given text (null: none) when it makes or
// drops the instance.
//
//   gips_eng_list* create_eng_list() {
//       return rmc::counted_instance<gips_eng_list>::acquire(kModule, __PRETTY_FUNCTION__);
//   }
//
// Threads: any; the calls for one T take one mutex, under which the
// instance is made and dropped. The holder lives as long as the process.

#include <memory>
#include <mutex>

#include "sdk/zcl/log/zlog.h"

namespace rmc {

template <class T>
class counted_instance {
  public:
    static T* acquire(const char* module, const char* function, const char* made = nullptr) {
        zlog_status(module, function, "%s", "enter");
        holder& h = get();
        std::lock_guard<std::mutex> lock(h.mutex);
        if (!h.owner) {
            if (made != nullptr) {
                zlog_status(module, function, "%s", made);
            }
            h.owner = std::make_unique<T>();
        }
        ++h.users;
        return h.owner.get();
    }

    static void release(const char* module, const char* function, const char* dropped = nullptr) {
        zlog_status(module, function, "%s", "enter");
        holder& h = get();
        std::lock_guard<std::mutex> lock(h.mutex);
        if (h.users <= 0) {
            return;
        }
        if (--h.users == 0) {
            if (dropped != nullptr) {
                zlog_status(module, function, "%s", dropped);
            }
            h.owner.reset();
        }
    }

  private:
    struct holder {
        std::mutex mutex;
        std::unique_ptr<T> owner;
        int users = 0;
    };
    static holder& get() {
        static holder* h = new holder();  // lives as long as the process
        return *h;
    }
};

}  // namespace rmc
