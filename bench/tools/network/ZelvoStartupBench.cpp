// The start of the program as a user meets it, up to a contacts list he can
// use: zelvo on a display server without a screen (Xvfb), signed in by the
// token a first sign-in left, against the network stand-in program, with
// 10,000 contacts: the network's most buddies (500, all of alice's buddy
// list on the stand-in) and 9,500 people in the address book. Timed from
// the program's start until its store holds the 10,000 and the window's
// picture has settled (the moment of its last change; the window looked at
// every 50 ms and settled once unchanged for a second). Beside it, in
// turn, a bare HTTPS client (cpp-httplib) signing in to the stand-in by
// the same token and fetching the same buddy list as the program does (the
// opening of a session with the program's own query, whose answer carries
// the list) until its JSON is parsed. Reported: each side's mean in ms and
// the program's as a ratio to the bare client's; a first start of the
// program, which gives the bare client its query, is not counted.

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "app/shell/KLCredentialManagerZelvo.h"
#include "bench/app/main/ProgramBench.h"
#include "bench/platform/os/Alternate.h"
#include "platform/os/Date.h"
#include "platform/os/Files.h"
#include "tests/app/main/NetworkAccount.h"
#include "tests/app/main/XInput.h"
#include "tools/network/web/WebServiceModel.h"
#include "tools/network/web/WebServiceRoutes.h"
#include "tools/network/web/WebServiceStore.h"

namespace {

using Clock = std::chrono::steady_clock;
using Json = nlohmann::ordered_json;
// The network's most buddies, the rest of the 10,000 in the address book.
const int kBuddies = static_cast<int>(network::WebServiceSettings{}.maxBuddies);
constexpr int kContacts = 10000;
constexpr int kScale = 2;

double secondsSince(Clock::time_point start, Clock::time_point end = Clock::now()) {
    return std::chrono::duration<double>(end - start).count();
}

// Alice with kBuddies buddies in one group, each authorised.
bool withBuddies(const std::string& webStore) {
    std::string error;
    auto store = network::WebServiceStore::open(webStore, &error);
    if (!store) {
        return false;
    }
    network::WebServiceRoutes(*store, nullptr).addUser("alice", "pwa1");
    return store->change([](network::WebServiceStore::Change& c) {
        Json& owner = c.make(network::WebRecords::Users, "alice");
        Json members = Json::array();
        const double now = os::Date::now().timeIntervalSince1970();
        for (int i = 0; i < kBuddies; ++i) {
            const std::string id = "friend" + std::to_string(i);
            members.push_back({{"id", id}, {"network", network::model::kHomeNetwork}});
            owner["contacts"][std::string(network::model::kHomeNetwork) + "/" + id] = {
                {"modified", now}, {"authorized", true}};
        }
        owner["groups"] = Json::array({Json{{"name", "Friends"}, {"contacts", members}}});
        return true;
    });
}

programbench::Setting& setting() {
    static programbench::Setting s(&withBuddies);
    return s;
}

// One start of the program: seconds to its settled list, or nothing.
std::optional<double> startProgram(int number, std::string* error) {
    programbench::Setting& s = setting();
    const std::string home = s.home(number, programbench::addressBook(kContacts - kBuddies));
    if (home.empty()) {
        *error = "the data root could not be made";
        return std::nullopt;
    }
    const std::string store = os::joinPath(home, "Documents/zelvo-alice.db");
    const auto start = Clock::now();
    const auto program = programbench::startProgram(s, home, kScale);
    uitest::XInput window(s.display.name());
    std::vector<uint32_t> picture;
    auto changed = start;
    std::optional<Clock::time_point> stored;
    const bool settled = programbench::eventually(
        [&] {
            if (picture.empty() && !window.findWindow(320 * kScale, 480 * kScale)) {
                return false;
            }
            const auto now = Clock::now();
            if (auto p = window.capture(); p != picture) {
                picture = std::move(p);
                changed = now;
            }
            if (!stored && programbench::contactsIn(store) >= kContacts) {
                stored = now;
            }
            return stored && secondsSince(std::max(changed, *stored), now) >= 1.0;
        },
        std::chrono::milliseconds(50));
    program->stop();
    if (!settled) {
        *error = "the list did not settle; contacts stored: " +
                 std::to_string(programbench::contactsIn(store));
        return std::nullopt;
    }
    return secondsSince(start, std::max(changed, *stored));
}

// The bare client: the sign-in by the token and the opening of a session
// whose answer carries the buddy list, with the program's own request of
// the list (its fields); seconds until the answer is parsed, or nothing.
class BareClient {
  public:
    // The query of the program's opening of its session, without its
    // credentials, read from the stand-in's log ("" before it made one).
    static std::string listQuery(const std::string& log) {
        const std::string text = os::readFile(log).value_or("");
        const std::string mark = "POST /v1/session?";
        const size_t at = text.rfind(mark);
        if (at == std::string::npos) {
            return {};
        }
        const size_t from = at + mark.size();
        const std::string rest = text.substr(from, text.find_first_of(" \n", from) - from);
        std::string query;
        for (size_t p = 0; p <= rest.size();) {
            const size_t end = std::min(rest.find('&', p), rest.size());
            const std::string part = rest.substr(p, end - p);
            if (!part.empty() && part.rfind("c=", 0) != 0 && part.rfind("sid=", 0) != 0) {
                query += "&" + part;
            }
            p = end + 1;
        }
        return query;
    }

