#include "sdk/zmsdk/common/record_bounds.h"

#include "sdk/zcl/log/zlog.h"
#include "sdk/zmsdk/common/service_name.h"

namespace zmsdk {

size_t records_to_read(const tag_st_list& list, size_t most, const char* what) {
    if (list.count == 0) {
        return 0;
    }
    if (list.items == nullptr) {
        zlog_status(get_service_name(), __PRETTY_FUNCTION__, "%u %s without records",
                    static_cast<unsigned>(list.count), what);
        return 0;
    }
    if (list.count > most) {
        zlog_status(get_service_name(), __PRETTY_FUNCTION__, "%u %s: only the first %u are read",
                    static_cast<unsigned>(list.count), what, static_cast<unsigned>(most));
        return most;
    }
    return list.count;
}

}  // namespace zmsdk
