/*
 * Implements the zmsdk C functions without a network: requests are written down as lines of text,
 * and the test plays the remote side through fakesdk. A handle is looked up in a registry to find
 * its fake, whose own thread takes jobs from a queue and runs the client's callbacks. The test's
 * report_ functions queue callbacks there; starting, stopping and a failed call destruction also
 * report by themselves. Records are written on the caller's thread, so a line can be read before
 * its job has run; fakesdk::caught_up waits for the jobs queued so far.
 */
#include "tests/support/FakeSdk.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

// Bounds each post_and_wait. When it runs out, stop, register and unregister answer 0 and
// caught_up answers false, so a callback that hangs makes a test fail instead of blocking it
// forever.
constexpr auto wait_limit = std::chrono::seconds(60);

// Copies the text out, since the client's memory need not outlive the call. It ends at the length
// or at the first zero byte, whichever comes first: length 5 over "ab\0cd" gives "ab". Null and
// empty strings both give an empty text.
std::string text_of(const tag_pod_string* s) {
    if (s == nullptr || s->data == nullptr || s->length == 0) {
        return std::string();
    }
    std::string out(s->data, s->length);
    const size_t zero = out.find('\0');
    return zero == std::string::npos ? out : out.substr(0, zero);
}

// A device list as "[name|name|view]".
std::string devices_of(const tag_zmsdk_media_device_info_list& list) {
    std::string out = "[";
    // The count comes from the client, so the array's capacity bounds it as well; a negative count
    // gives "[]".
    for (int32_t i = 0; i < list.count && i < zmsdk_max_devices; ++i) {
        const tag_zmsdk_media_device_info& d = list.devices[i];
        out +=
            (i > 0 ? "|" : "") +
            (d.device_type == zmsdk_device_render_target ? std::string("view") : text_of(&d.name));
    }
    return out + "]";
}

// The result starts with a comma because call_request puts it right after the call's name. With
// enable at 0 the record is not looked at, so a null one still reads ", off".
std::string media_of(uint8_t enable, const tag_zmsdk_device_media_info* media) {
    if (enable == 0) {
        return ", off";
    }
    if (media == nullptr) {
        return ", no record";
    }
    return ", on, mode " + std::to_string(media->media_mode) + ", flag " +
           std::to_string(media->enabled) + ", capture " + devices_of(media->capture_devices) +
           ", render " + devices_of(media->render_devices);
}

// Borrows the characters: the string must outlive the record and stay unchanged while callbacks
// read it. The reports therefore build it from strings their job has captured, not from the test's
// arguments. An empty string becomes length 0 with a null pointer.
tag_pod_string pod(const std::string& s) {
    return s.empty() ? tag_pod_string{0, nullptr}
                     : tag_pod_string{static_cast<uint32_t>(s.size()), s.c_str()};
}

// One fake SDK: its system thread, the client's registrations, the calls
// it handed out and the record of what it was asked.
class fake {
  public:
    fake() : thread_([this] { run(); }) {}
    // Jobs still queued are run before the thread ends, because run() leaves only on an empty
    // queue. They hold plain pointers to this object, which stay valid as the members are
    // destroyed after the join. It must not run on the system thread, which cannot join itself.
    ~fake() {
        {
            // Set under the lock so that the change cannot fall between the thread's check of the
            // condition and its going to sleep, which would lose the wake-up and hang the join.
            std::lock_guard<std::mutex> lock(mutex_);
            ending_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    fake(const fake&) = delete;
    fake& operator=(const fake&) = delete;

    bool on_thread() const { return std::this_thread::get_id() == thread_.get_id(); }

    // Queues `job` for the system thread (at the front with `first`).
    void post(std::function<void()> job, bool first = false) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (first) {
                // Overtakes what is waiting, not the job being run. Two jobs put at the front one
                // after the other run in reverse order if neither has been taken yet.
                jobs_.push_front(std::move(job));
            } else {
                jobs_.push_back(std::move(job));
            }
        }
        changed_.notify_all();
    }
    // Queues `job` and waits for it; false on the system thread or out of time.
    bool post_and_wait(std::function<void()> job, bool first) {
        // Waiting here would block the very thread that has to run the job. The job is not queued
        // at all in this case.
        if (on_thread()) {
            return false;
        }
        // Shared because std::function needs a copyable job and a promise is not copyable. It also
        // keeps the promise alive for a job that runs after the wait has given up: running out of
        // time does not take the job back.
        auto done = std::make_shared<std::promise<void>>();
        std::future<void> finished = done->get_future();
        post(
            [job = std::move(job), done] {
                job();
                done->set_value();
            },
            first);
        return finished.wait_for(wait_limit) == std::future_status::ready;
    }

