// Frame protocol B: frames, reception with resynchronisation, the
// transaction with its repeats, and the byte-order helpers.
#include "drivers/frame_b/dlb_frame.h"

#include <bit>
#include <cstring>

#include "devices/comm_link.h"
#include "devices/comm_log.h"
#include "devices/crc_engine.h"
#include "devices/device_context.h"
#include "drivers/common/drv_reply_frame.h"
#include "drivers/frame_a/dla_frame.h"
#include "platform/core/win32.h"
#include "platform/core/winerror.h"

namespace {

// Builds, sends, receives and checks the protocol's frames on a CommLink. A caller puts its data
// at DLB_RequestData, runs a transaction and reads the answer at DLB_ReplyData. The transaction
// drains or reconnects the link, wraps the data in a header and CRC, receives into the link's
// receive buffer and then compares sequence and command. Both buffers belong to the link, so a
// reply has to be used before the next transaction. DLB_InitLink comes first, because it sets the
// buffer sizes and restarts the sequence counter.
const Crc32Table& Table() { return DRV_FrameCrcTable(); }

// DLB_DoTransact and DLB_Transact return 13 unchanged, so a caller that wants 1 for it has to map
// it itself.
int CommandResult(int r) { return r == ERROR_INVALID_DATA ? ERROR_INVALID_FUNCTION : r; }

}  // namespace

// Reading byte by byte works at odd addresses and on either host order: the bytes 12 34 give
// 0x1234.
uint16_t DLB_Get16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
uint32_t DLB_Get32(const uint8_t* p) {
    // The casts come before the shifts because a byte promotes to int, where a top byte of 0x80 or
    // more shifted by 24 would reach the sign bit.
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}
void DLB_Put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
void DLB_Put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

FrameBHeader DLB_ParseHeader(const void* bytes) {
    const auto* p = static_cast<const uint8_t*>(bytes);
    return FrameBHeader{DLB_Get16(p), DLB_Get16(p + 2), DLB_Get16(p + 4), DLB_Get16(p + 6)};
}

int DLB_InitLink(CommLink* link) {
    if (!link) return 0;
    Table();
    DeviceContext* dev = DLA_LinkDevice(link);
    link->logStyle = COMLOG_HEX;
    link->dynBuffers = 1;
    link->txSize = DLB_BUF_SIZE;
    link->rxSize = DLB_BUF_SIZE;
    dev->frameSeq = 0;
    dev->driverWord0 = 0;
    dev->linkWords[0] = 0;
    return 1;
}

int DLB_DoneLink() { return 1; }

int DLB_SetLinkWords(CommLink* link, uint32_t a, uint32_t b) { return DLA_SetLinkWords(link, a, b); }

// Both generations' headers are 8 bytes, so the data sit where frame A's do.
static_assert(DLB_HEADER_SIZE == DLA_HEADER_SIZE);
uint8_t* DLB_RequestData(CommLink* link) { return DLA_RequestData(link); }
uint8_t* DLB_ReplyData(CommLink* link) { return DLA_ReplyData(link); }

uint32_t DLB_Crc(const void* data, int len) {
    if (!data && len) return 0;
    return PCRC_ComputeTable(&Table(), data, len);
}

uint32_t DLB_EncodeFrame(void* frame, uint16_t seq, uint16_t cmd, uint16_t dataLen) {
    auto* p = static_cast<uint8_t*>(frame);
    DLB_Put16(p, DLB_MAGIC_REQ);
    DLB_Put16(p + 2, dataLen);
    DLB_Put16(p + 4, seq);
    DLB_Put16(p + 6, cmd);
    // The CRC runs from the length word: 6 header bytes plus the data. With 4 data bytes it covers
    // 10 bytes, lies at offset 12 and makes a frame of 16. It comes last because the header words
    // before it are part of the sum, and the data must already be in place.
    DLB_Put32(p + DLB_HEADER_SIZE + dataLen, DLB_Crc(p + 2, dataLen + 6));
    return dataLen + 12u;
}

int DLB_BuildFrame(CommLink* link, void* frame, uint16_t seq, uint16_t cmd, uint16_t dataLen) {
    return DRV_WriteFrame(link, frame, DLB_EncodeFrame(frame, seq, cmd, dataLen));
}

int DLB_SendFrame(CommLink* link, void* frame, uint16_t seq, uint16_t cmd, uint16_t dataLen) {
    if (!link || !frame) return ERROR_INVALID_HANDLE;
    return DLB_BuildFrame(link, frame, seq, cmd, dataLen);
}

int DLB_CheckFrame(const void* buf, uint16_t len) {
    if (!buf) return -1;
    const auto* p = static_cast<const uint8_t*>(buf);
    // A wrong magic is reported as soon as two bytes are there; with 0 or 1 byte the frame still
    // counts as incomplete.
    if (len >= 2 && DLB_Get16(p) != DLB_MAGIC_REPLY) return -1;
    if (len < 12) return 1;
    const uint32_t dataLen = DLB_Get16(p + 2);
    // This test stands before the completeness test; otherwise a corrupt length such as 0xFFFF
    // would be answered with "incomplete" and the caller would go on waiting.
    if (dataLen > DLB_MAX_DATA) return -1;
    if (len < dataLen + 12) return 1;
    return DLB_Crc(p + 2, static_cast<int>(dataLen + 6)) == DLB_Get32(p + 8 + dataLen) ? 0 : -1;
}

