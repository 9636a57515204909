/*
 * Drives the engine for the pins that show or record video. Both display pins hold a renderer,
 * which registers a window or itself as the engine's callback and remembers whether it is added,
 * so stop and destruction can both ask for removal. The preview adds its renderer at start and
 * also sets the send codec; the remote display adds it at construction and again on a restart.
 * Recording pins use no renderer and switch the engine's file recording on and off. Most engine
 * refusals on setup are thrown, while those during teardown of a display are only logged.
 */
#include "sdk/rmc_video/rendering_pins.h"

#include <cstring>

#include "sdk/rmc_video/names.h"
#include "sdk/rmc_video/stats.h"
#include "sdk/rmc_video/util.h"
#include "sdk/zcl/log/zlog.h"

namespace rmc_video {
namespace pin {

namespace {

void log_codec(const char* function, const IZCoreVideo::CodecInst& c) {
    zlog_status(kModule, function,
                "Setting bitRate=%d, maxBitRate=%d, framerate=%d, height=%d, width=%d, "
                "quality=%d, codecspecific=%d",
                c.bitRate, c.maxBitRate, c.frameRate, c.height, c.width, c.quality,
                c.codecSpecific);
}

// Serves both display pins. The engine call takes no channel, so ch only labels the messages. A
// failure is thrown, which leaves rmc_error_none as the one value returned.
int display_mode(IZCoreVideo::Engine* engine, int ch) {
    zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "enter");
    if (engine->OnDisplayMode() != 0) {
        RMCV_THROW("OnDisplayMode failed ch=%d, lasterr=%d", ch, engine->GetLastError());
    }
    zlog_status(kModule, __PRETTY_FUNCTION__, "success ch=%d", ch);
    return rmc_error_none;
}

// The channel's rendering started or stopped; a failure is logged only.
void start_render(IZCoreVideo::Engine* engine, int ch, const char* function) {
    // Both callers return rmc_error_none afterwards, so a pin counts as started even when the
    // engine refused to render.
    if (engine->StartRender(ch) != 0) {
        zlog_error(kModule, function, "StartRender failed ch=%d, lasterr=%d", ch,
                   engine->GetLastError());
    } else {
        zlog_status(kModule, function, "StartRender success ch=%d", ch);
    }
}

// Returns nothing, so the callers go on to remove the renderer whether or not the engine stopped.
void stop_render(IZCoreVideo::Engine* engine, int ch, const char* function) {
    if (engine->StopRender(ch) != 0) {
        zlog_error(kModule, function, "StopRender failed ch=%d, lasterr=%d", ch,
                   engine->GetLastError());
    }
}

}  // namespace

// ---- renderer --------------------------------------------------------------

renderer::renderer(const rmc_video_rendering_info& info, std::function<void(int, int)> on_size)
    : info_(info), on_size_(std::move(on_size)) {}

// Picks one of four engine calls from the record's kind and from local. The channel matters only
// for a remote renderer; the local calls take none.
void renderer::add(IZCoreVideo::Engine* engine, bool local, int channel) {
    const char* record = local ? "rmc_video_local_rendering_info" : "rmc_video_rendering_info";
    int result = 0;
    if (info_.kind == rmc_video_renderer_window) {
        const auto& w = info_.u.window;
        zlog_status(kModule, __PRETTY_FUNCTION__, "%s hWnd=%p, window_[%d:%1.2f:%1.2f:%1.2f:%1.2f]",
                    record, w.hWnd, w.zOrder, double(w.left), double(w.top), double(w.right),
                    double(w.bottom));
        IZCoreVideo::RectInfo rect{w.hWnd, {w.zOrder, w.left, w.top, w.right, w.bottom}};
        result = local ? engine->AddLocalRenderer(rect) : engine->AddRemoteRenderer(channel, rect);
    } else if (info_.kind == rmc_video_renderer_callbacks) {
        zlog_status(kModule, __PRETTY_FUNCTION__, "%s format=%d", record, info_.u.callbacks.format);
        // The engine receives this object's address, so the renderer must stay in place until
        // remove() is called. The pins ensure that by holding it as a member and removing it in
        // their destructors.
        IZCoreVideo::RenderCallbackInfo callbacks{info_.u.callbacks.format, this};
        result = local ? engine->AddLocalRenderer(callbacks)
                       : engine->AddRemoteRenderer(channel, callbacks);
    } else {
        RMCV_THROW("Unknown renderer type");
    }
    if (result != 0) {
        if (local) {
            RMCV_THROW("AddLocalRenderer failed lasterr=[%d]", engine->GetLastError());
        }
        RMCV_THROW("AddRemoteRenderer failed lasterr=%d", engine->GetLastError());
    }
    // Reached only when the engine accepted the renderer. After a throw above the flag stays
    // false, and a later remove() does nothing.
    added_ = true;
    zlog_status(kModule, __PRETTY_FUNCTION__, "%s",
                local ? "AddLocalRenderer success" : "AddRemoteRenderer success");
}

void renderer::remove(IZCoreVideo::Engine* engine, bool local, int channel) {
    if (!added_) {
        return;
    }
    // Cleared before the result is known, so a failed removal is not tried again. A stop followed
    // by destruction thus makes one engine call, not two.
    added_ = false;
    const int result =
        local ? engine->RemoveLocalRenderer() : engine->RemoveRemoteRenderer(channel);
    const char* what = local ? "RemoveLocalRenderer" : "RemoveRemoteRenderer";
    if (result != 0) {
        zlog_error(kModule, __PRETTY_FUNCTION__, "NULL %s failed lasterr=[%d]", what,
                   engine->GetLastError());
    } else {
        zlog_status(kModule, __PRETTY_FUNCTION__, "NULL %s success", what);
    }
}

int renderer::FrameSizeChange(int width, int height, int streams) {
    // The record's function pointers are read only for a callback renderer; a window record fills
    // the other member of u.
    if (!is_callbacks()) {
        return 0;
    }
    if (info_.u.callbacks.frame_size != nullptr) {
        info_.u.callbacks.frame_size(width, height, streams, info_.u.callbacks.context);
    }
    // Runs even when the record has no frame_size function. The remote display passes nullptr for
    // on_size, which makes this an empty function that must not be called.
    if (on_size_) {
        on_size_(width, height);
    }
    return 0;
}

// The buffer is handed on uncopied, together with the record's context. A window renderer, or a
// record without a frame function, drops the frame and still returns 0.
int renderer::DeliverFrame(unsigned char* frame, int length) {
    if (is_callbacks() && info_.u.callbacks.frame != nullptr) {
        info_.u.callbacks.frame(frame, length, info_.u.callbacks.context);
    }
    return 0;
}

// ---- local_rendering -------------------------------------------------------

local_rendering::local_rendering(const config& c, const rmc_video_rendering_info& info,
                                 event_function events)
    : output(c, rmc_pin_local_rendering),
      renderer_(info, [this](int w, int h) { report_size(w, h); }),
      events_(std::move(events)) {
    zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "enter");
}

