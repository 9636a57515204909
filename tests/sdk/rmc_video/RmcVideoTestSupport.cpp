/*
 * Plays scripted device figures, stores what channels report, carries packets between channels and
 * sets up an engine that moves by hand. A test makes a channel with started_channel(), which ties
 * it to the fixture's recorder, and puts its links into `links`. Each step of drive() then moves
 * the engine by one picture, after which the packets collected by link::callback are handed to the
 * peer's pins. The recorder, link and frames callbacks are static and find their object through
 * the context pointer, so that object must outlive the registration.
 */
#include "tests/sdk/rmc_video/RmcVideoTestSupport.h"

#include <cstring>

#include "platform/media/video/engine/VideoEngineImpl.h"
#include "sdk/zcl/log/zlog.h"

namespace rmcvtest {

// `usage` must hold at least one value. With {10, 50} the calls give 10, 50, 50 and so on, because
// the last value is not removed. A set `fail` throws before anything is taken, so the script does
// not advance.
int fake_figures::cpu_usage() {
    std::lock_guard<std::mutex> lock(mutex);
    if (fail) {
        throw std::runtime_error("no load");
    }
    const int value = usage.front();
    if (usage.size() > 1) {
        usage.pop_front();
    }
    return value;
}

void recorder::callback(int code, void* data, void* context) {
    auto* self = static_cast<recorder*>(context);
    // Both ints stay 0 when the callback comes without data.
    entry e{code, 0, 0};
    if (data != nullptr) {
        const auto* ints = static_cast<const int32_t*>(data);
        e.first = ints[0];
        // The second int is read just for these codes; for others `second` stays 0, so a record
        // holding a single int is not read past its end.
        if (code == rmc_video_event_local_frame_size || code == rmc_video_event_incoming_rate ||
            code == rmc_video_event_incoming_codec) {
            e.second = ints[1];
        }
    }
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->events_.push_back(e);
}

std::vector<recorder::entry> recorder::events() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Returns a copy made under the lock. codes() and count() go through here and take no lock
    // themselves, since std::mutex cannot be locked twice by one thread.
    return events_;
}

std::vector<int> recorder::codes() {
    std::vector<int> out;
    for (const entry& e : events()) {
        out.push_back(e.code);
    }
    return out;
}

int recorder::count(int code) {
    int n = 0;
    for (const entry& e : events()) {
        n += e.code == code ? 1 : 0;
    }
    return n;
}

void link::callback(int code, void* data, void* context) {
    auto* self = static_cast<link*>(context);
    auto* w = static_cast<rmc_ed_write_data*>(data);
    const auto* bytes = static_cast<const char*>(w->data);
    std::lock_guard<std::mutex> lock(self->mutex_);
    // The bytes are copied because delivery happens after this call has returned.
    self->pending_.emplace_back(code, std::vector<char>(bytes, bytes + w->length));
    // Tells the pin that the whole packet went out.
    w->written = w->length;
}

void link::deliver() {
    std::deque<std::pair<int, std::vector<char>>> due;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The queue is emptied under the lock and delivered without it. If the peer answered from
        // within the receive call, callback() could then still take the mutex; such a packet waits
        // for the next deliver().
        due.swap(pending_);
    }
    for (const auto& [code, bytes] : due) {
        const rmc_data packet{uint32_t(bytes.size()), bytes.data()};
        // Whatever is not an RTP write goes to the RTCP pin. The counters show packets handed
        // over, whether or not the pin took them.
        if (code == rmc_pin_event_write_rtp) {
            ++rtp;
            (void)rmc_video_recieved_transport_data(rtp_in, &packet);
        } else {
            ++rtcp;
            (void)rmc_video_recieved_transport_data(rtcp_in, &packet);
        }
    }
}

void frames::size(int width, int height, int, void* context) {
    auto* self = static_cast<frames*>(context);
    std::lock_guard<std::mutex> lock(self->mutex);
    self->width = width;
    self->height = height;
}

void frames::frame(unsigned char*, int length, void* context) {
    auto* self = static_cast<frames*>(context);
    std::lock_guard<std::mutex> lock(self->mutex);
    ++self->count;
    self->last_length = length;
}

