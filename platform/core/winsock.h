// The Windows Sockets 1.1 subset the program is written against, on Linux.
//
// Winsock names, constants and value types (option values such as the DWORD
// millisecond time-outs and the u_short linger pair), with errors reported
// through WSAGetLastError as Winsock numbers. This header stands on its own:
// it does not include the C library's socket headers, and a file must not
// include both (their constants differ from Winsock's).
//
// A SOCKET is a file descriptor. INVALID_SOCKET and SOCKET_ERROR are -1.
// Descriptor 0 could be a socket on Linux; start-up keeps descriptors 0-2
// open, so code that treats 0 as "no socket" stays right. Sockets are created
// close-on-exec, and send never raises SIGPIPE.
//
// select and fd_set are the C library's (<sys/select.h>): descriptors must
// be below FD_SETSIZE, and select reports failures through errno, not
// WSAGetLastError. WSAPoll has neither limit.
#pragma once

#include <sys/select.h>
#include <sys/types.h>

#include <cstdint>

#include "platform/core/win32.h"

typedef int SOCKET;
#define INVALID_SOCKET (-1)
#define SOCKET_ERROR (-1)

// ---- Error numbers (WSAGetLastError) ---------------------------------------
#define WSABASEERR 10000
#define WSAEINTR 10004
#define WSAEBADF 10009
#define WSAEACCES 10013
#define WSAEFAULT 10014
#define WSAEINVAL 10022
#define WSAEMFILE 10024
#define WSAEWOULDBLOCK 10035
#define WSAEINPROGRESS 10036
#define WSAEALREADY 10037
#define WSAENOTSOCK 10038
#define WSAEDESTADDRREQ 10039
#define WSAEMSGSIZE 10040
#define WSAEPROTOTYPE 10041
#define WSAENOPROTOOPT 10042
#define WSAEPROTONOSUPPORT 10043
#define WSAESOCKTNOSUPPORT 10044
#define WSAEOPNOTSUPP 10045
#define WSAEPFNOSUPPORT 10046
#define WSAEAFNOSUPPORT 10047
#define WSAEADDRINUSE 10048
#define WSAEADDRNOTAVAIL 10049
#define WSAENETDOWN 10050
#define WSAENETUNREACH 10051
#define WSAENETRESET 10052
#define WSAECONNABORTED 10053
#define WSAECONNRESET 10054
#define WSAENOBUFS 10055
#define WSAEISCONN 10056
#define WSAENOTCONN 10057
#define WSAESHUTDOWN 10058
#define WSAETIMEDOUT 10060
#define WSAECONNREFUSED 10061
#define WSAELOOP 10062
#define WSAENAMETOOLONG 10063
#define WSAEHOSTDOWN 10064
#define WSAEHOSTUNREACH 10065
#define WSASYSNOTREADY 10091
#define WSAVERNOTSUPPORTED 10092
#define WSANOTINITIALISED 10093
#define WSASYSCALLFAILURE 10107
#define WSAHOST_NOT_FOUND 11001
#define WSATRY_AGAIN 11002
#define WSANO_RECOVERY 11003
#define WSANO_DATA 11004

// The thread's last socket error: set by every function below that fails,
// and by WSASetLastError. Success leaves it as it was, as on Windows.
int WSAGetLastError();
void WSASetLastError(int error);

// The one table from errno values to Winsock numbers (EAGAIN, EWOULDBLOCK
// and EINPROGRESS all give WSAEWOULDBLOCK, the answer of a Winsock
// non-blocking call). 0 gives 0; an errno without a row gives
// WSASYSCALLFAILURE.
int PLT_ErrnoToWsa(int err);

// ---- Start-up -------------------------------------------------------------
#define WSADESCRIPTION_LEN 256
#define WSASYS_STATUS_LEN 128

