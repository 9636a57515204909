#pragma once
// Custom parameters: the data that the SIP layer carries for its users
// without reading it, as extra message bodies (contents) and extra header
// fields (headers), and the four functions that write them into an
// outgoing message and read them out of a received one.
//
//   - contents travel as parts "application/<name>" of a multipart/mixed
//     body, one part per entry;
//   - headers travel as one extension header each.
//
// Both lists keep their entries in byte order of the names, a name may
// repeat, and entries of one name keep the order they were added in; that
// is the order in which they go onto the wire.
//
// Writing checks what goes onto the wire: a header whose name is not a
// token, is the name of a header the SIP layer knows (Via, Content-Length,
// …), or whose value holds CR, LF or NUL is refused and logged, and so is a
// content whose name is not a token; the other entries are still written.
// Nothing a user hands down can therefore add a header line or change the
// message's framing.
//
// One thread at a time (the protocol service's): getList() rewrites the
// list's array even on a const object. Copies cross threads by value.

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/sip/Message.h"
#include "sdk/include/zcl/extension_data.h"
#include "sdk/zcl/zelvo_extension_helper.h"

namespace rmp {

// The contents of custom parameters: named body texts. Unlike an
// extension list a body may span lines; it is carried up to its first NUL.
class content_list {
  public:
    content_list() = default;
    // One entry per element of the flat list, in list order.
    explicit content_list(const tag_zelvo_extension_data_list& list);
    // Copies the entries; the copy has no list array of its own yet.
    content_list(const content_list& other) : entries_(other.entries_) {}
    content_list& operator=(const content_list& other);

    // Adds a further entry (after those of the same name).
    void add(const std::string& name, const std::string& body);
    // The body of the first entry of that name; false, `out` unchanged, when none.
    [[nodiscard]] bool get(std::string& out, const std::string& name) const;
    // The flat form, pointing into this object: valid until the next
    // change, the next getList() or the object's end. {0, null} when empty.
    tag_zelvo_extension_data_list getList() const;

    const std::multimap<std::string, std::string>& entries() const { return entries_; }
    size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }

  private:
    std::multimap<std::string, std::string> entries_;
    mutable std::unique_ptr<tag_zelvo_extension_data[]> list_;
};

// A component's custom SIP parameters. Like every copy of a list, a copy
// has no list arrays of its own until it is asked for its lists.
struct custom_params {
    content_list contents;
    zelvo_extension_helper headers;

    custom_params() = default;
    explicit custom_params(const tag_zelvo_custom_data& plain)
        : contents(plain.contents), headers(plain.headers) {}
    custom_params(const tag_zelvo_extension_data_list& c, const tag_zelvo_extension_data_list& h)
        : contents(c), headers(h) {}

    // The flat form of both lists (see getList()).
    tag_zelvo_custom_data getData() const {
        return tag_zelvo_custom_data{contents.getList(), headers.getList()};
    }
};

// The multipart/mixed parts of the contents, one per entry in list order:
// "application/<name>" with the entry's body. Contents whose name is not a
// token are left out (logged).
std::vector<sip::BodyPart> create_custom_content(const custom_params& params);

// Writes every header entry, in list order, in front of the values the
// message already holds for that name (so of two entries of one name the
// later comes first). False when an entry was refused (see the top); the
// others are written all the same. The body is not touched.
[[nodiscard]] bool add_custom_headers(sip::Message* message, const custom_params& params);

// The whole custom set of a message without SDP: the headers, then, when
// there is at least one content, the multipart/mixed body of the contents
// (with no content the body stays as it was). False when an entry was
// refused.
[[nodiscard]] bool add_custom_params(sip::Message* message, const custom_params& params);

// Reads the custom set of a received message into `params` (adding, never
// removing):
//   - every body part but application/sdp of a multipart/mixed body, or
//     the single body unless it is application/sdp, as a content named by
//     its MIME subtype; a body of 0 bytes or of max_content_length bytes or
//     more gives its name with an empty text ("content length invalid");
//   - every value of every extension header, as received, as a header.
inline constexpr size_t max_content_length = 4096;
void extract_custom_params(const sip::Message& message, custom_params& params);

}  // namespace rmp
