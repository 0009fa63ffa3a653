// Frame protocol A: frames, reception with resynchronisation, the
// transaction and the library's own module commands.
#include "drivers/frame_a/dla_frame.h"

#include <bit>
#include <cstddef>
#include <cstring>
#include <cwchar>
#include <vector>

#include "devices/comm_link.h"
#include "devices/comm_log.h"
#include "devices/comm_reply.h"
#include "devices/crc_engine.h"
#include "devices/device_context.h"
#include "devices/device_params.h"
#include "drivers/common/drv_clock.h"
#include "drivers/common/drv_reply_frame.h"
#include "platform/core/win32.h"
#include "platform/core/winerror.h"

namespace {

const Crc32Table& Table() { return DRV_FrameCrcTable(); }

// Writing byte by byte gives the wire order on any host and needs no aligned address: 0xF1CD goes
// out as CD F1.
void Put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
// Each byte is widened to 32 bits before its shift, so a top byte of 0x80 or more does not run
// into the sign bit of an int.
uint32_t Get32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

// The fixed configuration query: a frame-A request with sequence 0x00BB and
// 44 data bytes of a counting pattern, then one trailing zero byte.
constexpr uint16_t kConfigSeq = 0x00BB;
// With the 8 header bytes this makes 52, or 13 whole words, so the CRC covers the complete
// pattern.
constexpr int kConfigData = 44;
// How long the configuration query collects the answer.
constexpr DWORD kConfigWindowMs = 200;

// Only 13 is changed; a busy module still comes back as ERROR_BUSY.
int SpecResult(int r) { return r == ERROR_INVALID_DATA ? ERROR_INVALID_FUNCTION : r; }

// Copies n characters into the text record, cut to what its block holds.
void StoreSpecText(DeviceContext* dev, uint16_t paramIndex, const wchar_t* text, int n) {
    wchar_t* block = nullptr;
    const int cap = DLA_TextRecordChars(dev, paramIndex, &block);
    if (cap < 0) return;
    // The capacity already leaves out the terminator, so block[count] stays inside the block even
    // when count equals cap. A capacity of 0 stores an empty text.
    const int count = n < cap ? n : cap;
    std::wmemcpy(block, text, static_cast<size_t>(count));
    block[count] = L'\0';
}

// Each reply byte becomes one wide character, without any multi-byte decoding. A record that
// cannot take the text is skipped silently and does not change the result.
int ReadSpec(DeviceContext* dev, uint16_t cmd, uint16_t paramIndex, wchar_t* out, int len) {
    if (!dev) return ERROR_INVALID_HANDLE;
    uint16_t got = 0;
    const int r = DLA_Transact(&dev->link, cmd, 0, &got, dev->link.timeout);
    if (r) return SpecResult(r);
    if (got < DLA_SPEC_LEN) return ERROR_INVALID_FUNCTION;
    const uint8_t* data = DLA_ReplyData(&dev->link);
    wchar_t text[DLA_SPEC_LEN + 1] = {};
    for (int i = 0; i < DLA_SPEC_LEN; ++i) text[i] = static_cast<wchar_t>(data[i]);
    StoreSpecText(dev, paramIndex, text, DLA_SPEC_LEN);
    if (out) {
        // The caller's buffer gets at most 20 characters and no terminator, so the caller must add
        // one. A len of zero or less copies nothing.
        const int n = len < DLA_SPEC_LEN ? len : DLA_SPEC_LEN;
        for (int i = 0; i < n; ++i) out[i] = text[i];
    }
    return 0;
}

}  // namespace

FrameAHeader DLA_ParseHeader(const void* bytes) {
    const auto* p = static_cast<const uint8_t*>(bytes);
    return FrameAHeader{Get16(p), Get16(p + 2), Get16(p + 4), Get16(p + 6)};
}