struct WSADATA {
    WORD wVersion;
    WORD wHighVersion;
    char szDescription[WSADESCRIPTION_LEN + 1];
    char szSystemStatus[WSASYS_STATUS_LEN + 1];
    unsigned short iMaxSockets;
    unsigned short iMaxUdpDg;
    char* lpVendorInfo;
};
typedef WSADATA* LPWSADATA;

// Nothing to start on Linux: fills data and answers 0 (WSAEFAULT without
// data, WSAVERNOTSUPPORTED for version 0.x). WSACleanup answers 0.
int WSAStartup(WORD versionRequested, LPWSADATA data);
int WSACleanup();

// ---- Addresses ------------------------------------------------------------
#define AF_UNSPEC 0
#define AF_INET 2
#define PF_INET AF_INET

#define SOCK_STREAM 1
#define SOCK_DGRAM 2
#define SOCK_RAW 3

#define IPPROTO_IP 0
#define IPPROTO_ICMP 1
#define IPPROTO_TCP 6
#define IPPROTO_UDP 17

#define INADDR_ANY ((uint32_t)0x00000000u)
#define INADDR_LOOPBACK ((uint32_t)0x7f000001u)
#define INADDR_BROADCAST ((uint32_t)0xffffffffu)
#define INADDR_NONE ((uint32_t)0xffffffffu)

// s_addr in network byte order.
struct in_addr {
    uint32_t s_addr;
};
typedef in_addr IN_ADDR;

struct sockaddr {
    uint16_t sa_family;
    char sa_data[14];
};
typedef sockaddr SOCKADDR;

// sin_port and sin_addr in network byte order.
struct sockaddr_in {
    uint16_t sin_family;
    uint16_t sin_port;
    in_addr sin_addr;
    char sin_zero[8];
};
typedef sockaddr_in SOCKADDR_IN;

// Winsock's layout: 16-bit address type and length. The storage behind a
// hostent belongs to the calling thread and is reused by its next lookup.
struct hostent {
    char* h_name;
    char** h_aliases;
    short h_addrtype;
    short h_length;
    char** h_addr_list;
};
#define h_addr h_addr_list[0]
typedef hostent HOSTENT;

// The C library's own, with the same names and meaning as in Winsock.
extern "C" {
uint32_t htonl(uint32_t hostlong) noexcept;
uint16_t htons(uint16_t hostshort) noexcept;
uint32_t ntohl(uint32_t netlong) noexcept;
uint16_t ntohs(uint16_t netshort) noexcept;
// INADDR_NONE for text that is not an address (and for "255.255.255.255").
uint32_t inet_addr(const char* text) noexcept;
// The text in a buffer of the calling thread, overwritten by its next call.
char* inet_ntoa(in_addr address) noexcept;
}

// IPv4 addresses of the host (a null or empty name means this host), by the
// system's resolver: files first, then DNS as configured. Dotted text is
// taken as it stands. Null on failure with WSAHOST_NOT_FOUND, WSATRY_AGAIN,
// WSANO_RECOVERY or WSANO_DATA.
hostent* gethostbyname(const char* name);
// WSAEFAULT when the name does not fit with its terminator.
int gethostname(char* name, int namelen);

// The host's own IPv4 addresses (network byte order): interfaces that are
// up, without loopback, in the system's interface order. Writes at most
// capacity of them and answers how many there are, or SOCKET_ERROR.
int PLT_GetLocalIPv4Addresses(uint32_t* addresses, int capacity);

// ---- Sockets --------------------------------------------------------------
SOCKET socket(int af, int type, int protocol);
int closesocket(SOCKET s);
int connect(SOCKET s, const sockaddr* name, int namelen);
int bind(SOCKET s, const sockaddr* name, int namelen);
#define SOMAXCONN 0x7fffffff
int listen(SOCKET s, int backlog);
SOCKET accept(SOCKET s, sockaddr* addr, int* addrlen);
int getsockname(SOCKET s, sockaddr* name, int* namelen);
int getpeername(SOCKET s, sockaddr* name, int* namelen);

