#include "tests/support/ScriptedSessionService.h"

#include <chrono>
#include <cstring>
#include <string_view>

#include "sdk/zcl/strings.h"

namespace testsupport {

namespace {

// The double the functions reach.
std::mutex current_mutex;
ScriptedSessionService* current = nullptr;

// The texts and arrays of one callback record. overwrite() scribbles over
// every byte; the destructor frees them.
class RecordArena {
  public:
    tag_pod_string text(const tag_pod_string& from) {
        const std::string value = zcl::pod::copy(from);
        if (value.empty()) {
            return tag_pod_string{0, nullptr};
        }
        char* copy = bytes<char>(value.size() + 1);
        std::memcpy(copy, value.data(), value.size());
        return tag_pod_string{static_cast<uint32_t>(value.size()), copy};
    }

    tag_zelvo_extension_data_list list(const tag_zelvo_extension_data_list& from) {
        if (from.count <= 0 || from.data == nullptr) {
            return tag_zelvo_extension_data_list{0, nullptr};
        }
        auto* entries = bytes<tag_zelvo_extension_data>(static_cast<size_t>(from.count));
        for (int32_t i = 0; i < from.count; ++i) {
            entries[i].key = text(from.data[i].key);
            entries[i].value = text(from.data[i].value);
        }
        return tag_zelvo_extension_data_list{from.count, entries};
    }

    tag_zelvo_custom_data custom(const rmp::custom_params& from) {
        const tag_zelvo_custom_data plain = from.getData();
        return tag_zelvo_custom_data{list(plain.contents), list(plain.headers)};
    }

    // A copy of the records of `from` (of type R, stepped by its item size).
    template <class R, class Copy>
    tag_st_list records(const tag_st_list& from, Copy copy) {
        if (from.count == 0 || from.items == nullptr) {
            return tag_st_list{0, 0, nullptr};
        }
        auto* out = bytes<R>(from.count);
        const auto* in = static_cast<const unsigned char*>(from.items);
        for (uint32_t i = 0; i < from.count; ++i) {
            out[i] = *reinterpret_cast<const R*>(in + static_cast<size_t>(i) * from.item_size);
            copy(out[i]);
        }
        return tag_st_list{from.count, static_cast<uint32_t>(sizeof(R)), out};
    }

    template <class R>
    tag_st_list codecs(const tag_st_list& from) {
        return records<R>(from, [this](R& r) {
            r.name = text(r.name);
            r.parameters = text(r.parameters);
        });
    }

    tag_st_list media(const tag_st_list& from) {
        return records<tag_st_media_info>(from, [this](tag_st_media_info& m) {
            m.codecs = m.type == st_media_audio   ? codecs<tag_st_audio_codec_info>(m.codecs)
                       : m.type == st_media_video ? codecs<tag_st_video_codec_info>(m.codecs)
                                                  : codecs<tag_st_custom_codec_info>(m.codecs);
            m.attributes = list(m.attributes);
            m.address = text(m.address);
        });
    }

    void overwrite() {
        for (auto& block : blocks_) {
            std::memset(block.get(), '#', sizes_[&block - blocks_.data()]);
        }
    }

  private:
    template <class T>
    T* bytes(size_t count) {
        const size_t size = sizeof(T) * count;
        blocks_.push_back(std::make_unique<unsigned char[]>(size));
        sizes_.push_back(size);
        return reinterpret_cast<T*>(blocks_.back().get());
    }

    std::vector<std::unique_ptr<unsigned char[]>> blocks_;
    std::vector<size_t> sizes_;
};

}  // namespace

struct ScriptedSessionService::Session {
    std::string localNumber;
    std::string remoteNumber;
    int direction = 0;
    tag_service_callback callback = nullptr;
    void* context = nullptr;
    bool released = false;
    int calls = 0;  // callbacks running now
    std::vector<SessionRequest> requests;
};

// The flat functions: each finds the current double and the session.
struct ScriptedSessionFunctions {
    template <class F>
    static bool with(tag_service_handle* handle, F f) {
        std::lock_guard<std::mutex> lock(current_mutex);
        if (current == nullptr) {
            return false;
        }
        std::lock_guard<std::mutex> inner(current->mutex_);
        ScriptedSessionService::Session* s = current->find(handle);
        if (s == nullptr || s->released) {
            return false;
        }
        f(*current, *s);
        current->changed_.notify_all();
        return true;
    }

    static bool request(tag_service_handle* handle, SessionRequest r) {
        bool refused = false;
        const bool found =
            with(handle, [&](ScriptedSessionService& d, ScriptedSessionService::Session& s) {
                refused = d.refusedRequests_.count(r.function) != 0;
                s.requests.push_back(std::move(r));
            });
        return found && !refused;
    }

    static SessionRequest named(const char* function) {
        SessionRequest r;
        r.function = function;
        return r;
    }