DeviceContext* DLA_LinkDevice(CommLink* link) {
    if (!link) return nullptr;
    // The link is a member embedded in the DeviceContext, so subtracting its offset gives the
    // owner. For a CommLink standing on its own the result would point at unrelated memory.
    return reinterpret_cast<DeviceContext*>(reinterpret_cast<char*>(link) - offsetof(DeviceContext, link));
}

int DLA_TextRecordChars(const DeviceContext* dev, uint16_t paramIndex, wchar_t** text) {
    if (!dev || paramIndex == 0 || paramIndex >= dev->paramCount || !dev->params) return -1;
    const ParamRecord& rec = dev->params[paramIndex];
    if ((rec.type != DVT_TEXT && rec.type != DVT_BLOB) || !rec.val.blob.data) return -1;
    // The record's length counts bytes. With two-byte characters, 42 bytes give 21 characters and
    // a capacity of 20; 2 bytes give a capacity of 0, and 1 byte is refused.
    const int chars = static_cast<int>(rec.val.blob.len / sizeof(wchar_t));
    if (chars < 1) return -1;
    *text = static_cast<wchar_t*>(rec.val.blob.data);
    const int cap = chars - 1;  // the terminator keeps its place
    return cap < DLA_SPEC_LEN ? cap : DLA_SPEC_LEN;
}

int DLA_InitLink(CommLink* link) {
    if (!link) return 0;
    Table();
    DeviceContext* dev = DLA_LinkDevice(link);
    // DLA_OpenDevice runs this before COM_Open, so log style and buffer sizes are set by the time
    // the link opens, and each open starts again from sequence 0.
    link->logStyle = COMLOG_HEX;
    link->dynBuffers = 1;
    link->txSize = DLA_BUF_SIZE;
    link->rxSize = DLA_BUF_SIZE;
    dev->frameSeq = 0;
    dev->driverWord0 = 0;
    dev->linkWords[0] = 0;
    dev->linkWords[1] = 0;
    return 1;
}

int DLA_DoneLink() { return 1; }

int DLA_SetLinkWords(CommLink* link, uint32_t a, uint32_t b) {
    if (!link) return 0;
    DeviceContext* dev = DLA_LinkDevice(link);
    dev->linkWords[0] = a;
    dev->linkWords[1] = b;
    return 1;
}

uint8_t* DLA_RequestData(CommLink* link) {
    return link && link->txBuf ? reinterpret_cast<uint8_t*>(link->txBuf) + DLA_HEADER_SIZE : nullptr;
}
// This points into the link's own receive buffer, so the next exchange overwrites the data; copy
// whatever must last longer.
uint8_t* DLA_ReplyData(CommLink* link) {
    return link && link->rxBuf ? reinterpret_cast<uint8_t*>(link->rxBuf) + DLA_HEADER_SIZE : nullptr;
}

uint32_t DLA_Crc(const void* data, int len) {
    const Crc32Table& table = Table();
    // Fewer than four bytes hold no whole word, so the result is the table's start value.
    if (!data || len < 4) return PCRC_TableInitValue(&table);
    // The words are taken as little-endian numbers whatever the host order.
    const auto* p = static_cast<const uint8_t*>(data);
    // The division drops the remainder: 8 header bytes and 5 data bytes make 13, of which 3 words
    // or 12 bytes are summed, and the last data byte does not affect the CRC.
    const int words = len / 4;
    // On a little-endian host the frame's bytes are those words already: no
    // copy of a whole scan frame (32 KB twenty times a second) per check.
    if constexpr (std::endian::native == std::endian::little)
        return PCRC_ComputeWords(&table, reinterpret_cast<const uint32_t*>(p), static_cast<uint32_t>(words) * 4);
    std::vector<uint32_t> buffer(static_cast<size_t>(words));
    for (int i = 0; i < words; ++i) buffer[static_cast<size_t>(i)] = Get32(p + 4 * i);
    return PCRC_ComputeWords(&table, buffer.data(), static_cast<uint32_t>(words) * 4);
}

