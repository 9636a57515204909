// The web services' messages, file-transfer signalling and file relay,
// display images and reports.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <iterator>
#include <utility>

#include "app/webservices/ZMDigest.h"
#include "app/webservices/ZMService.h"
#include "platform/os/Date.h"
#include "platform/os/Random.h"
#include "tools/network/web/WebServiceCall.h"

namespace network {

using model::Change;
using model::Json;
using model::Who;

namespace {

std::string transferParam(const httplib::Request& req, const char* name) {
    return req.has_param(name) ? req.get_param_value(name) : "";
}

bool ignores(const Json& user, const Who& w) {
    for (const auto& e : user.value("ignored", Json::array())) {
        if (e.value("network", "") == w.network && e.value("id", "") == w.id) {
            return true;
        }
    }
    return false;
}

void plain(httplib::Response& res, int status, const std::string& text) {
    res.status = status;
    res.set_content(text, "text/plain");
}

uint64_t secondsNow() {
    return static_cast<uint64_t>(std::floor(os::Date::now().timeIntervalSince1970()));
}

}  // namespace

WebServiceRoutes::Json WebServiceRoutes::stampMessage() {
    const auto now =
        static_cast<uint64_t>(std::floor(os::Date::now().timeIntervalSince1970() * 1000.0));
    lastMessageMs_ = std::max(now, lastMessageMs_ + 1);
    return Json{{"timeStamp", lastMessageMs_ / 1000}, {"timeStampMs", lastMessageMs_}};
}

// ---- messages ----

void WebServiceRoutes::message(Call& call) {
    const std::string network = call.match(1);
    const std::string text = call.text("message");
    const std::string sendAs = call.text("sendAs");
    const std::string& me = call.caller.userID;
    if (!call.body.is_object() || text.empty() || text.size() > settings_.messageLimit) {
        call.fail(-1005);
        return;
    }
    if (!sendAs.empty() && model::normalizedUserID(sendAs) != me) {
        call.fail(-1000);
        return;
    }
    if (network == "sms") {
        const std::string number = call.match(2);
        if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) {
            call.fail(22);
            return;
        }
        Json time;
        if (change(call, [&](Change& c) {
                c.keep("sms", {{"sender", me}, {"number", number}, {"message", text}});
                time = stampMessage();
                return true;
            })) {
            call.reply(time);
        }
        return;
    }
    const auto w = call.whoAt(1);
    if (!w) {
        call.fail(-1001);
        return;
    }
    int failure = 0;
    Json time;
    if (!change(call, [&](Change& c) {
            time = stampMessage();
            if (!w->isHome()) {
                // Another network: the gateway takes it.
                c.keep("gateway", {{"sender", me}, {"target", w->key()}, {"message", text}});
                return true;
            }
            const Json* target = model::user(std::as_const(c), w->id);
            if (!target) {
                failure = 3;
                return false;
            }
            const Who sender{model::kHomeNetwork, me};
            const bool filtered = target->value("preferences", Json::object())
                                          .value("general", Json::object())
                                          .value("filterIMNonBuddies", "no") == "yes" &&
                                  !model::hasContact(*target, sender);
            if (ignores(*target, sender) || filtered) {
                return false;  // taken, and not delivered
            }
            Json fields{{"sender", me},
                        {"network", model::kHomeNetwork},
                        {"receiver", w->id},
                        {"msg", text},
                        {"hash", os::randomHex(32)},
                        {"timeStamp", time["timeStamp"]},
                        {"timeStampMs", time["timeStampMs"]}};
            if (model::isOnline(c, w->id)) {
                model::notify(c, w->id, "message", std::move(fields), settings_.notificationLimit);
            } else {
                model::notify(c, w->id, "offlineMessage",
                              {{"messages", Json::array({{{"message", std::move(fields)}}})}},
                              settings_.notificationLimit);
            }
            return true;
        })) {
        return;
    }
    failure ? call.fail(failure) : call.reply(time);
}

// ---- file-transfer signalling and the relay ----

std::string WebServiceRoutes::relayToken(Change& state, const std::string& sender,
                                         const std::string& receiver, const std::string& sessionId,
                                         const std::string& fileName, const std::string& host) {
    const std::string token = "rt" + os::randomHex(32);
    state.make(WebRecords::Relay, token) = {{"sender", sender},
                                            {"receiver", receiver},
                                            {"sessionId", sessionId},
                                            {"fileName", fileName},
                                            {"host", host}};
    return token;
}

