#pragma once
// The RTCP feedback messages of video (RFC 4585, RFC 5104): picture loss
// indication (PLI), full intra request (FIR), generic NACK, and the bit-rate
// request and its notification (TMMBR, TMMBN). Sender and receiver reports are
// platform/media/Rtp.h's; a compound packet carries one of them first and
// the feedback messages after it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/media/Rtp.h"

namespace media::video {

enum class FeedbackType { Pli, Fir, Nack, Tmmbr, Tmmbn };

struct Feedback {
    FeedbackType type = FeedbackType::Pli;
    uint32_t senderSsrc = 0;
    uint32_t mediaSsrc = 0;      // the stream the message is about
    std::vector<uint16_t> lost;  // Nack: sequence numbers reported missing
    uint64_t bitRate = 0;        // Tmmbr/Tmmbn: bits per second
    uint16_t overhead = 0;       // Tmmbr/Tmmbn: per-packet overhead, bytes
    uint8_t firSequence = 0;     // Fir: the request's number (a repeat keeps it)
};

// Appends one feedback message to `out`.
void writeFeedback(const Feedback& feedback, std::vector<uint8_t>& out);

// Everything a compound packet holds that video reads: the report (SR or
// RR, when there is one) and the feedback messages. Empty when the packet
// is not well formed RTCP (outside input: any bytes).
struct RtcpCompound {
    std::optional<RtcpReport> report;
    std::vector<Feedback> feedback;
};
std::optional<RtcpCompound> parseVideoRtcp(const uint8_t* data, size_t length);

}  // namespace media::video