uint32_t DLA_EncodeFrame(void* frame, uint16_t seq, uint16_t cmd, uint16_t dataLen) {
    auto* p = static_cast<uint8_t*>(frame);
    Put16(p, DLA_MAGIC_REQ);
    Put16(p + 2, seq);
    Put16(p + 4, dataLen);
    Put16(p + 6, cmd);
    // This comes last because the CRC covers the header as well as the data. It follows the data
    // directly, without padding to a word boundary.
    Put32(p + DLA_HEADER_SIZE + dataLen, DLA_Crc(p, static_cast<int>(DLA_HEADER_SIZE + dataLen)));
    return dataLen + 12u;
}

int DLA_BuildFrame(CommLink* link, void* frame, uint16_t seq, uint16_t cmd, uint16_t dataLen) {
    return DRV_WriteFrame(link, frame, DLA_EncodeFrame(frame, seq, cmd, dataLen));
}

int DLA_SendFrame(CommLink* link, void* frame, uint16_t seq, uint16_t cmd, uint16_t dataLen) {
    if (!link || !frame) return ERROR_INVALID_HANDLE;
    return DLA_BuildFrame(link, frame, seq, cmd, dataLen);
}

int DLA_VerifyFrame(const void* buf, uint32_t len, uint32_t maxData) {
    if (len < 12) return 1;
    const auto* p = static_cast<const uint8_t*>(buf);
    const uint32_t dataLen = Get16(p + 4);
    // The limit is tested before completeness, so a damaged length field is reported at once
    // instead of making the caller wait for bytes that will not come.
    if (dataLen > maxData) return -1;
    // A data length of 20 needs 32 bytes, so 31 count as incomplete. Bytes beyond the frame are
    // ignored.
    if (len < dataLen + 12) return 1;
    return DLA_Crc(p, static_cast<int>(dataLen + 8)) == Get32(p + 8 + dataLen) ? 0 : -1;
}

int DLA_CheckFrame(const void* buf, uint16_t len, uint16_t maxData) {
    if (!buf) return -1;
    // With fewer than two bytes the magic cannot be judged yet, and DLA_VerifyFrame then answers 1
    // for incomplete.
    if (len >= 2 && Get16(static_cast<const uint8_t*>(buf)) != DLA_MAGIC_REPLY) return -1;
    return DLA_VerifyFrame(buf, len, maxData);
}

