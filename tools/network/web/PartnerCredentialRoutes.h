#pragma once
// The stand-in of the network's partner-credential API (namespace "qiv"),
// on the web services' server under "/api/1.0": a user links the login of
// a partner network (AIM) to the messenger ID. Every answer is an XML
// document whose root element is "response".
//
//   GET  /api/1.0/qiv.services.list                  the session cookies of
//        the messenger user: <session>crumb</session>, a crumb of that user
//   GET  /api/1.0/qiv.partners.listCredentials?t=&zid=   the linked logins
//   POST /api/1.0/qiv.partners.storeCredentials      form body t, zid,
//        aimLogin, aimPassword (nothing in the address): <success>1</success>,
//        or 0 with <error>
//
// The crumb must be the one handed to the same user, and "zid" that user;
// without the cookies the answer is 401. The partner password is kept only
// as a salted digest. State lives in the web services' store ("partners").
//
// Threads: the server's threads; every change goes through the store's lock.

#include "tools/network/web/WebServiceRoutes.h"
#include "tools/network/web/WebServiceStore.h"

namespace httplib {
class Server;
}  // namespace httplib

namespace network {

// Adds the routes to `server`; `routes`, `store` and `hook` outlive it.
// The hook (when set) sees each request first, as the web API's routes do.
void mountPartnerCredentialRoutes(httplib::Server& server, const WebServiceRoutes& routes,
                                  WebServiceStore& store, const WebServiceRoutes::Hook& hook);

}  // namespace network
