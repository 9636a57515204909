/*
 * Checks the arguments of the engine's public calls and passes them on to the one Engine object
 * that impl_ owns. Most methods run their work as a lambda inside impl_->call. The lambda gives 0
 * or a kVideoError code, while the header promises callers 0 or -1, with the reason kept for
 * GIPSVideo_GetLastError. A few plain setters go straight to impl_ and return 0. Calls for one
 * channel mostly use a macro that finds the channel first, and camera calls search the list that
 * impl_->cameras() gives at that moment. Channels, pictures and renderers are handled behind
 * impl_, so little state lives here.
 */
#include "platform/media/video/engine/VideoEngine.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/media/video/engine/VideoEngineImpl.h"
#include "platform/ui/VideoRenderView.h"

using media::video::Engine;

namespace {

constexpr const char* kVersion = "zelvo video engine 1.0";

// Reads at most `length` bytes and stops at an earlier zero byte, so `data` need not be terminated
// and `length` may be the size of a whole buffer: "cam\0xx" with length 6 gives "cam". Null or a
// length below 1 gives an empty string.
std::string text(const char* data, int length) {
    if (data == nullptr || length <= 0) {
        return std::string();
    }
    return std::string(data, strnlen(data, static_cast<size_t>(length)));
}

// Copies `value` into a buffer of `size` bytes, cut to fit, terminated.
void copyText(const std::string& value, char* buffer, int size) {
    // Lets a caller leave out a buffer it does not want. It also protects the subtraction below:
    // with size 0, `size - 1` in size_t would wrap to a huge count.
    if (buffer == nullptr || size <= 0) {
        return;
    }
    // One byte is kept for the terminator: "camera" into 4 bytes copies min(6, 3) = 3 bytes,
    // "cam", and puts the zero at index 3. The cut counts bytes, so it can split a multi-byte
    // character.
    const size_t n = std::min(value.size(), static_cast<size_t>(size) - 1);
    std::memcpy(buffer, value.data(), n);
    buffer[n] = '\0';
}

}  // namespace

GIPSVideoEngine::GIPSVideoEngine(const media::video::EngineSettings& settings)
    : impl_(std::make_unique<Engine>(settings)) {}

// Defined here because the header only declares Engine, and unique_ptr needs the complete type to
// delete it. Defaulting this in the header would not compile for files that include the header
// alone.
GIPSVideoEngine::~GIPSVideoEngine() = default;

// The caller owns the result and must delete it. An exception from the settings, the allocation or
// the constructor ends here as null, so callers test the pointer and need no try block.
GIPSVideoEngine* GetNewVideoEngine() {
    try {
        return new GIPSVideoEngine(media::video::defaultEngineSettings());
    } catch (...) {
        return nullptr;
    }
}

int GIPSVideoEngine::GIPSVideo_Init(GIPSVoiceEngine* voiceEngine, int, int, int) {
    return impl_->call([&] { return impl_->init(voiceEngine); });
}

// Does no work for the calling thread and does not touch impl_, so it succeeds even before
// GIPSVideo_Init.
int GIPSVideoEngine::GIPSVideo_InitThreadContext() {
    return 0;
}

int GIPSVideoEngine::GIPSVideo_GetVersion(char* buffer, int length) {
    return impl_->call([&] {
        // `<=` leaves room for the terminator: the text has 22 characters, so 23 bytes is the
        // smallest length accepted. A short buffer is refused here, where copyText alone would cut
        // the text.
        if (buffer == nullptr || length <= static_cast<int>(std::strlen(kVersion))) {
            // The cast makes both returns int. A lambda without a stated return type must deduce
            // the same type from each return, and the enum constant beside the plain 0 would not
            // compile.
            return static_cast<int>(kVideoErrorBadArgument);
        }
        copyText(kVersion, buffer, length);
        return 0;
    });
}

// The result is the stored error code itself, not the usual 0 or -1, and it is read without going
// through impl_->call.
int GIPSVideoEngine::GIPSVideo_GetLastError() {
    return impl_->lastError();
}