namespace {

uint32_t FrameDataLen(const uint8_t* frame) { return Get16(frame + 4); }
// This reads up to the end of the CRC, so all dataLen + 12 bytes must have arrived before it is
// called.
bool FrameCrcGood(const uint8_t* frame, uint32_t dataLen) {
    return DLA_Crc(frame, static_cast<int>(dataLen + 8)) == Get32(frame + 8 + dataLen);
}

// The two start bytes are DLA_MAGIC_REPLY in wire order, low byte first; the two must be changed
// together.
constexpr DRV_ReplyFrame kReplyFrame{{0xE1, 0x98}, DLA_MAX_DATA, FrameDataLen, FrameCrcGood, true};

// The time-out is the links' reply time-out, which tests may shorten.
int Receive(CommLink* link, void* buf, uint32_t capacity, uint16_t* dataLen, uint32_t timeoutMs) {
    return DRV_ReceiveReply(link, kReplyFrame, buf, capacity, dataLen, COM_ReplyTimeout(timeoutMs));
}

// The first whole answer to the configuration query among the bytes that
// came in its window (module answers of other kinds may come first).
const uint8_t* FindConfigAnswer(const uint8_t* rx, uint32_t got) {
    // The test adds to i because got is unsigned: got - 12 would wrap to a huge number when fewer
    // than 12 bytes came.
    for (uint32_t i = 0; i + 12 <= got; ++i) {
        if (rx[i] != 0xE1 || Get16(rx + i) != DLA_MAGIC_REPLY) continue;
        // A frame cut off by the end of the window gives 1 and is passed over like a damaged one.
        // The search then moves on by a single byte, so a chance magic inside other data cannot
        // hide a real frame behind it.
        if (DLA_VerifyFrame(rx + i, got - i, 0xFFFF) != 0) continue;
        // The answer carries DLA_CMD_FIND, not the DLA_CMD_CONFIG of the request. DLA_Transact
        // would take that for a status and return ERROR_INVALID_DATA, so this query has its own
        // receive path.
        if (DLA_ParseHeader(rx + i).cmd == DLA_CMD_FIND) return rx + i;
    }
    return nullptr;
}

// The configuration answer is whatever came in its window. The bytes are
// taken as they come (a unit's silence shows only once they were read), and
// under a test's silence probe the window closes once the answer is in
// (nothing after it counts) or the unit is known to have said all it will;
// the program always waits the window out.
int ReadConfigWindow(CommLink* link, uint8_t* rx, uint32_t* got) {
    const bool probed = COM_SilenceProbed();
    const ReplyLine line{link->handle, link->type == COML_TCP, kConfigWindowMs};
    const double end = COM_LineNowMs(link->handle) + kConfigWindowMs;
    while (COM_LineNowMs(link->handle) < end) {
        if (COM_Available(link) > 0) {
            uint32_t n = 0;
            const int r = COM_Read(link, rx + *got, DLA_MAX_DATA - *got, &n);
            if (r) return r;
            *got += n;
            // A full buffer ends the window early, which also keeps the size passed to COM_Read
            // above zero in the next round.
            if (*got >= DLA_MAX_DATA || (probed && FindConfigAnswer(rx, *got))) return 0;
            continue;
        }
        if (COM_ReplyWaitInput(line, end)) return 0;  // known quiet: only under a test's probe
    }
    // One last read collects bytes that arrived between the final check in the loop and the end of
    // the window.
    uint32_t n = 0;
    const int r = COM_Read(link, rx + *got, DLA_MAX_DATA - *got, &n);
    *got += n;
    return r;
}

}  // namespace

int DLA_ReceiveFrame(CommLink* link, void* buf, uint16_t* dataLen, uint32_t timeoutMs) {
    return Receive(link, buf, DLA_BUF_SIZE, dataLen, timeoutMs);
}

int DLA_ReadFrame(CommLink* link, void* buf, uint16_t* dataLen, uint32_t timeoutMs) {
    if (!link || !buf) return ERROR_INVALID_HANDLE;
    return DLA_ReceiveFrame(link, buf, dataLen, timeoutMs);
}

int DLA_Drain(CommLink* link, void* scratch) {
    if (!link) return ERROR_INVALID_HANDLE;
    return COM_Drain(link, scratch, scratch ? DLA_BUF_SIZE : 0);
}

int DLA_StatusResult(uint16_t replyCmd, uint16_t requestCmd) {
    if (replyCmd == requestCmd) return 0;
    switch (replyCmd) {
        case 0x8001: return ERROR_BUSY;
        case 0x8004: return ERROR_INVALID_LEVEL;
        case 0x8005: return ERROR_IO_PENDING;
        case 0x8006: return ERROR_INVALID_OPERATION;
        // An echo of some other command also lands here, as does any status not listed. SpecResult
        // and DLA_Exchange later turn this 13 into 1.
        default: return ERROR_INVALID_DATA;
    }
}

