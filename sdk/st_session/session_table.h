#pragma once
// The session table: the call sessions attached to a protocol session, one
// record each, in order of attachment, process-wide and under one lock.
// The protocol service calls every session's callback for every session
// code it raises; the callback finds its session here (by the context it
// was registered with) and hands the event to that session's queue while
// it still holds the table's lock, so a session that has been detached is
// never posted to, whatever thread detaches it.

#include <functional>
#include <mutex>
#include <vector>

namespace zcl {
namespace smx {
class event_queue;
}
}  // namespace zcl

namespace st_session {

struct tag_st_sess_rec {
    const void* service = nullptr;  // the key: the session's service
    void* protocol_session = nullptr;
    zcl::smx::event_queue* queue = nullptr;
};

class st_sess_globals {
  public:
    void append(const tag_st_sess_rec& record);
    // Erases the first record of that service; false when there is none.
    bool remove(const void* service);
    // A copy of the first record of that service; false when there is none.
    [[nodiscard]] bool get_entry(const void* service, tag_st_sess_rec& out) const;
    // Runs `f` with the service's record under the table's lock; false,
    // `f` not run, when the service has no record.
    bool with_entry(const void* service,
                    const std::function<void(const tag_st_sess_rec&)>& f) const;
    size_t size() const;

  private:
    mutable std::mutex lock_;
    std::vector<tag_st_sess_rec> records_;
};

// The process's table.
st_sess_globals& g_Sessions();

}  // namespace st_session
