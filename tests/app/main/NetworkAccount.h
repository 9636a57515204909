#pragma once
// A user's account on the network stand-in program, reached as its clients
// reach it: plain requests to its web service, and the login token a first
// sign-in leaves in a data root, so that the program started there signs
// in by itself. Synchronous; the calling thread only.

#include <string>

#include "tests/support/HttpRequest.h"

namespace programtest {

// One request, waited for (30 s at most).
using testsupport::Answer;
using testsupport::send;

// The value of "name=value" in a token-service reply; empty when absent.
std::string valueOf(const std::string& reply, const std::string& name);

// Asks the service at `base` for the user's login token and stores it in
// `dataRoot` as a first sign-in leaves it; the data root is `homeRoot`
// again on return. False when the service gives no token or the store
// refuses it.
bool storeToken(const std::string& base, const std::string& dataRoot, const std::string& homeRoot,
                const std::string& user, const std::string& password);

}  // namespace programtest