std::optional<std::string> WebServiceRoutes::offerRelay(const std::string& sender,
                                                        const std::string& receiver,
                                                        const std::string& sessionId,
                                                        const std::string& fileName,
                                                        const std::string& host) {
    std::string token;
    const bool stored = store_.change([&](Change& c) {
        token = relayToken(c, model::normalizedUserID(sender), model::normalizedUserID(receiver),
                           sessionId, fileName, host);
        return true;
    });
    return stored ? std::optional<std::string>(token) : std::nullopt;
}

void WebServiceRoutes::fileTransfer(Call& call) {
    static const std::pair<const char*, int> kActions[] = {
        {"invite", 1}, {"cancel", 2}, {"accept", 3}, {"decline", 4}};
    const std::string action = call.text("action");
    const std::string sessionId = call.text("ftSessionId");
    const auto target = model::who(model::kHomeNetwork, call.text("target"));
    const std::string sendAs = call.text("sendAs");
    const std::string& me = call.caller.userID;
    if (!target || sessionId.empty() || sessionId.size() > 256) {
        call.fail(-1005);
        return;
    }
    if (!sendAs.empty() && model::normalizedUserID(sendAs) != me) {
        call.fail(-1000);
        return;
    }
    int failure = 0;
    if (!change(call, [&](Change& c) {
            if (!model::user(std::as_const(c), target->id)) {
                failure = 3;
                return false;
            }
            Json base{{"sender", me},
                      {"network", model::kHomeNetwork},
                      {"receiver", target->id},
                      {"sessionId", sessionId}};
            for (const auto& [name, code] : kActions) {
                if (action == name) {
                    Json fields = base;
                    fields["action"] = code;
                    if (code == 1) {
                        auto files = call.body.find("files");
                        fields["fileInfo"] =
                            files != call.body.end() && files->is_array() ? *files : Json::array();
                    }
                    model::notify(c, target->id, "fileTransferInvite", std::move(fields),
                                  settings_.notificationLimit);
                    return true;
                }
            }
            const std::string fileName = call.text("fileName");
            if (action == "send") {
                if (fileName.empty()) {
                    failure = -1005;
                    return false;
                }
                // A token for this one file; the user uploads with it, the
                // peer hears of it once the file is on the relay.
                const std::string token =
                    relayToken(c, me, target->id, sessionId, fileName, call.host());
                model::notify(c, me, "fileTransferReceive",
                              {{"sender", target->id},
                               {"network", model::kHomeNetwork},
                               {"receiver", me},
                               {"sessionId", sessionId},
                               {"fileName", fileName},
                               {"transferType", 3},
                               {"token", token},
                               {"status", 1}},
                              settings_.notificationLimit);
                return true;
            }
            if (action == "receive") {
                return false;  // the acknowledgement changes nothing here
            }
            failure = -1005;
            return false;
        })) {
        return;
    }
    failure ? call.fail(failure) : call.reply(Json::object());
}

WebRoute WebServiceRoutes::uploadRoute(const std::string& pattern, int64_t bodyLimit,
                                       UploadCheck check, UploadHandler handler) {
    WebRoute r;
    r.method = "POST";
    r.pattern = pattern;
    r.admit = [this, bodyLimit, check](const httplib::Request& req, httplib::Response& res,
                                       WebAdmission& admission) {
        if (!isUTF8Request(req)) {
            plain(res, 400, "not UTF-8");
            return false;
        }
        if (check && !(this->*check)(req, res)) {
            return false;
        }
        admission.bodyLimit = static_cast<size_t>(bodyLimit);
        admission.bodyFile = store_.temporaryFile();
        return true;
    };
    r.handle = [this, handler](const httplib::Request& req, const WebAdmission& admission,
                               httplib::Response& res) {
        (this->*handler)(req, admission.bodyFile, res);
        // A file no change kept goes now.
        std::error_code ignored;
        std::filesystem::remove(admission.bodyFile, ignored);
    };
    return r;
}

namespace {

// The relay entry an upload names, when the upload may go to it.
const Json* uploadEntry(const Change& c, const httplib::Request& req) {
    const std::string token = transferParam(req, "token");
    const Json* entry = token.empty() ? nullptr : c.get(WebRecords::Relay, token);
    const bool fits =
        entry &&
        entry->value("sender", "") == model::normalizedUserID(transferParam(req, "sender")) &&
        entry->value("receiver", "") == model::normalizedUserID(transferParam(req, "recver")) &&
        !entry->contains("file");
    return fits ? entry : nullptr;
}

}  // namespace

bool WebServiceRoutes::admitRelayUpload(const httplib::Request& req, httplib::Response& res) const {
    bool fits = false;
    store_.read([&](const Change& c) { fits = uploadEntry(c, req) != nullptr; });
    if (!fits) {
        plain(res, 403, "refused");
    }
    return fits;
}

