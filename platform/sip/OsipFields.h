#pragma once
// Internal to the SIP layer: the glue between Message and oSIP's message
// structure. oSIP keeps some headers in parsed form (Via, From, To, …),
// each in its own field or list, and the others in one list of generic
// headers; these helpers read and write both kinds by name.

#include <osipparser2/osip_parser.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sip/NameAddr.h"

namespace sip::detail {

// An oSIP-allocated copy of the text (freed with osip_free).
char* dup(std::string_view s);
// Replaces an oSIP-allocated text.
void replaceString(char*& field, std::string_view value);

// Calls f(element) for each element of an oSIP list, in order, in one
// pass (osip_list_get walks the list from its head on every call).
template <typename T, typename F>
void forEach(const osip_list_t* list, F&& f) {
    osip_list_iterator_t it;
    for (void* e = osip_list_get_first(const_cast<osip_list_t*>(list), &it);
         osip_list_iterator_has_elem(it); e = osip_list_get_next(&it)) {
        f(static_cast<T*>(e));
    }
}

// Removes (and frees with `free`) every element for which pred(element)
// holds, in one pass.
template <typename T, typename P>
void removeIf(osip_list_t* list, P&& pred, void (*free)(T*)) {
    osip_list_iterator_t it;
    void* e = osip_list_get_first(list, &it);
    while (osip_list_iterator_has_elem(it)) {
        T* element = static_cast<T*>(e);
        if (pred(element)) {
            e = osip_list_iterator_remove(&it);
            free(element);
        } else {
            e = osip_list_get_next(&it);
        }
    }
}

// Headers that oSIP keeps in parsed form rather than in its list of
// generic headers. The authentication headers are not among them: the
// layer keeps them as written, among the generic headers (Message::parse
// hands them past oSIP's parser, whose cost grows with the square of their
// parameters).
enum class Typed {
    None,
    Via,
    From,
    To,
    CallId,
    CSeq,
    Contact,
    Route,
    RecordRoute,
    ContentType,
    ContentLength,
    Allow,
    ContentEncoding,
    Accept,
    AcceptEncoding,
    AcceptLanguage,
    AlertInfo,
    ErrorInfo,
    CallInfo,
    MimeVersion,
};

Typed typedHeader(std::string_view name);

using ToStr = int (*)(const void*, char**);
using FreeFn = void (*)(void*);

template <typename T>
ToStr toStrOf(int (*f)(const T*, char**)) {
    return reinterpret_cast<ToStr>(f);
}
template <typename T>
FreeFn freeOf(void (*f)(T*)) {
    return reinterpret_cast<FreeFn>(f);
}

// The wire form of one parsed element ("" when it cannot be written).
std::string toStr(ToStr f, const void* element);

// The values of a header oSIP keeps in parsed form, as written.
std::vector<std::string> typedValues(const osip_message_t* m, Typed t);
// Removes every value of a header oSIP keeps in parsed form.
void clearTyped(osip_message_t* m, Typed t);
// Removes every generic header of that (full) name.
void clearGeneric(osip_message_t* m, std::string_view name);

// Name-addresses in oSIP's form.
osip_from_t* parseNameAddr(const NameAddr& na);  // null when oSIP refuses it
std::optional<NameAddr> nameAddrOf(const osip_from_t* f);
std::vector<NameAddr> nameAddrList(const osip_list_t* list, bool contact);
void setNameAddrList(osip_list_t* list, const std::vector<NameAddr>& items);
std::string tagOf(const osip_from_t* f);
void setTagOf(osip_from_t* f, std::string_view tag);

std::string contentTypeText(const osip_content_type_t* ct);

}  // namespace sip::detail
