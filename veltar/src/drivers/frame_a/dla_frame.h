// Frame protocol A of the first-generation network modules: little-endian
// request/reply frames with a CRC-32 over whole 32-bit words, carried over a
// TCP connection or a serial line.
//
// Frame: u16 magic (0xF1CD request, 0x98E1 reply), u16 sequence, u16 data
// length, u16 command (a reply echoes it, or carries a status 0x8001..),
// the data, then the u32 CRC. Every request gets exactly one reply that echoes
// its sequence number.
//
// Results are Windows error numbers (0 success); 6 answers a missing link,
// buffer or frame.
#pragma once

#include <cstdint>

struct CommLink;
struct DeviceContext;

#define DLA_MAGIC_REQ 0xF1CDu
#define DLA_MAGIC_REPLY 0x98E1u
#define DLA_MAX_DATA 0x4000u
#define DLA_HEADER_SIZE 8u
#define DLA_BUF_SIZE 16396u  // DLA_MAX_DATA + header + CRC

#define DLA_CMD_ADVSPEC 4
#define DLA_CMD_USERSPEC 6
#define DLA_CMD_PUTUSERSPEC 7
#define DLA_CMD_BEEP 0x51
#define DLA_CMD_STOPSOUND 0x53
#define DLA_CMD_FIND 0x0900
#define DLA_CMD_CONFIG 0x09BB

// The length of the user's and the advanced texts, and the bytes of a text
// record that keeps them whole with their terminator (counted in wide
// characters, whatever a wide character's size).
#define DLA_SPEC_LEN 20
#define DLA_SPEC_TEXT_BYTES ((DLA_SPEC_LEN + 1) * sizeof(wchar_t))
// The least data of a module query reply.
#define DLA_FIND_DATA 192

// The header as numbers (on the wire it is little-endian, field by field).
struct FrameAHeader {
    uint16_t magic;
    uint16_t sequence;
    uint16_t dataLen;
    uint16_t cmd;
};

// The header at the start of bytes (at least 8 of them).
FrameAHeader DLA_ParseHeader(const void* bytes);

// ---- Link set-up ------------------------------------------------------------------
// Builds the CRC table once; hex log style, dynamic buffers of DLA_BUF_SIZE
// both ways; clears the sequence counter and the library's words of the
// driver area (bytes 0, 40 and 44). 1; 0 without link. The link must be the
// one inside a DeviceContext.
int DLA_InitLink(CommLink* link);
int DLA_DoneLink();
// Stores a and b into the driver area's 11th and 12th words. 1; 0 without link.
int DLA_SetLinkWords(CommLink* link, uint32_t a, uint32_t b);
uint8_t* DLA_RequestData(CommLink* link);
uint8_t* DLA_ReplyData(CommLink* link);

// ---- Frames -----------------------------------------------------------------------
// The CRC of the len / 4 whole little-endian words of data (a remainder is
// not covered).
uint32_t DLA_Crc(const void* data, int len);
// Header and CRC around the dataLen bytes already at frame + 8; frame holds
// at least dataLen + 12 bytes. The frame's length.
uint32_t DLA_EncodeFrame(void* frame, uint16_t seq, uint16_t cmd, uint16_t dataLen);
// DLA_EncodeFrame, then the frame goes out (logged "w"). 0 or the write error.
int DLA_BuildFrame(CommLink* link, void* frame, uint16_t seq, uint16_t cmd, uint16_t dataLen);
int DLA_SendFrame(CommLink* link, void* frame, uint16_t seq, uint16_t cmd, uint16_t dataLen);
// Length and CRC of a frame whose magic is known good: 1 incomplete, 0 good,
// -1 too long (dataLen above maxData) or CRC mismatch.
int DLA_VerifyFrame(const void* buf, uint32_t len, uint32_t maxData);
// DLA_VerifyFrame after the reply magic: -1 also for a null buffer or
// another magic.
int DLA_CheckFrame(const void* buf, uint16_t len, uint16_t maxData);
// One reply frame into buf (DLA_BUF_SIZE bytes), resynchronising on 0xE1
// after stray bytes: 0, 9 (data length above DLA_MAX_DATA), 23 (CRC), 1460.
int DLA_ReceiveFrame(CommLink* link, void* buf, uint16_t* dataLen, uint32_t timeoutMs);
int DLA_ReadFrame(CommLink* link, void* buf, uint16_t* dataLen, uint32_t timeoutMs);
// COM_Drain with a scratch buffer of DLA_BUF_SIZE bytes.
int DLA_Drain(CommLink* link, void* scratch);

// The result of a reply's command field: 0 when it echoes cmd, else the
// status mapped (0x8001 170, 0x8004 124, 0x8005 997, 0x8006 4317, other 13).
int DLA_StatusResult(uint16_t replyCmd, uint16_t requestCmd);

// One exchange: the caller has put dataLen bytes at DLA_RequestData. After
// success the reply data lie at DLA_ReplyData and *replyLen (optional) holds
// their length. 9 for a sequence mismatch; link errors counted.
int DLA_Transact(CommLink* link, uint16_t cmd, uint16_t dataLen, uint16_t* replyLen, uint32_t timeoutMs);
// The same with the request's data given, put at DLA_RequestData first.
int DLA_TransactData(CommLink* link, uint16_t cmd, const void* data, uint16_t dataLen, uint16_t* replyLen,
                     uint32_t timeoutMs);
// Without data, with the link's time-out; 13 is returned as 1.
int DLA_SendCommand(CommLink* link, uint16_t cmd);

// ---- Module commands of the library (the device's link time-out) -------------------
// paramIndex names a text record that receives a copy (0 or beyond the table:
// none). 6 for a null device; the device's error status (13) as 1; a reply
// shorter than 20 bytes 1.
int DLA_ReadAdvSpec(DeviceContext* dev, uint16_t paramIndex, wchar_t* out, int len);
int DLA_ReadUserSpec(DeviceContext* dev, uint16_t paramIndex, wchar_t* out, int len);
int DLA_PutUserSpec(DeviceContext* dev, uint16_t paramIndex, const wchar_t* text, int len);
int DLA_WriteUserSpec(DeviceContext* dev, uint16_t paramIndex, const wchar_t* text, int len);
int DLA_Beep(DeviceContext* dev, uint16_t kind);
int DLA_StopErrorSound(DeviceContext* dev);
// The fixed configuration query over an open link; out (optional) gets the
// first 192 data bytes of the module's reply. 0, 13 when none came.
int DLA_QueryModuleConfig(DeviceContext* dev, uint32_t out[48]);

// The device whose link this is (links of the frame libraries always sit in
// a DeviceContext).
DeviceContext* DLA_LinkDevice(CommLink* link);
// Characters a text record holds besides its terminator.
int DLA_TextRecordChars(const DeviceContext* dev, uint16_t paramIndex, wchar_t** text);
