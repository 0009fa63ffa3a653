// Request/reply frames of the network modules' libraries: an 8-byte header
// that holds the data length, the data, a 4-byte CRC. Both generations
// receive a reply the same way; what tells them apart (the reply magic, where
// the length sits and in which byte order, what the CRC covers) is a
// DRV_ReplyFrame of the family's frame file.
#pragma once

#include <cstdint>

struct CommLink;
struct Crc32Table;

// Header and CRC around a frame's data.
#define DRV_REPLY_FRAME_EXTRA 12u

struct DRV_ReplyFrame {
    uint8_t magic[2];  // the reply magic as it lies on the wire
    uint32_t maxData;  // a header that announces more is refused
    // The data length of the header at frame (8 bytes held).
    uint32_t (*dataLen)(const uint8_t* frame);
    // Whether the CRC behind the dataLen bytes of data matches.
    bool (*crcGood)(const uint8_t* frame, uint32_t dataLen);
    // A failed read ends the reception as its time-out does, what was held
    // logged; otherwise the reception ends at once, logging nothing.
    bool logFailedRead;
};

// One reply frame into capacity bytes of buf, waiting at most limitMs on the
// line's clock. Stray bytes in front of the reply are logged and dropped up
// to the next byte that may begin the magic; a frame that does not fit runs
// into the time-out. 0 (*dataLen set), ERROR_INVALID_BLOCK (data length
// above maxData), ERROR_CRC, ERROR_TIMEOUT.
int DRV_ReceiveReply(CommLink* link, const DRV_ReplyFrame& frame, void* buf, uint32_t capacity, uint16_t* dataLen,
                     uint32_t limitMs);

// The CRC-32 table of both generations' frames, built on first use.
const Crc32Table& DRV_FrameCrcTable();

// Writes len bytes of a frame and logs them ("w"). 0 or the write error.
int DRV_WriteFrame(CommLink* link, const void* frame, uint32_t len);

// Clears what came in before a request. A module that resets or closes its
// TCP connection (a power cycle, its own watchdog) leaves the socket dead for
// good, every later request failing with a write fault: a connection found
// closed here is opened again, the request waiting in the send buffer kept,
// so the next exchange goes to the module anew. 0, or the reconnection's
// failure (the exchange then fails with it; the next one tries again).
int DRV_DrainOrReconnect(CommLink* link);

// Keeps the link's count of failed exchanges in a row: one more for a
// failure r, none after a success. r.
int DRV_CountExchange(CommLink* link, int r);

// The room of the link's receive and send buffers for frames of at most
// bufSize bytes: the link's own inline text or its allocated block.
uint32_t DRV_ReplyRoom(const CommLink* link, uint32_t bufSize);
uint32_t DRV_RequestRoom(const CommLink* link, uint32_t bufSize);
