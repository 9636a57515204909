/*
 * Drives the Y4M reader, the RTCP parser and a channel's receive path with arbitrary bytes.
 * Results are ignored and both targets return 0, so a failure shows only as a crash or a sanitizer
 * report.
 */
#include "tests/platform/media/video/engine/fuzz/VideoFuzzTargets.h"

#include <vector>

#include "platform/media/video/engine/VideoCapture.h"
#include "platform/media/video/engine/VideoChannel.h"
#include "platform/media/video/engine/VideoRtcp.h"

namespace videofuzz {

int fuzzVideoFile(const uint8_t* data, size_t size) {
    media::video::Y4mReader reader;
    if (reader.parse(std::vector<uint8_t>(data, data + size))) {
        media::video::I420Frame picture;
        for (size_t i = 0; i < reader.frameCount(); ++i) {
            reader.frame(i, picture);
        }
    }
    return 0;
}

int fuzzVideoPackets(const uint8_t* data, size_t size) {
    (void)media::video::parseVideoRtcp(data, size);
    if (size < 2) {
        return 0;
    }
    // Packet size is 1 to 505 bytes: a first byte of 65 gives 1 + 1 * 8 = 9. The leading 1 keeps
    // the loop below advancing.
    const size_t chunk = 1 + data[0] % 64 * 8;
    media::video::Channel channel(0, -1, 0x1234, "fuzz");
    channel.setRendering(true);
    channel.enablePli(true);
    channel.enableNack(true);
    channel.enableTmmbr(true);
    int64_t now = 0;
    for (size_t at = 1; at < size; at += chunk) {
        const size_t n = std::min(chunk, size - at);
        media::video::ChannelOutput out;
        // This byte picks the path and is also the packet's own first byte, so 0x80 goes in as RTP
        // and 0x81 as RTCP.
        if (data[at] & 1) {
            (void)channel.receivedRtcp(data + at, n, now, 0, out);
        } else {
            (void)channel.receivedRtp(data + at, n, now, out);
        }
        // Packets held for a gap go on once their wait is over.
        channel.tick(now, 0, out);
        now += 10;
    }
    return 0;
}

}  // namespace videofuzz
