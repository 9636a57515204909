// The operations of engine_impl that register the caller's objects with
// the video engine through adapters, and the trace adapter.

#include <string>
#include <string_view>

#include "sdk/core_video/adapters.h"
#include "sdk/core_video/engine_impl.h"
#include "sdk/zcl/log/zlog.h"
#include "sdk/zcl/sys/scoped_guard.h"

namespace cv {
namespace ZCoreVideo {

namespace {

constexpr const char* kRegistrationsModule = "CORE_VIDEO";

using lock = zcl::sys::scoped_guard;

// The steps shared by the channel callback and the render filter: the old
// adapter is withdrawn and freed (the video engine no longer calls it once
// the withdrawal has returned), then a new one is registered and kept when
// the video engine takes it.
template <class Adapter, class Target, class Register>
int replace_in_map(std::map<int, std::shared_ptr<Adapter>>& map, int channel, Target* target,
                   Register&& kit_register) {
    // A channel without an entry causes no withdrawal call, so a null target there never reaches
    // the engine. The entry is erased whatever the withdrawal returns. The maps are not locked
    // here; the callers hold engine_mutex_.
    if (auto it = map.find(channel); it != map.end()) {
        (void)kit_register(nullptr);
        map.erase(it);
    }
    // Removal reports -1 even when something was removed: callers pass null
    // only to remove, and do not look at the result.
    if (target == nullptr) {
        return -1;
    }
    // Owned by this function until the engine accepts it. If the engine refuses, the adapter is
    // freed on return and the channel is left with none, as the old one is already gone.
    auto adapter = std::make_shared<Adapter>(target);
    const int result = kit_register(adapter.get());
    if (result == 0) {
        map[channel] = std::move(adapter);
    }
    return result;
}

}  // namespace

void core_video_trace_callback::Print(int, const char* text, int length) {
    // A caller's callback gets every line, with the length as the engine gave it; the filtering
    // below applies only to the SDK log.
    if (target_ != nullptr) {
        target_->Print(text, length);
        return;
    }
    // The view is built from the length, so text need not be terminated. A negative length gives
    // an empty line.
    const std::string_view line(text, length > 0 ? static_cast<size_t>(length) : 0);
    if (line.find("CPULoad") != std::string_view::npos ||
        line.find("API call not supported") != std::string_view::npos) {
        return;
    }
    // The precision limits the output to the view's size, as there may be no terminator to stop
    // at.
    zlog_status(kRegistrationsModule, __PRETTY_FUNCTION__, "%.*s", static_cast<int>(line.size()),
                line.data());
}

// The lambda binds the channel, so replace_in_map can withdraw and register through the same call.
int engine_impl::SetChannelCallback(int channel, IZCoreVideo::ChannelCallback* callback) {
    zlog_debug(kRegistrationsModule, __PRETTY_FUNCTION__, "enter");
    lock guard(engine_mutex_);
    return replace_in_map(channel_callbacks_, channel, callback, [&](GIPSVideoChannelCallback* a) {
        return kit_->GIPSVideo_SetChannelCallback(channel, a);
    });
}

int engine_impl::RegisterRenderCallback(int channel, IZCoreVideo::RenderFilter* filter) {
    zlog_debug(kRegistrationsModule, __PRETTY_FUNCTION__, "enter");
    lock guard(engine_mutex_);
    return replace_in_map(render_filters_, channel, filter, [&](GIPSEffectFilter* a) {
        return kit_->GIPSVideo_RegisterRenderCallback(channel, a);
    });
}

// Differs from replace_in_map in its result: removing a registered transport returns the engine's
// answer, and -1 comes back when there was nothing to remove.
int engine_impl::SetSendTransport(int channel, IZCoreVideo::Transport* transport) {
    zlog_debug(kRegistrationsModule, __PRETTY_FUNCTION__, "enter");
    lock guard(engine_mutex_);
    int result = -1;
    if (auto it = transports_.find(channel); it != transports_.end()) {
        result = kit_->GIPSVideo_SetSendTransport(channel, nullptr);
        transports_.erase(it);
    }
    if (transport == nullptr) {
        return result;
    }
    auto adapter = std::make_shared<core_video_transport>(transport);
    result = kit_->GIPSVideo_SetSendTransport(channel, adapter.get());
    // A refused adapter is not kept, so the map lists only channels whose transport the engine
    // holds.
    if (result == 0) {
        transports_[channel] = std::move(adapter);
    }
    return result;
}

// There is one alarm callback for the whole engine, so a single pointer takes the place of a map.
// Its mutex is separate, so changing it does not wait for Run, Stop or a camera change.
int engine_impl::SetCallback(IZCoreVideo::Callback* callback) {
    zlog_debug(kRegistrationsModule, __PRETTY_FUNCTION__, "enter");
    lock guard(callback_mutex_);
    if (callback_) {
        (void)kit_->GIPSVideo_SetCallback(nullptr);
        callback_.reset();
    }
    if (callback == nullptr) {
        return -1;  // also after a removal (see replace_in_map)
    }
    // Stored before the engine answers and kept even if it refuses; the next call then withdraws
    // and frees it first.
    callback_ = std::make_unique<core_video_callback>(callback);
    return kit_->GIPSVideo_SetCallback(callback_.get());
}

// Follows the same steps as SetCallback, under the same mutex, including the -1 after a removal.
int engine_impl::RegisterCaptureCallback(IZCoreVideo::CaptureFilter* filter) {
    zlog_debug(kRegistrationsModule, __PRETTY_FUNCTION__, "enter");
    lock guard(callback_mutex_);
    if (capture_filter_) {
        (void)kit_->GIPSVideo_RegisterCaptureCallback(nullptr);
        capture_filter_.reset();
    }
    if (filter == nullptr) {
        return -1;
    }
    capture_filter_ = std::make_unique<core_video_capture_filter>(filter);
    return kit_->GIPSVideo_RegisterCaptureCallback(capture_filter_.get());
}

int engine_impl::AddLocalRenderer(IZCoreVideo::RectInfo& info) {
    zlog_debug(kRegistrationsModule, __PRETTY_FUNCTION__, "enter");
    (void)RemoveLocalRenderer();
    lock guard(engine_mutex_);
    // A null view only removes: the previous renderer has gone by now, and 0 is returned.
    if (info.hWnd == nullptr) {
        return 0;
    }
    // Has no target, which tells RemoveLocalRenderer that a view was registered and not a
    // callback.
    local_renderer_ = std::make_shared<core_video_renderer>(nullptr);
    return kit_->GIPSVideo_AddLocalRenderer(info.hWnd);
}

int engine_impl::AddLocalRenderer(IZCoreVideo::RenderCallbackInfo& info) {
    zlog_debug(kRegistrationsModule, __PRETTY_FUNCTION__, "enter");
    (void)RemoveLocalRenderer();
    lock guard(engine_mutex_);
    if (info.callback == nullptr) {
        return 0;
    }
    // The member owns the adapter before the engine receives the plain pointer, so it is alive for
    // the first frame.
    local_renderer_ = std::make_shared<core_video_renderer>(info.callback);
    return kit_->GIPSVideo_AddLocalRenderer(info.format, local_renderer_.get());
}

// The channel's old renderer is removed first, so if the engine refuses the new one the channel
// has none.
int engine_impl::AddRemoteRenderer(int channel, IZCoreVideo::RectInfo& info) {
    zlog_debug(kRegistrationsModule, __PRETTY_FUNCTION__, "enter");
    (void)RemoveRemoteRenderer(channel);
    lock guard(engine_mutex_);
    if (info.hWnd == nullptr) {
        return 0;
    }
    auto adapter = std::make_shared<core_video_renderer>(nullptr);
    const int result = kit_->GIPSVideo_AddRemoteRenderer(channel, info.hWnd);
    // Only an accepted renderer is recorded; RemoveRemoteRenderer does nothing for a channel
    // without an entry.
    if (result == 0) {
        renderers_[channel] = std::move(adapter);
    }
    return result;
}

int engine_impl::AddRemoteRenderer(int channel, IZCoreVideo::RenderCallbackInfo& info) {
    zlog_debug(kRegistrationsModule, __PRETTY_FUNCTION__, "enter");
    (void)RemoveRemoteRenderer(channel);
    lock guard(engine_mutex_);
    if (info.callback == nullptr) {
        return 0;
    }
    auto adapter = std::make_shared<core_video_renderer>(info.callback);
    const int result = kit_->GIPSVideo_AddRemoteRenderer(channel, info.format, adapter.get(), 0, 0);
    if (result == 0) {
        renderers_[channel] = std::move(adapter);
    }
    return result;
}

// Removes by registering null through the overload the renderer was added with. Without a renderer
// it returns 0 and makes no engine call.
int engine_impl::RemoveLocalRenderer() {
    lock guard(engine_mutex_);
    if (!local_renderer_) {
        return 0;
    }
    const int result = local_renderer_->has_target()
                           ? kit_->GIPSVideo_AddLocalRenderer(0, nullptr)
                           : kit_->GIPSVideo_AddLocalRenderer(static_cast<void*>(nullptr));
    // Freed only after the engine has returned from the withdrawal, and whatever that returned.
    local_renderer_.reset();
    return result;
}

int engine_impl::RemoveRemoteRenderer(int channel) {
    lock guard(engine_mutex_);
    auto it = renderers_.find(channel);
    if (it == renderers_.end()) {
        return 0;
    }
    // A second reference, so the adapter outlives the erase below. It is released on return,
    // before the mutex is.
    const std::shared_ptr<core_video_renderer> kept = it->second;
    const int result =
        kept->has_target()
            ? kit_->GIPSVideo_AddRemoteRenderer(channel, 0, nullptr, 0, 0)
            : kit_->GIPSVideo_AddRemoteRenderer(channel, static_cast<void*>(nullptr));
    // Erased even if the engine reports a failure; the destructor's loop over renderers_ relies on
    // this to end.
    renderers_.erase(it);
    return result;
}

}  // namespace ZCoreVideo
}  // namespace cv
