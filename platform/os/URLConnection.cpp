#include "platform/os/URLConnection.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string_view>
#include <thread>

#include "platform/os/Assert.h"
#include "platform/os/Clock.h"
#include "platform/os/RunLoop.h"
#include "platform/os/Strings.h"
#include "platform/os/TrustedAuthorities.h"

namespace os {

namespace {

void globalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

int errorCodeFor(CURLcode c) {
    switch (c) {
        case CURLE_OPERATION_TIMEDOUT:
            return kURLErrorTimedOut;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return kURLErrorCannotFindHost;
        case CURLE_COULDNT_CONNECT:
            return kURLErrorCannotConnectToHost;
        case CURLE_GOT_NOTHING:
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_PARTIAL_FILE:
            return kURLErrorNetworkConnectionLost;
        case CURLE_TOO_MANY_REDIRECTS:
            return kURLErrorHTTPTooManyRedirects;
        case CURLE_FILESIZE_EXCEEDED:
            return kURLErrorDataLengthExceedsMaximum;
        case CURLE_URL_MALFORMAT:
            return kURLErrorBadURL;
        case CURLE_UNSUPPORTED_PROTOCOL:
            return kURLErrorUnsupportedURL;
        case CURLE_PEER_FAILED_VERIFICATION:
            return kURLErrorServerCertificateUntrusted;
        case CURLE_SSL_CONNECT_ERROR:
            return kURLErrorSecureConnectionFailed;
        case CURLE_ABORTED_BY_CALLBACK:
            return kURLErrorCancelled;
        case CURLE_READ_ERROR:
            return kURLErrorCannotOpenFile;
        case CURLE_WEIRD_SERVER_REPLY:
            return kURLErrorBadServerResponse;
        default:
            return kURLErrorUnknown;
    }
}

// Gives a TLS context that libcurl is about to use the shared store.
CURLcode useSharedStore(CURL*, void* sslContext, void* store) {
    SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(sslContext), static_cast<X509_STORE*>(store));
    return CURLE_OK;
}

// What one load reports while it runs.
struct Sink {
    virtual ~Sink() = default;
    virtual void onResponse(const HTTPURLResponse&) {}
    virtual bool onData(const char* p, size_t n) = 0;  // false stops the transfer
    virtual bool onProgress(int64_t sent, int64_t total) { return true; }
};

// Stops a load from another thread: the flag its worker reads, and a wake-up
// of the poll the worker may be blocked in.
struct Control {
    std::atomic<bool> cancelled{false};

    void cancel() {
        cancelled = true;
        std::lock_guard<std::mutex> lock(pollMutex_);
        if (poll_) {
            curl_multi_wakeup(poll_);
        }
    }
    // The worker's poll, while there is one.
    void attach(CURLM* poll) {
        std::lock_guard<std::mutex> lock(pollMutex_);
        poll_ = poll;
    }

