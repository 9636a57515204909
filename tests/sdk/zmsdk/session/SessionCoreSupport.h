#pragma once
// Helpers of the session core's tests: a call's create record, streams
// that stand in for the media streams (no transport; what the session
// asked of them is counted), a maker of them, a session core with the
// owner's callback recording every signal, and the fixture that gives the
// core its SIP session over the scripted session-service double.

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "sdk/zcl/smx/event_queue.h"
#include "sdk/zmsdk/common/events.h"
#include "sdk/zmsdk/common/session_create_info.h"
#include "sdk/zmsdk/session/session_system.h"
#include "sdk/zmsdk/session/stream_maker.h"
#include "sdk/zmsdk/session/video_control.h"
#include "sdk/zmsdk/streams/media_stream.h"
#include "tests/sdk/zcl/ZclTestSupport.h"
#include "tests/support/ScriptedSessionService.h"

namespace rmcatest {
class fake_devices;
}

namespace sessiontest {

namespace ev = zmsdk::fsm::event;

class create_info final : public zmsdk::session_create_info {
  public:
    explicit create_info(tag_st_session_session_dir direction = st_session_dir_outgoing);
    std::string get_from_number() const override { return "alice"; }
    std::string get_from_display_name() const override { return "Alice"; }
    std::string get_to_number() const override { return "bob"; }
    std::string get_to_display_name() const override { return ""; }
};

// What a stand-in stream does and what it was asked.
struct stream_script {
    bool needs_info = true;  // waits for both local reports before it is ready
    bool throws_on_start = false;
};

class fake_stream final : public zmsdk::media_stream, public zmsdk::video_control {
  public:
    fake_stream(zcl::smx::event_queue& queue, const zmsdk::stream_allocation_info& allocation,
                stream_script script)
        : media_stream(queue, allocation, 1), script_(script) {}
    void destroy() override { ++destroyed; }
    void update_codec_settings(bool) override {}
    bool is_connection_info_ready() const override;
    void start_media() override;
    void resume() override;
    void hold() override { ++holds, media_stream::hold(); }
    void stop_media() override { ++stops, media_stream::stop_media(); }
    void set_audio(tag_service_handle* channel) override { ++audio_ties, tied = channel; }
    void take_snapshot(zmsdk_video_pixel_format) override { ++snapshots; }
    void on_paint(void*) override { ++paints; }
    void on_display_mode(void*) override {}
    void on_size(void*) override {}

    const zmsdk::stream_allocation_info& allocation() const { return allocation_; }
    int destroyed = 0, starts = 0, resumes = 0, holds = 0, stops = 0, snapshots = 0, paints = 0;
    int audio_ties = 0;
    tag_service_handle* tied = nullptr;

  private:
    stream_script script_;
};

class fake_maker final : public zmsdk::stream_maker {
  public:
    std::shared_ptr<zmsdk::media_stream> make(int media_type, zcl::smx::event_queue& queue,
                                              const zmsdk::stream_allocation_info& allocation,
                                              tag_pod_thread_priority priority,
                                              bool mixed) const override;
    mutable std::vector<std::shared_ptr<fake_stream>> made;
    std::set<int> refused;  // media types whose making throws
    stream_script script;
};

// Real audio streams on the audio media control's device double
// (tests/sdk/rmc_audio/RmcAudioTestSupport.h); other media as the standard
// maker makes them.
class audio_maker final : public zmsdk::stream_maker {
  public:
    explicit audio_maker(std::shared_ptr<rmcatest::fake_devices> devices)
        : devices_(std::move(devices)) {}
    std::shared_ptr<zmsdk::media_stream> make(int media_type, zcl::smx::event_queue& queue,
                                              const zmsdk::stream_allocation_info& allocation,
                                              tag_pod_thread_priority priority,
                                              bool mixed) const override;
    // Opened over the same device double.
    std::shared_ptr<zmsdk::audio_channel_ahead> open_audio_ahead(
        const zmsdk::media_info_ptr& media, tag_pod_thread_priority priority,
        tag_service_handle* callstat) const override;

  private:
    std::shared_ptr<rmcatest::fake_devices> devices_;
};

// One signal the owner received.
struct signalled {
    int code;
    int value;                     // the call information or call status; -1 for other codes
    zmsdk::media_info_list media;  // a session state's media
    rmp::custom_params custom;     // a session state's custom parameters
};

class session final : public zmsdk::session_system {
  public:
    using session_system::session_system;
    std::string get_peer_number() const override { return "bob"; }
    bool is_conf() const override { return false; }
    bool is_mixed() const override { return false; }
};

// Records every signal of a session (its owner's part).
class recorder {
  public:
    explicit recorder(zmsdk::session_system& s);
    std::vector<int> codes() const;
    // The values of the signals with `code`, in order.
    std::vector<int> values(int code) const;
    void clear() { all.clear(); }
    std::vector<signalled> all;

  private:
    static void callback(int code, void* data, void* context);
};

// Takes every event out of the queue; their ids in order.
std::vector<int> drain(zcl::smx::event_queue& queue);

// Hands a stream's transport report (rmnet::connection_info,
// connection_status or comp_status) to the core, as the core's machine
// does; false, and nothing done, for any other event.
bool take_stream_report(zmsdk::session_system& core, const zcl::smx::detail::event_holder_base& h);

// A media description of each kind.
zmsdk::media_info_ptr audio(int mode = zmsdk_media_sendrecv);
zmsdk::media_info_ptr video(int mode = zmsdk_media_sendrecv);
zmsdk::media_info_ptr custom(const std::string& name, int mode = zmsdk_media_sendrecv);

zmsdk::media_info_list list(std::initializer_list<zmsdk::media_info_ptr> media);

// A component's local report with one candidate (none when `found` is false).
zmsdk::network_connection_info local_info(bool found = true);
// A media connection entry of a type and direction.
zmsdk::media_connection_info entry(tag_st_media_type type, tag_st_media_sendrecv_type mode);
zmsdk::media_connection_list entries(
    std::initializer_list<std::pair<tag_st_media_type, tag_st_media_sendrecv_type>> list);

class SessionCoreFixture : public zcltest::ZclFixture {
  protected:
    void SetUp() override;
    void TearDown() override;
    // A new outgoing (or incoming, with the offer) core with its SIP session.
    void make(tag_st_session_session_dir direction = st_session_dir_outgoing,
              const zmsdk::media_connection_list& offer = {}, const std::string& peer = "");
    // The core's streams made so far, and the requests its SIP session had.
    std::vector<testsupport::SessionRequest> requests() const;
    std::vector<std::string> request_names() const;
    // Every stream reports both components found.
    void report_all(bool found = true);

    zcl::smx::event_queue queue;
    testsupport::ScriptedSessionService service;
    fake_maker maker;
    std::shared_ptr<create_info> info;
    std::unique_ptr<session> core;
    std::unique_ptr<recorder> seen;
};

}  // namespace sessiontest