    void record(std::string call) {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.push_back(std::move(call));
    }
    std::vector<std::string> calls() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }

    // Calls: the fake's handles, numbered in the order given out.
    void* new_call() {
        // The handle is the address of a one-byte allocation owned by the map, so it differs from
        // those of all calls still known. An address may come back after forget_call, but its
        // number does not: after calls 1 and 2, the next one is "call 3" even if call 1 is gone.
        auto call = std::make_unique<char>(0);
        void* handle = call.get();
        std::lock_guard<std::mutex> lock(mutex_);
        calls_by_handle_[handle] = {++last_call_, std::move(call)};
        return handle;
    }
    bool forget_call(void* handle) {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_by_handle_.erase(handle) != 0;
    }
    bool knows(void* handle) const {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_by_handle_.count(handle) != 0;
    }
    // Gives "call 1" for the first call handed out, and "unknown" for null, a foreign handle or a
    // call already forgotten. Records stay comparable between runs because they never hold an
    // address.
    std::string name_of(void* handle) const {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto found = calls_by_handle_.find(handle);
        return found != calls_by_handle_.end() ? "call " + std::to_string(found->second.first)
                                               : std::string("unknown");
    }

    // On the system thread only.
    void report(void* session, int32_t code, void* data) const {
        const auto registrations = registrations_;  // one removed meanwhile is still called
        for (const auto& [callback, context] : registrations) {
            callback(session, code, data, context);
        }
    }
    // Duplicates are kept: a pair registered twice is called twice for each report, and remove()
    // takes out one of them at a time.
    void add(zmsdk_callback callback, void* context) {
        registrations_.emplace_back(callback, context);
    }
    void remove(zmsdk_callback callback, void* context) {
        for (auto it = registrations_.begin(); it != registrations_.end(); ++it) {
            if (it->first == callback && it->second == context) {
                registrations_.erase(it);
                return;
            }
        }
    }
    bool started = false;  // on the system thread only
    bool stopped = false;

  private:
    void run() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                changed_.wait(lock, [this] { return ending_ || !jobs_.empty(); });
                // After the wait, an empty queue can only mean that the fake is ending. With jobs
                // left, the loop goes on even though ending_ is set.
                if (jobs_.empty()) {
                    return;
                }
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            // Runs with the mutex released, since the job and the callbacks it calls take it again
            // to record calls, hand out handles or queue more jobs.
            job();
        }
    }

    // Guards the queue, ending_, the recorded calls and the call handles. The registrations and
    // the started and stopped flags are not under it: they are touched only by jobs, which run one
    // at a time on the system thread.
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> jobs_;
    bool ending_ = false;
    std::vector<std::string> calls_;
    std::map<void*, std::pair<int, std::unique_ptr<char>>> calls_by_handle_;
    int last_call_ = 0;
    std::vector<std::pair<zmsdk_callback, void*>> registrations_;
    std::thread thread_;  // last: started once the rest is built
};

// The live fakes by handle (a number never given out twice).
struct registry {
    std::mutex mutex;
    std::map<std::uintptr_t, std::shared_ptr<fake>> live;
    // Counted up before use, so the first handle is 1 and a null handle never matches a live fake.
    std::uintptr_t last = 0;
};
registry& fakes() {
    // Never deleted, so a fake the test did not destroy is not torn down, and its thread not
    // joined, while the process's statics are being destroyed.
    static auto* r = new registry();
    return *r;
}