local_rendering::~local_rendering() {
    zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "enter");
    // Matters for a preview destroyed while started; after a stop the renderer is already gone and
    // this does nothing.
    renderer_.remove(engine(), true, ch());
}

void local_rendering::report_size(int width, int height) {
    // The size lives on this stack frame, so the receiver must read it during the call. Calls come
    // from start_me and, through the renderer, from the engine's render threads.
    rmc_video_size size{width, height};
    if (events_) {
        events_(rmc_video_event_local_frame_size, &size);
    }
}

// Adds the renderer first, since that is the step that can throw; the codec is then still
// untouched. Next the send codec is built and set, the size is reported, and rendering starts
// last.
int local_rendering::start_me() {
    zlog_status(kModule, __PRETTY_FUNCTION__, "local_rendering::start_me ch()=%d", ch());
    renderer_.add(engine(), true, ch());
    rmc_video_codec_info description{};
    description.pltype = 123;
    std::strcpy(description.name, "RURI");
    description.frameRate = 30;
    description.width = 640;
    description.height = 480;
    description.quality = 2;
    // The codec is rebuilt from the fixed description on every start, so steps made earlier by
    // lower_resolution() do not survive a restart.
    codec_ = IZCoreVideo::CodecInst{};
    util::rmccodec_to_gipscodec(description, codec_);
    util::apply_codec_settings(codec_);
    // Without a bandwidth preference the rates stay unset, which the
    // engine refuses: the RURI rule's rates then.
    if (codec_.bitRate <= 0) {
        codec_.bitRate = 300;
    }
    // Each rate is tested by itself: a bitRate of 500 with a maxBitRate of 0 keeps the 500 and
    // gets 2000 as its maximum.
    if (codec_.maxBitRate <= 0) {
        codec_.maxBitRate = 2000;
    }
    set_send_codec();
    // For a window renderer this is the only size report, because FrameSizeChange returns early
    // for it. A callback renderer reports again as its frame size changes.
    report_size(codec_.width, codec_.height);
    start_render(engine(), ch(), __PRETTY_FUNCTION__);
    return rmc_error_none;
}

