#pragma once
// The fuzz targets of the web services' notification poll, session log,
// contact, group and error replies and the token login's replies;
// each takes any bytes and must neither crash nor leak. The libFuzzer entry point and the
// corpus replay test of the normal build both call it.

#include <cstddef>
#include <cstdint>

class ZMService;

namespace webservicesfuzz {

// The notification poll's reply reader: any body the client reads as JSON
// (nested no deeper than its bound) is read without fault, its results are handed over to a
// delegate that looks at every one, and the next sequence never goes below the one asked for.
int fuzzNotificationReply(ZMService& service, const uint8_t* data, size_t size);

// The session log's forms of a body and a URL from the network: any bytes
// are masked and cut without fault, and a UTF-8 text stays UTF-8.
int fuzzSessionLog(const uint8_t* data, size_t size);

// The replies of the contact reads and of a failed request: the first
// byte chooses the form (contacts, a contact's info, the groups, a group's
// info, or an error reply whose HTTP status the second byte sets), the
// rest is the body, read as the client reads it. Every contact read has
// its keys, every error is of the service's domain with a non-zero code.
int fuzzServiceReply(const uint8_t* data, size_t size);

// The token login's two replies (status line, then "name=value" lines and
// cookies), the same bytes read as each: a token is given only for status
// 0, and cookies only for status 0 with both of them, neither holding ";".
int fuzzTokenAuthReply(const uint8_t* data, size_t size);

}  // namespace webservicesfuzz