int GIPSVideoEngine::GIPSVideo_Run() {
    return impl_->call([&] { return impl_->run(); });
}

int GIPSVideoEngine::GIPSVideo_Stop() {
    return impl_->call([&] { return impl_->stop(); });
}

int GIPSVideoEngine::GIPSVideo_Terminate() {
    return impl_->call([&] { return impl_->terminate(); });
}

int GIPSVideoEngine::GIPSVideo_SetStretchMode(int mode) {
    return impl_->call([&] {
        if (mode != 0 && mode != 1) {
            return static_cast<int>(kVideoErrorBadArgument);
        }
        // The stored value is read again through impl_->stretch() when a renderer is made for a
        // view.
        impl_->setStretch(mode == 1);
        return 0;
    });
}

int GIPSVideoEngine::GIPSVideo_MirrorLocalPreview(bool enable) {
    impl_->setMirror(enable);
    return 0;
}

int GIPSVideoEngine::GIPSVideo_SetTraceFilter(unsigned int filter) {
    impl_->setTraceFilter(filter);
    return 0;
}

int GIPSVideoEngine::GIPSVideo_SetTraceFileName(const char* fileName) {
    return impl_->call([&] { return impl_->setTraceFile(fileName); });
}

int GIPSVideoEngine::GIPSVideo_SetTraceCallback(GIPSTraceCallback* callback) {
    impl_->setTraceCallback(callback);
    return 0;
}

int GIPSVideoEngine::GIPSVideo_CreateChannel(int audioChannel) {
    // createChannel writes the new number through this reference. It is handed out only when the
    // result is 0, so a number stored before a failure is dropped. Callers must compare with -1,
    // not with 0, because the result is a number and not a status.
    int channel = -1;
    const int result = impl_->call([&] { return impl_->createChannel(audioChannel, channel); });
    return result == 0 ? channel : -1;
}

int GIPSVideoEngine::GIPSVideo_DeleteChannel(int channel) {
    return impl_->call([&] { return impl_->deleteChannel(channel); });
}

// Valid indexes for GIPSVideo_GetCodec run from 0 to this count minus 1. The table does not belong
// to an engine object, so impl_ is not needed.
int GIPSVideoEngine::GIPSVideo_GetNofCodecs() {
    return static_cast<int>(media::video::videoCodecs().size());
}

int GIPSVideoEngine::GIPSVideo_GetCodec(int index, GIPSVideo_CodecInst& codec) {
    return impl_->call([&] {
        const auto& codecs = media::video::videoCodecs();
        // The negative test must come before the cast to size_t below, which would turn -1 into a
        // huge index. On failure `codec` is left as the caller passed it.
        if (index < 0 || index >= static_cast<int>(codecs.size())) {
            return static_cast<int>(kVideoErrorNoCodec);
        }
        codec = media::video::codecRecord(codecs[static_cast<size_t>(index)]);
        return 0;
    });
}

// The channel's operation `f` (returning 0 or an error), or the error of a
// channel that does not exist.
#define ZELVO_ON_CHANNEL(channel, f)                                              \
    impl_->call([&] {                                                             \
        auto ch = impl_->channel(channel);                                        \
        return ch ? static_cast<int>(f) : static_cast<int>(kVideoErrorNoChannel); \
    })

int GIPSVideoEngine::GIPSVideo_SetSendCodec(int channel, const GIPSVideo_CodecInst& codec, bool) {
    // The second macro argument is pasted into the lambda as text, which is why it can name `ch`,
    // a variable the macro itself declares. It is evaluated only when the channel was found.
    return ZELVO_ON_CHANNEL(channel, ch->setSendCodec(codec));
}

int GIPSVideoEngine::GIPSVideo_GetSendCodec(int channel, GIPSVideo_CodecInst& codec) {
    return ZELVO_ON_CHANNEL(channel, ch->sendCodec(codec));
}

