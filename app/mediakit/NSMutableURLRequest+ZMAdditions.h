#pragma once
// The session cookies on a request of the voice web services.

#include "app/mediakit/ZMediaLoginCredentials.h"

namespace os {
class URLRequest;
}

// Sets the header "Cookie" to "Z=<zCookie>; T=<tCookie>" when both are
// given and the request goes over HTTPS; a request of any other scheme
// carries no cookie (they are the messenger session's secrets). Returns
// whether the header was set.
bool configureZelvoMediaCookiesFromDictionary(os::URLRequest& request,
                                              const ZMediaLoginCredentials& credentials);
