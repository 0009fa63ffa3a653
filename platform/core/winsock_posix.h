// The C library's socket calls, reached from winsock.cpp without their
// headers: winsock.h defines Winsock's own structures under the same names,
// so the two sets of declarations cannot meet in one file. Only plain types
// pass here; addresses are passed as bytes (the IPv4 layouts agree).
// Every call answers like its C library counterpart: -1 with errno set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace plt_sock {

int Socket(int family, int type, int protocol);
int Close(int fd);
int SetNonBlocking(int fd, bool on);
int QueuedBytes(int fd, int* count);
int Connect(int fd, const void* addr, int len);
int Bind(int fd, const void* addr, int len);
int Listen(int fd, int backlog);
int Accept(int fd, void* addr, int* len);
int SockName(int fd, void* addr, int* len);
int PeerName(int fd, void* addr, int* len);
int Shutdown(int fd, int how);
long Send(int fd, const void* data, size_t len, int flags);
long Recv(int fd, void* data, size_t len, int flags);
long SendTo(int fd, const void* data, size_t len, int flags, const void* addr, int addrLen);
long RecvFrom(int fd, void* data, size_t len, int flags, void* addr, int* addrLen);
// pollfd and WSAPOLLFD share their layout.
int Poll(void* fds, unsigned long count, int timeout);

enum class Option {
    Debug,
    AcceptConn,
    ReuseAddr,
    KeepAlive,
    DontRoute,
    Broadcast,
    OobInline,
    SndBuf,
    RcvBuf,
    Type,
    TcpNoDelay,
    IpTtl,
};
int SetIntOption(int fd, Option option, int value);
int GetIntOption(int fd, Option option, int* value);
int SetTimeoutMs(int fd, bool receive, uint32_t ms);
int GetTimeoutMs(int fd, bool receive, uint32_t* ms);
int SetLinger(int fd, int on, int seconds);
int SetIcmpReplyFilter(int fd);
int GetLinger(int fd, int* on, int* seconds);
// The pending error (an errno value), cleared by reading.
int GetPendingError(int fd, int* err);

int HostName(char* name, size_t size);

enum class LookupResult { Ok, NotFound, TryAgain, NoRecovery, NoData, NoMemory, System };
// IPv4 addresses (network order) and the canonical name; System leaves errno.
LookupResult LookupIPv4(const char* name, std::string* canonical, std::vector<uint32_t>* addresses);
// Up, not loopback, IPv4, in interface order; -1 with errno on failure.
int LocalIPv4(std::vector<uint32_t>* addresses);

}  // namespace plt_sock