int GIPSVideoEngine::GIPSVideo_SetReceiveCodec(int channel, const GIPSVideo_CodecInst& codec,
                                               bool) {
    return ZELVO_ON_CHANNEL(channel, ch->setReceiveCodec(codec));
}

int GIPSVideoEngine::GIPSVideo_GetReceiveCodec(int channel, GIPSVideo_CodecInst& codec) {
    return ZELVO_ON_CHANNEL(channel, ch->receiveCodec(codec));
}

int GIPSVideoEngine::GIPSVideo_GetCaptureDeviceId(int index, char* name, int nameSize,
                                                  char* uniqueId, int idSize) {
    return impl_->call([&] {
        // Held by value for the whole lambda, so the bounds check and the reference taken below
        // see the same list.
        const auto cameras = impl_->cameras();
        if (index < 0 || index >= static_cast<int>(cameras.size())) {
            return static_cast<int>(kVideoErrorNoCamera);
        }
        const auto& camera = cameras[static_cast<size_t>(index)];
        // Long texts are cut without an error. The lookups below compare whole strings, so a cut
        // text no longer finds its camera: "Front camera" read into 8 bytes comes back as "Front
        // c". Buffers must hold the full text plus its terminator.
        copyText(camera.name, name, nameSize);
        copyText(camera.uniqueId, uniqueId, idSize);
        return 0;
    });
}

int GIPSVideoEngine::GIPSVideo_SetCaptureDevice(const char* name, int length) {
    return impl_->call([&] {
        // Tested before text(), which turns null into an empty string; without this, a request to
        // release the camera would become a search by name.
        if (name == nullptr) {
            return impl_->selectCamera(nullptr);
        }
        const std::string wanted = text(name, length);
        for (const auto& camera : impl_->cameras()) {
            if (camera.name == wanted) {
                // The first camera with the name wins, so cameras that share a display name can be
                // told apart only by GIPSVideo_SetCaptureDeviceId. The pointer refers to an
                // element of the list being looped over, which lives until the loop is left.
                return impl_->selectCamera(&camera);
            }
        }
        return static_cast<int>(kVideoErrorNoCamera);
    });
}

// Works like GIPSVideo_SetCaptureDevice, null included, but compares the unique identifier.
int GIPSVideoEngine::GIPSVideo_SetCaptureDeviceId(const char* uniqueId, int length) {
    return impl_->call([&] {
        if (uniqueId == nullptr) {
            return impl_->selectCamera(nullptr);
        }
        const std::string wanted = text(uniqueId, length);
        for (const auto& camera : impl_->cameras()) {
            if (camera.uniqueId == wanted) {
                return impl_->selectCamera(&camera);
            }
        }
        return static_cast<int>(kVideoErrorNoCamera);
    });
}

namespace {

// Shared by both GIPSVideo_GetCaptureCapabilities overloads, so they describe a camera alike. The
// picture type is fixed to I420, the one format of GIPSVideoType.
void fillCapability(const media::video::CameraInfo& camera, GIPSCameraCapability& capability) {
    capability.width = camera.width;
    capability.height = camera.height;
    capability.maxFPS = camera.frameRate;
    capability.videoType = kGIPSVideoI420;
}

}  // namespace

int GIPSVideoEngine::GIPSVideo_GetCaptureCapabilities(int index, GIPSCameraCapability& capability) {
    return impl_->call([&] {
        const auto cameras = impl_->cameras();
        if (index < 0 || index >= static_cast<int>(cameras.size())) {
            return static_cast<int>(kVideoErrorNoCamera);
        }
        fillCapability(cameras[static_cast<size_t>(index)], capability);
        return 0;
    });
}