// A refusal is logged and not returned, so the callers carry on and codec_ keeps the requested
// values.
void local_rendering::set_send_codec() {
    log_codec(__PRETTY_FUNCTION__, codec_);
    if (engine()->SetSendCodec(ch(), &codec_, false) == -1) {
        zlog_error(kModule, __PRETTY_FUNCTION__, "SetSendCodec failed ch()=%d, error=%d", ch(),
                   engine()->GetLastError());
    }
}

bool local_rendering::stop_me() {
    zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "enter");
    stop_render(engine(), ch(), __PRETTY_FUNCTION__);
    renderer_.remove(engine(), true, ch());
    return true;
}

// Makes one step per call and leaves the frame rate alone while a smaller size exists. At the
// smallest size and 30 frames per second, one call sets 15 and returns true; the next finds 15 is
// not above 15 and returns false.
bool local_rendering::lower_resolution() {
    util::resolution_info lower;
    if (util::find_lower_resolution(lower, codec_.width, codec_.height)) {
        codec_.width = lower.width;
        codec_.height = lower.height;
    } else if (codec_.frameRate > 15) {
        codec_.frameRate = 15;
    } else {
        return false;
    }
    set_send_codec();
    return true;
}

int local_rendering::on_display_mode() {
    return display_mode(engine(), ch());
}

// ---- rendering_device ------------------------------------------------------

rendering_device::rendering_device(const config& c, const rmc_video_rendering_info& info,
                                   event_function events)
    : rendering_base(c, rmc_pin_rendering), renderer_(info, nullptr), events_(std::move(events)) {
    zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "enter");
    // If this throws, the pin's destructor does not run, but nothing is left behind, since the
    // renderer was not added.
    renderer_.add(engine(), false, ch());
}

rendering_device::~rendering_device() {
    zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "enter");
    // The engine holds a pointer to this pin as its filter, so it has to be withdrawn before the
    // object is gone. A stop does not do this.
    if (filtering_) {
        (void)engine()->RegisterRenderCallback(ch(), nullptr);
    }
    renderer_.remove(engine(), false, ch());
}

// On the first start the renderer is still there from the constructor, so only rendering itself
// has to begin.
int rendering_device::start_me() {
    zlog_status(kModule, __PRETTY_FUNCTION__, "ch()=%d", ch());
    if (!renderer_.added()) {
        // Stopped before: the renderer comes back for the new start.
        renderer_.add(engine(), false, ch());
    }
    start_render(engine(), ch(), __PRETTY_FUNCTION__);
    return rmc_error_none;
}

bool rendering_device::stop_me() {
    zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "enter");
    // The statistics are refreshed before rendering stops, so they are read while the channel is
    // still set up. Without a statistics object an error is logged and the stop goes on.
    if (const auto& s = statistics()) {
        s->update_local_rtcp();
        s->update_remote_rtcp();
        s->update_send_codec();
        s->update_recv_codec();
        s->update_frame_stats();
    } else {
        zlog_error(kModule, __PRETTY_FUNCTION__, "%s", "system is not initilised");
    }
    stop_render(engine(), ch(), __PRETTY_FUNCTION__);
    renderer_.remove(engine(), false, ch());
    return true;
}

