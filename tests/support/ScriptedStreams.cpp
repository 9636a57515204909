#include "tests/support/ScriptedStreams.h"

#include <stdexcept>

#include "sdk/zmsdk/streams/stream_events.h"

namespace testsupport {

ScriptedStream::ScriptedStream(zcl::smx::event_queue& queue,
                               const zmsdk::stream_allocation_info& allocation,
                               StreamScript initial)
    : media_stream(queue, allocation, 1), script(initial) {}

bool ScriptedStream::is_connection_info_ready() const {
    if (script.throwsWhenAskedReady) {
        throw std::runtime_error("the scripted stream broke");
    }
    return local_connection_info(false) != nullptr && local_connection_info(true) != nullptr;
}

bool ScriptedStream::connect(const zmsdk::media_connection_list& remote) {
    ++connects;
    if (script.connectFails) {
        return false;
    }
    return media_stream::connect(remote);
}

void ScriptedStream::start_media() {
    ++starts;
    if (script.startThrows) {
        throw std::runtime_error("the scripted stream refuses to start");
    }
    media_stream::start_media();
}

void ScriptedStream::stop_media() {
    ++stops;
    media_stream::stop_media();
}

void ScriptedStream::hold() {
    ++holds;
    media_stream::hold();
}

void ScriptedStream::resume() {
    ++resumes;
    media_stream::resume();
}

void ScriptedStream::play_ringback(const zmsdk::media_connection_list& remote,
                                   const std::string& file) {
    ++ringbacks;
    earlyMedia = remote.entries.size();
    ringbackFile = file;
    if (script.ringbackThrows) {
        throw std::runtime_error("the scripted stream cannot play ring-back");
    }
}

std::shared_ptr<zmsdk::media_stream> ScriptedStreamMaker::make(
    int mediaType, zcl::smx::event_queue& queue, const zmsdk::stream_allocation_info& allocation,
    tag_pod_thread_priority, bool) const {
    auto found = scripts_.find(mediaType);
    auto s = std::make_shared<ScriptedStream>(
        queue, allocation, found != scripts_.end() ? found->second : StreamScript{});
    made_.push_back(s);
    return s;
}

std::shared_ptr<zmsdk::audio_channel_ahead> ScriptedStreamMaker::open_audio_ahead(
    const zmsdk::media_info_ptr& media, tag_pod_thread_priority, tag_service_handle*) const {
    aheads_.push_back({media ? media->media_type : 0, made_.size()});
    return nullptr;
}

zmsdk::network_connection_info candidateReport(bool found) {
    zmsdk::network_connection_info info;
    info.result = found ? 0 : 1;
    info.address = "127.0.0.1";
    info.port = 4000;
    if (found) {
        (void)info.attributes.set("1 1 udp 2130706431 127.0.0.1 4000 typ host", "candidate");
    }
    return info;
}

void reportCandidates(zcl::smx::event_queue& queue, zmsdk::media_stream& stream, bool found) {
    queue.post(zmsdk::fsm::event::rmnet::connection_info(&stream, false, candidateReport(found)));
    queue.post(zmsdk::fsm::event::rmnet::connection_info(&stream, true, candidateReport(found)));
}

}  // namespace testsupport