int GIPSVideoEngine::GIPSVideo_GetCaptureCapabilities(const char* uniqueId, int length, int index,
                                                      GIPSCameraCapability& capability) {
    return impl_->call([&] {
        // Each camera offers one capability: its picture size and rate.
        const std::string wanted = text(uniqueId, length);
        for (const auto& camera : impl_->cameras()) {
            // Only index 0 can match. A higher index for a known camera therefore ends in the same
            // kVideoErrorNoCamera as an unknown identifier, which is how a caller counting upwards
            // finds the end.
            if (camera.uniqueId == wanted && index == 0) {
                fillCapability(camera, capability);
                return 0;
            }
        }
        return static_cast<int>(kVideoErrorNoCamera);
    });
}

int GIPSVideoEngine::GIPSVideo_SetRotation(int rotation) {
    return impl_->call([&] { return impl_->setRotation(rotation); });
}

int GIPSVideoEngine::GIPSVideo_EnableBrightnessAlarm(bool enable) {
    impl_->enableBrightnessAlarm(enable);
    return 0;
}

int GIPSVideoEngine::GIPSVideo_IncomingCapturedFrame(int videoType, const unsigned char* frame,
                                                     int width, int height, unsigned int timestamp,
                                                     int) {
    return impl_->call([&] {
        // No buffer length is passed in, so the caller must supply the full picture that width and
        // height imply; this check cannot detect a shorter one. The upper limit applies to each
        // side separately, and 4096 itself is accepted.
        if (videoType != kGIPSVideoI420 || frame == nullptr || width <= 0 || height <= 0 ||
            width > 4096 || height > 4096) {
            return static_cast<int>(kVideoErrorBadArgument);
        }
        media::video::I420Frame picture;
        // Chroma sides are rounded up so that odd sizes keep their last column and row. For 5x3,
        // cw is 3 and the chroma height 2: Y takes 15 bytes, U starts at 15, V at 21, and the
        // picture ends at 27.
        const int cw = (width + 1) / 2;
        const unsigned char* u = frame + size_t(width) * size_t(height);
        const unsigned char* v = u + size_t(cw) * size_t((height + 1) / 2);
        // The strides equal the plane widths, so rows must be packed without padding.
        picture.copyFrom(width, height, frame, width, u, cw, v, cw);
        picture.timestamp = timestamp;
        return impl_->incomingPicture(std::move(picture));
    });
}

int GIPSVideoEngine::GIPSVideo_GetCameraSnapshot(unsigned char*& data, int& length, int& width,
                                                 int& height) {
    // Cleared before anything can fail, so after an error the caller holds null and zero sizes,
    // and delete[] on that null does nothing.
    data = nullptr;
    length = width = height = 0;
    return impl_->call([&] {
        media::video::I420Frame picture;
        if (const int error = impl_->cameraSnapshot(picture); error != 0) {
            return error;
        }
        const std::vector<uint8_t>& bytes = picture.bytes();
        // Must stay new[] because the caller frees it with delete[]. If the allocation throws,
        // `data` is still null, and the sizes are still 0 because they are set afterwards.
        data = new unsigned char[bytes.size()];
        std::copy(bytes.begin(), bytes.end(), data);
        length = static_cast<int>(bytes.size());
        width = picture.width();
        height = picture.height();
        return 0;
    });
}

int GIPSVideoEngine::GIPSVideo_SetMTU(int channel, int mtu) {
    return ZELVO_ON_CHANNEL(channel, ch->setMtu(mtu));
}

int GIPSVideoEngine::GIPSVideo_StartSend(int channel) {
    return ZELVO_ON_CHANNEL(channel, ch->startSend());
}

int GIPSVideoEngine::GIPSVideo_StopSend(int channel) {
    // The comma expression runs the operation and gives 0, as the macro needs a value it can cast
    // to int. The outer parentheses keep the comma from splitting the macro's arguments.
    return ZELVO_ON_CHANNEL(channel, (ch->stopSend(), 0));
}

int GIPSVideoEngine::GIPSVideo_StartRender(int channel) {
    return ZELVO_ON_CHANNEL(channel, (ch->setRendering(true), 0));
}

int GIPSVideoEngine::GIPSVideo_StopRender(int channel) {
    return ZELVO_ON_CHANNEL(channel, (ch->setRendering(false), 0));
}

