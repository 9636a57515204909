#pragma once
// A user agent of the network's own that the SIP proxy reaches without a
// socket (the telephone gateway). The proxy's owner hands it the bytes the
// proxy sends it and feeds what it sends back into the proxy as the bytes
// of a connection of its own.
//
// Threads: attach() once, before anything else; then received(), poll()
// and detach() on the owner's thread, one at a time. `send` is called only
// from inside them (the owner queues the bytes and hands them to the proxy
// once the call has returned, so the proxy is never entered twice); `wake`
// may be called from any thread, when the peer has work for poll().

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/os/Clock.h"

namespace network {

class SipPeer {
  public:
    using Send = std::function<void(const std::string& bytes)>;
    virtual ~SipPeer() = default;

    virtual void attach(Send send, std::function<void()> wake) = 0;
    // Bytes the proxy sent the peer (a stream: messages may arrive in parts).
    virtual void received(std::string_view bytes) = 0;
    // Does what came up since `wake` and what is due on os::Clock::shared().
    virtual void poll() = 0;
    // When poll() next has something due (none: only after a wake).
    virtual std::optional<os::MonoTime> nextDue() const = 0;
    // The proxy has gone: every call ends without a word.
    virtual void detach() = 0;
};

// Whether the user part of a Request-URI is a telephone number: an optional
// "+" and 3 to 15 digits.
bool isTelephoneNumber(std::string_view text);

}  // namespace network
