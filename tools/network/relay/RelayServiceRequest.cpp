/*
 * Checks a message's header against a fixed list of request types, then walks the attributes
 * behind it into a RelayRequest. The first attribute that does not fit ends the walk with no
 * result, so a caller gets the whole request or nothing.
 */
#include "tools/network/relay/RelayServiceRequest.h"

#include <cstring>

#include "sdk/p2p/ZTurn.h"

namespace network {

namespace {

bool isRequestType(uint16_t type) {
    return type == zturn::AllocateMsg || type == zturn::OpenSessionMsg ||
           type == zturn::AssociateMsg || type == zturn::SendRequestMsg ||
           type == zturn::ReconnectSendRequestMsg || type == zturn::ReleaseSessionMsg;
}

// The value need not end in a zero byte, so strnlen stops at the attribute's size.
std::string text(const char* value, size_t size) {
    return std::string(value, strnlen(value, size));
}

}  // namespace

std::optional<RelayRequest> readRelayRequest(std::string_view bytes) {
    if (bytes.size() < zturn::HeaderSize) {
        return std::nullopt;
    }
    const char* data = bytes.data();
    RelayRequest request;
    request.type = zturnRead16(data);
    const size_t length = zturnRead16(data + 2);
    // The size must match exactly: with a length field of 12, one byte more or less behind the
    // header is refused.
    if (!isRequestType(request.type) || bytes.size() != zturn::HeaderSize + length) {
        return std::nullopt;
    }
    size_t p = zturn::HeaderSize;
    // Both checks subtract from what is left, so a large size cannot wrap p past the end. A
    // repeated attribute overwrites the earlier one.
    while (p < bytes.size()) {
        if (bytes.size() - p < 4) {
            return std::nullopt;
        }
        const uint16_t type = zturnRead16(data + p);
        const size_t size = zturnRead16(data + p + 2);
        if (bytes.size() - p - 4 < size) {
            return std::nullopt;
        }
        const char* value = data + p + 4;
        switch (type) {
            case zturn::RelayTokenAttr:
                request.token = text(value, size);
                break;
            case zturn::SessionIdAttr:
                request.sessionId = text(value, size);
                break;
            case zturn::DestinationAddressAttr:
                if (size != 8) {
                    return std::nullopt;
                }
                request.hasDestination = true;
                request.destinationPort = zturnRead16(value + 2);
                request.destinationAddress = zturnRead32(value + 4);
                break;
            case zturn::RelayPortAttr:
            case zturn::ContentTypeAttr:
                if (size != 4) {
                    return std::nullopt;
                }
                (type == zturn::RelayPortAttr ? request.relayPort : request.contentType) =
                    zturnRead32(value);
                break;
            default:
                // Other attributes are not the relay's business.
                break;
        }
        // Values carry no padding: a size of 5 moves p by 9.
        p += 4 + size;
    }
    return request;
}

}  // namespace network
