#pragma once
// The base of the messenger backend's tests: the shell's fixture with the
// network stand-in in the test's process as the token-login, messenger
// and display-image server, the alerts and the session notifications
// recorded, and the shared backend, connectors and controllers let go
// after each test.

#include <memory>
#include <string>
#include <vector>

#include "app/shell/KLBackendIMZelvo.h"
#include "platform/os/NotificationCenter.h"
#include "tests/app/shell/ShellFixture.h"
#include "tests/support/MessengerStandIn.h"

namespace testsupport {

class BackendFixture : public ShellFixture {
  protected:
    void SetUp() override;
    void TearDown() override;

    // The account's name and login token stored as a first sign-in leaves them.
    void storeCredentials(const MessengerStandIn::Account& account);
    std::shared_ptr<KLBackendIMZelvo> backend() { return KLBackendIMZelvo::sharedBackend(); }
    // Signs in with the stored credentials and waits for the session.
    [[nodiscard]] bool signInAndWait();
    // Waits until the messenger client has no request left, then pumps.
    void settle();
    // Waits until the state is reached (the clients' results pumped).
    [[nodiscard]] bool waitForState(int state);
    // The recorded requests to one path of the stand-in.
    size_t requestCount(const std::string& path) const { return standIn->requestsTo(path).size(); }

    std::unique_ptr<MessengerStandIn> standIn;
    MessengerStandIn::Account alice;
    // The session notifications by name; a disconnection that signs in
    // again by itself is "connectorIMZelvoDisconnected+refresh".
    std::vector<std::string> events;
    // "title|message|button"
    std::vector<std::string> alerts;
    // The push-alert types asked for.
    std::vector<int> pushRegistrations;

  private:
    std::vector<os::ObserverToken> tokens_;
};

}  // namespace testsupport
