#include "sdk/zmsdk/common/event_catalogue.h"

#include "sdk/zmsdk/common/service_name.h"

namespace zmsdk {
namespace fsm {
namespace event {

namespace catalogue {

std::string name_of(family f, int id) {
    const std::string_view name = short_name_of(f, id);
    if (name.empty()) {
        return std::string();
    }
    return std::string(block_of(f).prefix) + std::string(name);
}

}  // namespace catalogue

template <family F>
family_base<F>::family_base(std::string_view name, bool log)
    : zcl::smx::event(get_service_name(), get_log_context(),
                      std::string(catalogue::block_of(F).prefix) + std::string(name), log) {}

template class family_base<family::internal>;
template class family_base<family::api>;
template class family_base<family::streg>;
template class family_base<family::sts>;
template class family_base<family::stacct>;
template class family_base<family::rmnet>;
template class family_base<family::rmch>;
template class family_base<family::conf>;

}  // namespace event
}  // namespace fsm
}  // namespace zmsdk
