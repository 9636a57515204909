#pragma once
// How much of a record list from outside (a peer's media or codecs, as the
// SIP layer hands them over) is read.

#include <cstddef>

#include "sdk/include/st_protocol/st_protocol_records.h"

namespace zmsdk {

// The number of records to read from `list`: none when it counts none or
// names no records, at most `most`. A list without records and one cut to
// `most` are logged, naming the records `what` ("codecs", "media").
size_t records_to_read(const tag_st_list& list, size_t most, const char* what);

}  // namespace zmsdk