int DLA_Transact(CommLink* link, uint16_t cmd, uint16_t dataLen, uint16_t* replyLen, uint32_t timeoutMs) {
    if (!link || !link->rxBuf) return ERROR_INVALID_HANDLE;
    DeviceContext* dev = DLA_LinkDevice(link);
    // The request carries the low 16 bits of the counter, so 65535 is followed by 0.
    const uint16_t seq = static_cast<uint16_t>(dev->frameSeq);
    // The counter moves only when bit 0 of frameFlags is set; otherwise successive requests share
    // one number. It moves before the exchange, so a failed request uses up its number too and a
    // late reply to it no longer matches the next request.
    if (dev->frameFlags & 1u) ++dev->frameSeq;
    int r = DRV_DrainOrReconnect(link);
    uint16_t got = 0;
    if (r == 0) {
        // This is the result when a buffer is absent or the frame does not fit. The frame needs 12
        // bytes besides its data, and nothing is sent unless all the conditions hold.
        r = ERROR_INVALID_HANDLE;
        if (link->txBuf && link->rxBuf && dataLen <= DLA_MAX_DATA &&
            dataLen + 12u <= DRV_RequestRoom(link, DLA_BUF_SIZE)) {
            r = DLA_BuildFrame(link, link->txBuf, seq, cmd, dataLen);
            if (r == 0) r = Receive(link, link->rxBuf, DRV_ReplyRoom(link, DLA_BUF_SIZE), &got, timeoutMs);
        }
    }
    // On this path *replyLen is left untouched, which is why callers set their variable to 0
    // beforehand.
    if (DRV_CountExchange(link, r)) return r;
    if (replyLen) *replyLen = got;
    const FrameAHeader h = DLA_ParseHeader(link->rxBuf);
    // The sequence is compared before the command field, so a status that belongs to another
    // request is not reported as the result of this one.
    if (h.sequence != seq) return ERROR_INVALID_BLOCK;
    return DLA_StatusResult(h.cmd, cmd);
}

int DLA_TransactData(CommLink* link, uint16_t cmd, const void* data, uint16_t dataLen, uint16_t* replyLen,
                     uint32_t timeoutMs) {
    // Data longer than a frame carries are not copied: the exchange refuses them.
    if (!link || !link->txBuf) return ERROR_INVALID_HANDLE;
    // The data must lie outside the link's request buffer, since memcpy does not allow overlap.
    // Callers that build their data in place use DLA_Transact directly.
    if (dataLen && dataLen <= DLA_MAX_DATA) std::memcpy(DLA_RequestData(link), data, dataLen);
    return DLA_Transact(link, cmd, dataLen, replyLen, timeoutMs);
}

int DLA_SendCommand(CommLink* link, uint16_t cmd) {
    if (!link) return ERROR_INVALID_HANDLE;
    return SpecResult(DLA_Transact(link, cmd, 0, nullptr, link->timeout));
}

int DLA_ReadAdvSpec(DeviceContext* dev, uint16_t paramIndex, wchar_t* out, int len) {
    return ReadSpec(dev, DLA_CMD_ADVSPEC, paramIndex, out, len);
}

int DLA_ReadUserSpec(DeviceContext* dev, uint16_t paramIndex, wchar_t* out, int len) {
    return ReadSpec(dev, DLA_CMD_USERSPEC, paramIndex, out, len);
}

int DLA_PutUserSpec(DeviceContext* dev, uint16_t paramIndex, const wchar_t* text, int len) {
    if (!dev) return ERROR_INVALID_HANDLE;
    uint8_t* data = DLA_RequestData(&dev->link);
    if (!data) return ERROR_INVALID_HANDLE;
    // The length is held between 0 and 20: 25 becomes 20 and -3 becomes 0.
    const int n = len < DLA_SPEC_LEN ? (len > 0 ? len : 0) : DLA_SPEC_LEN;
    // All 20 bytes are sent whatever the text's length, so the rest is zeroed; a four-letter text
    // goes out with 16 zero bytes, not with remains of an earlier request.
    std::memset(data, 0, DLA_SPEC_LEN);
    for (int i = 0; i < n; ++i) data[i] = static_cast<uint8_t>(text[i]);
    const int r = DLA_Transact(&dev->link, DLA_CMD_PUTUSERSPEC, DLA_SPEC_LEN, nullptr, dev->link.timeout);
    if (r) return SpecResult(r);
    wchar_t sent[DLA_SPEC_LEN + 1] = {};
    // The record is filled from the bytes sent, not from text, so it shows the same cut and the
    // same narrowing to one byte per character. It changes only after the module has accepted the
    // request.
    for (int i = 0; i < DLA_SPEC_LEN; ++i) sent[i] = static_cast<wchar_t>(data[i]);
    StoreSpecText(dev, paramIndex, sent, DLA_SPEC_LEN);
    return 0;
}

