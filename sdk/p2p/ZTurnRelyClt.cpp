#include "sdk/p2p/ZTurnRelyClt.h"

#include <cstring>

namespace {

void setTransaction(ZTurnMessage& m, int transaction) {
    const auto t = static_cast<uint32_t>(transaction);
    for (int i = 0; i < 4; ++i) {
        m.transactionId[i] = static_cast<uint8_t>((t >> (8 * i)) & 0xFF);
    }
}

}  // namespace

void zturnSetString(AttrString& attribute, const char* text) {
    std::memset(&attribute, 0, sizeof attribute);
    if (text != nullptr) {
        const size_t n = strnlen(text, zturn::MaxString);
        std::memcpy(attribute.value, text, n);
        attribute.length = static_cast<uint16_t>(n);
    }
}

namespace {

void setPortAndContent(ZTurnMessage& m, unsigned int port, unsigned int contentType) {
    m.hasRelayPort = true;
    m.relayPort = port;
    m.hasContentType = contentType != 0;
    m.contentType = contentType;
}

// A cleared request of `type` with the transaction number and the token.
void begin(ZTurnMessage& m, uint16_t type, int transaction, const char* token) {
    m.clear();
    m.type = type;
    setTransaction(m, transaction);
    m.hasRelayToken = true;
    zturnSetString(m.relayToken, token);
}

}  // namespace

ZTurnRelyClt& ZTurnRelyClt::Instance() {
    static ZTurnRelyClt instance;
    return instance;
}

ZTurnRelyClt::~ZTurnRelyClt() = default;

int ZTurnRelyClt::finish(ZTurnMessage& m, char* buffer, unsigned int& length) {
    const unsigned int n = ZTurn::Instance().EncodeZTurnMessage(m, buffer, length);
    if (n == 0) {
        return -1;
    }
    length = n;
    return 0;
}

int ZTurnRelyClt::Allocate(char* buffer, unsigned int& length, const char* token,
                           unsigned int& value1000, unsigned int& value1001,
                           unsigned int& value1003, int transaction) {
    if (buffer == nullptr || token == nullptr) {
        return -2;
    }
    ZTurnMessage m;
    begin(m, zturn::AllocateMsg, transaction, token);
    m.hasAllocParam1000 = m.hasAllocParam1001 = m.hasAllocParam1003 = true;
    m.allocParam1000 = value1000;
    m.allocParam1001 = value1001;
    m.allocParam1003 = value1003;
    return finish(m, buffer, length);
}

int ZTurnRelyClt::OpenSession(char* buffer, unsigned int& length, const char* token,
                              unsigned int& contentType, int transaction, unsigned int port) {
    if (buffer == nullptr || token == nullptr) {
        return -2;
    }
    ZTurnMessage m;
    begin(m, zturn::OpenSessionMsg, transaction, token);
    setPortAndContent(m, port, contentType);
    return finish(m, buffer, length);
}

int ZTurnRelyClt::Associate(char* buffer, unsigned int& length, const char* token,
                            const char* sessionId, unsigned int& contentType, int transaction,
                            unsigned int port) {
    if (buffer == nullptr || token == nullptr || sessionId == nullptr) {
        return -2;
    }
    ZTurnMessage m;
    begin(m, zturn::AssociateMsg, transaction, token);
    m.hasSessionId = true;
    zturnSetString(m.sessionId, sessionId);
    setPortAndContent(m, port, contentType);
    return finish(m, buffer, length);
}

int ZTurnRelyClt::SendRequest(char* buffer, unsigned int& length, const char* token,
                              unsigned int port, AttrAddress4& destination, const char* sessionId,
                              int transaction, bool reconnect) {
    if (buffer == nullptr || token == nullptr) {
        return -2;
    }
    ZTurnMessage m;
    begin(m, reconnect ? zturn::ReconnectSendRequestMsg : zturn::SendRequestMsg, transaction,
          token);
    if (reconnect) {
        std::memset(m.transactionId, 0xFF, sizeof m.transactionId);
    }
    if (sessionId != nullptr) {
        m.hasSessionId = true;
        zturnSetString(m.sessionId, sessionId);
    }
    m.hasRelayPort = true;
    m.relayPort = port;
    m.hasDestinationAddress = true;
    m.destinationAddress.first = 0;
    m.destinationAddress.family = 1;
    m.destinationAddress.port = destination.port;
    m.destinationAddress.address = destination.address;
    return finish(m, buffer, length);
}

int ZTurnRelyClt::ReleaseSession(char* buffer, unsigned int& length, const char* token,
                                 const char* sessionId, int transaction) {
    if (buffer == nullptr || token == nullptr || sessionId == nullptr) {
        return -2;
    }
    ZTurnMessage m;
    begin(m, zturn::ReleaseSessionMsg, transaction, token);
    m.hasSessionId = true;
    zturnSetString(m.sessionId, sessionId);
    return finish(m, buffer, length);
}

int ZTurnRelyClt::HandleResponseMsg(char*& data, unsigned int& available, ZTurnMessage& out) {
    const int n = ZTurn::Instance().GetMessageLength(data, available);
    if (n == -2) {
        out.clear();
        return -2;
    }
    const int result = ZTurn::Instance().ParseZTurnMessage(data, static_cast<unsigned int>(n), out);
    available -= static_cast<unsigned int>(n);
    data = available == 0 ? nullptr : data + n;
    return result;
}
