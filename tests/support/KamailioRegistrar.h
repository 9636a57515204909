#pragma once
// Kamailio (package kamailio) as a registrar the tests did not write: a
// configuration of the test's own on 127.0.0.1 over TCP, or over TLS with
// its TLS module (package kamailio-tls-modules) and a certificate the test
// gives, which asks digest
// authentication (qop "auth", realm the domain of To) with the passwords
// of a fixed user table and keeps the bindings in memory. Started and
// stopped by the test; its start is waited for in bounded real time.
// Other requests are refused (405), unless `routesCalls` is set: then it
// is a proxy as well, an INVITE going to the callee's binding with the
// proxy in its record route (no authentication asked), and the requests
// within the dialog along the route.

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>

namespace testsupport {

// The kamailio program on PATH or in /usr/sbin; "" when it is not installed.
std::string findKamailio();

class KamailioRegistrar {
  public:
    // The files of the identity it presents over TLS.
    struct Tls {
        std::string certificate;
        std::string key;
    };

    ~KamailioRegistrar() { stop(); }

    // Writes the configuration into `dir` and starts kamailio there on a
    // free TCP port; true once it accepts connections. `users` maps user
    // names to passwords (letters, digits, "-" and "." only).
    bool start(const std::string& kamailio, const std::string& dir,
               const std::map<std::string, std::string>& users, const Tls* tls = nullptr);
    void stop();
    uint16_t port() const { return port_; }
    // Its first process (the others are its children); -1 when stopped.
    pid_t pid() const { return pid_; }
    // Set before start: INVITEs are routed to the callees' bindings.
    bool routesCalls = false;
    // What kamailio wrote to its standard output and error.
    std::string output() const;

  private:
    pid_t pid_ = -1;
    uint16_t port_ = 0;
    std::string dir_;
};

}  // namespace testsupport
