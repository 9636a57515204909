/*
 * Turns arbitrary bytes into input for the network tools' parsers, SIP server, telephone gateway
 * and web routes, and aborts the process when a result breaks a property the code checks. The
 * parser and token targets judge one input on its own. The SIP target builds a new server for each
 * input, signs two clients in, then passes bytes between server and gateway until both fall
 * silent. The web and voice targets each keep one static WebState, so an input meets what earlier
 * inputs left there. Their blocks go through route(), which builds a request head, finds the
 * route, and runs admission before the handler.
 */
#include "tests/tools/network/fuzz/NetworkFuzzTargets.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <httplib.h>

#include <regex>

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <nlohmann/json.hpp>

#include "platform/os/Files.h"
#include "platform/sip/Builders.h"
#include "platform/sip/Digest.h"
#include "tools/network/common/NetworkRelayToken.h"
#include "tools/network/gateway/TelephoneGateway.h"
#include "tools/network/relay/RelayServiceRequest.h"
#include "tools/network/sip/SipServer.h"
#include "tools/network/sip/SipServiceAuth.h"
#include "tools/network/voice/VoiceRoutes.h"
#include "tools/network/voice/VoiceStore.h"
#include "tools/network/web/WebRequestHead.h"
#include "tools/network/web/WebServiceRoutes.h"

namespace networkfuzz {

std::string replacedAll(std::string text, const std::string& what, const std::string& with) {
    // `what` must not be empty: an empty one is found at every position and the loop would not
    // end.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at)) {
        text.replace(at, what.size(), with);
        // Steps over the inserted text, so a replacement that contains `what` is not expanded
        // again: "a" by "aa" turns "ba" into "baa".
        at += with.size();
    }
    return text;
}

int fuzzRelayRequest(const uint8_t* data, size_t size) {
    // An exactly sized copy: the address checker sees any read past it.
    const std::string input(reinterpret_cast<const char*>(data), size);
    const auto request = network::readRelayRequest(input);
    // Token and session id are parts of the datagram, so neither can be longer than it. Accepting
    // fewer than 20 bytes is a failure too.
    if (request &&
        (request->token.size() > size || request->sessionId.size() > size || size < 20)) {
        std::abort();
    }
    return 0;
}

namespace {

std::string hexOf(const unsigned char* bytes, size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < size; ++i) {
        // High half first: 0xAF gives 10 and 15, so "af".
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0x0F];
    }
    return text;
}

// The library's HMAC-SHA256 of `text` with `key`, in hex.
std::string libraryMac(const std::string& key, const std::string& text) {
    // Room for the longest digest OpenSSL makes. SHA-256 fills 32 bytes of it, and `size` carries
    // that count to hexOf, which gives 64 characters.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
             reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest,
             &size) == nullptr) {
        std::abort();
    }
    return hexOf(digest, size);
}

}  // namespace

int fuzzRelayToken(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    // find gives npos without a line end, and min turns that into the whole input. "a\nb\nc"
    // splits into token "a", key "b" and user "c".
    const size_t end = std::min(input.find('\n'), input.size());
    const std::string token = input.substr(0, end);
    const std::vector<std::string> keys = {"relay-key-one", "relay-key-two"};
    // A fixed now, so that a corpus token stays valid: 2026-01-01.
    const os::WallTime now{std::chrono::seconds(1767225600)};
    if (const auto holder = network::relayTokenHolder(keys, token, now)) {
        // An empty user means that the token is a configured key as it stands. A named user means
        // a made token, which must begin "u." and keep within the length limit.
        if (holder->user.empty()
                ? token != holder->key
                : token.rfind("u.", 0) != 0 || token.size() > network::kRelayTokenLimit) {
            std::abort();
        }
        if (!holder->user.empty()) {
            // The MAC follows the last dot and covers what precedes that dot, so the check does
            // not depend on dots within the user part.
            const size_t mac = token.rfind('.');
            if (token.substr(mac + 1) != libraryMac(holder->key, token.substr(0, mac))) {
                std::abort();
            }
        }
    }
    // The rest: a key, a line end, a user.
    const std::string rest = end < input.size() ? input.substr(end + 1) : std::string();
    const size_t split = std::min(rest.find('\n'), rest.size());
    const std::string key = rest.substr(0, split);
    const std::string user = split < rest.size() ? rest.substr(split + 1) : std::string();
    // The key and user come from the input and may be refused, which is no failure. The expiry
    // lies an hour past the fixed now, so a token that is made must still be accepted at that now.
    if (const auto made = network::userRelayToken(key, user, now + std::chrono::hours(1))) {
        const size_t mac = made->rfind('.');
        if (made->substr(mac + 1) != libraryMac(key, made->substr(0, mac)) ||
            !network::relayTokenHolder({key}, *made, now)) {
            std::abort();
        }
    }
    return 0;
}

