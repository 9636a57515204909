#pragma once
// The calling SDK's create record of a client that signs a user in to the
// network stand-in: the user's names, every folder the test's root, the
// client's version, a LAN connection and the SDK's machine on a thread of
// its own (priority 1). The record's texts are the object's own, so it
// stays valid as long as the object does.
//
//   sdkcall::CreateRecord record("alice", root, "rIredoRevureviz-2.0.1");
//   tag_service_handle* sdk = zmsdk_create(&record.info);

#include <cstdint>
#include <string>
#include <utility>

#include "sdk/include/zmsdk/zmsdk.h"

namespace sdkcall {

class CreateRecord {
  public:
    CreateRecord(std::string user, std::string folder, std::string version)
        : user_(std::move(user)), folder_(std::move(folder)), version_(std::move(version)) {
        info.settings_user = pod(user_);
        info.login_name = pod(user_);
        info.login_alias = pod(user_);
        info.work_folder = pod(folder_);
        info.sound_folder = pod(folder_);
        info.cache_folder = pod(folder_);
        info.client_version = pod(version_);
        info.connection_type = zmsdk_connection_lan;
        info.thread_priority = 1;
        info.version_major = 1;
    }
    CreateRecord(const CreateRecord&) = delete;
    CreateRecord& operator=(const CreateRecord&) = delete;

    zmsdk_create_info info{};

  private:
    static tag_pod_string pod(const std::string& s) {
        return tag_pod_string{static_cast<uint32_t>(s.size()), s.data()};
    }

    std::string user_;
    std::string folder_;
    std::string version_;
};

}  // namespace sdkcall
