// The Modbus RTU master of the CPC systems: functions 03 (read holding
// registers), 06 (write one) and 16 (write several), big-endian fields, the
// CRC-16 of Modbus sent low byte first. Every exchange is a request and a
// reply of a length known in advance, read whole; an exception reply is
// shorter than any normal one and so runs into the reply time-out (1460).
//
// The two systems speak it in two dialects, which differ in how they reach
// the line and how they judge a reply:
// - MBM_LINK: through the link (serial or TCP): purge, write, read, one "wr"
//   log line; every failure counts in CommLink.errors. A reply is checked
//   for its length and header first (13), then its CRC (23); a write of
//   several registers is acknowledged without comparing its first register.
// - MBM_PORT: through the port handle of the framework's serial open: a "w"
//   and an "r" log line; a failed write is returned without counting, the
//   read counts or clears. The CRC is checked first (23), then the header
//   and the echo (2).
// The bus reads at most MBM_MAX_REGS registers at once (87 before sending).
#pragma once

#include <cstdint>

// The CRC is the Modbus sensors' MODB_Crc16.
#include "drivers/virtual/modbus_sensors.h"

struct CommLink;

enum MBM_Dialect { MBM_LINK = 0, MBM_PORT = 1 };

#define MBM_MAX_REGS 20
// The longest frame: a write of MBM_MAX_REGS registers.
#define MBM_MAX_FRAME (9 + 2 * MBM_MAX_REGS)

// Requests into out (MBM_MAX_FRAME bytes); each returns the request's length.
uint32_t MBM_BuildRead(uint8_t address, uint16_t first, uint16_t count, unsigned char* out);
uint32_t MBM_BuildWriteOne(uint8_t address, uint16_t reg, uint16_t value, unsigned char* out);
uint32_t MBM_BuildWriteMany(uint8_t address, uint16_t first, uint16_t count, const uint16_t* values,
                            unsigned char* out);
// The length of the normal reply to a request (0: a function the master does
// not speak).
uint32_t MBM_ReplyLength(const unsigned char* request);

// Judges a reply of length bytes to the request in the dialect's order; the
// values of a read (count registers, host order) go to values when given.
// 0, 13 or 2 (the dialect's mismatch), 23.
int MBM_CheckReply(MBM_Dialect dialect, const unsigned char* request, const unsigned char* reply, uint32_t length,
                   uint16_t* values);

// One exchange of the request in link->txText; the reply lands in
// link->rxText. 0, 6 (no link or no port), 87 (a frame beyond the buffers),
// or the transport's error (1460 when the reply did not come whole).
int MBM_Transact(CommLink* link, MBM_Dialect dialect, uint32_t requestLength, uint32_t replyLength,
                 uint32_t* received);

// Whole exchanges: the request built, sent, its reply judged.
int MBM_ReadRegisters(CommLink* link, MBM_Dialect dialect, uint8_t address, uint16_t first, uint16_t count,
                      uint16_t* values);
int MBM_WriteRegister(CommLink* link, MBM_Dialect dialect, uint8_t address, uint16_t reg, uint16_t value);
// 6 without values.
int MBM_WriteRegisters(CommLink* link, MBM_Dialect dialect, uint8_t address, uint16_t first, uint16_t count,
                       const uint16_t* values);
