#pragma once
// The client side of the relay protocol: the requests a relay client
// sends, each built into the caller's buffer, and the reader that takes the
// first answer off the front of a receive buffer. Stateless: one
// process-wide instance, used from any thread at once.
//
// Every builder clears a message record, fills it, encodes it into
// `buffer` and stores the encoded length in `length` (on entry the
// buffer's capacity). Each returns 0, or -2 without writing anything for a
// null buffer or a missing required text, or -1 when the request does not
// fit into the capacity. The 32-bit transaction number goes into bytes 0
// to 3 of the transaction id, least significant byte first.

#include "sdk/p2p/ZTurn.h"

class ZTurnRelyClt {
  public:
    static ZTurnRelyClt& Instance();
    virtual ~ZTurnRelyClt();
    ZTurnRelyClt(const ZTurnRelyClt&) = delete;
    ZTurnRelyClt& operator=(const ZTurnRelyClt&) = delete;

    // Type 0x0003: RELAY-TOKEN and the three allocation parameters.
    [[nodiscard]] int Allocate(char* buffer, unsigned int& length, const char* token,
                               unsigned int& value1000, unsigned int& value1001,
                               unsigned int& value1003, int transaction);
    // Type 0x9003: RELAY-TOKEN, RELAY-PORT, CONTENT-TYPE when non-zero.
    [[nodiscard]] int OpenSession(char* buffer, unsigned int& length, const char* token,
                                  unsigned int& contentType, int transaction, unsigned int port);
    // Type 0x9006: RELAY-TOKEN, SESSION-ID, RELAY-PORT, CONTENT-TYPE when
    // non-zero.
    [[nodiscard]] int Associate(char* buffer, unsigned int& length, const char* token,
                                const char* sessionId, unsigned int& contentType, int transaction,
                                unsigned int port);
    // Type 0x9000 (or, with `reconnect`, 0xFFFF with a transaction id of
    // sixteen 0xFF bytes): RELAY-TOKEN, SESSION-ID (when given),
    // RELAY-PORT, DESTINATION-ADDRESS.
    [[nodiscard]] int SendRequest(char* buffer, unsigned int& length, const char* token,
                                  unsigned int port, AttrAddress4& destination,
                                  const char* sessionId, int transaction, bool reconnect);
    // Type 0x9009: RELAY-TOKEN, SESSION-ID.
    [[nodiscard]] int ReleaseSession(char* buffer, unsigned int& length, const char* token,
                                     const char* sessionId, int transaction);

    // Takes the first message off `data`: -2 while it is incomplete (data
    // and available untouched); otherwise its bytes are consumed (data
    // moves past them, or becomes null when nothing is left) and the result
    // is 0 when it decoded, -1 when it did not.
    [[nodiscard]] int HandleResponseMsg(char*& data, unsigned int& available, ZTurnMessage& out);

  private:
    ZTurnRelyClt() = default;
    int finish(ZTurnMessage& message, char* buffer, unsigned int& length);
};

// Copies a text into an attribute value (cut at 512 bytes).
void zturnSetString(AttrString& attribute, const char* text);