  private:
    std::mutex pollMutex_;
    CURLM* poll_ = nullptr;
};

constexpr int kMaximumRedirects = 16;

Error urlError(int code, const std::string& text, const std::string& url) {
    Dictionary info;
    info[Error::kLocalizedDescriptionKey] = text;
    info[kURLErrorFailingURLStringKey] = url;
    return Error(kURLErrorDomain, code, std::move(info));
}

bool isRedirectStatus(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// One transfer (one hop of a load): what it has received so far.
struct Transfer {
    CURL* curl = nullptr;
    Sink* sink = nullptr;
    int64_t maximum = 0;
    HTTPURLResponse response;
    bool redirect = false;  // a redirect reply: judged by the load, its body never read
    bool responseDelivered = false;
    int64_t received = 0;
    std::optional<Error> failure;  // why a callback stopped the transfer
    std::string url;
};

size_t headerCallback(char* buffer, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::string_view line(buffer, size * n);
    if (!line.empty() && line.back() == '\n') {
        line.remove_suffix(1);
    }
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    // A CR or NUL left inside a line is no part of a valid reply, and
    // another reader of the same bytes might see a line end there.
    if (line.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) {
        t->failure = urlError(kURLErrorBadServerResponse,
                              "The server's reply has a malformed header line.", t->url);
        return 0;
    }
    if (line.rfind("HTTP/", 0) == 0) {
        // A new reply (after a 100 Continue) starts afresh.
        t->response.clearHeaders();
        t->redirect = false;
        const auto sp = line.find(' ');
        t->response.setStatusCode(
            sp == std::string_view::npos ? 0 : std::atoi(std::string(line.substr(sp + 1)).c_str()));
    } else if (line.empty()) {
        t->redirect = isRedirectStatus(t->response.statusCode()) &&
                      t->response.valueForHTTPHeaderField("Location").has_value();
    } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
        std::string_view value = line.substr(colon + 1);
        const auto start = value.find_first_not_of(" \t");
        value = start == std::string_view::npos ? "" : value.substr(start);
        t->response.addHeader(std::string(line.substr(0, colon)), std::string(value));
    }
    return size * n;
}

void deliverResponseOnce(Transfer* t) {
    if (t->responseDelivered) {
        return;
    }
    t->responseDelivered = true;
    t->response.setURL(t->url);
    t->sink->onResponse(t->response);
}

size_t writeCallback(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    if (t->redirect) {
        return 0;  // the load follows or refuses it; the body is not wanted
    }
    t->received += static_cast<int64_t>(size * n);
    if (t->received > t->maximum) {
        t->failure = urlError(kURLErrorDataLengthExceedsMaximum,
                              "The reply is longer than this request accepts.", t->url);
        return 0;
    }
    deliverResponseOnce(t);
    return t->sink->onData(data, size * n) ? size * n : 0;
}

int progressCallback(void* user, curl_off_t, curl_off_t, curl_off_t ultotal, curl_off_t ulnow) {
    auto* t = static_cast<Transfer*>(user);
    return t->sink->onProgress(ulnow, ultotal) ? 0 : 1;
}

// Scheme, host and port of a URL (the port filled in from the scheme).
struct Origin {
    std::string scheme;
    std::string host;
    std::string port;
    bool operator==(const Origin&) const = default;
};

std::string urlPart(CURLU* u, CURLUPart part, unsigned flags = 0) {
    char* text = nullptr;
    if (curl_url_get(u, part, &text, flags) != CURLUE_OK || !text) {
        return "";
    }
    std::string out = asciiLowercase(text);
    curl_free(text);
    return out;
}

Origin originOf(CURLU* u) {
    return {urlPart(u, CURLUPART_SCHEME), urlPart(u, CURLUPART_HOST),
            urlPart(u, CURLUPART_PORT, CURLU_DEFAULT_PORT)};
}

// The redirect target: the Location resolved against the URL it came from,
// with the origins of both. Nothing for a location that is no URL.
struct Redirect {
    std::string url;
    Origin from;
    Origin to;
};

std::optional<Redirect> resolveRedirect(const std::string& base, const std::string& location) {
    CURLU* u = curl_url();
    std::optional<Redirect> out;
    if (u && curl_url_set(u, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK) {
        const Origin from = originOf(u);
        // A URL set on a handle that holds one is taken relative to it.
        if (curl_url_set(u, CURLUPART_URL, location.c_str(), 0) == CURLUE_OK) {
            char* text = nullptr;
            if (curl_url_get(u, CURLUPART_URL, &text, 0) == CURLUE_OK && text) {
                out = Redirect{text, from, originOf(u)};
                curl_free(text);
            }
        }
    }
    curl_url_cleanup(u);
    return out;
}

// The request a redirect asks for, or the error that ends the load.
std::optional<URLRequest> redirectedRequest(const URLRequest& request, const HTTPURLResponse& reply,
                                            const std::string& originalURL, Error* error) {
    const auto redirect =
        resolveRedirect(request.url(), reply.valueForHTTPHeaderField("Location").value_or(""));
    if (!redirect) {
        *error = urlError(kURLErrorBadServerResponse, "The server redirected to an invalid URL.",
                          originalURL);
        return std::nullopt;
    }
    const bool sameOrigin = redirect->from == redirect->to;
    bool allowed = false;
    switch (request.redirectPolicy()) {
        case URLRedirectPolicy::FollowSecure:
            allowed = sameOrigin || redirect->to.scheme == "https";
            break;
        case URLRedirectPolicy::SameOrigin:
            allowed = sameOrigin;
            break;
        case URLRedirectPolicy::Refuse:
            break;
        case URLRedirectPolicy::SecureWithinDomain:
            allowed = redirect->to.scheme == "https" &&
                      hostIsWithinDomain(redirect->to.host, request.redirectDomain());
            break;
    }
    URLRequest next = request;
    next.setURL(redirect->url);
    const int status = reply.statusCode();
    const std::string& method = request.httpMethod();
    if ((status == 303 && method != "HEAD") ||
        ((status == 301 || status == 302) && method == "POST")) {
        next.setHTTPMethod("GET");
        next.setHTTPBody("");
        next.setHTTPBodyFilePath("");
        next.setValue("", "Content-Type");
    }
    const bool carriesBody = !next.httpBody().empty() || !next.httpBodyFilePath().empty();
    if (!sameOrigin) {
        allowed = allowed && !carriesBody;
        for (const char* field : {"Cookie", "Authorization", "Proxy-Authorization"}) {
            next.setValue("", field);
        }
        // Within the domain the cookies go along, now that the target is known.
        if (allowed && request.redirectPolicy() == URLRedirectPolicy::SecureWithinDomain) {
            if (const auto cookie = request.valueForHTTPHeaderField("Cookie")) {
                next.setValue(*cookie, "Cookie");
            }
        }
    }
    if (!allowed) {
        *error =
            urlError(kURLErrorRedirectRefused,
                     "The server redirected the request to where it may not follow.", originalURL);
        return std::nullopt;
    }
    return next;
}

Duration durationOf(double seconds) {
    seconds = seconds > 0 ? std::min(seconds, 1e6) : 60.0;
    return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(seconds));
}

// How long the worker may block in its poll: what the clock allows before
// the deadline, and no longer than libcurl wants.
int pollMillis(CURLM* multi, const Clock& clock, MonoTime deadline) {
    const Duration wait = clock.blockingWait(deadline - clock.now());
    long ms = static_cast<long>(std::chrono::ceil<std::chrono::milliseconds>(wait).count());
    long curlWants = -1;
    if (curl_multi_timeout(multi, &curlWants) == CURLM_OK && curlWants >= 0) {
        ms = std::min(ms, curlWants);
    }
    return static_cast<int>(std::clamp(ms, 0L, 1000000000L));
}

// The headers every request sends: the caller's (those that would forge
// others left out) and the suppression of libcurl's own defaults that the
// platform does not send.
curl_slist* headerList(const URLRequest& request) {
    curl_slist* headers = nullptr;
    bool hasContentType = false;
    for (const auto& [name, value] : request.allHTTPHeaderFields()) {
        if (name.find_first_of("\r\n:") != std::string::npos ||
            value.find_first_of("\r\n") != std::string::npos) {
            continue;
        }
        headers = curl_slist_append(headers, (name + ": " + value).c_str());
        hasContentType = hasContentType || headerNameEquals(name, "Content-Type");
    }
    headers = curl_slist_append(headers, "Expect:");
    if (!hasContentType) {
        headers = curl_slist_append(headers, "Content-Type:");
    }
    return headers;
}

// Everything one transfer owns, released in one place. The library writes
// its error text until the transfer has been let go (a transfer removed
// unfinished reports its abort then), so the text's buffer is one of them.
struct Handles {
    char errorText[CURL_ERROR_SIZE] = {0};
    CURL* curl = curl_easy_init();
    CURLM* multi = curl_multi_init();
    curl_slist* headers = nullptr;
    FILE* bodyFile = nullptr;
    X509_STORE* store = nullptr;
    Control* control = nullptr;
    Handles() = default;
    Handles(const Handles&) = delete;
    Handles& operator=(const Handles&) = delete;
    ~Handles() {
        if (control) {
            control->attach(nullptr);
        }
        if (multi && curl) {
            curl_multi_remove_handle(multi, curl);
        }
        if (bodyFile) {
            std::fclose(bodyFile);
        }
        curl_slist_free_all(headers);
        curl_easy_cleanup(curl);
        curl_multi_cleanup(multi);
        X509_STORE_free(store);
    }
};

// Sets the method and the body of the transfer. False when the body's
// file cannot be opened.
bool setMethodAndBody(Handles& h, const URLRequest& request) {
    CURL* curl = h.curl;
    const std::string& method = request.httpMethod();
    if (!request.httpBodyFilePath().empty()) {
        h.bodyFile = std::fopen(request.httpBodyFilePath().c_str(), "rb");
        if (!h.bodyFile) {
            return false;
        }
        std::fseek(h.bodyFile, 0, SEEK_END);
        const long size = std::ftell(h.bodyFile);
        std::fseek(h.bodyFile, 0, SEEK_SET);
        curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(curl, CURLOPT_READDATA, h.bodyFile);
        curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(size));
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method == "GET" ? "POST" : method.c_str());
    } else if (!request.httpBody().empty() || method == "POST" || method == "PUT") {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request.httpBody().size()));
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.httpBody().data());
        if (method != "POST") {
            curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
        }
    } else if (method == "HEAD") {
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    } else if (method != "GET") {
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    return true;
}