    static SessionRequest withMedia(const char* function, const st_session_media_params* p) {
        SessionRequest r = named(function);
        if (p != nullptr) {
            r.media.set(p->media.media);
            r.address = zcl::pod::copy(p->media.address);
            r.custom = rmp::custom_params(p->custom);
        }
        return r;
    }

    static tag_service_handle* create(const tag_st_session_create_info* info) {
        std::lock_guard<std::mutex> lock(current_mutex);
        if (current == nullptr || info == nullptr) {
            return nullptr;
        }
        std::lock_guard<std::mutex> inner(current->mutex_);
        if (current->refuseCreate_) {
            return nullptr;
        }
        auto s = std::make_unique<ScriptedSessionService::Session>();
        s->localNumber = zcl::pod::copy(info->local_number);
        s->remoteNumber = zcl::pod::copy(info->remote_number);
        s->direction = info->session_dir;
        current->sessions_.push_back(std::move(s));
        current->changed_.notify_all();
        return reinterpret_cast<tag_service_handle*>(current->sessions_.back().get());
    }

    static tag_service_callback_handle* registerCallback(tag_service_handle* handle,
                                                         tag_service_callback callback,
                                                         void* context) {
        bool refused = false;
        const bool found =
            with(handle, [&](ScriptedSessionService& d, ScriptedSessionService::Session& s) {
                refused = d.refuseRegistration_ || s.callback != nullptr;
                if (!refused) {
                    s.callback = callback;
                    s.context = context;
                }
            });
        return found && !refused ? reinterpret_cast<tag_service_callback_handle*>(handle) : nullptr;
    }

    // Like the service's, returns once no callback of the session runs.
    static bool unregisterCallback(tag_service_handle* handle,
                                   tag_service_callback_handle* registration) {
        std::unique_lock<std::mutex> lock(current_mutex);
        ScriptedSessionService* d = current;
        if (d == nullptr || registration == nullptr) {
            return false;
        }
        std::unique_lock<std::mutex> inner(d->mutex_);
        lock.unlock();
        ScriptedSessionService::Session* s = d->find(handle);
        if (s == nullptr || s->released) {
            return false;
        }
        s->callback = nullptr;
        s->context = nullptr;
        d->changed_.wait(inner, [s] { return s->calls == 0; });
        return true;
    }

    static bool release(tag_service_handle* handle) {
        if (handle == nullptr) {
            return true;
        }
        return with(handle, [](ScriptedSessionService& d, ScriptedSessionService::Session& s) {
            s.released = true;
            s.callback = nullptr;
            ++d.releases_;
        });
    }

    static zmsdk::st_session_functions table() {
        zmsdk::st_session_functions f;
        f.service.create = &create;
        f.service.register_callback = &registerCallback;
        f.service.unregister_callback = &unregisterCallback;
        f.service.release = &release;
        f.start = [](tag_service_handle* h) { return request(h, named("start")); };
        f.stop = [](tag_service_handle* h) { return request(h, named("stop")); };
        f.terminate = [](tag_service_handle* h) { return request(h, named("terminate")); };
        f.refresh = [](tag_service_handle* h) { return request(h, named("refresh")); };
        f.make_outgoing = [](tag_service_handle* h, const st_session_media_params* p) {
            return request(h, withMedia("make_outgoing", p));
        };
        f.ring_incoming = [](tag_service_handle* h, const st_session_media_params* p) {
            return request(h, withMedia("ring_incoming", p));
        };
        f.accept_incoming = [](tag_service_handle* h, const st_session_media_params* p) {
            return request(h, withMedia("accept_incoming", p));
        };
        f.update_media = [](tag_service_handle* h, const st_session_media_params* p) {
            return request(h, withMedia("update_media", p));
        };
        f.accept_update = [](tag_service_handle* h, const st_session_media_params* p) {
            return request(h, withMedia("accept_update", p));
        };
        f.reject_incoming = [](tag_service_handle* h, st_session_reject_cause cause) {
            SessionRequest r = named("reject_incoming");
            r.cause = cause;
            return request(h, std::move(r));
        };
        f.reject_update = [](tag_service_handle* h, st_session_reject_cause cause) {
            SessionRequest r = named("reject_update");
            r.cause = cause;
            return request(h, std::move(r));
        };
        f.send_custom_msg = [](tag_service_handle* h, const tag_zelvo_custom_data* c, void* ctx) {
            SessionRequest r = named("send_custom_msg");
            if (c != nullptr) {
                r.custom = rmp::custom_params(*c);
            }
            r.context = ctx;
            return c != nullptr && request(h, std::move(r));
        };
        f.get_allocation_info = [](tag_service_handle* h, const tag_zelvo_custom_data* c) {
            SessionRequest r = named("get_allocation_info");
            if (c != nullptr) {
                r.custom = rmp::custom_params(*c);
            }
            return c != nullptr && request(h, std::move(r));
        };
        return f;
    }
};

ScriptedSessionService::ScriptedSessionService() {
    std::lock_guard<std::mutex> lock(current_mutex);
    current = this;
}

ScriptedSessionService::~ScriptedSessionService() {
    std::lock_guard<std::mutex> lock(current_mutex);
    if (current == this) {
        current = nullptr;
    }
}

const zmsdk::st_session_functions& ScriptedSessionService::functions() const {
    static const zmsdk::st_session_functions table = ScriptedSessionFunctions::table();
    return table;
}

void ScriptedSessionService::refuseCreate(bool refuse) {
    std::lock_guard<std::mutex> lock(mutex_);
    refuseCreate_ = refuse;
}

void ScriptedSessionService::refuseRegistration(bool refuse) {
    std::lock_guard<std::mutex> lock(mutex_);
    refuseRegistration_ = refuse;
}

void ScriptedSessionService::refuseRequests(const std::string& function, bool refuse) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (refuse) {
        refusedRequests_.insert(function);
    } else {
        refusedRequests_.erase(function);
    }
}

