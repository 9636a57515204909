#include "platform/sip/OsipFields.h"

#include <cstring>
#include <new>

#include "platform/sip/HeaderNames.h"
#include "platform/sip/OsipSupport.h"

namespace sip::detail {

char* dup(std::string_view s) {
    char* p = static_cast<char*>(osip_malloc(s.size() + 1));
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    if (!s.empty()) {
        std::memcpy(p, s.data(), s.size());
    }
    p[s.size()] = '\0';
    return p;
}

void replaceString(char*& field, std::string_view value) {
    char* next = dup(value);
    osip_free(field);
    field = next;
}

Typed typedHeader(std::string_view name) {
    name = expandCompactForm(name);
    struct Entry {
        std::string_view name;
        Typed typed;
    };
    static constexpr Entry kEntries[] = {
        {"Via", Typed::Via},
        {"From", Typed::From},
        {"To", Typed::To},
        {"Call-ID", Typed::CallId},
        {"CSeq", Typed::CSeq},
        {"Contact", Typed::Contact},
        {"Route", Typed::Route},
        {"Record-Route", Typed::RecordRoute},
        {"Content-Type", Typed::ContentType},
        {"Content-Length", Typed::ContentLength},
        {"Allow", Typed::Allow},
        {"Content-Encoding", Typed::ContentEncoding},
        {"Accept", Typed::Accept},
        {"Accept-Encoding", Typed::AcceptEncoding},
        {"Accept-Language", Typed::AcceptLanguage},
        {"Alert-Info", Typed::AlertInfo},
        {"Error-Info", Typed::ErrorInfo},
        {"Call-Info", Typed::CallInfo},
        {"MIME-Version", Typed::MimeVersion},
    };
    for (const auto& e : kEntries) {
        if (equalsIgnoreCase(e.name, name)) {
            return e.typed;
        }
    }
    return Typed::None;
}

namespace {

osip_list_t* typedList(osip_message_t* m, Typed t) {
    switch (t) {
        case Typed::Via:
            return &m->vias;
        case Typed::Contact:
            return &m->contacts;
        case Typed::Route:
            return &m->routes;
        case Typed::RecordRoute:
            return &m->record_routes;
        case Typed::Allow:
            return &m->allows;
        case Typed::ContentEncoding:
            return &m->content_encodings;
        case Typed::Accept:
            return &m->accepts;
        case Typed::AcceptEncoding:
            return &m->accept_encodings;
        case Typed::AcceptLanguage:
            return &m->accept_languages;
        case Typed::AlertInfo:
            return &m->alert_infos;
        case Typed::ErrorInfo:
            return &m->error_infos;
        case Typed::CallInfo:
            return &m->call_infos;
        default:
            return nullptr;
    }
}

struct TypedOps {
    ToStr toStr;
    FreeFn free;
};

TypedOps listOps(Typed t) {
    switch (t) {
        case Typed::Via:
            return {toStrOf(&osip_via_to_str), freeOf(&osip_via_free)};
        case Typed::Contact:
            return {toStrOf(&osip_contact_to_str), freeOf(&osip_from_free)};
        case Typed::Route:
        case Typed::RecordRoute:
            return {toStrOf(&osip_from_to_str), freeOf(&osip_from_free)};
        case Typed::Allow:
        case Typed::ContentEncoding:
            return {toStrOf(&osip_content_length_to_str), freeOf(&osip_content_length_free)};
        case Typed::Accept:
            return {toStrOf(&osip_content_type_to_str), freeOf(&osip_content_type_free)};
        case Typed::AcceptEncoding:
        case Typed::AcceptLanguage:
            return {toStrOf(&osip_accept_encoding_to_str), freeOf(&osip_accept_encoding_free)};
        case Typed::AlertInfo:
        case Typed::ErrorInfo:
        case Typed::CallInfo:
            return {toStrOf(&osip_call_info_to_str), freeOf(&osip_call_info_free)};
        default:
            return {nullptr, nullptr};
    }
}

}  // namespace

std::string toStr(ToStr f, const void* element) {
    char* out = nullptr;
    if (element == nullptr || f(element, &out) != 0) {
        osip_free(out);
        return {};
    }
    return takeOsipString(out);
}

std::vector<std::string> typedValues(const osip_message_t* m, Typed t) {
    std::vector<std::string> values;
    auto* mm = const_cast<osip_message_t*>(m);
    switch (t) {
        case Typed::From:
            if (m->from)
                values.push_back(toStr(toStrOf(&osip_from_to_str), m->from));
            return values;
        case Typed::To:
            if (m->to)
                values.push_back(toStr(toStrOf(&osip_from_to_str), m->to));
            return values;
        case Typed::CallId:
            if (m->call_id)
                values.push_back(toStr(toStrOf(&osip_call_id_to_str), m->call_id));
            return values;
        case Typed::CSeq:
            if (m->cseq)
                values.push_back(toStr(toStrOf(&osip_cseq_to_str), m->cseq));
            return values;
        case Typed::ContentType:
            if (m->content_type)
                values.push_back(toStr(toStrOf(&osip_content_type_to_str), m->content_type));
            return values;
        case Typed::ContentLength:
            if (m->content_length && m->content_length->value)
                values.emplace_back(m->content_length->value);
            return values;
        case Typed::MimeVersion:
            if (m->mime_version && m->mime_version->value)
                values.emplace_back(m->mime_version->value);
            return values;
        default:
            break;
    }
    osip_list_t* list = typedList(mm, t);
    const TypedOps ops = listOps(t);
    if (list == nullptr || ops.toStr == nullptr) {
        return values;
    }
    forEach<void>(list, [&](void* element) { values.push_back(toStr(ops.toStr, element)); });
    return values;
}

void clearTyped(osip_message_t* m, Typed t) {
    switch (t) {
        case Typed::From:
            osip_from_free(m->from);
            m->from = nullptr;
            return;
        case Typed::To:
            osip_from_free(m->to);
            m->to = nullptr;
            return;
        case Typed::CallId:
            osip_call_id_free(m->call_id);
            m->call_id = nullptr;
            return;
        case Typed::CSeq:
            osip_cseq_free(m->cseq);
            m->cseq = nullptr;
            return;
        case Typed::ContentType:
            osip_content_type_free(m->content_type);
            m->content_type = nullptr;
            return;
        case Typed::ContentLength:
            osip_content_length_free(m->content_length);
            m->content_length = nullptr;
            return;
        case Typed::MimeVersion:
            osip_content_length_free(m->mime_version);
            m->mime_version = nullptr;
            return;
        default:
            break;
    }
    osip_list_t* list = typedList(m, t);
    const TypedOps ops = listOps(t);
    if (list != nullptr && ops.free != nullptr) {
        osip_list_special_free(list, ops.free);
    }
}

void clearGeneric(osip_message_t* m, std::string_view name) {
    removeIf<osip_header_t>(
        &m->headers,
        [&](osip_header_t* h) {
            return h->hname != nullptr && equalsIgnoreCase(expandCompactForm(h->hname), name);
        },
        &osip_header_free);
}

osip_from_t* parseNameAddr(const NameAddr& na) {
    osip_from_t* f = nullptr;
    if (osip_from_init(&f) != 0) {
        throw std::bad_alloc();
    }
    const std::string text = na.toString();
    if (osip_from_parse(f, text.c_str()) != 0) {
        osip_from_free(f);
        return nullptr;
    }
    return f;
}

std::optional<NameAddr> nameAddrOf(const osip_from_t* f) {
    if (f == nullptr) {
        return std::nullopt;
    }
    return NameAddr::parse(toStr(toStrOf(&osip_from_to_str), f));
}

std::vector<NameAddr> nameAddrList(const osip_list_t* list, bool contact) {
    std::vector<NameAddr> out;
    forEach<osip_from_t>(list, [&](osip_from_t* f) {
        const std::string text =
            toStr(contact ? toStrOf(&osip_contact_to_str) : toStrOf(&osip_from_to_str), f);
        if (auto na = NameAddr::parse(text)) {
            out.push_back(std::move(*na));
        }
    });
    return out;
}

void setNameAddrList(osip_list_t* list, const std::vector<NameAddr>& items) {
    osip_list_special_free(list, freeOf(&osip_from_free));
    for (const auto& na : items) {
        if (osip_from_t* f = parseNameAddr(na)) {
            osip_list_add(list, f, -1);
        }
    }
}

std::string tagOf(const osip_from_t* f) {
    if (f == nullptr) {
        return {};
    }
    osip_generic_param_t* tag = nullptr;
    osip_generic_param_get_byname(&const_cast<osip_from_t*>(f)->gen_params,
                                  const_cast<char*>("tag"), &tag);
    return (tag != nullptr && tag->gvalue != nullptr) ? std::string(tag->gvalue) : std::string();
}

void setTagOf(osip_from_t* f, std::string_view tag) {
    if (f == nullptr) {
        return;
    }
    osip_generic_param_t* p = nullptr;
    osip_generic_param_get_byname(&f->gen_params, const_cast<char*>("tag"), &p);
    if (p != nullptr) {
        replaceString(p->gvalue, tag);
    } else {
        osip_from_set_tag(f, dup(tag));
    }
}

std::string contentTypeText(const osip_content_type_t* ct) {
    return toStr(toStrOf(&osip_content_type_to_str), ct);
}

}  // namespace sip::detail