// Runs one transfer (no redirect followed) until it ends, the deadline
// passes or the load is cancelled. Returns the transport error, if any.
std::optional<Error> performOnce(const URLRequest& request, Transfer& t, Control* control,
                                 const Clock& clock, MonoTime deadline,
                                 const std::string& originalURL) {
    Handles h;
    if (!h.curl || !h.multi) {
        return urlError(kURLErrorUnknown, "unable to start the request", originalURL);
    }
    t.curl = h.curl;
    t.url = request.url();
    CURL* curl = h.curl;
    curl_easy_setopt(curl, CURLOPT_URL, request.url().c_str());
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, h.errorText);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE,
                     static_cast<curl_off_t>(std::max<int64_t>(t.maximum, 0)));
    h.store = TrustedAuthorities::sharedStore();
    if (h.store) {
        curl_easy_setopt(curl, CURLOPT_CAINFO, nullptr);
        curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
        curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, useSharedStore);
        curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, h.store);
    }
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, headerCallback);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, writeCallback);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, progressCallback);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
    h.headers = headerList(request);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, h.headers);
    if (!setMethodAndBody(h, request)) {
        return urlError(kURLErrorCannotOpenFile, "The file to send could not be opened.",
                        originalURL);
    }

    curl_multi_add_handle(h.multi, curl);
    if (control) {
        h.control = control;
        control->attach(h.multi);
    }
    std::optional<Error> stop;
    for (;;) {
        int running = 0;
        if (curl_multi_perform(h.multi, &running) != CURLM_OK) {
            stop = urlError(kURLErrorUnknown, "the transfer could not go on", originalURL);
            break;
        }
        if (!running || t.failure) {
            break;
        }
        if (control && control->cancelled) {
            stop = urlError(kURLErrorCancelled, "cancelled", originalURL);
            break;
        }
        if (clock.now() >= deadline) {
            stop = urlError(kURLErrorTimedOut, "The request timed out.", originalURL);
            break;
        }
        curl_multi_poll(h.multi, nullptr, 0, pollMillis(h.multi, clock, deadline), nullptr);
    }
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    t.response.setStatusCode(static_cast<int>(status));
    if (t.failure) {
        return t.failure;
    }
    if (stop) {
        return stop;
    }
    CURLcode rc = CURLE_OK;
    int left = 0;
    while (CURLMsg* m = curl_multi_info_read(h.multi, &left)) {
        if (m->msg == CURLMSG_DONE && m->easy_handle == curl) {
            rc = m->data.result;
        }
    }
    if (rc == CURLE_WRITE_ERROR && t.redirect) {
        rc = CURLE_OK;  // stopped at the redirect's body
    }
    if (rc != CURLE_OK) {
        if (control && control->cancelled) {
            return urlError(kURLErrorCancelled, "cancelled", originalURL);
        }
        return urlError(errorCodeFor(rc), h.errorText[0] ? h.errorText : curl_easy_strerror(rc),
                        originalURL);
    }
    return std::nullopt;
}