// The handle is only compared as a number, never dereferenced, so one already destroyed simply
// gives null. The shared pointer returned keeps the fake alive for the caller even if another
// thread destroys the handle meanwhile.
std::shared_ptr<fake> find(tag_service_handle* sdk) {
    registry& r = fakes();
    std::lock_guard<std::mutex> lock(r.mutex);
    const auto found = r.live.find(reinterpret_cast<std::uintptr_t>(sdk));
    return found != r.live.end() ? found->second : nullptr;
}

// Records the call and queues `work` for a live, started and not stopped fake.
template <class Work>
void request(tag_service_handle* sdk, const std::string& call, Work&& work) {
    const std::shared_ptr<fake> f = find(sdk);
    if (f == nullptr) {
        return;
    }
    // Recorded whatever the state: a request made before the start or after the stop still shows
    // in the calls, though its work is dropped.
    f->record(call);
    // The job holds a plain pointer: a shared one could be the last reference and would then run
    // the destructor on the system thread. The flags are read when the job runs, so a request made
    // right after zmsdk_start already finds the fake started.
    f->post([f = f.get(), work = std::forward<Work>(work)]() mutable {
        if (f->started && !f->stopped) {
            work(*f);
        }
    });
}

// A request for one call: dropped unless the fake gave the call out.
void call_request(tag_service_handle* sdk, const char* function, void* session,
                  const std::string& more = std::string()) {
    const std::shared_ptr<fake> f = find(sdk);
    if (f == nullptr) {
        return;
    }
    // Written down for any handle and nothing is queued. Holding the first call gives
    // "zmsdk_hold_call(call 1)"; a handle that is not known gives "zmsdk_hold_call(unknown)".
    f->record(std::string(function) + "(" + f->name_of(session) + more + ")");
}

}  // namespace