rmc_video_rendering_info frames::info() {
    rmc_video_rendering_info i{};
    i.kind = rmc_video_renderer_callbacks;
    i.u.callbacks.format = 0;
    i.u.callbacks.frame_size = &frames::size;
    i.u.callbacks.frame = &frames::frame;
    // The renderer reports into this object, so it has to live as long as the pin that uses the
    // returned record.
    i.u.callbacks.context = this;
    return i;
}

void RmcVideoFixture::SetUp() {
    ZclFixture::SetUp();
    configureLog(ZLOG_LEVEL_STATUS, 1, 64 << 20);
    // Installed before rmc_video_init(), so that an engine made from then on has no threads and no
    // V4L2 capture.
    cv::ZCoreVideo::set_kit_factory([] {
        media::video::EngineSettings settings;
        settings.ownThreads = false;
        settings.useV4l2 = false;
        return new GIPSVideoEngine(settings);
    });
    rmc_video::set_device_figures(figures);
    ASSERT_TRUE(rmc_video_init());
}

void RmcVideoFixture::TearDown() {
    // The figures are a global setting and would otherwise reach into the next test.
    rmc_video::set_device_figures(nullptr);
    ZclFixture::TearDown();
}

tag_rmc_video_create_info RmcVideoFixture::record(tag_pod_thread_priority priority) {
    tag_rmc_video_create_info info{};
    info.priority = priority;
    info.version_major = 1;
    info.flags[0] = 1;
    info.flags[1] = 1;
    info.audio_ch = -1;
    return info;
}

tag_service_handle* RmcVideoFixture::started_channel(const tag_rmc_video_create_info& info) {
    tag_service_handle* h = rmc_video_create(&info);
    // Non-fatal, because gtest's fatal assertions cannot be used in a function that returns a
    // value.
    EXPECT_NE(h, nullptr);
    EXPECT_NE(rmc_video_register_callback(h, &recorder::callback, &recorder_), nullptr);
    rmc_video_start(h);
    // A waited request: the machine is idle once it has answered.
    EXPECT_GT(rmc_video_count_codecs(h), 0);
    return h;
}

rmc_video::service& RmcVideoFixture::service_of(tag_service_handle* h) {
    auto* s = dynamic_cast<rmc_video::service*>(zcl::sf::service::from_handle(h));
    EXPECT_NE(s, nullptr);
    return *s;
}

cv::ZCoreVideo::engine_impl& RmcVideoFixture::engine() {
    IZCoreVideo::Engine* e = GetZCoreVideoEngine();
    // The engine is used after being given back here, so something else must keep it alive while
    // the reference is in use.
    DeleteZCoreVideoEngine(e);
    return dynamic_cast<cv::ZCoreVideo::engine_impl&>(*e);
}

void RmcVideoFixture::drive(int count) {
    for (int i = 0; i < count; ++i) {
        // One picture at a time: drive(3) steps and delivers three times, so packets from one
        // picture arrive before the next is made.
        engine().kit().impl().driveFrames(1);
        for (link* l : links) {
            l->deliver();
        }
    }
}

// Needs an idle channel, as both requests are refused in other states; a refused count of 0 ends
// in -1.
int RmcVideoFixture::codec_index(tag_service_handle* h, const char* name) {
    const int n = rmc_video_count_codecs(h);
    for (int i = 0; i < n; ++i) {
        rmc_video_codec_info info{};
        if (rmc_video_get_codec_info(h, i, &info) && std::strcmp(info.name, name) == 0) {
            return i;
        }
    }
    return -1;
}

rmc_video_codec_list RmcVideoFixture::list_of(tag_service_handle* h, const char* name) {
    rmc_video_codec_list list{};
    const int index = codec_index(h, name);
    EXPECT_GE(index, 0);
    EXPECT_TRUE(rmc_video_get_codec_info(h, index, &list.codecs[0]));
    list.numCodecs = 1;
    return list;
}

void RmcVideoFixture::settle(tag_service_handle* h) {
    // Works by queue order: the answer comes after everything posted earlier. In the start or
    // final state the count is 0 and the check fails.
    EXPECT_GT(rmc_video_count_codecs(h), 0);
}

}  // namespace rmcvtest
