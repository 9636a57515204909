#pragma once
// URL loading over libcurl: HTTP and HTTPS only, certificate checks on, no
// cookie store.
//
// Every load ends by its request's deadline: the request's time-out counts
// from the start of the load to the last byte of the reply (connecting,
// redirects and a server that trickles its reply included), read from
// os::Clock, after which the load fails with kURLErrorTimedOut. A reply
// body longer than the request's maximum fails with
// kURLErrorDataLengthExceedsMaximum; a reply header line with a CR or NUL
// inside fails with kURLErrorBadServerResponse. Redirects are followed as
// the request's redirect policy says (URLRequest.h).
//
// Threads: a synchronous request blocks the calling thread; an asynchronous
// one runs on a worker thread of its own and reports to its delegate on a
// run loop. cancel(), called on that loop, ends the load at once: no
// delegate call follows, and the worker's transfer stops without waiting
// for the server or the deadline. The connection owns its worker:
// destroying it cancels the load and joins the worker, which the cancel
// has woken, so no thread of it is left running.

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "platform/os/Error.h"
#include "platform/os/URLRequest.h"

namespace os {

class RunLoop;
class URLConnection;

class URLConnectionDelegate {
  public:
    virtual ~URLConnectionDelegate() = default;
    // Once per reply (again after a redirect that was followed the reply is
    // that of the final location).
    virtual void didReceiveResponse(URLConnection& connection, const HTTPURLResponse& response) {}
    virtual void didReceiveData(URLConnection& connection, const std::string& data) {}
    virtual void didSendBodyData(URLConnection& connection, int64_t bytesWritten,
                                 int64_t totalBytesWritten, int64_t totalBytesExpected) {}
    virtual void didFinishLoading(URLConnection& connection) {}
    virtual void didFailWithError(URLConnection& connection, const Error& error) {}
};

class URLConnection : public std::enable_shared_from_this<URLConnection> {
  public:
    // Performs the request on the calling thread. The reply's body, or
    // nothing with `error` set for a transport failure (an HTTP error status
    // is a reply, not a failure).
    [[nodiscard]] static std::optional<std::string> sendSynchronousRequest(
        const URLRequest& request, HTTPURLResponse* response, Error* error);

    // An asynchronous load reporting to `delegate` on `loop` (the calling
    // thread's loop when null). The delegate is kept until the load has
    // finished, failed or been cancelled.
    static std::shared_ptr<URLConnection> connectionWithRequest(
        const URLRequest& request, std::shared_ptr<URLConnectionDelegate> delegate,
        RunLoop* loop = nullptr, bool startImmediately = true);

    ~URLConnection();

    // Certificates (PEM text, one or more) trusted as authorities besides
    // the system's for every request that starts afterwards; empty trusts
    // the system's alone again. Verification stays on: a server still needs
    // a valid chain for its name. For servers of the project's own, such as
    // the local stand-in of the network used by tests (which, talking to no
    // other server, may leave out the system's authorities).
    static void setAdditionalTrustedCertificates(std::string pem, bool systemAuthorities = true);

    void start();
    // Stops the load. Called on the delegate's loop, no delegate call comes
    // after it returns.
    void cancel();

    // Asynchronous loads whose worker has not ended yet (cancelled ones
    // included until their worker has let go of the transfer).
    static size_t loadsUnderWay();

    const URLRequest& originalRequest() const { return request_; }
    bool isFinished() const;

    struct State;

  private:
    URLConnection(const URLRequest& request, std::shared_ptr<URLConnectionDelegate> delegate,
                  RunLoop* loop);

    URLRequest request_;
    std::shared_ptr<State> state_;
    // The load's worker, joined by the destructor. It holds the state, never
    // the connection, so the destructor never runs on it.
    std::thread worker_;
};

}  // namespace os