#define SD_RECEIVE 0
#define SD_SEND 1
#define SD_BOTH 2
int shutdown(SOCKET s, int how);

#ifndef MSG_OOB
#define MSG_OOB 0x1
#endif
#ifndef MSG_PEEK
#define MSG_PEEK 0x2
#endif
#ifndef MSG_DONTROUTE
#define MSG_DONTROUTE 0x4
#endif

// Byte counts are int as in Winsock; a peer that has gone is an error
// (WSAECONNRESET), never a signal.
int send(SOCKET s, const char* buf, int len, int flags);
int recv(SOCKET s, char* buf, int len, int flags);
int sendto(SOCKET s, const char* buf, int len, int flags, const sockaddr* to, int tolen);
int recvfrom(SOCKET s, char* buf, int len, int flags, sockaddr* from, int* fromlen);

// Linux: a raw ICMP socket receives every ICMP message of the host, on a
// local target its own echo request first; this makes it pass echo replies
// only. 0, or SOCKET_ERROR (not a raw ICMP socket).
int PLT_SetIcmpReplyFilter(SOCKET s);

// ---- Options --------------------------------------------------------------
#define SOL_SOCKET 0xffff
#define SO_DEBUG 0x0001
#define SO_ACCEPTCONN 0x0002
#define SO_REUSEADDR 0x0004
#define SO_KEEPALIVE 0x0008
#define SO_DONTROUTE 0x0010
#define SO_BROADCAST 0x0020
#define SO_LINGER 0x0080
#define SO_OOBINLINE 0x0100
#define SO_SNDBUF 0x1001
#define SO_RCVBUF 0x1002
#define SO_SNDTIMEO 0x1005
#define SO_RCVTIMEO 0x1006
#define SO_ERROR 0x1007
#define SO_TYPE 0x1008
#define TCP_NODELAY 0x0001
#define IP_TTL 4

struct linger {
    u_short l_onoff;
    u_short l_linger;  // seconds
};
typedef linger LINGER;

// Option values as Winsock takes them: BOOL or int for switches and sizes,
// a DWORD of milliseconds for SO_RCVTIMEO/SO_SNDTIMEO (0 = no time-out), the
// u_short pair above for SO_LINGER. SO_ERROR answers a Winsock number and
// clears the pending error. Unknown options fail with WSAENOPROTOOPT, short
// values with WSAEFAULT.
int setsockopt(SOCKET s, int level, int optname, const char* optval, int optlen);
int getsockopt(SOCKET s, int level, int optname, char* optval, int* optlen);

#ifndef FIONBIO
#define FIONBIO ((long)0x8004667Eu)
#endif
#ifndef FIONREAD
#define FIONREAD ((long)0x4004667Fu)
#endif
// FIONBIO: *argp non-zero switches to non-blocking. FIONREAD: the bytes that
// one recv would take (a stream's queued bytes, a datagram's size).
int ioctlsocket(SOCKET s, long cmd, u_long* argp);

// ---- Readiness ------------------------------------------------------------
// Same values as the C library's poll, so either spelling works.
#ifndef POLLIN
#define POLLIN 0x001
#define POLLPRI 0x002
#define POLLOUT 0x004
#define POLLERR 0x008
#define POLLHUP 0x010
#define POLLNVAL 0x020
#define POLLRDNORM 0x040
#define POLLRDBAND 0x080
#define POLLWRNORM 0x100
#define POLLWRBAND 0x200
#endif

struct WSAPOLLFD {
    SOCKET fd;
    short events;
    short revents;
};
typedef WSAPOLLFD* LPWSAPOLLFD;

// timeout in ms, negative = no limit. Answers the number of sockets with
// events, 0 at the time-out, SOCKET_ERROR on failure.
int WSAPoll(LPWSAPOLLFD fds, ULONG count, int timeout);