size_t ScriptedSessionService::created() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sessions_.size();
}

tag_service_handle* ScriptedSessionService::last() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sessions_.empty() ? nullptr
                             : reinterpret_cast<tag_service_handle*>(sessions_.back().get());
}

size_t ScriptedSessionService::releases() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return releases_;
}

bool ScriptedSessionService::registered(tag_service_handle* session) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const Session* s = find(session);
    return s != nullptr && s->callback != nullptr;
}

std::string ScriptedSessionService::localNumber(tag_service_handle* session) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const Session* s = find(session);
    return s != nullptr ? s->localNumber : std::string();
}

std::string ScriptedSessionService::remoteNumber(tag_service_handle* session) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const Session* s = find(session);
    return s != nullptr ? s->remoteNumber : std::string();
}

int ScriptedSessionService::direction(tag_service_handle* session) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const Session* s = find(session);
    return s != nullptr ? s->direction : -1;
}

std::vector<SessionRequest> ScriptedSessionService::requests(tag_service_handle* session) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const Session* s = find(session);
    return s != nullptr ? s->requests : std::vector<SessionRequest>();
}

bool ScriptedSessionService::waitFor(tag_service_handle* session, const std::string& function,
                                     size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] {
        const Session* s = find(session);
        size_t n = 0;
        if (s != nullptr) {
            for (const SessionRequest& r : s->requests) {
                n += r.function == function ? 1 : 0;
            }
        }
        return n >= count;
    });
}

ScriptedSessionService::Session* ScriptedSessionService::find(tag_service_handle* handle) const {
    for (const auto& s : sessions_) {
        if (reinterpret_cast<tag_service_handle*>(s.get()) == handle) {
            return s.get();
        }
    }
    return nullptr;
}

bool ScriptedSessionService::call(tag_service_handle* session, int code, void* data) {
    tag_service_callback callback = nullptr;
    void* context = nullptr;
    Session* s = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        s = find(session);
        if (s == nullptr || s->released || s->callback == nullptr) {
            return false;
        }
        callback = s->callback;
        context = s->context;
        ++s->calls;
    }
    callback(code, data, context);
    std::lock_guard<std::mutex> lock(mutex_);
    --s->calls;
    changed_.notify_all();
    return true;
}

bool ScriptedSessionService::raise(tag_service_handle* session, int code) {
    return call(session, code, nullptr);
}

bool ScriptedSessionService::raiseCustom(tag_service_handle* session, int code,
                                         const rmp::custom_params& custom) {
    RecordArena arena;
    tag_zelvo_custom_data record = arena.custom(custom);
    const bool called = call(session, code, &record);
    arena.overwrite();
    std::memset(&record, '#', sizeof record);
    return called;
}

bool ScriptedSessionService::raiseAllocationFailed(tag_service_handle* session, int permanent,
                                                   int status) {
    tag_st_session_allocation_fail record{permanent, status};
    const bool called = call(session, st_session_cb_allocation_fail, &record);
    std::memset(&record, '#', sizeof record);
    return called;
}

bool ScriptedSessionService::raiseMidSession(tag_service_handle* session, int code,
                                             const zmsdk::media_connection_list& media,
                                             const rmp::custom_params& custom) {
    RecordArena arena;
    tag_st_list list{};
    media.get_list(list);
    tag_st_session_event_mid_session record{};
    record.media.media = arena.media(list);
    record.custom = arena.custom(custom);
    const bool called = call(session, code, &record);
    arena.overwrite();
    std::memset(&record, '#', sizeof record);
    return called;
}

bool ScriptedSessionService::raiseFail(tag_service_handle* session, int code, int reason,
                                       int status, const rmp::custom_params& custom) {
    RecordArena arena;
    tag_st_session_event_fail record{reason, status, arena.custom(custom)};
    const bool called = call(session, code, &record);
    arena.overwrite();
    std::memset(&record, '#', sizeof record);
    return called;
}

bool ScriptedSessionService::raiseContext(tag_service_handle* session, int code, void* context) {
    void* record = context;
    const bool called = call(session, code, &record);
    std::memset(&record, '#', sizeof record);
    return called;
}

}  // namespace testsupport
