#include "sdk/p2p/P2PCEProxySocket.h"

#include "sdk/p2p/P2PCEHTTPSConnection.h"
#include "sdk/p2p/P2PCESOCKSConnection.h"
#include "sdk/zcl/log/zlog.h"

std::shared_ptr<P2PCESocketImp_NSPR> P2PCEProxySocket(const P2PCEProxyInfo_& proxy,
                                                      IP2PCEGenericCB* receiver,
                                                      P2PCENetManager* manager,
                                                      const char* service) {
    if (proxy.type == 1 || proxy.type == 2) {
        auto socks =
            std::make_shared<P2PCESOCKSConnection>(proxy.host, proxy.port, receiver, manager);
        bool ok = true;
        socks->setUsername(proxy.user, ok);
        socks->setPassword(proxy.password, ok);
        if (!ok) {
            zlog_error(service, __func__, "proxy credentials refused");
        }
        socks->setSOCKSVersion(P2PCESOCKSConnection::versionForProxyType(proxy.type));
        return socks;
    }
    if (proxy.type == 3) {
        return std::make_shared<P2PCEHTTPSConnection>(proxy.host, proxy.port, receiver, manager);
    }
    auto plain = std::make_shared<P2PCESocketImp_NSPR>();
    bool ok = true;
    plain->initialize(P2PCESocketImp_NSPR::ST_TCP, true, ok);
    if (!ok) {
        zlog_error(service, __func__, "Failed to initialize P2PCESocketImp_NSPR");
    }
    plain->registerCallback(receiver);
    return plain;
}

P2PCEProxyInfo_ P2PCEProxyInfoOf(const rmp::proxy_profile& profile) {
    P2PCEProxyInfo_ proxy;
    proxy.type = profile.type;
    proxy.host = profile.address;
    proxy.port = profile.port;
    proxy.user = profile.user;
    proxy.password = profile.password;
    return proxy;
}
