// Frame protocol B of the second-generation network modules: big-endian
// request/reply frames (the data length before the sequence number) with a
// byte-wise CRC-32 over everything but the magic, carried over TCP or a
// serial line. A transaction is repeated while its reply fails.
//
// Frame: u16 magic (0x671E request, 0xB38F reply), u16 data length, u16
// sequence, u16 command (a reply echoes it or carries a status), the data
// (numbers big-endian), then the u32 CRC, big-endian.
//
// After a successful reception the four header words in the receive buffer
// are in host order; the data stay big-endian for the drivers' swaps.
// Results are Windows error numbers (0 success); 6 answers a missing link,
// buffer or frame.
#pragma once

#include <cstdint>

struct CommLink;

#define DLB_MAGIC_REQ 0x671Eu
#define DLB_MAGIC_REPLY 0xB38Fu
#define DLB_MAX_DATA 0x2000u
#define DLB_HEADER_SIZE 8u
#define DLB_BUF_SIZE 8204u  // DLB_MAX_DATA + header + CRC

// The header as numbers (big-endian on the wire, field by field).
struct FrameBHeader {
    uint16_t magic;
    uint16_t dataLen;
    uint16_t sequence;
    uint16_t cmd;
};

// The header of a frame as it lies on the wire.
FrameBHeader DLB_ParseHeader(const void* bytes);

int DLB_InitLink(CommLink* link);
int DLB_DoneLink();
int DLB_SetLinkWords(CommLink* link, uint32_t a, uint32_t b);
uint8_t* DLB_RequestData(CommLink* link);
uint8_t* DLB_ReplyData(CommLink* link);

// The CRC of len bytes (0 for null data with a non-zero length).
uint32_t DLB_Crc(const void* data, int len);
// Header and CRC around the dataLen bytes at frame + 8; the frame's length.
uint32_t DLB_EncodeFrame(void* frame, uint16_t seq, uint16_t cmd, uint16_t dataLen);
int DLB_BuildFrame(CommLink* link, void* frame, uint16_t seq, uint16_t cmd, uint16_t dataLen);
int DLB_SendFrame(CommLink* link, void* frame, uint16_t seq, uint16_t cmd, uint16_t dataLen);
// 1 incomplete, 0 a complete reply with a good CRC, -1 null, wrong magic,
// data length above 8192 or CRC mismatch. Changes nothing.
int DLB_CheckFrame(const void* buf, uint16_t len);
// One reply into buf (DLB_BUF_SIZE bytes): 0, 9, 23, 1460.
int DLB_ReceiveFrame(CommLink* link, void* buf, uint16_t* dataLen, uint32_t timeoutMs);
int DLB_ReadFrame(CommLink* link, void* buf, uint16_t* dataLen, uint32_t timeoutMs);
int DLB_Drain(CommLink* link, void* scratch);

// One transaction with CommLink.retries further attempts on a failed
// reception, all with the same sequence number.
int DLB_DoTransact(CommLink* link, uint16_t cmd, uint16_t dataLen, uint16_t* replyLen, uint32_t timeoutMs);
int DLB_Transact(CommLink* link, uint16_t cmd, uint16_t dataLen, uint16_t* replyLen, uint32_t timeoutMs);
// Without data, with the link's time-out; 13 is returned as 1.
int DLB_SendCommand(CommLink* link, uint16_t cmd);

// Host order <-> big-endian in place; the new value.
uint16_t DLB_SwapU16(uint16_t* v);
uint32_t DLB_SwapU32(uint32_t* v);
// Both words converted and exchanged.
uint64_t DLB_SwapU64(uint32_t v[2]);

// Big-endian field readers and writers of request and reply data.
uint16_t DLB_Get16(const uint8_t* p);
uint32_t DLB_Get32(const uint8_t* p);
void DLB_Put16(uint8_t* p, uint16_t v);
void DLB_Put32(uint8_t* p, uint32_t v);
