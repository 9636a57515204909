#include "sdk/p2p/p2p_stun.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>
#include <variant>

#include "platform/os/Assert.h"
#include "platform/os/ByteOrder.h"
#include "platform/os/Random.h"
#include "sdk/zcl/sys/clock.h"
#include "sdk/zcl/sys/settings.h"

namespace p2p_stun {

const char* const kDefaultIntegrityPlaceholder = "73920581640357291846";

namespace {

constexpr char kIntegrityKey[] = "P2PStunIntegrity";
constexpr unsigned int kIntegritySize = 20;
constexpr unsigned int kMaxReadString = 255;
constexpr unsigned int kMaxErrorValue = 259;
constexpr uint16_t kDefaultStunPort = 3478;

void printLine(const std::string& line) {
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
}

using os::loadBE16;
using os::loadBE32;

uint32_t stunRand() {
    return os::randomUInt32();
}

// Writes big-endian values into a bounded buffer; once something does not
// fit, nothing more is written and the writer reports the overflow.
class Writer {
  public:
    Writer(char* buffer, unsigned int capacity)
        : buffer_(reinterpret_cast<unsigned char*>(buffer)), capacity_(capacity) {}

    void u8(uint8_t v) {
        if (room(1)) {
            buffer_[pos_++] = v;
        }
    }
    void u16(uint16_t v) {
        u8(static_cast<uint8_t>(v >> 8));
        u8(static_cast<uint8_t>(v));
    }
    void u32(uint32_t v) {
        u16(static_cast<uint16_t>(v >> 16));
        u16(static_cast<uint16_t>(v));
    }
    void bytes(const void* data, unsigned int length) {
        if (room(length)) {
            std::memcpy(buffer_ + pos_, data, length);
            pos_ += length;
        }
    }
    void patch16(unsigned int at, uint16_t v) {
        if (!overflow_ && at + 2 <= pos_) {
            buffer_[at] = static_cast<unsigned char>(v >> 8);
            buffer_[at + 1] = static_cast<unsigned char>(v);
        }
    }
    unsigned int pos() const { return pos_; }
    bool overflow() const { return overflow_; }

  private:
    bool room(unsigned int n) {
        if (overflow_ || buffer_ == nullptr || n > capacity_ - pos_) {
            overflow_ = true;
            return false;
        }
        return true;
    }