namespace {

// Must differ from the clients' ids 1 and 2, since Recorder tells the gateway's bytes from theirs
// by this id. It also picks the third of the input's parts in fuzzSipServer.
constexpr network::SipServer::ConnectionId kGateway = 3;

// Takes what the server sends. Bytes for the gateway pile up until GatewayLink::exchange takes
// them, while `last` keeps just the newest send to a client, which is where signIn finds its
// challenge.
struct Recorder : network::SipServer::Transport {
    void send(network::SipServer::ConnectionId to, const std::string& bytes) override {
        if (to == kGateway) {
            toGateway += bytes;
        } else {
            last = bytes;
        }
    }
    void close(network::SipServer::ConnectionId) override {}
    std::string last;
    std::string toGateway;
};

// The gateway behind the proxy, as the SIP service joins them: each side's
// bytes handed to the other once its call has returned.
struct GatewayLink {
    // Both are references, so the server and the recorder must outlive the link; fuzzSipServer
    // declares them before it.
    network::SipServer& server;
    Recorder& out;
    network::TelephoneGateway gateway{network::GatewaySettings{}, network::GatewayAccounts{},
                                      nullptr};
    std::string fromGateway;

    GatewayLink(network::SipServer& s, Recorder& o) : server(s), out(o) {
        server.attachPeer(kGateway);
        // The callback holds `this`, so the link must stay where it was built.
        gateway.attach([this](const std::string& bytes) { fromGateway += bytes; }, [] {});
    }
    void exchange() {
        while (!out.toGateway.empty() || !fromGateway.empty()) {
            // Each buffer is taken and cleared before the other side is called. What that call
            // sends then lands in an empty buffer and is carried by the next round, not lost or
            // sent twice. The explicit clear is needed because a moved-from string has no promised
            // content.
            const std::string in = std::move(out.toGateway);
            out.toGateway.clear();
            gateway.received(in);
            const std::string back = std::move(fromGateway);
            fromGateway.clear();
            server.received(kGateway, back);
        }
    }
};

// Registers `user` on connection `id` in two rounds: a bare REGISTER draws the challenge, then the
// same message goes again with an answer to it. Any step that fails aborts, so the fuzzed bytes
// always start from a registered client.
void signIn(network::SipServer& server, Recorder& out, network::SipServer::ConnectionId id,
            const std::string& user) {
    server.opened(id);
    const auto to = sip::NameAddr::parse("<sip:" + user + "@127.0.0.1:5060;transport=tcp>");
    const auto from = sip::NameAddr::parse("<sip:" + user + "@127.0.0.1:5060>");
    sip::Message reg = sip::makeRegister(*to, *from, *to);
    server.received(id, reg.toString());
    const auto challenge = sip::Message::parse(out.last);
    if (!challenge) {
        std::abort();
    }
    uint32_t nc = 0;
    // SIP asks for a higher CSeq when a request is repeated with credentials.
    reg.setCSeq(2);
    // The cookie's values follow the pattern that sessionCrumb in fuzzSipServer accepts: for
    // alice, Z=zalice and T=talice. The CRUMB hash takes in the nonce, so it can be computed only
    // once the challenge has been read.
    if (!sip::addAuthorization(reg, *challenge, user, user, nc, "cafe") ||
        !reg.setHeader("Z-Cookie",
                       "Z=z" + user + "; T=t" + user + "; AT=2; CRUMB=" +
                           network::sipCrumbHash(
                               "crumb", sip::DigestChallenge::fromResponse(*challenge)->nonce))) {
        std::abort();
    }
    server.received(id, reg.toString());
    if (!server.binding(user)) {
        std::abort();
    }
}

}  // namespace