namespace fakesdk {

std::vector<std::string> calls(tag_service_handle* sdk) {
    const std::shared_ptr<fake> f = find(sdk);
    return f != nullptr ? f->calls() : std::vector<std::string>();
}

// Queues an empty job at the back: once it has run, so have all jobs queued before it. It answers
// false for a dead handle and when asked from inside a callback.
bool caught_up(tag_service_handle* sdk) {
    const std::shared_ptr<fake> f = find(sdk);
    return f != nullptr && f->post_and_wait([] {}, false);
}

namespace {

// Unlike request(), it neither records anything nor looks at the started and stopped flags, so a
// test can report before the start or after the stop. A dead handle is ignored.
template <class Work>
void scripted(tag_service_handle* sdk, Work&& work) {
    if (const std::shared_ptr<fake> f = find(sdk)) {
        f->post([f = f.get(), work = std::forward<Work>(work)]() mutable { work(*f); });
    }
}

}  // namespace

void report_sdk_status(tag_service_handle* sdk, int32_t status) {
    // The job owns its copy of the status, and is mutable because report() takes a pointer to
    // non-const data.
    scripted(sdk, [status](fake& f) mutable { f.report(nullptr, zmsdk_cb_sdk_status, &status); });
}

void report_challenge(tag_service_handle* sdk, const std::string& text) {
    scripted(sdk, [text](fake& f) {
        tag_pod_string record = pod(text);
        f.report(nullptr, zmsdk_cb_login_challenge, &record);
    });
}

void report_authentication(tag_service_handle* sdk, int32_t result) {
    scripted(sdk,
             [result](fake& f) mutable { f.report(nullptr, zmsdk_cb_authentication, &result); });
}

void report_status(tag_service_handle* sdk, void* call, int32_t status) {
    scripted(sdk, [call, status](fake& f) {
        tag_zmsdk_call_status_info record{status, nullptr, nullptr};
        f.report(call, zmsdk_cb_call_status, &record);
    });
}

void report_status_with_media(tag_service_handle* sdk, void* call, int32_t status,
                              int32_t video_mode) {
    // The nested records are locals of the job, and the pointers between them hold just until
    // report() returns. Audio is present in every case; a video_mode of 0 leaves the video pointer
    // null, which is how a call without video is told apart.
    scripted(sdk, [call, status, video_mode](fake& f) {
        tag_zmsdk_audio_media_info audio{};
        audio.media_mode = zmsdk_media_sendrecv;
        tag_zmsdk_video_media_info camera{};
        camera.media_mode = video_mode;
        tag_zmsdk_call_media_info media{};
        media.media.audio = &audio;
        media.media.video = video_mode != 0 ? &camera : nullptr;
        tag_zmsdk_call_status_info record{status, &media, nullptr};
        f.report(call, zmsdk_cb_call_status, &record);
    });
}

void report_release(tag_service_handle* sdk, void* call, int32_t reason,
                    const std::string& feedback, int32_t seconds) {
    scripted(sdk, [call, reason, feedback, seconds](fake& f) {
        tag_zmsdk_call_release_info release{reason, pod(feedback), 0, 0, seconds};
        tag_zmsdk_call_status_info record{zmsdk_call_ended, nullptr, &release};
        f.report(call, zmsdk_cb_call_status, &record);
    });
}

void report_audio_event(tag_service_handle* sdk, void* call, int32_t kind, int32_t value) {
    scripted(sdk, [=](fake& f) {
        tag_zmsdk_audio_event record{kind, value};
        f.report(call, zmsdk_cb_audio_event, &record);
    });
}

void report_billing(tag_service_handle* sdk, void* call,
                    const zmsdk_pstn_call_billing_info_data& billing) {
    scripted(sdk, [call, billing](fake& f) {
        // Captures are const in a lambda that is not mutable, so the record is copied to get a
        // pointer report() accepts.
        zmsdk_pstn_call_billing_info_data record = billing;
        f.report(call, zmsdk_cb_pstn_billing, &record);
    });
}

void report_local_video(tag_service_handle* sdk, int32_t kind) {
    scripted(sdk, [kind](fake& f) {
        tag_zmsdk_local_video_event record{kind, {0, 0, 0}};
        f.report(nullptr, zmsdk_cb_local_video, &record);
    });
}

void report_code(tag_service_handle* sdk, void* call, int32_t code) {
    scripted(sdk, [call, code](fake& f) {
        // The code may be any, so its record's type is not known here. A callback that reads one
        // finds zeros and null pointers, aligned for pointers, as long as its type fits in 64
        // bytes.
        alignas(void*) unsigned char record[64] = {};
        f.report(call, code, record);
    });
}

void report_call_info(tag_service_handle* sdk, void* call, int32_t info, int32_t first,
                      int32_t second) {
    scripted(sdk, [=](fake& f) {
        tag_zmsdk_call_info_data record{info, first, second};
        f.report(call, zmsdk_cb_call_info, &record);
    });
}

void* report_incoming_call(tag_service_handle* sdk, const std::string& from_number,
                           const std::string& from_display_name, const std::string& to_number,
                           bool video, int32_t call_type) {
    const std::shared_ptr<fake> f = find(sdk);
    if (f == nullptr) {
        return nullptr;
    }
    // The handle is made on the caller's thread, before the job is queued, so the test has it at
    // once and requests made from the callback are recorded under its name. The callback itself
    // may not have run when this returns.
    void* call = f->new_call();
    f->post([f = f.get(), call, from_number, from_display_name, to_number, video, call_type] {
        tag_zmsdk_audio_media_info audio{};
        audio.media_mode = zmsdk_media_sendrecv;
        tag_zmsdk_video_media_info camera{};
        camera.media_mode = zmsdk_media_sendrecv;
        tag_zmsdk_incoming_call_info record{};
        record.session = call;
        record.from_number = pod(from_number);
        record.from_display_name = pod(from_display_name);
        record.to_number = pod(to_number);
        record.call_type = call_type;
        record.media.audio = &audio;
        record.media.video = video ? &camera : nullptr;
        f->report(call, zmsdk_cb_incoming_call, &record);
    });
    return call;
}

}  // namespace fakesdk

