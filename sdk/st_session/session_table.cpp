/*
 * Keeps the session records in a vector behind one mutex and finds them by a linear search for the
 * service pointer. get_entry is built on with_entry, so it copies under the same lock and leaves
 * its output untouched when nothing matches.
 */
#include "sdk/st_session/session_table.h"

#include <algorithm>

namespace st_session {

void st_sess_globals::append(const tag_st_sess_rec& record) {
    std::lock_guard<std::mutex> guard(lock_);
    records_.push_back(record);
}

bool st_sess_globals::remove(const void* service) {
    std::lock_guard<std::mutex> guard(lock_);
    const auto it = std::find_if(records_.begin(), records_.end(),
                                 [&](const tag_st_sess_rec& r) { return r.service == service; });
    if (it == records_.end()) {
        return false;
    }
    records_.erase(it);
    return true;
}

bool st_sess_globals::get_entry(const void* service, tag_st_sess_rec& out) const {
    return with_entry(service, [&](const tag_st_sess_rec& r) { out = r; });
}

bool st_sess_globals::with_entry(const void* service,
                                 const std::function<void(const tag_st_sess_rec&)>& f) const {
    std::lock_guard<std::mutex> guard(lock_);
    for (const tag_st_sess_rec& r : records_) {
        if (r.service == service) {
            // The lock is held during this call and std::mutex is not recursive, so f must not
            // call back into this table.
            f(r);
            return true;
        }
    }
    return false;
}

size_t st_sess_globals::size() const {
    std::lock_guard<std::mutex> guard(lock_);
    return records_.size();
}

st_sess_globals& g_Sessions() {
    static st_sess_globals table;
    return table;
}

}  // namespace st_session
