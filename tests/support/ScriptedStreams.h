#pragma once
// Media streams for the tests of the call machines: streams without any
// transport that do what a script says and count what the call asked of
// them, and the maker a session core makes them with.
//
//   testsupport::ScriptedStreamMaker maker;
//   maker.script(zmsdk_media_audio).connect_fails = true;
//   zmsdk::out::system call(info, queue, service.functions(), &maker);
//   ...
//   testsupport::reportCandidates(queue, *maker.made().at(0));   // both components
//
// A stream is ready for the offer once both of its components reported
// (as the session stores the rmnet::connection_info events the test
// posts); a report without a candidate is the stream's failed discovery.
// Scripted faults: connecting to the peer's answer fails; ring-back
// throws; the stream throws when the session asks whether it is ready
// (a stream that breaks under the call); starting the media throws.
//
// Threads: the call machine's thread (the streams live there); the test
// reads the counters once the machine has handled what it posted.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sdk/zmsdk/session/stream_maker.h"
#include "sdk/zmsdk/streams/media_stream.h"

namespace testsupport {

struct StreamScript {
    bool connectFails = false;
    bool ringbackThrows = false;
    bool throwsWhenAskedReady = false;
    bool startThrows = false;
};

class ScriptedStream final : public zmsdk::media_stream {
  public:
    ScriptedStream(zcl::smx::event_queue& queue, const zmsdk::stream_allocation_info& allocation,
                   StreamScript initial);

    void destroy() override { ++destroyed; }
    void update_codec_settings(bool) override {}
    bool is_connection_info_ready() const override;
    using media_stream::connect;
    bool connect(const zmsdk::media_connection_list& remote) override;
    void prepare_media() override { ++prepares; }
    void prepare_receive() override { ++receivePrepares; }
    void start_media() override;
    void stop_media() override;
    void hold() override;
    void resume() override;
    void play_ringback(const zmsdk::media_connection_list& remote,
                       const std::string& file) override;
    void stop_play_ringback() override { ++ringbackStops; }
    void play_disconnect() override { ++disconnects; }
    void stop_disconnect() override { ++disconnectStops; }

    const zmsdk::stream_allocation_info& allocation() const { return allocation_; }

    int destroyed = 0, connects = 0, prepares = 0, receivePrepares = 0, starts = 0, stops = 0,
        holds = 0, resumes = 0;
    int ringbacks = 0, ringbackStops = 0, disconnects = 0, disconnectStops = 0;
    size_t earlyMedia = 0;  // entries of the last ring-back's early media
    std::string ringbackFile;
    StreamScript script;  // may change while the stream lives
};

class ScriptedStreamMaker final : public zmsdk::stream_maker {
  public:
    std::shared_ptr<zmsdk::media_stream> make(int mediaType, zcl::smx::event_queue& queue,
                                              const zmsdk::stream_allocation_info& allocation,
                                              tag_pod_thread_priority priority,
                                              bool mixed) const override;
    // The script of the streams of a media type made from now on.
    StreamScript& script(int mediaType) { return scripts_[mediaType]; }
    // Every stream made, in order (also those the session deleted since).
    const std::vector<std::shared_ptr<ScriptedStream>>& made() const { return made_; }
    // Forgets the streams made so far (a new call begins).
    void forget() {
        made_.clear();
        aheads_.clear();
    }
    // Records the medium an audio channel was asked ahead for, and how many
    // streams were made by then; opens none.
    std::shared_ptr<zmsdk::audio_channel_ahead> open_audio_ahead(
        const zmsdk::media_info_ptr& media, tag_pod_thread_priority priority,
        tag_service_handle* callstat) const override;
    struct AheadAsked {
        int mediaType;
        size_t streamsMade;
    };
    const std::vector<AheadAsked>& aheads() const { return aheads_; }

  private:
    std::map<int, StreamScript> scripts_;
    mutable std::vector<std::shared_ptr<ScriptedStream>> made_;
    mutable std::vector<AheadAsked> aheads_;
};

// A component's local report: one host candidate, or none (failed discovery).
zmsdk::network_connection_info candidateReport(bool found = true);
// Posts both components' reports of `stream`, as its transport would.
void reportCandidates(zcl::smx::event_queue& queue, zmsdk::media_stream& stream, bool found = true);

}  // namespace testsupport
