#include "sdk/p2p/P2PCEHTTPSConnection.h"

#include <cstring>

#include "sdk/p2p/names.h"
#include "sdk/zcl/log/zlog.h"

using namespace znet::socket;

namespace {

using p2p::kModule;

// The end of the header block: the offset just after its empty line, or 0.
size_t headerEnd(const char* data, size_t length) {
    for (size_t i = 0; i + 1 < length; ++i) {
        if (data[i] != '\n') {
            continue;
        }
        if (data[i + 1] == '\n') {
            return i + 2;
        }
        if (data[i + 1] == '\r' && i + 2 < length && data[i + 2] == '\n') {
            return i + 3;
        }
    }
    return 0;
}

}  // namespace

P2PCEHTTPSConnection::P2PCEHTTPSConnection(const std::string& proxyHost,
                                           const unsigned short& proxyPort,
                                           IP2PCEGenericCB* receiver, P2PCENetManager* manager)
    : P2PCEProxyTunnel(proxyHost, proxyPort, receiver, manager, HS_OPEN) {}

P2PCEHTTPSConnection::~P2PCEHTTPSConnection() = default;

void P2PCEHTTPSConnection::connect(const NetAddr& destination, bool asynchronous, bool& ok,
                                   IntervalTime timeout) {
    if (!ok) {
        return;
    }
    if (proxyPort_ == 0 || proxyHost_.empty()) {
        P2PString host;
        unsigned short port = 0;
        extractInfoFromNetAddr(destination, host, port);
        zlog_error(kModule, __func__, "Invalid proxy information for url %s:%d proxy %s:%d",
                   host.c_str(), port, proxyHost_.c_str(), proxyPort_);
        ok = false;
        return;
    }
    connectThroughProxy(destination, asynchronous, ok, timeout, HS_ACCEPTED);
}

std::string P2PCEHTTPSConnection::connectRequest() const {
    const std::string port = std::to_string(destinationPort_);
    return "CONNECT " + destinationHost_ + ":" + port +
           " HTTP/1.0\r\nUser-Agent: Mozilla/4.0\r\nHost: " + destinationHost_ +
           "\r\nContent-Length: 0\r\nProxy-Connection: Keep-Alive\r\nPragma: no-cache\r\n\r\n";
}

void P2PCEHTTPSConnection::sendConnect(bool& ok) {
    if (!ok) {
        return;
    }
    const std::string request = connectRequest();
    sendAll(request.data(), static_cast<int>(request.size()), "FAILED TO SEND PROXY CONN STRING",
            ok);
    if (ok) {
        zlog_debug(kModule, __func__, "Sent %d byte\n%s", static_cast<int>(request.size()),
                   request.c_str());
        tunnelState_ = HS_REQUEST_SENT;
    }
}

void P2PCEHTTPSConnection::onProxyConnected(bool& ok) {
    sendConnect(ok);
}

int P2PCEHTTPSConnection::replyRoom() const {
    if (tunnelState_ != HS_REQUEST_SENT) {
        return 0;
    }
    return kAnswerCapacity - static_cast<int>(reply().size());
}

int P2PCEHTTPSConnection::statusCode(const char* answer, size_t length) {
    // "HTTP/" digit "." digit, one or more blanks, three digits, then a
    // blank or the end of the line.
    static constexpr char kPrefix[] = "HTTP/";
    const size_t prefix = sizeof kPrefix - 1;
    if (length < prefix || std::memcmp(answer, kPrefix, prefix) != 0) {
        return -1;
    }
    size_t i = prefix;
    auto digit = [&](size_t at) { return at < length && answer[at] >= '0' && answer[at] <= '9'; };
    if (!digit(i) || i + 1 >= length || answer[i + 1] != '.' || !digit(i + 2)) {
        return -1;
    }
    i += 3;
    if (i >= length || answer[i] != ' ') {
        return -1;
    }
    while (i < length && answer[i] == ' ') {
        ++i;
    }
    if (!digit(i) || !digit(i + 1) || !digit(i + 2)) {
        return -1;
    }
    const size_t after = i + 3;
    if (after < length && answer[after] != ' ' && answer[after] != '\r' && answer[after] != '\n') {
        return -1;
    }
    return (answer[i] - '0') * 100 + (answer[i + 1] - '0') * 10 + (answer[i + 2] - '0');
}

int P2PCEHTTPSConnection::answerStatus(const char* answer, size_t length, size_t& end) {
    end = headerEnd(answer, length);
    if (end == 0) {
        return -2;
    }
    return statusCode(answer, end);
}

void P2PCEHTTPSConnection::onReplyBytes(bool& ok) {
    std::vector<char>& answer = reply();
    size_t end = 0;
    const int code = answerStatus(answer.data(), answer.size(), end);
    if (code == -2) {
        if (answer.size() >= static_cast<size_t>(kAnswerCapacity)) {
            zlog_error(kModule, __func__, "FAILED TO PARSE CONNECT RESPONSE");
            ok = false;
        }
        return;  // the rest of the header block is still to come
    }
    if (code < 200 || code > 299) {
        zlog_error(kModule, __func__, "FAILED TO PARSE CONNECT RESPONSE");
        zlog_error(kModule, __func__, "proxy answered with status %d", code);
        ok = false;
        return;
    }
    keepForOwner(answer.data() + end, answer.size() - end);
    if (synchronous()) {
        tunnelState_ = HS_ACCEPTED;
        return;
    }
    openTunnel();
}