    unsigned char* buffer_;
    unsigned int capacity_;
    unsigned int pos_ = 0;
    bool overflow_ = false;
};

void encodeAtrAddress4(Writer& w, const StunAtrAddress4& atr) {
    w.u16(8);
    w.u8(atr.pad);
    w.u8(1);  // IPv4
    w.u16(atr.ipv4.port);
    w.u32(atr.ipv4.addr);
}

void encodeAtrChangeRequest(Writer& w, const StunAtrChangeRequest& atr) {
    w.u16(4);
    w.u32(atr.value);
}

void encodeAtrString(Writer& w, const StunAtrString& atr) {
    const unsigned int length = atr.sizeValue < STUN_MAX_STRING ? atr.sizeValue : STUN_MAX_STRING;
    w.u16(static_cast<uint16_t>(length));
    w.bytes(atr.value, length);
}

void encodeAtrError(Writer& w, const StunAtrError& atr) {
    const unsigned int reason = atr.sizeReason < STUN_MAX_STRING ? atr.sizeReason : STUN_MAX_STRING;
    w.u16(static_cast<uint16_t>(4 + reason));
    w.u16(atr.pad);
    w.u8(atr.errorClass);
    w.u8(atr.number);
    w.bytes(atr.reason, reason);
}

void encodeAtrUnknown(Writer& w, const StunAtrUnknown& atr) {
    const unsigned int count = atr.numAttributes < STUN_MAX_UNKNOWN_ATTRIBUTES
                                   ? atr.numAttributes
                                   : STUN_MAX_UNKNOWN_ATTRIBUTES;
    w.u16(static_cast<uint16_t>(2 * count));
    for (unsigned int i = 0; i < count; ++i) {
        w.u16(atr.attrType[i]);
    }
}

bool stunParseAtrAddress(const unsigned char* value, unsigned int length, StunAtrAddress4& result) {
    if (length != 8) {
        printLine("hdrLen wrong for Address");
        return false;
    }
    result.pad = value[0];
    result.family = value[1];
    if (result.family == 2) {
        printLine("ipv6 not supported");
        return false;
    }
    if (result.family != 1) {
        // Appended in turn: GCC 12 takes a character added to a temporary
        // string for a copy out of its bounds (-Warray-bounds).
        std::string line("bad address family: ");
        line.push_back(static_cast<char>(result.family));
        printLine(line);
        return false;
    }
    result.ipv4.port = loadBE16(value + 2);
    result.ipv4.addr = loadBE32(value + 4);
    return true;
}

bool stunParseAtrChangeRequest(const unsigned char* value, unsigned int length,
                               StunAtrChangeRequest& result) {
    if (length != 4) {
        printLine("hdr length = " + std::to_string(length) + " expecting " + std::to_string(4));
        printLine("Incorrect size for ChangeRequest");
        return false;
    }
    result.value = loadBE32(value);
    return true;
}

bool stunParseAtrString(const unsigned char* value, unsigned int length, StunAtrString& result) {
    if (length > kMaxReadString) {
        printLine("String is too large");
        return false;
    }
    if (length % 4 != 0) {
        printLine("Bad length string " + std::to_string(length));
        return false;
    }
    std::memcpy(result.value, value, length);
    result.value[length] = '\0';
    result.sizeValue = static_cast<uint16_t>(length);
    return true;
}

bool stunParseAtrIntegrity(const unsigned char* value, unsigned int length,
                           StunAtrIntegrity& result) {
    if (length != kIntegritySize) {
        printLine("MessageIntegrity must be 20 bytes");
        return false;
    }
    std::memcpy(result.hash, value, kIntegritySize);
    return true;
}

bool stunParseAtrError(const unsigned char* value, unsigned int length, StunAtrError& result) {
    if (length > kMaxErrorValue) {
        printLine("head on Error too large");
        return false;
    }
    if (length < 4) {
        // Shorter than its fixed fields: reading them would leave the attribute.
        return false;
    }
    result.pad = loadBE16(value);
    result.errorClass = value[2];
    result.number = value[3];
    result.sizeReason = static_cast<uint16_t>(length - 4);
    std::memcpy(result.reason, value + 4, result.sizeReason);
    result.reason[result.sizeReason] = '\0';
    return true;
}

bool stunParseAtrUnknown(const unsigned char* value, unsigned int length, StunAtrUnknown& result) {
    if (length > 2 * STUN_MAX_UNKNOWN_ATTRIBUTES || length % 4 != 0) {
        return false;
    }
    result.numAttributes = static_cast<uint16_t>(length / 2);
    for (unsigned int i = 0; i < result.numAttributes; ++i) {
        result.attrType[i] = loadBE16(value + 2 * i);
    }
    return true;
}

// What one attribute's value is, and so how it is written and read.
// XOR-ONLY has no value (its presence flag is all there is); the integrity
// value is read here but written from the encoder's key, after the others.
using AttributeValue = std::variant<std::monostate, StunAtrAddress4 StunMessage::*,
                                    StunAtrChangeRequest StunMessage::*,
                                    StunAtrString StunMessage::*, StunAtrIntegrity StunMessage::*,
                                    StunAtrError StunMessage::*, StunAtrUnknown StunMessage::*>;

struct AttributeDescription {
    uint16_t type;
    const char* name;  // as the failure line names it
    bool StunMessage::*present;
    AttributeValue value;
};

// Every attribute the codec knows, in the order the encoder writes them.
const AttributeDescription kAttributes[] = {
    {MappedAddress, "MappedAddress", &StunMessage::hasMappedAddress, &StunMessage::mappedAddress},
    {ResponseAddress, "ResponseAddress", &StunMessage::hasResponseAddress,
     &StunMessage::responseAddress},
    {ChangeRequest, "ChangeRequest", &StunMessage::hasChangeRequest, &StunMessage::changeRequest},
    {SourceAddress, "SourceAddress", &StunMessage::hasSourceAddress, &StunMessage::sourceAddress},
    {ChangedAddress, "ChangedAddress", &StunMessage::hasChangedAddress,
     &StunMessage::changedAddress},
    {Username, "Username", &StunMessage::hasUsername, &StunMessage::username},
    {Password, "Password", &StunMessage::hasPassword, &StunMessage::password},
    {ErrorCode, "ErrorCode", &StunMessage::hasErrorCode, &StunMessage::errorCode},
    {UnknownAttribute, "UnknownAttribute", &StunMessage::hasUnknownAttributes,
     &StunMessage::unknownAttributes},
    {ReflectedFrom, "ReflectedFrom", &StunMessage::hasReflectedFrom, &StunMessage::reflectedFrom},
    {XorMappedAddress, "XorMappedAddress", &StunMessage::hasXorMappedAddress,
     &StunMessage::xorMappedAddress},
    {XorOnly, "XorOnly", &StunMessage::xorOnly, std::monostate{}},
    {ServerName, "ServerName", &StunMessage::hasServerName, &StunMessage::serverName},
    {SecondaryAddress, "secondaryAddress", &StunMessage::hasSecondaryAddress,
     &StunMessage::secondaryAddress},
    {MessageIntegrity, "MessageIntegrity", &StunMessage::hasMessageIntegrity,
     &StunMessage::messageIntegrity},
};

const AttributeDescription* describe(unsigned int type) {
    for (const AttributeDescription& d : kAttributes) {
        if (d.type == type) {
            return &d;
        }
    }
    return nullptr;
}

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// Writes the attribute when the message has it (the integrity value never:
// the encoder adds it last, from its key).
void encodeAttribute(Writer& w, const AttributeDescription& d, const StunMessage& m) {
    if (!(m.*d.present) || std::holds_alternative<StunAtrIntegrity StunMessage::*>(d.value)) {
        return;
    }
    w.u16(d.type);
    std::visit(Overloaded{
                   [&](std::monostate) { w.u16(0); },
                   [&](StunAtrAddress4 StunMessage::*f) { encodeAtrAddress4(w, m.*f); },
                   [&](StunAtrChangeRequest StunMessage::*f) { encodeAtrChangeRequest(w, m.*f); },
                   [&](StunAtrString StunMessage::*f) { encodeAtrString(w, m.*f); },
                   [&](StunAtrIntegrity StunMessage::*) {},
                   [&](StunAtrError StunMessage::*f) { encodeAtrError(w, m.*f); },
                   [&](StunAtrUnknown StunMessage::*f) { encodeAtrUnknown(w, m.*f); },
               },
               d.value);
}

// Reads one attribute's value into the message by its rule; its presence
// flag is set only when the value was read.
bool decodeAttribute(const AttributeDescription& d, const unsigned char* value, unsigned int length,
                     StunMessage& m) {
    const bool ok = std::visit(
        Overloaded{
            [&](std::monostate) { return true; },  // any value is ignored
            [&](StunAtrAddress4 StunMessage::*f) {
                return stunParseAtrAddress(value, length, m.*f);
            },
            [&](StunAtrChangeRequest StunMessage::*f) {
                return stunParseAtrChangeRequest(value, length, m.*f);
            },
            [&](StunAtrString StunMessage::*f) { return stunParseAtrString(value, length, m.*f); },
            [&](StunAtrIntegrity StunMessage::*f) {
                return stunParseAtrIntegrity(value, length, m.*f);
            },
            [&](StunAtrError StunMessage::*f) { return stunParseAtrError(value, length, m.*f); },
            [&](StunAtrUnknown StunMessage::*f) {
                return stunParseAtrUnknown(value, length, m.*f);
            },
        },
        d.value);
    if (ok) {
        m.*d.present = true;
    } else if (!std::holds_alternative<std::monostate>(d.value)) {
        printLine(std::string("problem parsing ") + d.name);
    }
    return ok;
}

// The address in the leading hexadecimal digits of a text (at most eight).
uint32_t leadingHex(const char* text, unsigned int length) {
    uint32_t value = 0;
    for (unsigned int i = 0; i < length && i < 8; ++i) {
        const char c = text[i];
        int digit;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else {
            break;
        }
        value = (value << 4) | static_cast<uint32_t>(digit);
    }
    return value;
}

void setString(StunAtrString& atr, const std::string& text) {
    const size_t length = text.size() < STUN_MAX_STRING - 1 ? text.size() : STUN_MAX_STRING - 1;
    std::memcpy(atr.value, text.data(), length);
    atr.value[length] = '\0';
    atr.sizeValue = static_cast<uint16_t>(length);
}

void buildErrorResponse(const StunMessage& request, StunMessage* response, uint8_t errorClass,
                        uint8_t number) {
    response->msgHdr.msgType = BindErrorResponseMsg;
    std::memcpy(response->msgHdr.id, request.msgHdr.id, sizeof response->msgHdr.id);
    response->hasErrorCode = true;
    response->errorCode.errorClass = errorClass;
    response->errorCode.number = number;
    response->errorCode.sizeReason = 0;
}

}  // namespace

std::string integrityPlaceholder() {
    std::string value;
    zcl::sys::settings("P2P").GetStringValue(kIntegrityKey, value, kDefaultIntegrityPlaceholder);
    if (value.size() != kIntegritySize) {
        value = kDefaultIntegrityPlaceholder;
    }
    return value;
}

std::string toHex(const char* data, unsigned int length) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * length);
    for (unsigned int i = 0; i < length; ++i) {
        const auto b = static_cast<unsigned char>(data[i]);
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0x0f]);
    }
    return out;
}