void WebServiceRoutes::relayUpload(const httplib::Request& req, const std::string& file,
                                   httplib::Response& res) {
    const std::string token = transferParam(req, "token");
    std::error_code failed;
    const auto size = std::filesystem::file_size(file, failed);
    int status = 200;
    const bool stored = !failed && store_.change([&](Change& c) {
        if (!uploadEntry(c, req)) {
            status = 403;  // another upload came first
            return false;
        }
        Json& entry = *c.edit(WebRecords::Relay, token);
        entry["file"] = c.adoptFile(file);
        entry["size"] = size;
        const Json fields{{"sender", entry.value("sender", "")},
                          {"network", model::kHomeNetwork},
                          {"receiver", entry.value("receiver", "")},
                          {"sessionId", entry.value("sessionId", "")},
                          {"fileName", entry.value("fileName", "")},
                          {"transferType", 3},
                          {"transferTag", entry.value("host", "")},
                          {"token", token},
                          {"status", 1}};
        model::notify(c, fields.value("receiver", ""), "fileTransferSend", fields,
                      settings_.notificationLimit);
        return true;
    });
    if (!stored) {
        status = 500;
    }
    plain(res, status, status == 200 ? "OK" : "refused");
}

void WebServiceRoutes::relayDownload(const httplib::Request& req, httplib::Response& res) {
    const std::string token = transferParam(req, "token");
    std::string file;
    store_.read([&](const Change& c) {
        const Json* entry = token.empty() ? nullptr : c.get(WebRecords::Relay, token);
        if (entry &&
            entry->value("sender", "") == model::normalizedUserID(transferParam(req, "sender")) &&
            entry->value("receiver", "") == model::normalizedUserID(transferParam(req, "recver"))) {
            file = entry->value("file", "");
        }
    });
    if (file.empty() || !answerWithFile(file, "application/octet-stream", res)) {
        plain(res, 404, "no such file");
    }
}

bool WebServiceRoutes::answerWithFile(const std::string& name, const std::string& type,
                                      httplib::Response& res) const {
    const int fd = store_.openFile(name);
    struct stat about {};
    if (fd < 0 || ::fstat(fd, &about) != 0) {
        if (fd >= 0) {
            ::close(fd);
        }
        return false;
    }
    // The file stays open as long as the answer that reads it.
    const auto file = std::shared_ptr<int>(new int(fd), [](int* f) {
        ::close(*f);
        delete f;
    });
    res.status = 200;
    res.set_content_provider(static_cast<size_t>(about.st_size), type,
                             [file](size_t offset, size_t length, httplib::DataSink& sink) {
                                 std::string piece(length, '\0');
                                 const ssize_t n = ::pread(*file, piece.data(), length,
                                                           static_cast<off_t>(offset));
                                 return n > 0 && sink.write(piece.data(), static_cast<size_t>(n));
                             });
    return true;
}

// ---- display images ----

