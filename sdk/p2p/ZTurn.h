#pragma once
// The codec of the relay protocol: a 20-byte header (type, length of the
// attributes, 16-byte transaction id) followed by type-length-value
// attributes, every number in network byte order. ZTurn encodes and
// decodes messages and finds message boundaries in a byte stream; the
// request builders live in ZTurnRelyClt.
//
// Stateless: one process-wide instance, used from any thread at once. The
// decoder reads only within the bytes it is given and reports every
// malformed message as -1; the record it filled is then not to be used.

#include <cstdint>
#include <memory>
#include <string>

namespace zturn {

// Message types.
constexpr uint16_t AllocateMsg = 0x0003;
constexpr uint16_t SendRequestMsg = 0x9000;
constexpr uint16_t ReconnectSendRequestMsg = 0xFFFF;
constexpr uint16_t OpenSessionMsg = 0x9003;
constexpr uint16_t AssociateMsg = 0x9006;
// Leaves a relay session at its end (unanswered): the member that opened it
// ends it.
constexpr uint16_t ReleaseSessionMsg = 0x9009;
constexpr uint16_t BandwidthTestMsg = 0x900C;

// Attribute types.
constexpr uint16_t MappedAddressAttr = 0x0001;
constexpr uint16_t ErrorCodeAttr = 0x0009;
constexpr uint16_t UnknownAttributesAttr = 0x000A;
constexpr uint16_t DestinationAddressAttr = 0x0011;
constexpr uint16_t DataAttr = 0x0013;
constexpr uint16_t AllocParam1000Attr = 0x1000;
constexpr uint16_t AllocParam1001Attr = 0x1001;
constexpr uint16_t RelayTokenAttr = 0x1002;
constexpr uint16_t AllocParam1003Attr = 0x1003;
constexpr uint16_t SessionIdAttr = 0x1004;
constexpr uint16_t String1006Attr = 0x1006;
constexpr uint16_t ContentTypeAttr = 0x1008;
constexpr uint16_t RelayPortAttr = 0x1009;
constexpr uint16_t TimestampAAttr = 0x100A;
constexpr uint16_t TimestampBAttr = 0x100B;

constexpr unsigned int HeaderSize = 20;
constexpr unsigned int MaxString = 512;
constexpr unsigned int MaxData = 1024;
constexpr unsigned int MaxUnknownAttributes = 8;
// Every builder writes into a buffer of this size; no request is longer.
constexpr unsigned int RequestBufferSize = 2048;

}  // namespace zturn

// A text attribute: up to 512 bytes, measured up to the first zero byte
// when built, the (rounded) wire length when decoded.
struct AttrString {
    char value[zturn::MaxString];
    uint16_t length;
};

// An IPv4 address attribute; numbers in host order.
struct AttrAddress4 {
    uint8_t first;
    uint8_t family;
    uint16_t port;
    uint32_t address;
};

// Two 32-bit words (seconds and microseconds in the bandwidth test).
struct AttrTimestamp {
    uint32_t first;
    uint32_t second;
};

struct AttrError {
    uint16_t reserved;
    uint8_t errorClass;
    uint8_t number;
    char reason[zturn::MaxString];  // zero-terminated once decoded
    uint16_t reasonLength;
};

struct AttrUnknown {
    uint16_t types[zturn::MaxUnknownAttributes];
    uint16_t count;
};

struct AttrData {
    char bytes[zturn::MaxData];
    uint16_t length;
};

// One message of either direction. Cleared completely (clear()) before it
// is filled; the DATA value is shared between copies of a record.
struct ZTurnMessage {
    uint16_t type;
    uint16_t length;
    uint8_t transactionId[16];

    bool hasRelayToken;
    AttrString relayToken;
    bool hasString1006;
    AttrString string1006;
    bool hasSessionId;
    AttrString sessionId;
    bool hasAllocParam1003;
    uint32_t allocParam1003;
    bool hasAllocParam1001;
    uint32_t allocParam1001;
    bool hasAllocParam1000;
    uint32_t allocParam1000;
    bool hasMappedAddress;
    AttrAddress4 mappedAddress;
    bool hasErrorCode;
    AttrError errorCode;
    bool hasUnknownAttributes;
    AttrUnknown unknownAttributes;
    bool hasContentType;
    uint32_t contentType;
    bool hasDestinationAddress;
    AttrAddress4 destinationAddress;
    bool hasRelayPort;
    uint32_t relayPort;
    bool hasData;
    std::shared_ptr<AttrData> data;
    bool hasTimestampA;
    AttrTimestamp timestampA;
    bool hasTimestampB;
    AttrTimestamp timestampB;

    // All flags false, all values zero, no data buffer.
    void clear();
};

class ZTurn {
  public:
    static ZTurn& Instance();
    virtual ~ZTurn();
    ZTurn(const ZTurn&) = delete;
    ZTurn& operator=(const ZTurn&) = delete;

    // Writes the value big-endian; the position after it.
    char* Encode16(char* position, unsigned short value) const;
    char* Encode32(char* position, unsigned int value) const;

    // The size of the whole first message (header and attributes), or -2
    // while fewer bytes than that are available.
    [[nodiscard]] int GetMessageLength(const char* data, const unsigned int& available) const;
    // The header's length field (attribute bytes after the header), or -2
    // while fewer than 20 bytes are available.
    [[nodiscard]] int GetPartialMessageLength(const char* data,
                                              const unsigned int& available) const;
    // 0 when `length` bytes are exactly one valid message, else -1.
    [[nodiscard]] int ParseZTurnMessage(const char* data, unsigned int length,
                                        ZTurnMessage& out) const;
    // The total number of bytes written; 0 when the message does not fit
    // into `capacity`.
    [[nodiscard]] unsigned int EncodeZTurnMessage(const ZTurnMessage& message, char* buffer,
                                                  unsigned int capacity) const;
    // Type, length rounded up to a multiple of 4 (the zero fill counts),
    // the value and the fill; the position after it.
    char* EncodeAttrString(char* position, unsigned short type, const AttrString& value) const;
    // Type, length 8, first byte, family 1, port, address; position + 12.
    char* EncodeAttrAddress4(char* position, unsigned short type, const AttrAddress4& value) const;
    // 0 and the two words when `length` is 8, else -1.
    [[nodiscard]] int ParseAttrTimestamp(const char* data, unsigned int length,
                                         AttrTimestamp& out) const;

    // The encoded size of `message` (what EncodeZTurnMessage would write).
    [[nodiscard]] unsigned int EncodedLength(const ZTurnMessage& message) const;

  private:
    ZTurn() = default;
};

// Reads a big-endian number.
uint16_t zturnRead16(const char* position);
uint32_t zturnRead32(const char* position);

// Bytes for the log: each as lower-case hexadecimal without leading zeros,
// followed by a blank.
std::string P2PBinaryToHex(const char* data, int length);
// The same for a relay message, with the bytes of RELAY-TOKEN values shown
// as "**": the token is never written to a log.
std::string P2PRelayMessageToHex(const char* data, int length);