int GIPSVideoEngine::GIPSVideo_StartRecording(int channel, const char* fileName,
                                              const GIPSVideo_CodecInst& codec, int fileFormat,
                                              bool overwrite) {
    return impl_->call([&] {
        if (fileName == nullptr || fileFormat != 3) {
            return static_cast<int>(kVideoErrorBadArgument);
        }
        // `codec` is required here and passed by address, whereas the camera recording below
        // accepts a null codec. The channel goes on as a number, and startRecording reports on it.
        return impl_->startRecording(channel, fileName, &codec, overwrite);
    });
}

int GIPSVideoEngine::GIPSVideo_StopRecording(int channel) {
    return impl_->call([&] { return impl_->stopRecording(channel); });
}

int GIPSVideoEngine::GIPSVideo_StartRecordingCamera(const char* fileName,
                                                    const GIPSVideo_CodecInst* codec,
                                                    bool overwrite) {
    return impl_->call([&] {
        if (fileName == nullptr) {
            return static_cast<int>(kVideoErrorBadArgument);
        }
        return impl_->startRecordingCamera(fileName, codec, overwrite);
    });
}

int GIPSVideoEngine::GIPSVideo_StopRecordingCamera() {
    return impl_->call([&] { return impl_->stopRecordingCamera(); });
}

int GIPSVideoEngine::GIPSVideo_ReceivedRTPPacket(int channel, const void* data, int length) {
    return impl_->call([&] {
        // A negative length must be stopped before the cast to size_t, where -1 would become an
        // enormous packet size.
        if (data == nullptr || length <= 0) {
            return static_cast<int>(kVideoErrorBadArgument);
        }
        return impl_->receivedRtp(channel, static_cast<const uint8_t*>(data), size_t(length));
    });
}

int GIPSVideoEngine::GIPSVideo_ReceivedRTCPPacket(int channel, const void* data, int length) {
    return impl_->call([&] {
        if (data == nullptr || length <= 0) {
            return static_cast<int>(kVideoErrorBadArgument);
        }
        return impl_->receivedRtcp(channel, static_cast<const uint8_t*>(data), size_t(length));
    });
}

// Written without the macro so that the mode is checked first: a bad mode on a channel that does
// not exist gives kVideoErrorBadArgument, not kVideoErrorNoChannel.
int GIPSVideoEngine::GIPSVideo_EnableRTCP(int channel, int mode) {
    return impl_->call([&] {
        if (mode != 0 && mode != 1) {
            return static_cast<int>(kVideoErrorBadArgument);
        }
        auto ch = impl_->channel(channel);
        // The result of enableRtcp is passed through, unlike the switches below that report 0,
        // because turning RTCP on a second time is refused.
        return ch ? ch->enableRtcp(mode == 1) : static_cast<int>(kVideoErrorNoChannel);
    });
}

int GIPSVideoEngine::GIPSVideo_EnablePLI(int channel, bool enable) {
    return ZELVO_ON_CHANNEL(channel, (ch->enablePli(enable), 0));
}

int GIPSVideoEngine::GIPSVideo_EnableFIR(int channel, bool enable) {
    return ZELVO_ON_CHANNEL(channel, (ch->enableFir(enable), 0));
}

int GIPSVideoEngine::GIPSVideo_EnableNACK(int channel, bool enable) {
    return ZELVO_ON_CHANNEL(channel, (ch->enableNack(enable), 0));
}

int GIPSVideoEngine::GIPSVideo_EnableTMMBR(int channel, bool enable) {
    return ZELVO_ON_CHANNEL(channel, (ch->enableTmmbr(enable), 0));
}

int GIPSVideoEngine::GIPSVideo_RTCPStat(int channel, GIPSVideo_CallStatistics& received,
                                        GIPSVideo_CallStatistics& sent) {
    return ZELVO_ON_CHANNEL(channel, (ch->statistics(received, sent), 0));
}