void stunBuildReqSimple(StunMessage* message, const StunAtrString& username, bool changePort,
                        bool changeIp, unsigned int id) {
    std::memset(message, 0, sizeof *message);
    message->msgHdr.msgType = BindRequestMsg;
    for (int i = 0; i < 16; i += 4) {
        const uint32_t r = stunRand();
        message->msgHdr.id[i + 0] = static_cast<uint8_t>(r);
        message->msgHdr.id[i + 1] = static_cast<uint8_t>(r >> 8);
        message->msgHdr.id[i + 2] = static_cast<uint8_t>(r >> 16);
        message->msgHdr.id[i + 3] = static_cast<uint8_t>(r >> 24);
    }
    if (id != 0) {
        message->msgHdr.id[0] = static_cast<uint8_t>(id);
    }
    message->hasChangeRequest = true;
    message->changeRequest.value =
        (changeIp ? ChangeIpFlag : 0) | (changePort ? ChangePortFlag : 0);
    if (username.sizeValue > 0) {
        message->hasUsername = true;
        message->username = username;
    }
}

unsigned int stunEncodeMessage(const StunMessage& message, char* buffer, unsigned int bufferLength,
                               const StunAtrString& password, bool verbose) {
    Writer w(buffer, bufferLength);
    w.u16(message.msgHdr.msgType);
    w.u16(0);  // the length, filled in at the end
    w.bytes(message.msgHdr.id, sizeof message.msgHdr.id);

    for (const AttributeDescription& d : kAttributes) {
        encodeAttribute(w, d, message);
    }
    if (password.sizeValue > 0) {
        const std::string placeholder = integrityPlaceholder();
        w.u16(MessageIntegrity);
        w.u16(kIntegritySize);
        w.bytes(placeholder.data(), kIntegritySize);
    }
    if (w.overflow()) {
        if (verbose) {
            printLine("stunEncodeMessage: buffer too small");
        }
        return 0;
    }
    // Every value is cut to its field's size, so no message can be longer.
    ZELVO_ASSERT(w.pos() <= STUN_MAX_MESSAGE_SIZE);
    w.patch16(2, static_cast<uint16_t>(w.pos() - STUN_HEADER_SIZE));
    if (verbose) {
        printLine("stunEncodeMessage: " + std::to_string(w.pos()) + " bytes");
    }
    return w.pos();
}

