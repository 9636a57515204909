#pragma once
// A thin layer over the system's BSD sockets, IPv4 only. Descriptors are
// records this layer allocates (freed by Close or DestroyPollableEvent);
// addresses are plain records in host byte order. Creators return a record
// or null; other calls return what the system call returns (0 or a count,
// -1 on failure, the cause then read with GetError), the address-text
// helpers 0 on success and 1 on failure. Nothing is logged or thrown.
// Results that report a failure (or hand out a record) are [[nodiscard]];
// closing, option setters and the address texts written into a buffer that
// is large enough may be called for their effect alone.
//
// A pollable event is a pipe (both ends non-blocking): any thread sets it
// by writing one byte to its peer, the polling thread waits on its reading
// end for NET_POLL_READ and drains it.

#include <poll.h>

#include <cerrno>
#include <cstdint>

struct hostent;

namespace znet {
namespace socket {

// The descriptor record. The VoIP marking of the phone keeps a stream pair
// here; this platform has no VoIP service type, so there is none.
struct NetFileDesc {
    int osfd = -1;
    bool pollable = false;        // set on the waiting end of a pollable event
    NetFileDesc* peer = nullptr;  // the written end of a pollable event
};

// An IPv4 endpoint, both fields in host byte order.
struct NetAddr {
    uint32_t ip = 0;
    uint16_t port = 0;
};

// One poll entry; `out_flags` is cleared by every Poll and then holds
// what the system reported.
struct PollDesc {
    NetFileDesc* fd = nullptr;
    int16_t in_flags = 0;
    int16_t out_flags = 0;
};

// Milliseconds; INTERVAL_NO_TIMEOUT waits without limit.
typedef uint32_t IntervalTime;

// 0 the receive side, 1 the send side, any other value both.
enum ShutdownHow : int { SHUTDOWN_RCV = 0, SHUTDOWN_SEND = 1, SHUTDOWN_BOTH = 2 };

constexpr int NET_SUCCESS = 0;
constexpr int NET_ERROR = -1;
constexpr uint32_t NET_ADDR_ANY = 0;
constexpr IntervalTime INTERVAL_NO_TIMEOUT = static_cast<IntervalTime>(-1);

constexpr int16_t NET_POLL_READ = POLLIN | POLLRDNORM;
constexpr int16_t NET_POLL_WRITE = POLLOUT;
constexpr int16_t NET_POLL_EXCEPT = POLLERR;
constexpr int16_t NET_POLL_ERR = POLLERR | POLLHUP | POLLNVAL;
constexpr int16_t NET_POLL_NVAL = POLLNVAL;

// The system's error numbers, by meaning.
constexpr int WOULD_BLOCK_ERROR = EWOULDBLOCK;
constexpr int CONNECT_IN_PROGRESS_ERROR = EINPROGRESS;
constexpr int CONNECT_RESET_ERROR = ECONNRESET;
constexpr int CONNECT_ABORTED_ERROR = ECONNABORTED;
constexpr int NOT_CONNECTED_ERROR = ENOTCONN;
constexpr int BAD_ADDRESS_ERROR = EFAULT;
constexpr int ADDRESS_NOT_SUPPORTED_ERROR = EAFNOSUPPORT;
constexpr int ADDRESS_NOT_AVAILABLE_ERROR = EADDRNOTAVAIL;
constexpr int SOCKET_ADDRESS_IS_BOUND_ERROR = EADDRINUSE;
constexpr int CONNECT_TIMEOUT_ERROR = ETIMEDOUT;
constexpr int IO_TIMEOUT_ERROR = ETIME;
constexpr int CONNECT_REFUSED_ERROR = ECONNREFUSED;
constexpr int NETWORK_UNREACHABLE_ERROR = ENETUNREACH;
constexpr int ADDRESS_IN_USE_ERROR = EADDRINUSE;
constexpr int IO_ERROR = EINVAL;
// A failure code of name resolution, not an error number.
constexpr int DIRECTORY_LOOKUP_ERROR = 1;

// Creation, naming and closing.
[[nodiscard]] NetFileDesc* NewTCPSocket();
[[nodiscard]] NetFileDesc* NewUDPSocket();
[[nodiscard]] int Bind(NetFileDesc* fd, const NetAddr* addr);
[[nodiscard]] int Listen(NetFileDesc* fd, int backlog);
// On a non-blocking socket -1 with CONNECT_IN_PROGRESS_ERROR or
// WOULD_BLOCK_ERROR means the connection is under way. The time-outs of
// Connect, Accept and the transfer calls are not applied: the calls block
// or not as the descriptor's mode says.
[[nodiscard]] int Connect(NetFileDesc* fd, const NetAddr* addr, IntervalTime timeout);
// The accepted socket's record (the peer written), or null.
[[nodiscard]] NetFileDesc* Accept(NetFileDesc* fd, NetAddr* peer, IntervalTime timeout);
[[nodiscard]] int GetSockName(NetFileDesc* fd, NetAddr* addr);
int Shutdown(NetFileDesc* fd, ShutdownHow how);
// Closes the socket; frees the record when `freeRecord` is set.
int Close(NetFileDesc* fd, bool freeRecord);
// The calling thread's last error number.
int GetError();

// Data transfer. Send never raises SIGPIPE: a closed connection is an error.
[[nodiscard]] int Send(NetFileDesc* fd, const void* buffer, int length, int flags,
                       IntervalTime timeout);
[[nodiscard]] int Recv(NetFileDesc* fd, void* buffer, int length, int flags, IntervalTime timeout);
[[nodiscard]] int SendTo(NetFileDesc* fd, const void* buffer, int length, int flags,
                         const NetAddr* to, IntervalTime timeout);
// The sender is written when the result is 0 or more.
[[nodiscard]] int RecvFrom(NetFileDesc* fd, void* buffer, int length, int flags, NetAddr* from,
                           IntervalTime timeout);

// Options: getters write the value and return the system call's result.
int GetKeepAlive(NetFileDesc* fd, int* on);
int SetKeepAlive(NetFileDesc* fd, int on);
int GetNoDelay(NetFileDesc* fd, int* on);
int SetNoDelay(NetFileDesc* fd, int on);
int GetSendBufferSize(NetFileDesc* fd, unsigned* size);
int SetSendBufferSize(NetFileDesc* fd, unsigned size);
int GetRecvBufferSize(NetFileDesc* fd, unsigned* size);
int SetRecvBufferSize(NetFileDesc* fd, unsigned size);
int GetReuseAddr(NetFileDesc* fd, int* on);
int SetReuseAddr(NetFileDesc* fd, int on);
// The socket's pending error number (0 for none); reading it clears it.
int GetPendingError(NetFileDesc* fd, int* error);
// Writes non-zero when non-blocking; 0, or 1 when the flags cannot be read.
int GetNonBlocking(NetFileDesc* fd, int* on);
// Sets or clears the non-blocking flag alone: 0, -1 when the flags cannot
// be read, 1 when they cannot be written.
int SetNonBlocking(NetFileDesc* fd, int on);

// Addresses and names.
// Dotted IPv4 text (as inet_aton reads it) into `addr`, port 0.
[[nodiscard]] int StringToNetAddr(const char* text, NetAddr* addr);
// The dotted text of the address (not the port), terminated, within `length` bytes.
int NetAddrToString(const NetAddr* addr, char* buffer, unsigned length);
// The IPv4 address of the first interface that is up and not a loopback,
// or "0.0.0.0"; always terminated. 1 when the buffer cannot hold it.
int GetLocalIP(char* buffer, unsigned length);
// The host entry of `name`, or null. The record belongs to the calling
// thread and stays valid until that thread's next call.
struct hostent* GetHostByName(const char* name);
uint32_t Htonl(uint32_t v);
uint32_t Ntohl(uint32_t v);
uint16_t Htons(uint16_t v);
uint16_t Ntohs(uint16_t v);

// Polling and pollable events.
// The number of entries with events, 0 on time-out, -1 on error.
[[nodiscard]] int Poll(PollDesc* entries, int count, IntervalTime timeout);
// The waiting end of a new event, or null.
[[nodiscard]] NetFileDesc* NewPollableEvent();
// Sends the wake-up byte: 0, or -1.
int SetPollableEvent(NetFileDesc* event);
// Consumes every wake-up that arrived: 0, or -1 when nothing was pending
// or the event is broken.
[[nodiscard]] int WaitForPollableEvent(NetFileDesc* event);
// Closes both ends and frees both records; the close result of the waiting end.
int DestroyPollableEvent(NetFileDesc* event);
// Marks the socket with the VoIP network-service type where the platform
// has one; here there is none: nothing is done and the result is 0.
int MarkSocketVOIP(NetFileDesc* fd);

}  // namespace socket
}  // namespace znet

// A connected loopback TCP pair, both ends non-blocking: 0 and both
// entries set, or -1 and both null.
[[nodiscard]] int NewTCPSocketPair(znet::socket::NetFileDesc* pair[2]);