int DLA_WriteUserSpec(DeviceContext* dev, uint16_t paramIndex, const wchar_t* text, int len) {
    // DLA_PutUserSpec reads text without testing it, so a null pointer has to be stopped here.
    if (!dev || !text) return ERROR_INVALID_HANDLE;
    return DLA_PutUserSpec(dev, paramIndex, text, len);
}

int DLA_Beep(DeviceContext* dev, uint16_t kind) {
    if (!dev) return ERROR_INVALID_HANDLE;
    uint8_t* data = DLA_RequestData(&dev->link);
    if (!data) return ERROR_INVALID_HANDLE;
    Put16(data, kind);
    // The upper half is cleared because the buffer may still hold an earlier request. The four
    // data bytes also fill the third CRC word, so kind is covered by the checksum.
    Put16(data + 2, 0);
    return SpecResult(DLA_Transact(&dev->link, DLA_CMD_BEEP, 4, nullptr, dev->link.timeout));
}

int DLA_StopErrorSound(DeviceContext* dev) {
    if (!dev) return ERROR_INVALID_HANDLE;
    return SpecResult(DLA_Transact(&dev->link, DLA_CMD_STOPSOUND, 0, nullptr, dev->link.timeout));
}

// The query bypasses DLA_Transact: it uses a fixed sequence number, leaves the device's counter
// alone, and accepts the first good answer without comparing sequences.
int DLA_QueryModuleConfig(DeviceContext* dev, uint32_t out[48]) {
    if (!dev || !dev->link.txBuf || !dev->link.rxBuf) return ERROR_INVALID_HANDLE;
    CommLink* link = &dev->link;
    auto* tx = reinterpret_cast<uint8_t*>(link->txBuf);
    DRV_Sleep(DRV_Ms(120));
    for (int i = 0; i < kConfigData; ++i) tx[DLA_HEADER_SIZE + i] = static_cast<uint8_t>(i + 1);
    const uint32_t len = DLA_EncodeFrame(tx, kConfigSeq, DLA_CMD_CONFIG, kConfigData);
    // The frame is 56 bytes long, so this zero is the 57th byte and lies outside both the data
    // length and the CRC.
    tx[len] = 0;  // the trailing byte the modules expect
    int r = DRV_WriteFrame(link, tx, len + 1);
    if (r) return r;
    auto* rx = reinterpret_cast<uint8_t*>(link->rxBuf);
    uint32_t got = 0;
    r = ReadConfigWindow(link, rx, &got);
    // Logging comes before the result is tested, so the bytes of a failed window are recorded too.
    COM_LogLine(link, r, nullptr, 0, rx, got, "r", -1);
    if (r) return r;
    const uint8_t* answer = FindConfigAnswer(rx, got);
    if (!answer) return ERROR_INVALID_DATA;
    if (out) {
        const FrameAHeader h = DLA_ParseHeader(answer);
        // Clearing first leaves zeros behind a short answer: 100 data bytes fill 25 words and the
        // other 23 stay 0. The bytes are copied as received, without conversion to the host's
        // order.
        std::memset(out, 0, 48 * sizeof(uint32_t));
        const uint32_t n = h.dataLen < DLA_FIND_DATA ? h.dataLen : DLA_FIND_DATA;
        std::memcpy(out, answer + DLA_HEADER_SIZE, n);
    }
    return 0;
}