    std::optional<double> fetch(programbench::Setting& s, const std::string& query,
                                std::string* error) {
        const std::string source = kKLCredentialManagerZelvoClientIdentifier;
        if (token_.empty()) {
            const auto reply = programtest::send(s.base + "/config/pwtoken_get?src=" + source +
                                                 "&login=alice&passwd=pwa1&.rand=1l");
            token_ = programtest::valueOf(reply.body, source);
        }
        const int port = std::stoi(s.base.substr(s.base.rfind(':') + 1));
        const auto start = Clock::now();
        httplib::SSLClient client("127.0.0.1", port);
        client.set_ca_cert_path(s.certificate.c_str());
        client.enable_server_certificate_verification(true);
        const auto login =
            client.Get("/config/pwtoken_login?src=" + source + "&token=" + token_ + "&.rand=1l");
        const std::string body = login ? login->body : "";
        const std::string crumb = programtest::valueOf(body, "crumb");
        const httplib::Headers cookies = {{"Cookie", "Z=" + programtest::valueOf(body, "Z") +
                                                         "; T=" + programtest::valueOf(body, "T")}};
        const auto session =
            client.Post("/v1/session?c=" + crumb + query, cookies,
                        R"({"presenceState":0,"presenceMessage":"","clientCapabilities":[]})",
                        "application/json; charset=utf-8");
        const Json opened =
            session ? Json::parse(session->body, nullptr, false) : Json(Json::value_t::discarded);
        const double seconds = secondsSince(start);
        const bool ok = opened.is_object() && opened["contacts"].is_array();
        const size_t count = ok ? opened["contacts"].size() : 0;
        if (ok) {
            (void)client.Delete("/v1/session?c=" + crumb + "&sid=" + opened.value("sessionId", ""),
                                cookies);
        }
        if (count != static_cast<size_t>(kBuddies)) {
            *error = "the bare client was given " + std::to_string(count) + " buddies";
            return std::nullopt;
        }
        return seconds;
    }

  private:
    std::string token_;
};

void BM_StartToContactsListBesideBareFetch(benchmark::State& state) {
    programbench::Setting& s = setting();
    if (!s.error.empty()) {
        state.SkipWithError(s.error.c_str());
        return;
    }
    BareClient bare;
    std::string error;
    int number = 0;
    // A first start, not counted: the program's files into the page cache,
    // and its request of the list for the bare client to make.
    if (!startProgram(number++, &error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    const std::string query = BareClient::listQuery(s.networkLog());
    double programTotal = 0;
    double bareTotal = 0;
    if (!benchsupport::alternateSelfTimedUntilFailure(
            state, [&] { return startProgram(number++, &error); },
            [&] { return bare.fetch(s, query, &error); }, programTotal, bareTotal)) {
        state.SkipWithError(error.c_str());
        return;
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["program_ms"] = programTotal / n * 1000;
    state.counters["bare_ms"] = bareTotal / n * 1000;
    state.counters["ratio_to_bare"] = bareTotal > 0 ? programTotal / bareTotal : 0;
    state.SetLabel("list query: " + query);
}
BENCHMARK(BM_StartToContactsListBesideBareFetch)->Iterations(4)->Unit(benchmark::kSecond);

}  // namespace