int fuzzSipServer(const uint8_t* data, size_t size) {
    network::SipAccounts accounts;
    accounts.known = [](const std::string& user) { return user == "alice" || user == "bob"; };
    // Gives the crumb signIn hashed, but only for the cookie values signIn sends for that same
    // user. The two must be changed together.
    accounts.sessionCrumb = [](const std::string& user, const std::string& z,
                               const std::string& t) -> std::optional<std::string> {
        if (z == "z" + user && t == "t" + user) {
            return std::string("crumb");
        }
        return std::nullopt;
    };
    network::SipSettings settings;
    settings.port = 5060;
    settings.maxMessageSize = 8192;
    settings.relayOnly = true;
    Recorder out;
    network::SipServer server(settings, accounts, out, nullptr);
    signIn(server, out, 1, "alice");
    signIn(server, out, 2, "bob");
    // No caller has a balance: the gateway refuses its calls.
    GatewayLink link(server, out);

    // Alice's bytes, then "--bob--" and bob's, then "--gateway--" and what
    // reaches the gateway straight.
    std::string input(reinterpret_cast<const char*>(data), size);
    // Returns what follows the mark and shortens `input` to what precedes it. Without the mark it
    // returns nothing and leaves `input` whole.
    const auto cut = [&input](const std::string& mark) {
        const size_t at = input.find(mark);
        std::string rest = at == std::string::npos ? "" : input.substr(at + mark.size());
        input = input.substr(0, at);
        return rest;
    };
    // The gateway's part is cut first because it comes last. From "A\n--bob--\nB\n--gateway--\nG"
    // this takes "G", the next cut takes "B", and "A" is left for alice.
    const std::string toGateway = cut("\n--gateway--\n");
    const std::string bob = cut("\n--bob--\n");
    const std::string parts[3] = {input, bob, toGateway};
    for (network::SipServer::ConnectionId id : {1, 2, 3}) {
        const std::string& bytes = parts[id - 1];
        // Pieces of 1, 2, 3, ... bytes: messages cut anywhere.
        for (size_t at = 0, piece = 1; at < bytes.size(); at += piece, ++piece) {
            const std::string_view part = std::string_view(bytes).substr(at, piece);
            if (id == kGateway) {
                link.gateway.received(part);
            } else {
                server.received(id, part);
            }
            // Answers cross after each piece, so the next piece meets a server and gateway that
            // have already reacted to the last.
            link.exchange();
        }
    }
    link.gateway.poll();
    link.exchange();
    server.expire();
    if (link.gateway.calls() != 0) {
        std::abort();  // a call without balance was taken
    }
    // Bob goes first, while alice is still connected: his binding must end with his own
    // connection.
    server.closed(2);
    if (server.binding("bob")) {
        std::abort();
    }
    // With both clients gone, no dialog or transaction may remain, though the gateway is still
    // attached as a peer.
    server.closed(1);
    if (server.dialogs() != 0 || server.transactions() != 0) {
        std::abort();
    }
    return 0;
}

int fuzzWebRequestHead(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    int status = 0;
    const auto head = network::readWebRequestHead(input, &status);
    if (head) {
        if (head->request.path.empty() || head->request.path.size() > size ||
            head->request.target.size() > size || head->contentLength > (1ull << 53)) {
            std::abort();
        }
    } else if (status < 400 || status > 599) {
        std::abort();
    }
    httplib::Params params;
    // The same bytes are read again as a query. Percent-decoding only shortens text ("%41" becomes
    // "A"), so no name and value together can exceed the input.
    network::readWebQuery(input, params);
    for (const auto& [name, value] : params) {
        if (name.size() + value.size() > size) {
            std::abort();
        }
    }
    return 0;
}

