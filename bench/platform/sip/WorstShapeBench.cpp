// The costliest shapes of 64 KB for each kind of header field, and for a
// session description, each beside the plain INVITE parsed in the same run.
//
// BM_ParseWorstHeader64KAgainstPlainInvite/<kind>: for one header kind (each
// known header in turn, then an extension header), a sample INVITE grown to
// 64 KB by that header written in each shape below; every shape is parsed
// (and, when taken, the message copied and written out) on its own. The
// figures: "ratio_per_byte", the dearest shape's parse per byte over the
// plain INVITE's parse per byte, "copy_ratio_per_byte" the same for the
// copy and the wire form of a taken one; the label names the dearest
// shape. BM_ParseWorstSdp64KAgainstPlainInvite/<shape>: an INVITE whose
// session description of 64 KB (or as much as the reader's bounds take)
// takes that shape, parsed with its body and its media's codecs, as a
// callee reads it. The goal: no shape costs more
// per byte than 20 times the plain INVITE.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "bench/platform/os/Alternate.h"

#include "platform/sip/HeaderNames.h"
#include "platform/sip/Message.h"
#include "platform/sip/Sdp.h"
#include "tests/platform/sip/SipTestSupport.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kSize = 64 * 1024;

double seconds(Clock::time_point from) {
    return std::chrono::duration<double>(Clock::now() - from).count();
}

// One way of writing a header value: `head`, then `unit` as often as room
// allows (or, with `lines`, as often as one field takes parameters, the
// line repeated as often as the message takes fields), then `tail`.
struct Shape {
    const char* label;
    const char* head;
    const char* unit;
    const char* tail;
    bool lines;
};

constexpr Shape kShapes[] = {
    {"parameters", "<sip:a@h>", ";p", "", false},
    {"commas", "a", ",a", "", false},
    {"pairs", "Digest a=b", ",a=b", "", false},
    {"quoted pairs", "Digest a=\"b\"", ",a=\"b\"", "", false},
    {"uri headers", "<sip:b@h?a=1", "&a=1", ">", false},
    {"addresses", "<sip:a@h>", ",<sip:a@h>", "", false},
    {"one token", "a", "a", "", false},
    {"blanks", "a", " , a", "", false},
    {"fields of bounded parameters", "<sip:a@h>", ";p", "", true},
    {"fields of bounded pairs", "Digest a=b", ",a=b", "", true},
};

std::string repeated(const Shape& s, size_t units) {
    std::string value = s.head;
    for (size_t i = 0; i < units; ++i)
        value += s.unit;
    return value + s.tail;
}

// The sample INVITE grown to 64 KB by header `name` in the shape.
std::string grown(std::string_view name, const Shape& s) {
    std::string invite = siptest::sampleInvite();
    const size_t room = kSize - invite.size();
    std::string extra;
    const std::string prefix = std::string(name) + ": ";
    if (s.lines) {
        const std::string line = prefix + repeated(s, sip::Message::kMaxParameters - 1) + "\r\n";
        for (size_t fields = 20;
             extra.size() + line.size() < room && fields < sip::Message::kMaxHeaderFields; ++fields)
            extra += line;
    } else {
        const size_t fixed =
            prefix.size() + std::string_view(s.head).size() + std::string_view(s.tail).size() + 2;
        extra = prefix + repeated(s, (room - fixed) / std::string_view(s.unit).size()) + "\r\n";
    }
    return invite.insert(invite.find("Content-Type:"), extra);
}

// The header kinds: every known header, then one extension header.
std::vector<std::string> headerKinds() {
    std::vector<std::string> kinds(sip::knownHeaders().begin(), sip::knownHeaders().end());
    kinds.emplace_back("Z-Extension");
    return kinds;
}

void parsePlain(size_t count) {
    const std::string& plain = siptest::sampleInvite();
    for (size_t i = 0; i < count; ++i) {
        auto m = sip::Message::parse(plain);
        benchmark::DoNotOptimize(m);
    }
}