extern "C" {

void zmsdk_get_version(tag_zmsdk_version* version) {
    if (version != nullptr) {
        *version = tag_zmsdk_version{1, 0};
    }
}

tag_service_handle* zmsdk_create(const zmsdk_create_info* info) {
    // Only the major version is compared: 1 and below are accepted, 2 is refused.
    if (info == nullptr || info->version_major > 1) {
        return nullptr;
    }
    auto f = std::make_shared<fake>();
    f->record("zmsdk_create(" + text_of(&info->login_name) + ")");
    registry& r = fakes();
    std::lock_guard<std::mutex> lock(r.mutex);
    const std::uintptr_t id = ++r.last;
    r.live.emplace(id, std::move(f));
    return reinterpret_cast<tag_service_handle*>(id);
}

void zmsdk_start(tag_service_handle* sdk) {
    if (const std::shared_ptr<fake> f = find(sdk)) {
        f->record("zmsdk_start()");
        f->post([f = f.get()] {
            // Decided on the system thread: a second start reports nothing, and a start that a
            // stop has overtaken has no effect, since a stopped fake cannot be started again.
            if (f->started || f->stopped) {
                return;
            }
            f->started = true;
            int32_t status = zmsdk_sdk_signing_in;
            f->report(nullptr, zmsdk_cb_sdk_status, &status);
        });
    }
}

int zmsdk_stop(tag_service_handle* sdk) {
    const std::shared_ptr<fake> f = find(sdk);
    if (f == nullptr) {
        return 0;
    }
    f->record("zmsdk_stop()");
    // Goes to the front of the queue, so requests still waiting find the fake stopped and drop
    // their work, while reports the test has queued still go out. Stopping twice gives 1 both
    // times but reports the statistics once. From inside a callback it answers 0 and does not
    // stop.
    return f->post_and_wait(
               [f = f.get()] {
                   if (f->stopped) {
                       return;
                   }
                   f->stopped = true;
                   // The SDK's statistics, as the SDK reports them when it stops.
                   tag_pod_string none{0, nullptr};
                   f->report(nullptr, zmsdk_cb_sdk_stats, &none);
               },
               true)
               ? 1
               : 0;
}

int zmsdk_destroy(tag_service_handle* sdk) {
    if (sdk == nullptr) {
        return 1;
    }
    std::shared_ptr<fake> f;
    {
        registry& r = fakes();
        std::lock_guard<std::mutex> lock(r.mutex);
        const auto found = r.live.find(reinterpret_cast<std::uintptr_t>(sdk));
        // Refused from inside a callback, because ending the fake joins the thread the callback
        // runs on. A handle already destroyed also gives 0, whereas null gives 1.
        if (found == r.live.end() || found->second->on_thread()) {
            return 0;
        }
        // Moved out so that the fake ends after the registry's lock is released. Its destructor
        // runs the jobs left over, and a callback among them that calls back into these functions
        // would wait for that lock in find() while the join waits for the callback.
        f = std::move(found->second);
        r.live.erase(found);
    }
    return 1;  // the last reference ends the thread
}

int zmsdk_register_cb(tag_service_handle* sdk, zmsdk_callback callback, void* context) {
    const std::shared_ptr<fake> f = find(sdk);
    if (f == nullptr || callback == nullptr) {
        return 0;
    }
    f->record("zmsdk_register_cb()");
    // Put at the front, so the callback also hears reports that were queued before it was
    // registered but have not run yet. Inside a callback nothing is registered and the answer is
    // 0.
    return f->post_and_wait([f = f.get(), callback, context] { f->add(callback, context); }, true)
               ? 1
               : 0;
}

int zmsdk_unregister_cb(tag_service_handle* sdk, zmsdk_callback callback, void* context) {
    const std::shared_ptr<fake> f = find(sdk);
    if (f == nullptr) {
        return 0;
    }
    f->record("zmsdk_unregister_cb()");
    // Put at the back, so reports queued earlier still reach the callback; after a return of 1
    // this registration gets no more. The 1 says that the job ran, not that the pair was found.
    return f->post_and_wait([f = f.get(), callback, context] { f->remove(callback, context); },
                            false)
               ? 1
               : 0;
}

void zmsdk_authenticate(tag_service_handle* sdk, const tag_pod_string*, const tag_pod_string*,
                        const tag_pod_string*, const tag_pod_string*, int32_t number) {
    // The texts are credentials: never recorded.
    request(sdk, "zmsdk_authenticate(" + std::to_string(number) + ")", [](fake&) {});
}

void zmsdk_set_log_level(tag_service_handle* sdk, int32_t level) {
    request(sdk, "zmsdk_set_log_level(" + std::to_string(level) + ")", [](fake&) {});
}

void zmsdk_set_audio_media(tag_service_handle* sdk, void* session, uint8_t enable,
                           const tag_zmsdk_audio_media_info* media) {
    call_request(sdk, "zmsdk_set_audio_media", session, media_of(enable, media));
}

void zmsdk_set_video_media(tag_service_handle* sdk, void* session, uint8_t enable,
                           const tag_zmsdk_video_media_info* media) {
    call_request(sdk, "zmsdk_set_video_media", session, media_of(enable, media));
}

void zmsdk_set_session_ringing_params(tag_service_handle* sdk, void* session,
                                      const zmsdk_ringing_info_list* ringing) {
    std::ostringstream more;
    if (ringing == nullptr) {
        more << ", no list";
    } else if (ringing->count > 0 && ringing->entries == nullptr) {
        more << ", no entries";
    } else {
        // At most ten paths are written down. A list with a count of 0 or less adds nothing, which
        // differs from the ", no list" of a null pointer.
        for (int32_t i = 0; i < ringing->count && i < 10; ++i) {
            more << ", " << text_of(&ringing->entries[i].path);
        }
    }
    call_request(sdk, "zmsdk_set_session_ringing_params", session, more.str());
}

void zmsdk_set_default_devices(tag_service_handle* sdk, int32_t media_type,
                               const zmsdk_media_device_info_list* capture,
                               const zmsdk_media_device_info_list* render) {
    // Only the first device of each list is recorded, and a null or empty list leaves its place
    // blank: media type 1 with capture "mic" and no render list reads
    // "zmsdk_set_default_devices(1, mic, )".
    const auto first = [](const zmsdk_media_device_info_list* l) {
        return l != nullptr && l->count > 0 ? text_of(&l->devices[0].name) : std::string();
    };
    request(sdk,
            "zmsdk_set_default_devices(" + std::to_string(media_type) + ", " + first(capture) +
                ", " + first(render) + ")",
            [](fake&) {});
}

void zmsdk_start_local_video(tag_service_handle* sdk, const tag_zmsdk_media_device_info* device,
                             const tag_zmsdk_video_render*) {
    request(sdk,
            "zmsdk_start_local_video(" + text_of(device != nullptr ? &device->name : nullptr) + ")",
            [](fake&) {});
}

void zmsdk_stop_local_video(tag_service_handle* sdk) {
    request(sdk, "zmsdk_stop_local_video()", [](fake&) {});
}

void* zmsdk_create_call(tag_service_handle* sdk, const tag_zmsdk_call_create_info* info) {
    const std::shared_ptr<fake> f = find(sdk);
    // A refused creation leaves no record and uses up no call number. The started flag is not
    // asked, so calls can be created before the start.
    if (f == nullptr || info == nullptr || info->call_type == zmsdk_call_type_conference) {
        return nullptr;
    }
    void* call = f->new_call();
    const std::string remote = text_of(&info->remote_identity);
    const std::string alias = text_of(&info->remote_alias);
    const std::string local = text_of(&info->local_identity);
    const std::string caller = text_of(&info->caller_id_number);
    // An alias left empty falls back to the remote identity, and the local identity and caller
    // number appear only when given. A first, non-telephone call to "bob" from "ann" reads
    // "zmsdk_create_call(call 1, type 1, bob, bob, from ann)".
    f->record("zmsdk_create_call(" + f->name_of(call) + ", type " +
              std::to_string(info->call_type == zmsdk_call_type_telephone ? 2 : 1) + ", " + remote +
              ", " + (alias.empty() ? remote : alias) + (local.empty() ? "" : ", from " + local) +
              (caller.empty() ? "" : ", caller " + caller) + ")");
    return call;
}

// This and the call requests below change no state and trigger no callback. The test answers them
// itself, for instance with fakesdk::report_status.
void zmsdk_make_call(tag_service_handle* sdk, void* session) {
    call_request(sdk, "zmsdk_make_call", session);
}
void zmsdk_process_incoming_call(tag_service_handle* sdk, void* session) {
    call_request(sdk, "zmsdk_process_incoming_call", session);
}
void zmsdk_accept_in_call(tag_service_handle* sdk, void* session) {
    call_request(sdk, "zmsdk_accept_in_call", session);
}
void zmsdk_decline_in_call(tag_service_handle* sdk, void* session) {
    call_request(sdk, "zmsdk_decline_in_call", session);
}
void zmsdk_hold_call(tag_service_handle* sdk, void* session) {
    call_request(sdk, "zmsdk_hold_call", session);
}
void zmsdk_resume_call(tag_service_handle* sdk, void* session) {
    call_request(sdk, "zmsdk_resume_call", session);
}
void zmsdk_mute_mic(tag_service_handle* sdk, void* session) {
    call_request(sdk, "zmsdk_mute_mic", session);
}
void zmsdk_unmute_mic(tag_service_handle* sdk, void* session) {
    call_request(sdk, "zmsdk_unmute_mic", session);
}
void zmsdk_send_dtmf(tag_service_handle* sdk, void* session, zmsdk_dtmf_key key) {
    call_request(sdk, "zmsdk_send_dtmf", session, ", " + std::to_string(key));
}
void zmsdk_release_call(tag_service_handle* sdk, void* session) {
    call_request(sdk, "zmsdk_release_call", session);
}
void zmsdk_connect_ack(tag_service_handle* sdk, void* session, uint8_t wait) {
    // The byte is promoted to int, so it is written as a number and not as a character.
    call_request(sdk, "zmsdk_connect_ack", session, ", " + std::to_string(wait));
}
void zmsdk_accept_media_update(tag_service_handle* sdk, void* session,
                               const tag_zmsdk_media_info_list* media) {
    // Tells a null list from an empty one: the first reads ", no list", the second ", 0 custom".
    // With both media and no custom entries it reads ", audio, video, 0 custom".
    std::string more = media == nullptr ? ", no list" : "";
    if (media != nullptr) {
        more += media->audio != nullptr ? ", audio" : "";
        more += media->video != nullptr ? ", video" : "";
        more += ", " + std::to_string(media->custom_count) + " custom";
    }
    call_request(sdk, "zmsdk_accept_media_update", session, more);
}
void zmsdk_update_media(tag_service_handle* sdk, void* session) {
    call_request(sdk, "zmsdk_update_media", session);
}

void zmsdk_destroy_call(tag_service_handle* sdk, void* session) {
    const std::shared_ptr<fake> f = find(sdk);
    if (f == nullptr) {
        return;
    }
    // Named before the job forgets the call, so the record still shows its number. A second
    // destroy reads "unknown" only once the first one's job has run.
    f->record("zmsdk_destroy_call(" + f->name_of(session) + ")");
    f->post([f = f.get(), session] {
        // Outside the started state the call stays known, and no failure is reported either.
        if (!f->started || f->stopped) {
            return;
        }
        // A handle not known, such as one destroyed twice, is reported back as a failed
        // destruction with that same handle as the session.
        if (!f->forget_call(session)) {
            tag_zmsdk_call_info_data record{zmsdk_call_info_destroy_failed, 0, 0};
            f->report(session, zmsdk_cb_call_info, &record);
        }
    });
}

}  // extern "C"
