#include "sdk/p2p/P2PCEConnection.h"

#include <exception>

#include "sdk/p2p/P2PCEChannelMgr.h"
#include "sdk/p2p/names.h"
#include "sdk/zcl/log/zlog.h"

namespace {

using p2p::kModule;

}  // namespace

P2PCEConnection::P2PCEConnection() = default;

P2PCEConnection::~P2PCEConnection() {
    manager_.reset();
    listener_ = nullptr;
}

void P2PCEConnection::on_timer_event() {}

void P2PCEConnection::connect(const P2PString& /*connection*/, bool /*flag*/, bool& /*ok*/) {}

int P2PCEConnection::read(char* /*buffer*/, int const& /*length*/, unsigned int const& /*flags*/) {
    return 0;
}

int P2PCEConnection::write(char const* data, int const& length, unsigned int const& /*flags*/) {
    return manager_ ? manager_->sendData(data, length) : -1;
}

int P2PCEConnection::write(char const* data, int const& length) {
    return manager_ ? manager_->sendData(data, length) : -1;
}

void P2PCEConnection::setListener(IP2PCEConnectionCB* listener) {
    listener_ = listener;
    if (manager_) {
        manager_->setListener(listener);
    }
}

unsigned int P2PCEConnection::getLocalIPAddress() const {
    return 0;
}

P2PString P2PCEConnection::getLocalConnectionString() const {
    return "127.0.0.1";
}

void P2PCEConnection::setConnectionString(const P2PString& /*text*/, bool& /*ok*/) {}

bool P2PCEConnection::isConnected() const {
    return false;
}

bool P2PCEConnection::isDisconnected() const {
    return false;
}

void P2PCEConnection::close() {
    if (manager_) {
        manager_->close();
    }
}

void P2PCEConnection::setContentType(int const& contentType) {
    contentType_ = contentType;
    if (manager_) {
        manager_->setContentType(contentType);
    }
}

void P2PCEConnection::initConnection(const P2PCEChannelList* list, bool& ok) {
    if (!ok) {
        return;
    }
    try {
        manager_ = std::make_unique<P2PCEChannelMgr>(listener_.load());
    } catch (const std::exception& e) {
        zlog_error(kModule, __func__, "no channel manager: %s", e.what());
        ok = false;
        return;
    }
    manager_->setContentType(contentType_);
    manager_->setChannelInfo(list);
}

void P2PCEConnection::localConnectInfo(unsigned int timeout, bool& ok) {
    if (!manager_) {
        ok = false;
        return;
    }
    manager_->startLocalConnectInfo(timeout);
}

void P2PCEConnection::expectMoreChannels(bool& ok) {
    if (!manager_) {
        ok = false;
        return;
    }
    manager_->expectMoreChannels();
}

void P2PCEConnection::addChannelInfo(const P2PCEChannelList* list, bool& ok) {
    if (!manager_) {
        ok = false;
        return;
    }
    manager_->addChannelInfo(list);
}

void P2PCEConnection::connect(const P2PCEConnectInfoList* remote, unsigned int timeout, bool useIce,
                              bool& ok) {
    if (!manager_) {
        ok = false;
        return;
    }
    manager_->connect(remote, timeout, useIce, ICE_VERSION_1);
}

void P2PCEConnection::sendKeepAlive(char const* data, int const& length) {
    if (manager_) {
        manager_->sendKeepAlive(data, length);
    }
}