int GIPSVideoEngine::GIPSVideo_GetFrameStatistics(int channel,
                                                  GIPSVideo_FrameStatistics& statistics) {
    return ZELVO_ON_CHANNEL(channel, (ch->frameStatistics(statistics), 0));
}

int GIPSVideoEngine::GIPSVideo_SetSendTransport(int channel, GIPS_transport* transport) {
    // The header promises that the old object is not called once this returns. That holds only if
    // set() waits for a call under way on another thread, so a plain pointer assignment could not
    // take its place.
    return ZELVO_ON_CHANNEL(channel, (ch->transport.set(transport), 0));
}

int GIPSVideoEngine::GIPSVideo_SetChannelCallback(int channel, GIPSVideoChannelCallback* callback) {
    return ZELVO_ON_CHANNEL(channel, (ch->callback.set(callback), 0));
}

int GIPSVideoEngine::GIPSVideo_SetCallback(GIPSVideoCallback* callback) {
    impl_->setCallback(callback);
    return 0;
}

int GIPSVideoEngine::GIPSVideo_RegisterRenderCallback(int channel, GIPSEffectFilter* filter) {
    return ZELVO_ON_CHANNEL(channel, (ch->renderFilter.set(filter), 0));
}

int GIPSVideoEngine::GIPSVideo_RegisterCaptureCallback(GIPSEffectFilter* filter) {
    // One filter serves the whole engine, whereas render filters are kept per channel.
    impl_->setCaptureFilter(filter);
    return 0;
}

#undef ZELVO_ON_CHANNEL

int GIPSVideoEngine::GIPSVideo_AddLocalRenderer(void* view) {
    return impl_->call([&] {
        // The cast from void* does no checking or adjustment. The caller must have converted the
        // pointer to ui::VideoRenderView* before passing it; the address of a derived object may
        // differ from that of its base.
        auto renderer = media::video::Renderer::forView(static_cast<ui::VideoRenderView*>(view),
                                                        impl_->stretch());
        // A missing renderer is an error only when a view was given. A null view passes this test
        // and goes on to setLocalRenderer, so that null can remove the current renderer.
        if (view != nullptr && !renderer) {
            return static_cast<int>(kVideoErrorBadArgument);
        }
        impl_->setLocalRenderer(std::move(renderer));
        return 0;
    });
}

int GIPSVideoEngine::GIPSVideo_AddLocalRenderer(int videoType, GIPSVideoRenderCallback* callback) {
    return impl_->call([&] {
        auto renderer = media::video::Renderer::forCallback(videoType, callback);
        // forCallback decides whether `videoType` will do. With a null callback the type is not
        // judged here, so removal works with whatever type is passed.
        if (callback != nullptr && !renderer) {
            return static_cast<int>(kVideoErrorBadArgument);
        }
        impl_->setLocalRenderer(std::move(renderer));
        return 0;
    });
}

int GIPSVideoEngine::GIPSVideo_AddRemoteRenderer(int channel, void* view) {
    return impl_->call([&] {
        auto renderer = media::video::Renderer::forView(static_cast<ui::VideoRenderView*>(view),
                                                        impl_->stretch());
        if (view != nullptr && !renderer) {
            return static_cast<int>(kVideoErrorBadArgument);
        }
        // The renderer is made before the channel is looked at, so an unusable view is reported
        // ahead of a missing channel. Ownership moves into the engine with this call.
        return impl_->setRemoteRenderer(channel, std::move(renderer));
    });
}

// The last two values, a position in the header, are ignored, since a callback draws its pictures
// itself.
int GIPSVideoEngine::GIPSVideo_AddRemoteRenderer(int channel, int videoType,
                                                 GIPSVideoRenderCallback* callback, int, int) {
    return impl_->call([&] {
        auto renderer = media::video::Renderer::forCallback(videoType, callback);
        if (callback != nullptr && !renderer) {
            return static_cast<int>(kVideoErrorBadArgument);
        }
        return impl_->setRemoteRenderer(channel, std::move(renderer));
    });
}