// Runs a request to its end: each hop of its redirects, under one deadline.
// Returns the transport error, if any.
std::optional<Error> perform(const URLRequest& original, Sink& sink, HTTPURLResponse* responseOut,
                             Control* control) {
    globalInit();
    const std::shared_ptr<Clock> clock = Clock::sharedPtr();
    const MonoTime deadline = clock->now() + durationOf(original.timeoutInterval());
    URLRequest request = original;
    for (int hop = 0;; ++hop) {
        Transfer t;
        t.sink = &sink;
        t.maximum = original.maximumReplyLength();
        std::optional<Error> error =
            performOnce(request, t, control, *clock, deadline, original.url());
        if (!error && t.redirect) {
            Error refused;
            auto next = hop < kMaximumRedirects
                            ? redirectedRequest(request, t.response, original.url(), &refused)
                            : std::nullopt;
            if (next) {
                request = std::move(*next);
                continue;
            }
            error = hop < kMaximumRedirects
                        ? refused
                        : urlError(kURLErrorHTTPTooManyRedirects,
                                   "The server redirected too many times.", original.url());
        }
        if (!error) {
            deliverResponseOnce(&t);  // a reply without a body
        }
        if (responseOut) {
            *responseOut = t.response;
            responseOut->setURL(request.url());
        }
        return error;
    }
}

struct CollectSink : Sink {
    std::string body;
    bool onData(const char* p, size_t n) override {
        body.append(p, n);
        return true;
    }
};

}  // namespace

std::optional<std::string> URLConnection::sendSynchronousRequest(const URLRequest& request,
                                                                 HTTPURLResponse* response,
                                                                 Error* error) {
    CollectSink sink;
    auto failure = perform(request, sink, response, nullptr);
    if (failure) {
        if (error) {
            *error = *failure;
        }
        return std::nullopt;
    }
    return std::move(sink.body);
}

