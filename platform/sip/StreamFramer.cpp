/*
 * Cuts a TCP byte stream into whole SIP messages. New bytes join one buffer, where start_ marks
 * the current message; a loop reads the header until the message's size is known, then waits for
 * that many bytes, so one call may yield several messages or none. A framing error empties the
 * buffer and stays set, and later bytes are refused until reset().
 */
#include "platform/sip/StreamFramer.h"

#include <algorithm>
#include <charconv>

#include "platform/sip/HeaderNames.h"
#include "platform/sip/HeaderSection.h"

namespace sip {

namespace {

// "SIP/2.0 200 OK" or "INVITE sip:x SIP/2.0".
// "SIP/" 1*DIGIT "." 1*DIGIT: any version frames (another than 2.0 is
// answered 505 by the reader, and the stream goes on).
bool isVersion(std::string_view text) {
    if (text.substr(0, 4) != "SIP/") {
        return false;
    }
    const std::string_view number = text.substr(4);
    const size_t dot = number.find('.');
    auto digits = [](std::string_view d) {
        return !d.empty() && d.size() <= 3 &&
               std::all_of(d.begin(), d.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    // The split is at the first dot: "2.0" passes, while "2.0.1" leaves "0.1" as the second part
    // and fails.
    return dot != std::string_view::npos && digits(number.substr(0, dot)) &&
           digits(number.substr(dot + 1));
}

bool isStartLine(std::string_view line) {
    const size_t space = line.find(' ');
    if (space == std::string_view::npos) {
        return false;
    }
    if (isVersion(line.substr(0, space))) {
        // At least three characters must follow the space, the first from 1 to 6: in "SIP/2.0 200"
        // the space is at 7 and the size is 11, just enough.
        return line.size() >= space + 4 && line[space + 1] >= '1' && line[space + 1] <= '6';
    }
    const size_t last = line.rfind(' ');
    // last > space demands two separate spaces, so "INVITE SIP/2.0" fails. What stands between
    // them is not looked at.
    return isToken(line.substr(0, space)) && last > space && isVersion(line.substr(last + 1));
}

}  // namespace

StreamFramer::StreamFramer(size_t maxMessageSize) : maxMessageSize_(maxMessageSize) {}

void StreamFramer::reset() {
    buffer_.clear();
    start_ = 0;
    scanFrom_ = 0;
    headerKnown_ = false;
    messageSize_ = 0;
    error_.clear();
}

bool StreamFramer::fail(std::string reason) {
    std::string keep = std::move(reason);
    reset();
    // Set after reset(), which clears error_. An empty reason would not count as a failure, see
    // failed().
    error_ = std::move(keep);
    return false;
}

bool StreamFramer::feed(std::string_view bytes, std::vector<std::string>& messages) {
    if (failed()) {
        return false;
    }
    buffer_.append(bytes);
    for (;;) {
        if (headerKnown_) {
            if (buffer_.size() - start_ < messageSize_) {
                break;  // wait for the rest of the body
            }
            messages.emplace_back(std::string_view(buffer_).substr(start_, messageSize_));
            start_ += messageSize_;
            scanFrom_ = start_;
            headerKnown_ = false;
            continue;
        }
        // Keep-alives: CRLFs (or bare LFs) before a message.
        while (start_ < buffer_.size() && (buffer_[start_] == '\r' || buffer_[start_] == '\n')) {
            ++start_;
            scanFrom_ = start_;
        }
        const std::string_view data = std::string_view(buffer_).substr(start_);
        if (data.empty()) {
            break;
        }
        const size_t firstLineEnd = data.find('\n');
        if (firstLineEnd != std::string_view::npos) {
            std::string_view line = data.substr(0, firstLineEnd);
            if (!line.empty() && line.back() == '\r')
                line.remove_suffix(1);
            if (!isStartLine(line)) {
                return fail("not a SIP start line");
            }
        } else if (data.size() > 1024) {
            // Without a line feed, junk is refused here long before it reaches the default maximum
            // size.
            return fail("start line too long");
        }
        // The end of the header section: an empty line.
        size_t headerEnd = std::string_view::npos;
        size_t bodyStart = 0;
        for (size_t i = std::max(scanFrom_, start_) - start_; i < data.size(); ++i) {
            if (data[i] != '\n')
                continue;
            // The empty line may be LF or CRLF. For "\r\n\r\n", i stands on the first LF and the
            // body starts 3 bytes further on.
            if (i + 1 < data.size() && data[i + 1] == '\n') {
                headerEnd = i + 1;
                bodyStart = i + 2;
                break;
            }
            if (i + 2 < data.size() && data[i + 1] == '\r' && data[i + 2] == '\n') {
                headerEnd = i + 1;
                bodyStart = i + 3;
                break;
            }
        }
        if (headerEnd == std::string_view::npos) {
            if (data.size() > maxMessageSize_) {
                return fail("message larger than the maximum size");
            }
            // The last two bytes are searched again because the empty line may be split between
            // chunks: if data ends in LF CR, the search resumes on that LF and succeeds when the
            // next LF arrives.
            scanFrom_ = start_ + (data.size() >= 2 ? data.size() - 2 : 0);
            break;
        }
        // Content-Length (or its compact form "l"), folded lines joined;
        // repeated values must agree. Other faults of the header are the
        // parser's to find: the message can still be framed.
        bool found = false;
        size_t contentLength = 0;
        thread_local detail::HeaderSection section;  // its buffers are kept for the next one
        (void)section.read(data.substr(0, bodyStart));
        for (size_t f = 0; f < section.fieldCount(); ++f) {
            const std::string_view name = section.name(f);
            if (!equalsIgnoreCase(name, "Content-Length") && !equalsIgnoreCase(name, "l")) {
                continue;
            }
            const std::string_view value = section.value(f);
            size_t n = 0;
            const auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
            // from_chars accepts no sign or leading space here and reports overflow; the ptr test
            // refuses leftovers, as in "12abc".
            if (value.empty() || ec != std::errc() || ptr != value.data() + value.size()) {
                return fail("invalid Content-Length");
            }
            if (found && n != contentLength) {
                return fail("conflicting Content-Length headers");
            }
            found = true;
            contentLength = n;
        }
        if (!found) {
            return fail("no Content-Length");
        }
        // The first test keeps the sum from wrapping. With a maximum of 65536, a 500-byte header
        // and a length of 65100 make 65600 and are refused.
        if (contentLength > maxMessageSize_ || bodyStart + contentLength > maxMessageSize_) {
            return fail("message larger than the maximum size");
        }
        headerKnown_ = true;
        messageSize_ = bodyStart + contentLength;
    }
    // Drop consumed bytes once they make up most of the buffer.
    if (start_ > 0 && (start_ == buffer_.size() || start_ > buffer_.size() / 2)) {
        // Of 1000 bytes, 400 consumed ones stay and 600 are erased, which saves moving the rest
        // after each message. scanFrom_ is an offset into the same buffer and must move with
        // start_; messageSize_ counts from start_ and stays valid.
        buffer_.erase(0, start_);
        scanFrom_ -= std::min(scanFrom_, start_);
        start_ = 0;
    }
    return true;
}

}  // namespace sip