void rendering_device::enable_filter(bool flag) {
    zlog_status(kModule, __PRETTY_FUNCTION__, "flag=%d ", flag ? 1 : 0);
    if (engine()->RegisterRenderCallback(ch(), this) != 0) {
        RMCV_THROW("RegisterRenderCallback failed ch()=%d, error=%d", ch(),
                   engine()->GetLastError());
    }
    // Remembers a successful registration for the destructor; a throw above leaves it false.
    filtering_ = true;
    zlog_status(kModule, __PRETTY_FUNCTION__, "RegisterRenderCallback ch()=%d", ch());
}

int rendering_device::on_display_mode() {
    return display_mode(engine(), ch());
}

int rendering_device::Transform(int size, unsigned char* frame) {
    util::log_hex(ch(), frame, size, 10, frame_log_counter_, "->>");
    // Filter kind 1 marks a received frame, where the camera pin sends 3. Record and frame are
    // valid only during the signal call.
    rmc_video_frame_data record{rmc_pin_rendering, handle(), 1, frame, size};
    signal(rmc_video_pin_event_frame, &record);
    return 0;
}

int rendering_device::Transform(IZCoreVideo::Yuv420Image*) {
    return 0;
}

// ---- recording -------------------------------------------------------------

recording::recording(const config& c, const rmc_video_file_render_info& info, bool camera)
    : rendering_base(c, camera ? rmc_pin_local_file_rendering : rmc_pin_file_rendering),
      codec_(info.codec),
      camera_(camera) {
    zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "enter");
    // The name need not be terminated: copying ends at the first zero byte or at length, whichever
    // comes first. Eight bytes holding "a.avi" and three zeros give a name of five characters.
    // Null data or a length of 0 leaves the name empty.
    if (info.file_name.data != nullptr && info.file_name.length > 0) {
        file_name_.assign(info.file_name.data, strnlen(info.file_name.data, info.file_name.length));
    }
}

recording::~recording() {
    // True only between a successful start and the next stop. The engine's result is dropped
    // because a destructor must not throw.
    if (recording_) {
        // A recording does not outlive its pin.
        (void)(camera_ ? engine()->StopRecordingCamera() : engine()->StopRecording(ch()));
    }
}

int recording::start_me() {
    zlog_status(kModule, __PRETTY_FUNCTION__, "ch()=%d", ch());
    // With no name the pin still becomes started, without any engine call, and stop_me has the
    // matching early return.
    if (file_name_.empty()) {
        return rmc_error_none;
    }
    IZCoreVideo::CodecInst codec{};
    util::rmccodec_to_gipscodec(codec_, codec);
    // The camera recording belongs to the engine as a whole and takes no channel, while received
    // video is recorded per channel.
    if (camera_) {
        if (engine()->StartRecordingCamera(file_name_.c_str(), &codec) != 0) {
            RMCV_THROW("StartRecordingCamera failed lasterr=%d", engine()->GetLastError());
        }
        zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "StartRecordingCamera success");
    } else {
        if (engine()->StartRecording(ch(), file_name_.c_str(), &codec) != 0) {
            RMCV_THROW("StartRecording failed ch=%d, lasterr=%d", ch(), engine()->GetLastError());
        }
        zlog_status(kModule, __PRETTY_FUNCTION__, "StartRecording success ch=%d", ch());
    }
    // Set after the engine agreed, so a start that threw leaves nothing for the destructor to
    // stop.
    recording_ = true;
    return rmc_error_none;
}

bool recording::stop_me() {
    zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "enter");
    // Only logged: the recording below does not need the statistics and is stopped all the same.
    if (!statistics()) {
        zlog_error(kModule, __PRETTY_FUNCTION__, "%s", "system is not initilised");
    }
    if (file_name_.empty()) {
        return true;
    }
    // Cleared before the engine is asked, so if the stop throws, the destructor does not ask a
    // second time.
    recording_ = false;
    if (camera_) {
        if (engine()->StopRecordingCamera() != 0) {
            RMCV_THROW("StopRecordingCamera failed lasterr=%d", engine()->GetLastError());
        }
    } else if (engine()->StopRecording(ch()) != 0) {
        RMCV_THROW("StopRecording failed ch=%d, lasterr=%d", ch(), engine()->GetLastError());
    }
    return true;
}

}  // namespace pin
}  // namespace rmc_video
