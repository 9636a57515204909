#pragma once
// Frames a SIP byte stream (TCP) into messages by their Content-Length.
//
// Header lines are read as the message parser reads them (a folded
// Content-Length is one). Keep-alive CRLFs between messages are skipped; a
// partial message is kept until the rest arrives; one chunk may hold
// several messages. A message
// whose header has no Content-Length (a stream cannot be framed without
// it), whose first line is not a SIP start line (of any version "SIP/x.y":
// another than 2.0 is the reader's to refuse), or that is larger than the
// maximum size is a framing error: the stream cannot be followed any more,
// so the framer stops and reports the error until it is reset.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace sip {

class StreamFramer {
  public:
    static constexpr size_t kDefaultMaxMessageSize = 64 * 1024;

    explicit StreamFramer(size_t maxMessageSize = kDefaultMaxMessageSize);

    // Adds bytes of the stream and appends each message completed by them to
    // `messages`. Returns false on a framing error (messages completed before
    // it are still appended).
    [[nodiscard]] bool feed(std::string_view bytes, std::vector<std::string>& messages);

    bool failed() const { return !error_.empty(); }
    const std::string& error() const { return error_; }
    // Bytes held of a message not yet complete.
    size_t pending() const { return buffer_.size() - start_; }
    // Forgets the held bytes and the error (a new connection).
    void reset();

  private:
    size_t maxMessageSize_;
    std::string buffer_;
    size_t start_ = 0;          // start of the unconsumed bytes
    size_t scanFrom_ = 0;       // where the search for the header end resumes
    bool headerKnown_ = false;  // the header of the message at start_ is read
    size_t messageSize_ = 0;    // its whole size, once the header is read
    std::string error_;

    bool fail(std::string reason);
};

}  // namespace sip