// The figures of the texts beside as many bytes of plain INVITEs, each text
// timed on its own; `work` is what is done with one text, timed (as parse
// and copy seconds) by itself. Fails the run when nothing was measured.
template <class Work>
void measure(benchmark::State& state, const std::vector<std::string>& texts,
             const std::vector<std::string>& labels, Work&& work) {
    const std::string& plain = siptest::sampleInvite();
    size_t bytes = 0;
    for (const auto& t : texts)
        bytes += t.size();
    const size_t plainCount = std::max<size_t>(1, bytes / plain.size());
    std::vector<double> parse(texts.size());
    std::vector<double> copy(texts.size());
    std::vector<bool> taken(texts.size());
    double textSeconds = 0;
    double plainSeconds = 0;
    benchsupport::alternateSelfTimed(
        state,
        [&] {
            double total = 0;
            for (size_t i = 0; i < texts.size(); ++i) {
                double p = 0;
                double c = 0;
                taken[i] = work(texts[i], p, c);
                parse[i] += p;
                copy[i] += c;
                total += p + c;
            }
            return total;
        },
        [&] {
            const auto start = Clock::now();
            parsePlain(plainCount);
            return seconds(start);
        },
        textSeconds, plainSeconds);
    if (state.iterations() == 0 || plainSeconds <= 0 || textSeconds <= 0) {
        state.SkipWithError("nothing was measured");
        return;
    }
    const double n = double(state.iterations());
    const double plainPerByte = plainSeconds / (n * double(plainCount * plain.size()));
    double worstParse = 0;
    double worstCopy = 0;
    size_t worst = 0;
    for (size_t i = 0; i < texts.size(); ++i) {
        const double p = parse[i] / (n * double(texts[i].size())) / plainPerByte;
        if (p > worstParse) {
            worstParse = p;
            worst = i;
        }
        worstCopy = std::max(worstCopy, copy[i] / (n * double(texts[i].size())) / plainPerByte);
    }
    state.counters["ratio_per_byte"] = worstParse;
    state.counters["copy_ratio_per_byte"] = worstCopy;
    state.counters["plain_us"] = plainSeconds * 1e6 / (n * double(plainCount));
    state.SetLabel(labels[worst] + (taken[worst] ? ", taken" : ", refused"));
}

// Parses the text, then copies the message and writes it out.
bool parseAndCopy(const std::string& text, double& parse, double& copy) {
    auto start = Clock::now();
    auto m = sip::Message::parse(text);
    parse = seconds(start);
    if (!m) {
        return false;
    }
    start = Clock::now();
    sip::Message copied(*m);
    benchmark::DoNotOptimize(copied.toString());
    copy = seconds(start);
    return true;
}

void BM_ParseWorstHeader64KAgainstPlainInvite(benchmark::State& state) {
    static const std::vector<std::string> kinds = headerKinds();
    const std::string& kind = kinds[static_cast<size_t>(state.range(0))];
    std::vector<std::string> texts;
    std::vector<std::string> labels;
    for (const Shape& s : kShapes) {
        texts.push_back(grown(kind, s));
        labels.push_back(kind + " " + s.label);
    }
    measure(state, texts, labels, parseAndCopy);
}
BENCHMARK(BM_ParseWorstHeader64KAgainstPlainInvite)
    ->DenseRange(0, static_cast<int>(sip::knownHeaders().size()))
    ->Unit(benchmark::kMillisecond);

// Session descriptions: the sample's first lines, then `unit` as often as
// room allows (at most `most` times, when it is not 0).
struct SdpShape {
    const char* label;
    const char* head;
    const char* unit;
    size_t most = 0;
};