namespace {

// A picture of one pixel of the colour, as the image server sends its own.
std::string onePixelPicture(unsigned char r, unsigned char g, unsigned char b) {
    const unsigned char bytes[] = {
        'G', 'I', 'F', '8', '9', 'a',  1, 0, 1, 0, 0x80, 0, 0, r, g, b, 0, 0,    0, 0x21, 0xf9, 4,
        1,   0,   0,   0,   0,   0x2c, 0, 0, 0, 0, 1,    0, 1, 0, 0, 2, 2, 0x44, 1, 0,    0x3b};
    return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

}  // namespace

std::string WebServiceRoutes::placeholderPicture(const std::string& size) {
    static const char* const kSizes[] = {"full", "128", "96", "64", "medium"};
    static const unsigned char kShades[][3] = {{0x9a, 0xa5, 0xb1},
                                               {0x8c, 0x99, 0xa6},
                                               {0x7e, 0x8c, 0x9a},
                                               {0x70, 0x80, 0x8e},
                                               {0x62, 0x73, 0x82}};
    size_t i = 4;  // "small" and any other size: the smallest picture
    for (size_t k = 0; k < std::size(kSizes); ++k) {
        if (size == kSizes[k]) {
            i = k;
        }
    }
    return onePixelPicture(kShades[i][0], kShades[i][1], kShades[i][2]);
}

std::string WebServiceRoutes::blankPicture() {
    return onePixelPicture(0xff, 0xff, 0xff);
}

void WebServiceRoutes::imageGet(Call& call) {
    // Display images are the uploaded (custom) pictures; avatars are not
    // made here, so every identity has the placeholder avatar of its size.
    const std::string kind = call.match(1);
    const auto w = call.whoAt(2);
    const std::string size = call.req.has_param("size") ? call.req.get_param_value("size") : "";
    if (kind == "avatar/") {
        call.res.status = 200;
        call.res.set_content(placeholderPicture(size), "image/gif");
        return;
    }
    std::string file;
    std::string type;
    if (w && w->isHome()) {
        store_.read([&](const Change& c) {
            if (const Json* u = model::user(c, w->id)) {
                const Json image = u->value("image", Json::object());
                file = image.value("file", "");
                type = image.value("type", "");
            }
        });
    }
    if (!file.empty() && answerWithFile(file, type, call.res)) {
        return;
    }
    // None: the display image asked "noimg" gets nothing, else the blank picture.
    if (kind.empty() && call.req.has_param("noimg") && call.req.get_param_value("noimg") == "1") {
        call.res.status = 404;
        return;
    }
    call.res.status = 200;
    call.res.set_content(blankPicture(), "image/gif");
}

void WebServiceRoutes::imageUpload(Call& call) {
    const auto w = call.whoAt(1);
    const std::string type = call.req.get_header_value("Content-Type");
    const std::string& me = call.caller.userID;
    if (!w || !w->isHome() || w->id != me) {
        call.fail(-1000);
        return;
    }
    if (type.rfind("image/", 0) != 0 || call.req.body.empty() ||
        static_cast<int64_t>(call.req.body.size()) > settings_.displayImageLimit) {
        call.fail(-1003);
        return;
    }
    const std::string checksum = md5HexDigest(call.req.body);
    if (change(call, [&](Change& c) {
            Json& u = c.make(WebRecords::Users, me);
            // The picture it replaces goes with the change.
            if (u.contains("image") && u["image"].is_object()) {
                c.releaseFile(u["image"].value("file", ""));
            }
            u["image"] = {
                {"file", c.keepFile(call.req.body)}, {"type", type}, {"checksum", checksum}};
            for (const auto& watcher : model::watchers(c, me)) {
                model::notify(
                    c, watcher, "displayImage",
                    {{"sender", me}, {"network", model::kHomeNetwork}, {"checksum", checksum}},
                    settings_.notificationLimit);
            }
            return true;
        })) {
        call.reply({{"checksum", checksum}});
    }
}

// ---- reports ----

void WebServiceRoutes::abuseReport(Call& call) {
    const std::string spammer = call.text("spammerId");
    auto spims = call.body.is_object() ? call.body.find("spims") : call.body.end();
    if (spammer.empty() || spims == call.body.end() || !spims->is_array()) {
        call.fail(-1005);
        return;
    }
    if (change(call, [&](Change& c) {
            Json report = call.body;
            report["reporter"] = call.caller.userID;
            report["received"] = secondsNow();
            c.keep("abuse", report);
            return true;
        })) {
        call.reply(Json::object());
    }
}

namespace {

// Drops the times past an hour; whether fewer than `limit` are left.
bool roomInTheHour(std::deque<os::MonoTime>& times, size_t limit, os::MonoTime now) {
    while (!times.empty() && now - times.front() >= std::chrono::hours(1)) {
        times.pop_front();
    }
    return times.size() < limit;
}

}  // namespace

bool WebServiceRoutes::admitProblemReport(const httplib::Request& req,
                                          httplib::Response& res) const {
    const os::MonoTime now = os::Clock::shared().now();
    std::lock_guard<std::mutex> lock(reportsLock_);
    std::deque<os::MonoTime>& mine = reportsOf_[req.remote_addr];
    const bool room = roomInTheHour(reports_, settings_.reportsHourly, now) &&
                      roomInTheHour(mine, settings_.reportsPerAddressHourly, now);
    if (room) {
        reports_.push_back(now);
        mine.push_back(now);
    }
    // Addresses quiet for an hour are forgotten.
    for (auto it = reportsOf_.begin(); it != reportsOf_.end();) {
        (void)roomInTheHour(it->second, 0, now);
        it = it->second.empty() ? reportsOf_.erase(it) : std::next(it);
    }
    if (!room) {
        plain(res, 503, "try later");
    }
    return room;
}

void WebServiceRoutes::problemReport(const httplib::Request& req, const std::string& file,
                                     httplib::Response& res) {
    std::error_code failed;
    if (std::filesystem::file_size(file, failed) == 0 || failed) {
        plain(res, 413, "refused");
        return;
    }
    const bool stored = store_.change([&](Change& c) {
        c.keep("problem", {{"build", transferParam(req, "bn")},
                           {"comment", transferParam(req, "r")},
                           {"log", transferParam(req, "f")},
                           {"file", c.adoptFile(file)},
                           {"received", secondsNow()}});
        return true;
    });
    plain(res, stored ? 200 : 500, stored ? "OK" : "not stored");
}

}  // namespace network
