// Sockets of the communication layer: the TCP connect with a time-out, send
// and receive under TCP links, the UDP helpers of the network drivers' LAN
// discovery, a TCP presence probe and IPv4 text conversions; then a
// self-contained set for diagnostics: a one-shot TCP request, name
// resolution, ICMP ping with its report, and their error texts.
//
// IPv4 only. Hosts of links are dotted-decimal texts (no name lookup).
// A "host-order address" is a u32 whose most significant byte is the first
// octet. A zero-time poll checks one socket's readiness and returns at once.
#pragma once

#include <cstdint>
#include <cstdio>

struct sockaddr;
typedef int SOCKET;

// ---- Socket library -------------------------------------------------------
// 1 when the socket library (version 1.1) started; once for the program.
int COM_WsaStartup();
int COM_WsaCleanup();

// ---- TCP ------------------------------------------------------------------
// 0 connected, -1 not. Polls every 100 ms until timeoutMs has passed; a
// refused connection is reported only at the time-out (at once under a test's
// silence probe, devices/comm_link.h; WSAGetLastError then holds the refusal,
// or WSAETIMEDOUT). The socket is left in blocking mode.
int COM_ConnectTimeout(SOCKET s, const sockaddr* addr, int addrLen, int timeoutMs);
// The connected socket, or 0 with the last error 6 (no socket) or 1229 (no
// connection; the socket is closed again).
SOCKET COM_TcpConnect(const wchar_t* host, int port, int timeoutMs);
// 1 when closed.
int COM_TcpClose(SOCKET s);
// 1 when the host accepted a connection within timeoutMs (closed at once).
int COM_ProbeTcp(const wchar_t* host, int port, int timeoutMs);
// One send: 0 (a partial send shows in sent), or 29 when it failed (sent 0).
int COM_TcpSend(SOCKET s, const void* data, uint32_t len, uint32_t* sent);
// 0 or 1460. A zero-time poll, then one receive of up to size bytes when
// readable; got is 0 when nothing was waiting and when the peer has closed.
int COM_TcpReceive(SOCKET s, void* buffer, uint32_t size, uint32_t* got);
// 1 readable, 0 not, -1 when the poll failed.
int COM_TcpReadable(SOCKET s);
// 0: a TCP link has nothing to purge.
int COM_TcpPurge(SOCKET s);
// mode non-zero: non-blocking. 0, or -1 when the mode could not be set.
int COM_SetNonBlocking(SOCKET s, int mode);
// 1 for a socket (neither 0 nor INVALID_SOCKET).
int COM_IsSocket(SOCKET s);

// ---- UDP (LAN discovery) --------------------------------------------------
// The dotted text of the n-th IPv4 address of this host (interfaces that are
// up, loopback left out, n from 0), in a buffer of the calling thread that its
// next call overwrites; null when the host has fewer.
const char* COM_GetLocalAddress(int n);
// Address reuse, then bind to localIp:port. 1 bound, 0 otherwise (also for
// an invalid socket or a null address).
int COM_BindUdp(SOCKET s, const char* localIp, int port);
int COM_BindUdpAny(SOCKET s, int port);
// 1 when the broadcast option was set to (on != 0).
int COM_SetBroadcast(SOCKET s, int on);
// 1 when bytes were sent to 255.255.255.255:port.
int COM_SendBroadcast(SOCKET s, const void* data, int len, int port);

// ---- Address texts --------------------------------------------------------
// 1 when four dot-separated decimal parts were read, each beginning with a
// digit and at most 255; text after the fourth part is ignored.
int COM_ParseIp(const wchar_t* text, uint32_t* address);
// "%u.%u.%u.%u" into a buffer of at least 16 characters; 0 for no buffer.
int COM_FormatIp(uint32_t address, wchar_t* buffer);
// The dotted text of the address the standard conversion makes of text
// (unparsable text gives "255.255.255.255"), in a buffer of the thread.
const char* COM_NormalizeIp(const char* text);
// -1, 0 or 1 over the converted addresses as u32 in the machine's byte
// order, so the last octet weighs most.
int COM_CompareIp(const char* a, const char* b);

// ---- One-shot request, resolution, ping -----------------------------------
// 0, or -31 (no socket), -32 (linger option), -33 (no connection), -37 (send
// failed), -39 (no reply within 2 s), -38 (receive failed). Without a reply
// buffer the request is only sent. The reply is NUL-terminated.
int COM_RequestOnce(const char* address, int port, const char* request, char* reply, int size);
// 0 with the dotted text of name's first address in out (cut to length - 1
// characters), or -7 when name neither resolves nor is a dotted address.
int COM_Resolve(const char* name, char* out, int length);

// Echo requests as sent: 44 bytes, the tick count at byte 8, the echo text
// from byte 12.
#define COM_ECHO_SIZE 44
#define COM_ECHO_ATTEMPTS 4

// How the reply reached us: a raw ICMP socket delivers the IP header in
// front; a datagram ("ping") socket delivers only the ICMP message, and the
// kernel chose the identifier and delivers only this socket's replies.
#define COM_ECHO_DGRAM 0
#define COM_ECHO_RAW 1

struct EchoReply {
    uint16_t id;
    uint16_t seq;
    int32_t length;      // the packet's length
    int32_t dataLength;  // length - IP header - 12
    uint32_t sentTick;   // the tick count the request carried
};

// The Internet checksum (RFC 1071) of len bytes, ready to be stored in the
// machine's byte order.
uint16_t COM_InetChecksum(const void* data, int len);
// 0, or -16 when the packet is too short for its IP header (raw) plus the
// echo header and time stamp, or its IP header length is impossible; -17
// when it is not an echo reply; -18 when a raw reply's identifier is not
// this process's.
int COM_DecodeEchoReply(const void* packet, int length, EchoReply* facts, int kind);
// 0 or a negative code: -3 no ICMP socket, -4 time-outs not set, -7 unknown
// host, -10 send failed. Sends COM_ECHO_ATTEMPTS echo requests; ratio gets
// the share answered (0 to 1); report, when given, the text report.
int COM_Ping(const char* host, double* ratio, FILE* report);
// The ping tester's ICMP socket: a datagram ("ping") socket bound so that
// the kernel puts id into its requests, where the system allows those to
// this user, else a raw socket that receives echo replies only. *kind :=
// COM_ECHO_DGRAM or COM_ECHO_RAW; *replyId := the identifier its replies
// carry (the kernel's own when another socket holds id). INVALID_SOCKET
// (-1) when neither kind can be opened.
SOCKET COM_OpenEchoSocket(uint16_t id, int* kind, uint16_t* replyId);
// A short text for the codes of this set, in one of five rotating buffers of
// the calling thread.
const char* COM_ErrorText(int code);