void URLConnection::setAdditionalTrustedCertificates(std::string pem, bool systemAuthorities) {
    TrustedAuthorities::setAdditional(std::move(pem), systemAuthorities);
}

// ---- asynchronous loads ----

namespace {

// Asynchronous loads whose worker has not ended yet.
std::atomic<size_t> gLoadsUnderWay{0};

}  // namespace

size_t URLConnection::loadsUnderWay() {
    return gLoadsUnderWay.load();
}

struct URLConnection::State : Sink, Control, std::enable_shared_from_this<URLConnection::State> {
    std::mutex mutex;
    std::shared_ptr<URLConnectionDelegate> delegate;
    std::weak_ptr<detail::RunLoopImpl> loop;
    std::weak_ptr<URLConnection> owner;
    bool started = false;
    bool finished = false;

    // Runs `event` on the delegate's loop unless the load was cancelled.
    void post(std::function<void(URLConnectionDelegate&, URLConnection&)> event, bool last) {
        auto state = shared_from_this();
        RunLoop::performSoon(loop, [state, event = std::move(event), last] {
            std::shared_ptr<URLConnectionDelegate> d;
            std::shared_ptr<URLConnection> conn;
            {
                std::lock_guard<std::mutex> lock(state->mutex);
                if (state->cancelled) {
                    return;
                }
                d = state->delegate;
                conn = state->owner.lock();
                if (last) {
                    state->finished = true;
                    state->delegate.reset();
                }
            }
            if (d && conn) {
                event(*d, *conn);
            }
        });
    }

    void onResponse(const HTTPURLResponse& r) override {
        post([r](URLConnectionDelegate& d, URLConnection& c) { d.didReceiveResponse(c, r); },
             false);
    }
    bool onData(const char* p, size_t n) override {
        if (cancelled) {
            return false;
        }
        post([data = std::string(p, n)](URLConnectionDelegate& d,
                                        URLConnection& c) { d.didReceiveData(c, data); },
             false);
        return true;
    }
    int64_t reportedSent = 0;
    bool onProgress(int64_t sent, int64_t total) override {
        if (cancelled) {
            return false;
        }
        if (sent > reportedSent) {
            const int64_t delta = sent - reportedSent;
            reportedSent = sent;
            post(
                [delta, sent, total](URLConnectionDelegate& d, URLConnection& c) {
                    d.didSendBodyData(c, delta, sent, total);
                },
                false);
        }
        return true;
    }
};

URLConnection::URLConnection(const URLRequest& request,
                             std::shared_ptr<URLConnectionDelegate> delegate, RunLoop* loop)
    : request_(request), state_(std::make_shared<State>()) {
    state_->delegate = std::move(delegate);
    state_->loop = (loop ? loop : &RunLoop::current())->impl();
}

std::shared_ptr<URLConnection> URLConnection::connectionWithRequest(
    const URLRequest& request, std::shared_ptr<URLConnectionDelegate> delegate, RunLoop* loop,
    bool startImmediately) {
    std::shared_ptr<URLConnection> c(new URLConnection(request, std::move(delegate), loop));
    c->state_->owner = c;
    if (startImmediately) {
        c->start();
    }
    return c;
}

URLConnection::~URLConnection() {
    state_->cancel();
    if (worker_.joinable()) {
        worker_.join();
    }
}

void URLConnection::start() {
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        if (state_->started || state_->cancelled) {
            return;
        }
        state_->started = true;
    }
    auto state = state_;
    URLRequest request = request_;
    // The worker keeps the state alive; the connection itself may go first.
    ++gLoadsUnderWay;
    worker_ = std::thread([state, request] {
        auto failure = perform(request, *state, nullptr, state.get());
        if (failure) {
            state->post([e = *failure](URLConnectionDelegate& d,
                                       URLConnection& c) { d.didFailWithError(c, e); },
                        true);
        } else {
            state->post([](URLConnectionDelegate& d, URLConnection& c) { d.didFinishLoading(c); },
                        true);
        }
        ZELVO_ASSERT(gLoadsUnderWay.load() > 0);
        --gLoadsUnderWay;
    });
}

void URLConnection::cancel() {
    state_->cancel();
    std::shared_ptr<URLConnectionDelegate> dropped;
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->finished = true;
    dropped = std::move(state_->delegate);
}

bool URLConnection::isFinished() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->finished;
}

}  // namespace os