bool stunParseMessage(const char* buffer, unsigned int length, StunMessage& message, bool verbose) {
    std::memset(&message, 0, sizeof message);
    if (buffer == nullptr || length < STUN_HEADER_SIZE) {
        printLine("Bad message");
        return false;
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(buffer);
    message.msgHdr.msgType = loadBE16(bytes);
    message.msgHdr.msgLength = loadBE16(bytes + 2);
    std::memcpy(message.msgHdr.id, bytes + 4, sizeof message.msgHdr.id);
    if (message.msgHdr.msgLength + STUN_HEADER_SIZE != length) {
        printLine("Message header length doesn't match message size: " +
                  std::to_string(message.msgHdr.msgLength) + " - " + std::to_string(length));
        return false;
    }

    const unsigned char* body = bytes + STUN_HEADER_SIZE;
    unsigned int rest = message.msgHdr.msgLength;
    while (rest > 0) {
        const unsigned int type = rest >= 2 ? loadBE16(body) : 0;
        const unsigned int attributeLength = rest >= 4 ? loadBE16(body + 2) : 0;
        if (rest < 4 || attributeLength + 4 > rest) {
            printLine("claims attribute is larger than size of message (attribute type=" +
                      std::to_string(type) + ")");
            return false;
        }
        const unsigned char* value = body + 4;
        if (verbose) {
            printLine("Attribute type=" + std::to_string(type) +
                      " length=" + std::to_string(attributeLength));
        }
        const AttributeDescription* d = describe(type);
        // Optional attributes (0x8000 and above) the codec does not know are
        // skipped; any other unknown one makes the message invalid.
        const bool ok =
            d != nullptr ? decodeAttribute(*d, value, attributeLength, message) : type >= 0x8000;
        if (!ok) {
            return false;
        }
        body += 4 + attributeLength;
        rest -= 4 + attributeLength;
    }
    return true;
}

void stunCreateUserName(const StunAddress4& source, StunAtrString* username) {
    const int64_t t = zcl::sys::interval_now() * zcl::sys::ticks_per_second();
    const auto stamp = static_cast<uint32_t>(t - 60 * (t % 20));
    char head[32];
    std::snprintf(head, sizeof head, "%08x:%08x:%08x:", source.addr, stunRand(), stamp);
    const std::string placeholder = integrityPlaceholder();
    setString(*username, std::string(head) + toHex(placeholder.data(), kIntegritySize));
}

void stunCreatePassword(const StunAtrString& /*username*/, StunAtrString* password) {
    const std::string placeholder = integrityPlaceholder();
    setString(*password, toHex(placeholder.data(), kIntegritySize));
}

void stunSplitServerName(const char* name, std::string& host, uint16_t& port) {
    const std::string text = name != nullptr ? name : "";
    host = text;
    port = kDefaultStunPort;
    const size_t colon = text.find(':');
    if (colon == std::string::npos) {
        return;
    }
    host = text.substr(0, colon);
    uint32_t value = 0;
    for (size_t i = colon + 1; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + static_cast<uint32_t>(text[i] - '0');
        if (value > 0xffff) {
            value = 0;
            break;
        }
    }
    port = static_cast<uint16_t>(value);
}

bool stunParseServerName(const char* name, StunAddress4& address,
                         const std::function<uint32_t(const std::string&)>& resolve) {
    std::string host;
    stunSplitServerName(name, host, address.port);
    in_addr literal{};
    if (host == "ADDR_ANY") {
        address.addr = 0;
    } else if (inet_pton(AF_INET, host.c_str(), &literal) == 1) {
        address.addr = ntohl(literal.s_addr);
    } else {
        address.addr = resolve ? resolve(host) : 0;
    }
    return true;
}

bool stunServerProcessMsg(const char* buffer, unsigned int length, StunAddress4& from,
                          StunAddress4& myAddr, StunAddress4& /*altAddr*/, StunMessage* response,
                          StunAddress4* destination, StunAtrString* hmacPassword, bool* changePort,
                          bool* changeIp, bool verbose) {
    std::memset(response, 0, sizeof *response);
    if (changePort != nullptr) {
        *changePort = false;
    }
    if (changeIp != nullptr) {
        *changeIp = false;
    }
    if (hmacPassword != nullptr) {
        hmacPassword->sizeValue = 0;
        hmacPassword->value[0] = '\0';
    }
    StunMessage request;
    if (!stunParseMessage(buffer, length, request, verbose)) {
        return false;
    }
    // Answers go to the sender only: RESPONSE-ADDRESS and a MAPPED-ADDRESS
    // in the request would let anyone aim them at a third party.
    if (destination != nullptr) {
        *destination = from;
    }

    if (request.msgHdr.msgType == BindRequestMsg) {
        if (request.hasMessageIntegrity) {
            if (!request.hasUsername) {
                buildErrorResponse(request, response, 4, 32);
                return true;
            }
            if (std::strcmp(request.username.value, "test") == 0) {
                buildErrorResponse(request, response, 4, 3);
                return true;
            }
        }
        const StunAddress4 mapped = from;
        if (request.hasChangeRequest) {
            if (changePort != nullptr) {
                *changePort = (request.changeRequest.value & ChangePortFlag) != 0;
            }
            if (changeIp != nullptr) {
                *changeIp = (request.changeRequest.value & ChangeIpFlag) != 0;
            }
        }
        response->msgHdr.msgType = BindResponseMsg;
        std::memcpy(response->msgHdr.id, request.msgHdr.id, sizeof response->msgHdr.id);
        const uint8_t* id = request.msgHdr.id;
        if (!request.xorOnly) {
            response->hasMappedAddress = true;
            response->mappedAddress.family = 1;
            response->mappedAddress.ipv4 = mapped;
        }
        response->hasXorMappedAddress = true;
        response->xorMappedAddress.family = 1;
        response->xorMappedAddress.ipv4.port =
            static_cast<uint16_t>(mapped.port ^ ((id[7] << 8) | id[6]));
        response->xorMappedAddress.ipv4.addr =
            mapped.addr ^
            ((static_cast<uint32_t>(id[7]) << 24) | (static_cast<uint32_t>(id[6]) << 16) |
             (static_cast<uint32_t>(id[5]) << 8) | static_cast<uint32_t>(id[4]));
        response->hasSourceAddress = true;
        response->sourceAddress.family = 1;
        response->sourceAddress.ipv4 = myAddr;
        response->hasChangedAddress = true;
        response->changedAddress.family = 1;
        response->changedAddress.ipv4 = myAddr;
        if (request.hasUsername && request.username.sizeValue > 0) {
            response->hasUsername = true;
            response->username = request.username;
            if (request.username.sizeValue > 64) {
                response->hasReflectedFrom = true;
                response->reflectedFrom.family = 1;
                response->reflectedFrom.ipv4.port = 0;
                response->reflectedFrom.ipv4.addr =
                    leadingHex(request.username.value, request.username.sizeValue);
            }
        }
        return true;
    }

    if (request.msgHdr.msgType == SharedSecretRequestMsg) {
        response->msgHdr.msgType = SharedSecretResponseMsg;
        std::memcpy(response->msgHdr.id, request.msgHdr.id, sizeof response->msgHdr.id);
        response->hasUsername = true;
        stunCreateUserName(from, &response->username);
        response->hasPassword = true;
        stunCreatePassword(response->username, &response->password);
        return true;
    }
    return false;
}

std::ostream& operator<<(std::ostream& out, const StunAddress4& address) {
    const uint32_t a = address.addr;
    out << ((a >> 24) & 0xff) << "." << ((a >> 16) & 0xff) << "." << ((a >> 8) & 0xff) << "."
        << (a & 0xff) << ":" << address.port;
    return out;
}

}  // namespace p2p_stun
