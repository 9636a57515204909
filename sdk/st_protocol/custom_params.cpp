#include "sdk/st_protocol/custom_params.h"

#include <cstring>

#include "platform/sip/HeaderNames.h"
#include "sdk/st_protocol/names.h"
#include "sdk/zcl/log/zlog.h"
#include "sdk/zcl/strings.h"

namespace rmp {

namespace {

using st_protocol::kModule;

std::string up_to_nul(std::string text) {
    const size_t nul = text.find('\0');
    if (nul != std::string::npos) {
        text.resize(nul);
    }
    return text;
}

tag_pod_string pod_of(const std::string& text) {
    return tag_pod_string{static_cast<uint32_t>(text.size()),
                          text.empty() ? nullptr : text.c_str()};
}

// A custom header can only be an extension header: a token name that the
// SIP layer does not know, and a value that stays on its line.
bool writable_header(const std::string& name, const std::string& value) {
    return sip::isToken(name) && sip::isExtensionHeader(name) && sip::isSafeHeaderValue(value);
}

}  // namespace

content_list::content_list(const tag_zelvo_extension_data_list& list) {
    for (int32_t i = 0; i < list.count && list.data != nullptr; ++i) {
        add(zcl::pod::copy(list.data[i].key), zcl::pod::copy(list.data[i].value));
    }
}

content_list& content_list::operator=(const content_list& other) {
    if (this != &other) {
        entries_ = other.entries_;
        list_.reset();
    }
    return *this;
}

void content_list::add(const std::string& name, const std::string& body) {
    // upper_bound: after the entries of the same name.
    entries_.emplace_hint(entries_.upper_bound(name), up_to_nul(name), up_to_nul(body));
}

bool content_list::get(std::string& out, const std::string& name) const {
    const auto entry = entries_.lower_bound(name);
    if (entry == entries_.end() || entry->first != name) {
        return false;
    }
    out = entry->second;
    return true;
}

tag_zelvo_extension_data_list content_list::getList() const {
    if (entries_.empty()) {
        return tag_zelvo_extension_data_list{0, nullptr};
    }
    auto array = std::make_unique<tag_zelvo_extension_data[]>(entries_.size());
    size_t i = 0;
    for (const auto& [name, body] : entries_) {
        array[i].key = pod_of(name);
        array[i].value = pod_of(body);
        ++i;
    }
    list_ = std::move(array);
    return tag_zelvo_extension_data_list{static_cast<int32_t>(i), list_.get()};
}

std::vector<sip::BodyPart> create_custom_content(const custom_params& params) {
    std::vector<sip::BodyPart> parts;
    for (const auto& [name, body] : params.contents.entries()) {
        if (!sip::isToken(name)) {
            zlog_error(kModule, __PRETTY_FUNCTION__, "refused custom content type=%s",
                       name.c_str());
            continue;
        }
        zlog_status(kModule, __PRETTY_FUNCTION__, "Addind custom type=%s, length=%d", name.c_str(),
                    static_cast<int>(body.size()));
        sip::BodyPart part;
        part.type.type = "application";
        part.type.subtype = name;
        part.body = body;
        parts.push_back(std::move(part));
    }
    return parts;
}

bool add_custom_headers(sip::Message* message, const custom_params& params) {
    if (message == nullptr) {
        return false;
    }
    bool all = true;
    const tag_zelvo_extension_data_list list = params.headers.getList();
    for (int32_t i = 0; i < list.count; ++i) {
        const std::string name = zcl::pod::copy(list.data[i].key);
        const std::string value = zcl::pod::copy(list.data[i].value);
        if (!writable_header(name, value) || !message->addHeaderFront(name, value)) {
            zlog_error(kModule, __PRETTY_FUNCTION__, "refused custom header %s", name.c_str());
            all = false;
        }
    }
    return all;
}

bool add_custom_params(sip::Message* message, const custom_params& params) {
    if (message == nullptr) {
        return false;
    }
    bool all = add_custom_headers(message, params);
    const std::vector<sip::BodyPart> parts = create_custom_content(params);
    if (parts.size() != params.contents.size()) {
        all = false;
    }
    if (!parts.empty()) {
        zlog_status(kModule, __PRETTY_FUNCTION__, "Adding %d number of custom content",
                    static_cast<int>(parts.size()));
        if (!message->setMultipartBody(parts, "mixed")) {
            zlog_error(kModule, __PRETTY_FUNCTION__, "%s", "custom content cannot be written");
            all = false;
        }
    }
    return all;
}

namespace {

void add_content(custom_params& params, const std::string& subtype, const std::string& body) {
    if (body.empty() || body.size() >= max_content_length) {
        zlog_error(kModule, __PRETTY_FUNCTION__, "%s", "content length invalid");
        params.contents.add(subtype, std::string());
        return;
    }
    params.contents.add(subtype, body);
}

}  // namespace

void extract_custom_params(const sip::Message& message, custom_params& params) {
    zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "enter");
    const std::optional<sip::MimeType> type = message.contentType();
    if (message.hasBody() && message.contentLength() != 0 && type) {
        if (type->is("multipart", "mixed")) {
            for (const sip::BodyPart& part : message.bodyParts()) {
                if (!part.type.is("application", "sdp")) {
                    add_content(params, part.type.subtype, part.body);
                }
            }
        } else if (!type->is("application", "sdp")) {
            add_content(params, type->subtype, message.body());
        }
    }
    for (const sip::HeaderField& field : message.extensionHeaders()) {
        if (!params.headers.set(up_to_nul(field.value), field.name)) {
            zlog_error(kModule, __PRETTY_FUNCTION__, "header %s not taken", field.name.c_str());
        }
    }
}

}  // namespace rmp
