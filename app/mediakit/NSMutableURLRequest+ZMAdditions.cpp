/*
 * Puts both login cookies into a single Cookie header on a request.
 */
#include "app/mediakit/NSMutableURLRequest+ZMAdditions.h"

#include "platform/os/URLRequest.h"
#include "platform/os/URLString.h"

bool configureZelvoMediaCookiesFromDictionary(os::URLRequest& request,
                                              const ZMediaLoginCredentials& credentials) {
    // Either cookie missing, or a scheme other than https, leaves the request unchanged.
    if (!credentials.zCookie || !credentials.tCookie || os::urlScheme(request.url()) != "https") {
        return false;
    }
    request.setValue("Z=" + *credentials.zCookie + "; T=" + *credentials.tCookie, "Cookie");
    return true;
}
