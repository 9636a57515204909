#pragma once
// The TCP socket of a connection that goes directly or through a proxy, by
// the proxy's type: plain (0; non-blocking, its notifications to
// `receiver`), SOCKS4 (1), SOCKS5 (2, with the proxy's user and password)
// or HTTP CONNECT (3). A tunnel reports to `receiver` as P2PCEProxyTunnel
// says and registers itself with `manager` when it connects; a plain socket
// is handed to the manager by its owner. `service` names the log lines; the
// credentials are never logged. A plain socket that could not be made is
// returned all the same (logged): its connect fails.

#include <memory>

#include "sdk/p2p/P2PCESocketImp_NSPR.h"
#include "sdk/p2p/P2PCETypes.h"

class P2PCENetManager;

std::shared_ptr<P2PCESocketImp_NSPR> P2PCEProxySocket(const P2PCEProxyInfo_& proxy,
                                                      IP2PCEGenericCB* receiver,
                                                      P2PCENetManager* manager,
                                                      const char* service);

// The proxy of a profile as the library's proxy record.
P2PCEProxyInfo_ P2PCEProxyInfoOf(const rmp::proxy_profile& profile);
