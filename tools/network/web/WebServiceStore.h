#pragma once
// The state of the stand-in's web services: users with their credentials,
// sessions, buddy lists and groups, presence, preferences, the ignore
// list, buddy requests, each user's queue of notifications with its
// sequence numbers, relayed files, display images and the reports it was
// sent. One JSON document, kept in memory and written whole (to a new file
// that then replaces "web.json", readable by the owner alone) after every
// change, so a restart finds what was there. Files (display images,
// relayed files) are kept under "files", named by random names.
//
// Passwords are kept as salted PBKDF2 digests. The credentials the service
// hands out itself (tokens, cookies, crumbs, session ids) are kept as they
// are: it must give them back and recognise them.
//
// Threads: any thread; every read and change holds the store's lock.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace network {

class WebServiceStore {
  public:
    using Json = nlohmann::ordered_json;

    // The store of `folder` (made when missing); nothing with `error` set
    // when its document cannot be read.
    static std::unique_ptr<WebServiceStore> open(const std::string& folder, std::string* error);
    ~WebServiceStore();

    // Runs `f` on the document under the lock; when `f` answers true the
    // document has changed and is written. False when writing failed.
    [[nodiscard]] bool change(const std::function<bool(Json&)>& f);
    void read(const std::function<void(const Json&)>& f) const;

    // A new random file name, and the files' contents.
    static std::string newFileName();
    [[nodiscard]] bool writeFile(const std::string& name, const std::string& bytes);
    std::optional<std::string> readFile(const std::string& name) const;

    // The salted digest of a password, and whether a password matches one.
    static Json passwordDigest(const std::string& password);
    static bool passwordMatches(const Json& digest, const std::string& password);

  private:
    explicit WebServiceStore(std::string folder);
    bool writeLocked();
    struct Locked;
    std::unique_ptr<Locked> locked_;
    std::string folder_;
};

}  // namespace network