namespace {

uint32_t FrameDataLen(const uint8_t* frame) { return DLB_Get16(frame + 2); }
bool FrameCrcGood(const uint8_t* frame, uint32_t dataLen) {
    return DLB_Crc(frame + 2, static_cast<int>(dataLen + 6)) == DLB_Get32(frame + 8 + dataLen);
}

constexpr DRV_ReplyFrame kReplyFrame{{0xB3, 0x8F}, DLB_MAX_DATA, FrameDataLen, FrameCrcGood, false};

// A received reply's header words are left in host order for the drivers.
int Receive(CommLink* link, void* buf, uint32_t capacity, uint16_t* dataLen, uint32_t timeoutMs) {
    const int r = DRV_ReceiveReply(link, kReplyFrame, buf, capacity, dataLen, timeoutMs);
    // The conversion happens once, and only after success. Later readers must copy the header as
    // it is, since DLB_ParseHeader would swap its words again on a little-endian host.
    if (r == 0) {
        const FrameBHeader h = DLB_ParseHeader(buf);
        std::memcpy(buf, &h, sizeof h);
    }
    return r;
}

}  // namespace

int DLB_ReceiveFrame(CommLink* link, void* buf, uint16_t* dataLen, uint32_t timeoutMs) {
    return Receive(link, buf, DLB_BUF_SIZE, dataLen, timeoutMs);
}

int DLB_ReadFrame(CommLink* link, void* buf, uint16_t* dataLen, uint32_t timeoutMs) {
    if (!link || !buf) return ERROR_INVALID_HANDLE;
    return DLB_ReceiveFrame(link, buf, dataLen, timeoutMs);
}

int DLB_Drain(CommLink* link, void* scratch) {
    if (!link) return ERROR_INVALID_HANDLE;
    return COM_Drain(link, scratch, scratch ? DLB_BUF_SIZE : 0);
}

int DLB_DoTransact(CommLink* link, uint16_t cmd, uint16_t dataLen, uint16_t* replyLen, uint32_t timeoutMs) {
    DeviceContext* dev = DLA_LinkDevice(link);
    const uint16_t seq = static_cast<uint16_t>(dev->frameSeq);
    // The counter moves only when bit 0 of frameFlags is set; otherwise successive transactions
    // carry the same number. It moves before anything is sent, so a failed transaction uses up its
    // number too.
    if (dev->frameFlags & 1u) ++dev->frameSeq;
    // Failed reconnects and failed receptions draw on the same budget: with retries at 2 there are
    // at most three passes, whatever mix of failures occurs.
    uint32_t attempts = link->retries;
    int r = 0;
    uint16_t got = 0;
    for (;;) {
        r = DRV_DrainOrReconnect(link);
        if (r) {
            if (attempts == 0) break;
            --attempts;
            continue;
        }
        // These conditions end the loop without using the remaining attempts. The sum is unsigned
        // 32-bit, so a large dataLen cannot wrap it.
        if (!link->txBuf || dataLen > DLB_MAX_DATA || dataLen + 12u > DRV_RequestRoom(link, DLB_BUF_SIZE)) {
            r = ERROR_INVALID_HANDLE;
            break;
        }
        // Encoding writes only around the data, so a repeat sends the same bytes under the same
        // number. A write error ends the loop, unlike a failed reception.
        r = DLB_BuildFrame(link, link->txBuf, seq, cmd, dataLen);
        if (r) break;
        r = link->rxBuf ? Receive(link, link->rxBuf, DRV_ReplyRoom(link, DLB_BUF_SIZE), &got, timeoutMs)
                        : ERROR_INVALID_HANDLE;
        if (r == 0) break;
        if (attempts == 0) break;
        --attempts;
    }
    if (DRV_CountExchange(link, r)) return r;
    if (replyLen) *replyLen = got;
    FrameBHeader h;
    std::memcpy(&h, link->rxBuf, sizeof h);
    // A reply with a foreign sequence number gives 9 and is not repeated, because the loop has
    // already ended. *replyLen is set by then, so it alone does not show success.
    if (h.sequence != seq) return ERROR_INVALID_BLOCK;
    return DLA_StatusResult(h.cmd, cmd);
}

int DLB_Transact(CommLink* link, uint16_t cmd, uint16_t dataLen, uint16_t* replyLen, uint32_t timeoutMs) {
    if (!link || !link->rxBuf) return ERROR_INVALID_HANDLE;
    return DLB_DoTransact(link, cmd, dataLen, replyLen, timeoutMs);
}

int DLB_SendCommand(CommLink* link, uint16_t cmd) {
    if (!link || !link->rxBuf) return ERROR_INVALID_HANDLE;
    return CommandResult(DLB_DoTransact(link, cmd, 0, nullptr, link->timeout));
}

uint16_t DLB_SwapU16(uint16_t* v) {
    if constexpr (std::endian::native == std::endian::little) *v = static_cast<uint16_t>((*v >> 8) | (*v << 8));
    return *v;
}

uint32_t DLB_SwapU32(uint32_t* v) {
    if constexpr (std::endian::native == std::endian::little) *v = __builtin_bswap32(*v);
    return *v;
}

uint64_t DLB_SwapU64(uint32_t v[2]) {
    if constexpr (std::endian::native == std::endian::little) {
        // The bytes 01 to 08 become v[0] = 0x05060708 and v[1] = 0x01020304 on a little-endian
        // host, which read together are 0x0102030405060708. The first word is saved because v[0]
        // is overwritten before v[1] is set.
        const uint32_t a = __builtin_bswap32(v[0]);
        v[0] = __builtin_bswap32(v[1]);
        v[1] = a;
    }
    uint64_t out;
    // Copying avoids reading a pair of 32-bit words through a 64-bit pointer, for which they may
    // not be aligned.
    std::memcpy(&out, v, sizeof out);
    return out;
}