constexpr const char* kManyCodecs =
    "m=video 4000 RTP/AVP 96 97 98 99 100 101 102 103\r\n"
    "a=rtpmap:96 H264/90000\r\na=fmtp:96 packetization-mode=1\r\n"
    "a=rtpmap:97 H264/90000\r\na=rtpmap:98 VP8/90000\r\na=rtpmap:99 VP9/90000\r\n"
    "a=rtpmap:100 rtx/90000\r\na=rtpmap:101 rtx/90000\r\na=rtpmap:102 rtx/90000\r\n"
    "a=rtpmap:103 rtx/90000\r\na=rtcp-fb:96 nack\r\na=rtcp-fb:96 nack pli\r\n";

constexpr SdpShape kSdpShapes[] = {
    {"payload types", "m=audio 4000 RTP/AVP 0", " 0"},
    {"rtpmaps of one medium", "m=audio 4000 RTP/AVP 96\r\n", "a=rtpmap:96 opus/48000/2\r\n"},
    {"session attributes", "", "a=x\r\n"},
    {"media", "", "m=audio 4000 RTP/AVP 0\r\n"},
    {"attributes of one medium", "m=audio 4000 RTP/AVP 0\r\n", "a=x\r\n"},
    {"connections of one medium", "m=audio 4000 RTP/AVP 0\r\n", "c=IN IP4 1.2.3.4\r\n"},
    {"bandwidths of one medium", "m=audio 4000 RTP/AVP 0\r\n", "b=AS:1\r\n"},
    {"times", "", "t=0 0\r\n"},
    {"media of many codecs", "", kManyCodecs},
    // What the bounds take.
    {"as many media of many codecs as taken", "", kManyCodecs, sip::SdpSession::kMaxMedia},
    {"as many attributes of one medium as taken", "m=audio 4000 RTP/AVP 0\r\n", "a=x\r\n",
     sip::SdpSession::kMaxSectionLines},
    {"as many rtpmaps of one medium as taken", "m=audio 4000 RTP/AVP 96\r\n",
     "a=rtpmap:96 opus/48000/2\r\n", sip::SdpSession::kMaxSectionLines},
};

std::string sdpInvite(const SdpShape& s) {
    std::string sdp = "v=0\r\no=- 1 1 IN IP4 10.0.0.1\r\ns=-\r\nc=IN IP4 10.0.0.1\r\nt=0 0\r\n";
    sdp += s.head;
    const std::string invite = siptest::sampleInvite();
    const size_t headers = invite.find("\r\n\r\n") + 4;
    for (size_t n = 0; headers + sdp.size() + std::string_view(s.unit).size() + 2 < kSize &&
                       (s.most == 0 || n < s.most);
         ++n)
        sdp += s.unit;
    if (sdp.size() < 2 || sdp.substr(sdp.size() - 2) != "\r\n")
        sdp += "\r\n";
    std::string head = invite.substr(0, headers);
    const size_t length = head.find("Content-Length:");
    head.replace(length, head.find("\r\n", length) - length,
                 "Content-Length: " + std::to_string(sdp.size()));
    return head + sdp;
}

// Parses the message, its session description and each medium's codecs.
bool parseWithSdp(const std::string& text, double& parse, double& copy) {
    const auto start = Clock::now();
    auto m = sip::Message::parse(text);
    auto sdp = m ? sip::SdpSession::parse(m->body()) : std::nullopt;
    if (sdp) {
        for (const auto& medium : sdp->media)
            benchmark::DoNotOptimize(medium.codecs());
    }
    parse = seconds(start);
    copy = 0;
    return sdp.has_value();
}

void BM_ParseWorstSdp64KAgainstPlainInvite(benchmark::State& state) {
    const SdpShape& s = kSdpShapes[state.range(0)];
    measure(state, {sdpInvite(s)}, {s.label}, parseWithSdp);
}
BENCHMARK(BM_ParseWorstSdp64KAgainstPlainInvite)
    ->DenseRange(0, static_cast<int>(std::size(kSdpShapes)) - 1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
