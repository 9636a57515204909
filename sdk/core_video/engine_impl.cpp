/*
 * Carries out the engine operations by calling the video engine held in kit_, converting codec
 * records on the way in and copying results out when a call succeeds. Construction makes the
 * engine through the factory and runs Init, so later methods use kit_ without a null check;
 * destruction withdraws the adapters, terminates the engine and frees it, in that order. running_
 * records whether the engine was started, so that Run, Stop and Terminate agree. The camera
 * selection is shared between callers through a name and a count, guarded by the same mutex as
 * running_. Most other operations take no lock and hand back the engine's own result.
 */
#include "sdk/core_video/engine_impl.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "sdk/core_video/adapters.h"
#include "sdk/core_video/codec_figures.h"
#include "sdk/zcl/do_throw.h"
#include "sdk/zcl/exception.h"
#include "sdk/zcl/log/zlog.h"
#include "sdk/zcl/strings.h"
#include "sdk/zcl/sys/scoped_guard.h"
#include "sdk/zcl/sys/settings.h"

namespace cv {
namespace ZCoreVideo {

namespace {

// Tag under which this code logs and throws.
constexpr const char* kModule = "CORE_VIDEO";
// Bit masks for the engine's trace filter. This one has the low 16 bits all set and is chosen when
// the GIPSLogAll preference is nonzero.
constexpr unsigned kTraceAll = 0xFFFF;
// The filter in all other cases: bits 0 to 4 and 11 to 13.
constexpr unsigned kTraceDefault = 0x381F;
// Used for sending when the preferences hold no CoreVideoMtuSize.
constexpr int kDefaultMtu = 1200;

using lock = zcl::sys::scoped_guard;

// A macro, not a function, so that __PRETTY_FUNCTION__ names the method that uses it.
#define CV_ENTER() zlog_debug(kModule, __PRETTY_FUNCTION__, "enter")

// Copies a fixed 32 bytes whatever the length of the text, so both arrays must have at least that
// size. The last byte is then overwritten: a name keeps at most 31 characters and the result is
// terminated even if the source was not.
void copy_name(const char* from, char* to) {
    std::memcpy(to, from, 32);
    to[31] = '\0';
}

}  // namespace

// Builds the record the engine takes. Used for the send and receive codecs and for both kinds of
// recording.
void corevideo_to_gips_codec(const IZCoreVideo::CodecInst& from, GIPSVideo_CodecInst& to) {
    CV_ENTER();
    // Fields that are not assigned below reach the engine as zero.
    std::memset(&to, 0, sizeof to);
    to.pltype = from.pltype;
    copy_name(from.plname, to.plname);
    cv::copy_codec_figures(from, to);
    // H.264 is given level 10 whatever the caller asked for; other codecs keep the caller's level,
    // cut to one byte. The test reads the copied name because that one is sure to be terminated.
    to.level = std::strcmp(to.plname, "H264") == 0 ? 10 : static_cast<unsigned char>(from.level);
    // Binary parameters (H.264 parameter sets hold zero bytes): copied by
    // their size, never as text.
    const size_t size = std::min<size_t>(from.configParameterSize, sizeof from.configParameters);
    to.configParameterSize = static_cast<unsigned char>(size);
    std::memcpy(to.configParameters, from.configParameters, size);
}

// The way back, for codec queries. The target is not cleared as a whole, so fields without an
// assignment here, level among them, keep what the caller had in them.
void gips_to_corevideo_codec(const GIPSVideo_CodecInst& from, IZCoreVideo::CodecInst& to) {
    CV_ENTER();
    to.pltype = from.pltype;
    copy_name(from.plname, to.plname);
    cv::copy_codec_figures(from, to);
    // Limits the size to the room in the target, so a larger size reported by the engine cannot
    // write past the array.
    const size_t size = std::min<size_t>(from.configParameterSize, sizeof to.configParameters);
    to.configParameterSize = static_cast<uint8_t>(size);
    // Clears the bytes beyond the new size, which could otherwise be left from an earlier query
    // into the same record.
    std::memset(to.configParameters, 0, sizeof to.configParameters);
    std::memcpy(to.configParameters, from.configParameters, size);
}

engine_impl::engine_impl(const kit_factory& factory) {
    zlog_debug(kModule, __PRETTY_FUNCTION__, "enter %lx", reinterpret_cast<unsigned long>(this));
    // An empty factory is treated like one that returns null: both end in the exception below.
    // kit_ owns the engine from here on.
    kit_.reset(factory ? factory() : nullptr);
    if (!kit_) {
        zcl::do_throw<zcl::exception>(__FILE__, __LINE__, kModule, "",
                                      false)("GetNewVideoEngine falied");
    }
    if (Init() != 0) {
        // The destructor does not run when a constructor throws, and Init may already have
        // registered the trace adapter. Freeing the engine here, while trace_ still exists, keeps
        // the adapter alive for as long as the engine could call it; left to member destruction,
        // trace_ would go first, as it is declared after kit_.
        kit_.reset();
        zcl::do_throw<zcl::exception>(__FILE__, __LINE__, kModule, "",
                                      false)("video Init() falied");
    }
}

engine_impl::~engine_impl() {
    CV_ENTER();
    // Nothing of the video engine may call an adapter once it is freed, so
    // every registration is withdrawn first.
    if (kit_) {
        (void)RemoveLocalRenderer();
        // Ends because RemoveRemoteRenderer erases its entry whatever the engine answers. A range
        // loop would not do, as the map shrinks during the walk.
        while (!renderers_.empty()) {
            (void)RemoveRemoteRenderer(renderers_.begin()->first);
        }
        // These three loops only withdraw. The adapters stay in their maps and are freed with the
        // members, after the body of the destructor and so after the engine itself.
        for (auto& [channel, adapter] : transports_) {
            (void)kit_->GIPSVideo_SetSendTransport(channel, nullptr);
        }
        for (auto& [channel, adapter] : channel_callbacks_) {
            (void)kit_->GIPSVideo_SetChannelCallback(channel, nullptr);
        }
        for (auto& [channel, adapter] : render_filters_) {
            (void)kit_->GIPSVideo_RegisterRenderCallback(channel, nullptr);
        }
        (void)kit_->GIPSVideo_SetCallback(nullptr);
        (void)kit_->GIPSVideo_RegisterCaptureCallback(nullptr);
        (void)kit_->GIPSVideo_SetTraceCallback(nullptr);
        (void)Terminate();
    }
    zlog_debug(kModule, __PRETTY_FUNCTION__, "done");
    // kit_ is the first member and would be destroyed last; resetting it here makes the engine go
    // before the adapters it was given.
    kit_.reset();
}

// Called by the constructor, which turns any nonzero result into an exception. The trace is set up
// right after the engine's own initialisation, so the calls that follow are already traced.
int engine_impl::Init() {
    CV_ENTER();
    if (kit_->GIPSVideo_Init(nullptr, 0, 0, 0) == -1) {
        zlog_error(kModule, __PRETTY_FUNCTION__, "GIPSVideo_Init failed %d", GetLastError());
        return -1;
    }
    (void)SetTraceCallback(nullptr);
    // The text is not used further; a failing version query makes the whole initialisation fail.
    char version[1024];
    if (kit_->GIPSVideo_GetVersion(version, sizeof version) == -1) {
        zlog_error(kModule, __PRETTY_FUNCTION__, "GIPSVideo_Init failed %d", GetLastError());
        return -1;
    }
    (void)kit_->GIPSVideo_SetStretchMode(1);
    (void)kit_->GIPSVideo_MirrorLocalPreview(false);
    return 0;
}

// Stops a running engine before terminating it. The mutex covers only the test and the stop and is
// released before the terminating call.
int engine_impl::Terminate() {
    CV_ENTER();
    {
        lock guard(engine_mutex_);
        if (running_) {
            (void)kit_->GIPSVideo_Stop();
        }
    }
    return kit_->GIPSVideo_Terminate();
}

int engine_impl::GetLastError() {
    return kit_->GIPSVideo_GetLastError();
}

// Reports every result other than -1 as 0.
int engine_impl::InitThreadContext() {
    if (kit_->GIPSVideo_InitThreadContext() == -1) {
        zlog_debug(kModule, __PRETTY_FUNCTION__, "failed %d", GetLastError());
        return -1;
    }
    return 0;
}

// Sets up the trace from the CallService preferences and installs the adapter. Init calls it with
// null, which sends the engine's trace to the SDK log until a caller gives a callback.
int engine_impl::SetTraceCallback(IZCoreVideo::TraceCallback* callback) {
    CV_ENTER();
    zcl::sys::settings prefs("CallService");
    int all = 0;
    (void)prefs.GetIntValue("GIPSLogAll", &all, 0);
    unsigned filter = kTraceDefault;
    if (all != 0) {
        zlog_status(kModule, __PRETTY_FUNCTION__, "setting TR_ALL");
        filter = kTraceAll;
    }
    int detailed = 0;
    (void)prefs.GetIntValue("EnableDetailedGIPSLogs", &detailed, 0);
    if (detailed != 0) {
        // The folder comes from Logs_Path if that is set, otherwise from HOME. With neither it
        // stays empty, and the file name is relative to the working directory.
        std::string folder;
        std::string logs_path;
        if (prefs.GetStringValue("Logs_Path", logs_path, nullptr)) {
            folder = zcl::sys::get_folder(logs_path);
        } else if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
            folder = std::string(home) + "/Library/Logs/";
        }
        std::string name = "gips_video";
        int stamp = 0;
        (void)prefs.GetIntValue("Logs_TimeStampFileName", &stamp, 0);
        if (stamp != 0) {
            const std::time_t now = std::time(nullptr);
            std::tm local{};
            localtime_r(&now, &local);
            char text[32];
            // Eight digits, an underscore and six digits: 15 characters and the terminator, which
            // fit in the 32 bytes.
            std::strftime(text, sizeof text, "%Y%m%d_%H%M%S", &local);
            name += std::string("_") + text;
        }
        name += ".log";
        // No separator is added, so folder must already end in one unless it is empty.
        const std::string path = folder + name;
        zlog_debug(kModule, __PRETTY_FUNCTION__, "Creating gips log file %s", path.c_str());
        (void)kit_->GIPSVideo_SetTraceFileName(path.c_str());
        (void)kit_->GIPSVideo_SetTraceFilter(filter);
    }
    // An adapter is made for a null callback too, because the adapter is what writes to the SDK
    // log in that case.
    auto adapter = std::make_unique<core_video_trace_callback>(callback);
    // The video engine stops calling the old adapter before it is freed.
    (void)kit_->GIPSVideo_SetTraceCallback(adapter.get());
    trace_ = std::move(adapter);
    // Only this call decides the result; failures of the trace file and of the callback
    // registration are not reported.
    return kit_->GIPSVideo_SetTraceFilter(filter);
}

int engine_impl::CreateChannel(int audioChannel) {
    CV_ENTER();
    return kit_->GIPSVideo_CreateChannel(audioChannel);
}

int engine_impl::DeleteChannel(int channel) {
    CV_ENTER();
    return kit_->GIPSVideo_DeleteChannel(channel);
}

int engine_impl::GetNofCodecs() {
    CV_ENTER();
    return kit_->GIPSVideo_GetNofCodecs();
}

// Fills codec only on success; on -1 the caller's record is untouched. The engine writes into a
// zeroed local record, which is then converted.
int engine_impl::GetCodec(int index, IZCoreVideo::CodecInst* codec) {
    CV_ENTER();
    GIPSVideo_CodecInst kit{};
    if (kit_->GIPSVideo_GetCodec(index, kit) == -1) {
        return -1;
    }
    gips_to_corevideo_codec(kit, *codec);
    return 0;
}

// Passes on the engine's result as it is and fills codec only when that is 0. GetReceiveCodec
// works the same way.
int engine_impl::GetSendCodec(int channel, IZCoreVideo::CodecInst* codec) {
    CV_ENTER();
    GIPSVideo_CodecInst kit{};
    const int result = kit_->GIPSVideo_GetSendCodec(channel, kit);
    if (result == 0) {
        gips_to_corevideo_codec(kit, *codec);
    }
    return result;
}

int engine_impl::GetReceiveCodec(int channel, IZCoreVideo::CodecInst* codec) {
    CV_ENTER();
    GIPSVideo_CodecInst kit{};
    const int result = kit_->GIPSVideo_GetReceiveCodec(channel, kit);
    if (result == 0) {
        gips_to_corevideo_codec(kit, *codec);
    }
    return result;
}

// The conference flag is ignored: the engine is given false whatever the caller passes.
int engine_impl::SetSendCodec(int channel, IZCoreVideo::CodecInst* codec, bool) {
    CV_ENTER();
    GIPSVideo_CodecInst kit{};
    corevideo_to_gips_codec(*codec, kit);
    return kit_->GIPSVideo_SetSendCodec(channel, kit, false);
}

int engine_impl::SetReceiveCodec(int channel, IZCoreVideo::CodecInst* codec) {
    CV_ENTER();
    GIPSVideo_CodecInst kit{};
    corevideo_to_gips_codec(*codec, kit);
    // Only the first four characters are compared, so longer names with this beginning match too.
    // The mode is replaced in the local copy; the caller's record keeps its own.
    if (std::strncmp(kit.plname, "RURI", 4) == 0) {
        kit.codecSpecific = 4;
    }
    // Reported as success without a call to the engine, for every name that begins with H263.
    if (std::strncmp(kit.plname, "H263", 4) == 0) {
        return 0;
    }
    return kit_->GIPSVideo_SetReceiveCodec(channel, kit, false);
}

int engine_impl::GetCaptureDevice(int index, char* uniqueId, int idSize, char* name, int nameSize) {
    CV_ENTER();
    // Clearing the buffers first means that the caller reads empty strings, not old contents, if
    // the engine writes nothing. A null buffer or a size of zero or less is skipped.
    if (uniqueId != nullptr && idSize > 0) {
        std::memset(uniqueId, 0, static_cast<size_t>(idSize));
    }
    if (name != nullptr && nameSize > 0) {
        std::memset(name, 0, static_cast<size_t>(nameSize));
    }
    // The video engine writes the display name first, the identifier second.
    return kit_->GIPSVideo_GetCaptureDeviceId(index, name, nameSize, uniqueId, idSize);
}

// Selects a camera, or gives a selection back when uniqueId is null. Starting from nothing,
// selecting camera A twice calls the engine once and brings the count to 2; the first null brings
// it to 1 and returns, the second brings it to 0 and releases the camera. The count spans devices:
// A followed by B also makes 2, so two nulls are needed to release B.
int engine_impl::SetCaptureDevice(const char* uniqueId, int length) {
    CV_ENTER();
    lock guard(engine_mutex_);
    zlog_debug(kModule, __PRETTY_FUNCTION__, "Current capture device=%s, new capture device=%s",
               capture_device_name_.c_str(), uniqueId != nullptr ? uniqueId : "NULL");
    if (uniqueId == nullptr) {
        // A selection is given back; the camera stays while others hold it.
        --capture_device_count_;
        if (capture_device_count_ != 0) {
            return 0;
        }
    } else if (capture_device_name_ == uniqueId) {
        ++capture_device_count_;
        zlog_debug(kModule, __PRETTY_FUNCTION__,
                   "SetCaptureDevice has already been called for this device: %d",
                   capture_device_count_);
        return 0;
    } else {
        ++capture_device_count_;
    }
    zlog_debug(kModule, __PRETTY_FUNCTION__, "Calling setcapturedevice");
    int result = 0;
    if (uniqueId == nullptr) {
        result = kit_->GIPSVideo_SetCaptureDevice(nullptr, 0);
    } else {
        (void)kit_->GIPSVideo_SetCaptureDevice(nullptr, 0);
        // The camera in use has just been released, so the engine never holds two selections at
        // once.
        result = kit_->GIPSVideo_SetCaptureDeviceId(uniqueId, length);
    }
    if (result == -1) {
        std::printf("Second GIPSVideo_SetCaptureDevice failed %d\n", GetLastError());
    } else {
        // Kept for the comparison above, which recognises a repeated selection. After a release it
        // is empty.
        capture_device_name_ = uniqueId != nullptr ? uniqueId : "";
    }
    return result;
}

namespace {

// The caller's record has no field names, so the order is the contract: width, height, highest
// frame rate, video type.
void copy_capability(const GIPSCameraCapability& from, IZCoreVideo::CameraCapability& to) {
    to.values[0] = from.width;
    to.values[1] = from.height;
    to.values[2] = from.maxFPS;
    to.values[3] = from.videoType;
}

}  // namespace

// Looks the camera up by its index; the overload below takes its identifier and an index into its
// capabilities. Both leave capability untouched unless the result is 0.
int engine_impl::GetCaptureCapabilities(int index, IZCoreVideo::CameraCapability* capability) {
    CV_ENTER();
    GIPSCameraCapability kit{};
    const int result = kit_->GIPSVideo_GetCaptureCapabilities(index, kit);
    if (result == 0) {
        copy_capability(kit, *capability);
    }
    return result;
}

int engine_impl::GetCaptureCapabilities(const char* uniqueId, int length, int index,
                                        IZCoreVideo::CameraCapability* capability) {
    CV_ENTER();
    GIPSCameraCapability kit{};
    const int result = kit_->GIPSVideo_GetCaptureCapabilities(uniqueId, length, index, kit);
    if (result == 0) {
        copy_capability(kit, *capability);
    }
    return result;
}

void engine_impl::SetDeviceRotation(IZCoreVideo::DeviceRotation rotation) {
    zlog_status(kModule, __PRETTY_FUNCTION__, "enter: %d", static_cast<int>(rotation));
    int result = 0;
    // A value outside the enumeration never reaches the engine; the line logged below then shows
    // 0, as after a success.
    if (rotation >= IZCoreVideo::kRotation0 && rotation <= IZCoreVideo::kRotation270) {
        result = kit_->GIPSVideo_SetRotation(static_cast<int>(rotation));
    }
    zlog_status(kModule, __PRETTY_FUNCTION__, "error: %d", result);
}

int engine_impl::EnableBrightnessAlarm(bool enable) {
    CV_ENTER();
    return kit_->GIPSVideo_EnableBrightnessAlarm(enable);
}

// The type goes on without conversion, so the caller's values must mean the same to the engine.
int engine_impl::IncomingCapturedFrame(IZCoreVideo::VideoType type, unsigned char* frame, int width,
                                       int height) {
    CV_ENTER();
    return kit_->GIPSVideo_IncomingCapturedFrame(type, frame, width, height, 0, 0);
}

// Starts the engine once; further calls while it runs return 0. Calls are not counted, so a single
// Stop ends any number of them.
int engine_impl::Run() {
    CV_ENTER();
    lock guard(engine_mutex_);
    if (running_) {
        return 0;
    }
    const int result = kit_->GIPSVideo_Run();
    // After a failure running_ stays false, so a later Run tries again.
    if (result != -1) {
        running_ = true;
    }
    return result;
}

int engine_impl::Stop() {
    CV_ENTER();
    lock guard(engine_mutex_);
    if (!running_) {
        return 0;
    }
    // Cleared before the engine answers: even if its stop fails, the next Stop returns 0 and the
    // next Run starts the engine anew.
    running_ = false;
    return kit_->GIPSVideo_Stop();
}

int engine_impl::StartRender(int channel) {
    CV_ENTER();
    return kit_->GIPSVideo_StartRender(channel);
}

int engine_impl::StopRender(int channel) {
    CV_ENTER();
    return kit_->GIPSVideo_StopRender(channel);
}

int engine_impl::StopSend(int channel) {
    CV_ENTER();
    return kit_->GIPSVideo_StopSend(channel);
}

// The packet size is looked up and set on each start, before the first packet can leave. A failure
// to set it does not prevent sending.
int engine_impl::StartSend(int channel) {
    CV_ENTER();
    zcl::sys::settings prefs("CallService");
    int mtu = kDefaultMtu;
    (void)prefs.GetIntValue("CoreVideoMtuSize", &mtu, kDefaultMtu);
    (void)kit_->GIPSVideo_SetMTU(channel, mtu);
    return kit_->GIPSVideo_StartSend(channel);
}

int engine_impl::StartRecording(int channel, const char* fileName, IZCoreVideo::CodecInst* codec) {
    GIPSVideo_CodecInst kit{};
    if (codec != nullptr) {
        corevideo_to_gips_codec(*codec, kit);
    } else {
        // Without a codec the recording uses this built-in one: 352 by 288 at 30 frames a second.
        // The five bytes copied for the name include its terminator.
        kit.pltype = 123;
        std::memcpy(kit.plname, "RURI", 5);
        kit.bitRate = 300;
        kit.frameRate = 30;
        kit.height = 288;
        kit.width = 352;
        kit.level = 5;
        kit.codecSpecific = 1;
    }
    return kit_->GIPSVideo_StartRecording(channel, fileName, kit, 3, true);
}

int engine_impl::StopRecording(int channel) {
    return kit_->GIPSVideo_StopRecording(channel);
}

int engine_impl::StartRecordingCamera(const char* fileName, IZCoreVideo::CodecInst* codec) {
    GIPSVideo_CodecInst kit{};
    if (codec != nullptr) {
        corevideo_to_gips_codec(*codec, kit);
    }
    // Unlike StartRecording, a missing codec is passed on as null and not replaced by a built-in
    // one.
    return kit_->GIPSVideo_StartRecordingCamera(fileName, codec != nullptr ? &kit : nullptr, true);
}

int engine_impl::StopRecordingCamera() {
    return kit_->GIPSVideo_StopRecordingCamera();
}

// Incoming packets take no mutex here, so they do not wait for a camera change or a registration
// in progress.
int engine_impl::ReceivedRTPPacket(int channel, const void* data, int length) {
    return kit_->GIPSVideo_ReceivedRTPPacket(channel, data, length);
}

int engine_impl::ReceivedRTCPPacket(int channel, const void* data, int length) {
    return kit_->GIPSVideo_ReceivedRTCPPacket(channel, data, length);
}

// Switches on RTCP and three feedback features for the channel; the mode argument is ignored. Each
// step is tried even if an earlier one failed.
int engine_impl::EnableRTCP(int channel, int) {
    CV_ENTER();
    int rtcp = kit_->GIPSVideo_EnableRTCP(channel, 1);
    // RTCP being on already counts as success. The error must be read at once, before another
    // engine call can replace it.
    if (rtcp != 0 && GetLastError() == kVideoErrorRtcpAlreadyOn) {
        rtcp = 0;
    }
    const int pli = kit_->GIPSVideo_EnablePLI(channel, true);
    const int nack = kit_->GIPSVideo_EnableNACK(channel, true);
    const int tmmbr = kit_->GIPSVideo_EnableTMMBR(channel, true);
    // Zero only if all four are zero. For example 0, 0, -1 and 0 give -1, which does not tell
    // which step failed.
    return rtcp | pli | nack | tmmbr;
}

int engine_impl::RTCPStat(int channel, IZCoreVideo::CallStatistics* statistics) {
    CV_ENTER();
    GIPSVideo_CallStatistics received{};
    GIPSVideo_CallStatistics sent{};
    // The engine fills two records, and only the first is passed on. The caller's statistics stay
    // untouched unless the result is 0.
    const int result = kit_->GIPSVideo_RTCPStat(channel, received, sent);
    if (result == 0) {
        statistics->fractionLost = received.fractionLost;
        statistics->cumulativeLost = received.cumulativeLost;
        statistics->extendedMax = received.extendedMax;
        statistics->jitterSamples = received.jitterSamples;
        statistics->rttMs = received.rttMs;
        statistics->bytesSent = received.bytesSent;
        statistics->packetsSent = received.packetsSent;
        statistics->bytesReceived = received.bytesReceived;
        statistics->packetsReceived = received.packetsReceived;
    }
    return result;
}

int engine_impl::GetFrameStatistics(int channel, IZCoreVideo::FrameStatistics* statistics) {
    CV_ENTER();
    GIPSVideo_FrameStatistics kit{};
    const int result = kit_->GIPSVideo_GetFrameStatistics(channel, kit);
    if (result == 0) {
        // Callers read the counters by position, 0 for captured frames up to 6 for lost ones, so
        // this order must not change.
        const int values[7] = {kit.framesCaptured, kit.framesEncoded,    kit.keyFramesEncoded,
                               kit.framesDecoded,  kit.keyFramesDecoded, kit.framesRendered,
                               kit.framesLost};
        std::copy(values, values + 7, statistics->counters);
    }
    return result;
}

// This operation and the six after it, up to EnableMixingRender, ignore their arguments and return
// 0, so a caller cannot tell from the result that nothing was done.
int engine_impl::SetVoiceEngine(void*) {
    CV_ENTER();
    return 0;
}

int engine_impl::SetAudioChannel(int, int) {
    return 0;
}

int engine_impl::OnPaint(void*) {
    CV_ENTER();
    return 0;
}

int engine_impl::OnSize(void*) {
    CV_ENTER();
    return 0;
}

int engine_impl::OnDisplayMode() {
    CV_ENTER();
    return 0;
}

int engine_impl::ChangeRectInfo(int, IZCoreVideo::RectInfo&, IZCoreVideo::RectInfo&) {
    return 0;
}

int engine_impl::EnableMixingRender(bool) {
    CV_ENTER();
    return 0;
}

int engine_impl::GetSnapshotCamera(IZCoreVideo::VideoPicture& picture) {
    CV_ENTER();
    // The old contents are dropped without being freed. A picture from an earlier snapshot must go
    // through FreePicture before it is used here again.
    picture = IZCoreVideo::VideoPicture{};
    return kit_->GIPSVideo_GetCameraSnapshot(picture.data, picture.length, picture.width,
                                             picture.height);
}

int engine_impl::GetSnapshot(int, IZCoreVideo::VideoPicture&) {
    CV_ENTER();
    // Throws on every call, which is why no return follows.
    zcl::do_throw<zcl::exception>(__FILE__, __LINE__, kModule, "",
                                  false)("GetSnapshot unsupported");
}

// Frees with delete[], so data must come from new[]; null is accepted. The caller's record is
// const and keeps its pointer, which must not be used or freed again.
int engine_impl::FreePicture(const IZCoreVideo::VideoPicture& picture) {
    CV_ENTER();
    // Only the camera's snapshots are pictures of this engine.
    delete[] picture.data;
    return 0;
}

}  // namespace ZCoreVideo
}  // namespace cv