namespace {

// One store and one signed-in user for the whole run: the routes' state
// grows as a real one would.
struct WebState {
    WebState() : folder(os::makeTemporaryDirectory("zelvo-fuzz-web")) {
        std::string error;
        store = network::WebServiceStore::open(folder, &error);
        if (!store) {
            std::abort();
        }
        routes = std::make_unique<network::WebServiceRoutes>(*store, nullptr);
        for (const char* user : {"alice", "bob"}) {
            const auto c = routes->addUser(user, "pw");
            const auto s = routes->openSession(user);
            // Only alice's cookies, crumb and session are kept, so requests are sent as hers; bob
            // is there as another user.
            if (std::string(user) == "alice") {
                cookies = "Z=" + c.z + "; T=" + c.t;
                crumb = c.crumb;
                sid = s.sessionId;
            }
        }
        for (auto& r : routes->routes()) {
            // The pattern is compiled before the route is moved into the table, since the move may
            // leave r.pattern empty.
            std::regex pattern(r.pattern);
            table.emplace_back(std::move(r), std::move(pattern));
        }
        voiceStore = network::VoiceStore::open(os::joinPath(folder, "voice"), &error);
        if (!voiceStore || !voiceStore->setBalance("alice", 500) ||
            !voiceStore->addNumber("alice", "+15550100")) {
            std::abort();
        }
        // A call each way and one out to a number, for the call log to list.
        const os::WallTime at{std::chrono::seconds(1767225600)};
        const network::NetworkCall calls[] = {
            {"alice", "bob", "", false, at, true, 65},
            {"bob", "alice", "", true, at, false, 0},
            {"alice", "", "+4420794600000", false, at, true, 12},
        };
        for (const auto& call : calls) {
            if (!voiceStore->recordCall(call)) {
                std::abort();
            }
        }
        voiceRoutes = std::make_unique<network::VoiceRoutes>(*voiceStore, *routes, nullptr);
        for (auto& r : voiceRoutes->routes()) {
            std::regex pattern(r.pattern);
            voiceTable.emplace_back(std::move(r), std::move(pattern));
        }
    }
    ~WebState() {
        // Taken down in reverse: routes before the stores they were built on, and the folder last,
        // once no store is open in it.
        voiceRoutes.reset();
        voiceStore.reset();
        routes.reset();
        store.reset();
        os::removeTree(folder);
    }
    std::string folder;
    std::unique_ptr<network::WebServiceStore> store;
    std::unique_ptr<network::WebServiceRoutes> routes;
    std::vector<std::pair<network::WebRoute, std::regex>> table;
    std::unique_ptr<network::VoiceStore> voiceStore;
    std::unique_ptr<network::VoiceRoutes> voiceRoutes;
    std::vector<std::pair<network::WebRoute, std::regex>> voiceTable;
    std::string cookies;
    std::string crumb;
    std::string sid;
};

using RouteTable = std::vector<std::pair<network::WebRoute, std::regex>>;

// One request through its route of `table`, as the server would take it;
// the reply's body. The body is a form when it begins "entity" or, with
// `forms`, whenever it is not a JSON object.
std::string route(WebState& state, const RouteTable& table, const std::string& block,
                  bool forms = false) {
    const size_t lineEnd = std::min(block.find('\n'), block.size());
    const std::string line = block.substr(0, lineEnd);
    const std::string body = lineEnd < block.size() ? block.substr(lineEnd + 1) : "";
    // The type is guessed from the body's start: "entity=1" is a form and "{}" is JSON, while
    // "x=1" is JSON unless `forms` is set. The length is that of the body as given.
    const std::string head = line + " HTTP/1.1\r\nCookie: " + state.cookies + "\r\nContent-Type: " +
                             (body.rfind("entity", 0) == 0 || (forms && body.rfind('{', 0) != 0)
                                  ? "application/x-www-form-urlencoded"
                                  : "application/json") +
                             "\r\nContent-Length: " + std::to_string(body.size());
    int status = 0;
    // Placeholders are replaced in the head alone. The body keeps "$c" and "$sid" as written, so
    // the Content-Length already set stays right.
    auto read = network::readWebRequestHead(
        replacedAll(replacedAll(head, "$sid", state.sid), "$c", state.crumb), &status);
    if (!read) {
        return "";
    }
    httplib::Request& req = read->request;
    for (const auto& [r, pattern] : table) {
        // The first entry that fits both method and path takes the request. A match fills
        // req.matches, whose parts point into req.path, so the path must stay unchanged until the
        // handler is done.
        if (r.method != req.method || !std::regex_match(req.path, req.matches, pattern)) {
            continue;
        }
        httplib::Response res;
        network::WebAdmission admission;
        if (!r.admit(req, res, admission)) {
            // Refused before its body, as the server refuses it.
        } else if (body.size() > admission.bodyLimit) {
            res.status = 413;  // the server's answer to a body past its route's limit
        } else {
            req.body = body;
            // Form fields go into params for the handler; the raw body stays in place as well.
            if (req.get_header_value("Content-Type").rfind("application/x-www", 0) == 0) {
                network::readWebQuery(body, req.params);
            }
            // When admission names a file, the body must be there before the handler runs.
            if (!admission.bodyFile.empty() && !os::writeFileAtomically(admission.bodyFile, body)) {
                std::abort();
            }
            r.handle(req, admission, res);
        }
        // This covers refusals too: whoever ends the request, admission or handler, must have set
        // a status.
        if (res.status < 200 || res.status > 599) {
            std::abort();
        }
        return res.body;
    }
    return "";
}

// The text of `text` between the first `open` and the `close` after it.
std::string between(const std::string& text, const std::string& open, const std::string& close) {
    const size_t start = text.find(open);
    if (start == std::string::npos) {
        return "";
    }
    const size_t from = start + open.size();
    // `close` is a set of characters, and the first of them found ends the text; without one, the
    // rest is taken. With "\"&#", the text `wssid=ab&x` gives "ab".
    const size_t end = text.find_first_of(close, from);
    return text.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

}  // namespace

int fuzzWebRoutes(const uint8_t* data, size_t size) {
    // Built on the first call and kept until exit, so what an input does can depend on the inputs
    // run before it.
    static WebState state;
    const std::string input(reinterpret_cast<const char*>(data), size);
    size_t start = 0;
    // `<=` lets an empty input, or one ending in a separator, still give an empty block. The
    // separator is 4 bytes: "A\n--\nB" has blocks at 0 and 5, then start becomes 10, past the size
    // of 6, and the loop ends.
    while (start <= input.size()) {
        const size_t end = std::min(input.find("\n--\n", start), input.size());
        route(state, state.table, input.substr(start, end - start));
        start = end + 4;
    }
    // The state can still be written.
    if (!state.store->change([](network::WebServiceStore::Change& c) {
            c.make(network::WebRecords::Users, "alice")["fuzzed"] = true;
            return true;
        })) {
        std::abort();
    }
    return 0;
}

int fuzzVoiceRoutes(const uint8_t* data, size_t size) {
    // A state of its own, apart from the one in fuzzWebRoutes.
    static WebState state;
    const std::string input(reinterpret_cast<const char*>(data), size);
    // The crumb and call-log session id the last replies gave.
    std::string crumb;
    std::string wssid;
    size_t start = 0;
    while (start <= input.size()) {
        const size_t end = std::min(input.find("\n--\n", start), input.size());
        // Unlike "$c" and "$sid", these are replaced in the body as well, before route() measures
        // it. Until a reply has given a value they become empty text.
        const std::string block =
            replacedAll(replacedAll(input.substr(start, end - start), "$vc", crumb), "$w", wssid);
        const std::string body = route(state, state.voiceTable, block, true);
        // Only a non-empty value is taken, so a reply without a crumb leaves the earlier one in
        // use.
        if (const std::string c = between(body, "<crumb>", "<"); !c.empty()) {
            crumb = c;
        }
        if (const std::string w = between(body, "wssid=", "\"&#"); !w.empty()) {
            wssid = w;
        }
        start = end + 4;
    }
    // Besides proving that the store still takes writes, this puts alice's balance back for the
    // next input.
    if (!state.voiceStore->setBalance("alice", 500)) {
        std::abort();
    }
    return 0;
}

}  // namespace networkfuzz
