/*
 * Builds register requests in link->txText, sends them and judges what arrives in link->rxText.
 * The public read and write calls run a builder, then Exchange, which passes the frame to
 * MBM_Transact and the reply to MBM_CheckReply. The request must stay unchanged in txText until
 * the reply is judged, because the expected length, the echo and the register count are all taken
 * from it. Buffers and error count belong to the link, so exchanges on one link must not overlap.
 * Stale input is dropped before a request, and most failures are followed by a quiet wait.
 */
#include "drivers/fluidics/modbus_master.h"

#include <cstring>

#include "devices/comm_link.h"
#include "devices/comm_log.h"
#include "devices/comm_port.h"
#include "devices/comm_reply.h"
#include "foundation/bytes.h"
#include "platform/core/winerror.h"

namespace {

constexpr unsigned char kRead = 0x03;
constexpr unsigned char kWriteOne = 0x06;
constexpr unsigned char kWriteMany = 0x10;

// The buffer needs two more bytes behind length for the CRC. The return value is the whole frame:
// a read request has 6 bytes before sealing and 8 after.
uint32_t Seal(unsigned char* frame, uint32_t length) {
    const uint16_t crc = MODB_Crc16(frame, length);
    StoreLE16(frame + length, crc);
    return length + 2;
}

// The length includes the CRC itself. Testing for 2 first keeps the unsigned subtraction from
// wrapping round on a shorter frame.
bool CrcHolds(const unsigned char* frame, uint32_t length) {
    return length >= 2 && LoadLE16(frame + length - 2) == MODB_Crc16(frame, length - 2);
}

// The header and echo of a reply against its request: true when they agree.
bool HeaderHolds(const unsigned char* rq, const unsigned char* reply) {
    // Address and function must both come back unchanged, so a reply from another unit or to
    // another function is refused before its fields are interpreted.
    if (reply[0] != rq[0] || reply[1] != rq[1]) return false;
    switch (rq[1]) {
        // The third byte of a read reply counts data bytes, two for each register: a request for 3
        // registers must be answered with 6.
        case kRead: return reply[2] == static_cast<unsigned char>(2 * LoadBE16(rq + 4));
        // A single write is echoed whole, so register and value are compared together as four
        // bytes.
        case kWriteOne: return std::memcmp(reply + 2, rq + 2, 4) == 0;
        // A write of several registers counts as done when its count comes
        // back; the first register of the acknowledgement is not held
        // against the unit.
        default: return LoadBE16(reply + 4) == LoadBE16(rq + 4);
    }
}

// Behind a failed exchange its reply may still be on its way: the line
// settles for a quiet span of the reply time-out before the next request.
void SettleAfterFailure(CommLink* link, MBM_Dialect dialect) {
    DWORD timeout = COM_ReplyTimeout(link->timeout);
    // In the port dialect the read takes its time-out from the port and not from the link, so the
    // quiet span has to be measured by the port's value.
    if (dialect == MBM_PORT) COM_PortGetReadTimeout(reinterpret_cast<HANDLE>(link->handle), &timeout);
    MODB_DropStale(link, dialect == MBM_PORT, COM_ReplyQuietMs(timeout));
}

int Exchange(CommLink* link, MBM_Dialect dialect, uint32_t requestLength, uint16_t* values) {
    const auto* rq = reinterpret_cast<const unsigned char*>(link->txText);
    // The expected length is worked out from the request before sending, as the read asks for
    // exactly that many bytes and does not look for an end mark.
    const uint32_t expected = MBM_ReplyLength(rq);
    uint32_t got = 0;
    int r = MBM_Transact(link, dialect, requestLength, expected, &got);
    // No settling is needed here, because MBM_Transact has already dealt with the line after its
    // own failures.
    if (r) return r;
    r = MBM_CheckReply(dialect, rq, reinterpret_cast<const unsigned char*>(link->rxText), got, values);
    // Another request's frame: this one's own reply may be on its heels.
    if (r) SettleAfterFailure(link, dialect);
    return r;
}

}  // namespace

uint32_t MBM_BuildRead(uint8_t address, uint16_t first, uint16_t count, unsigned char* out) {
    out[0] = address;
    out[1] = kRead;
    StoreBE16(out + 2, first);
    StoreBE16(out + 4, count);
    return Seal(out, 6);
}

uint32_t MBM_BuildWriteOne(uint8_t address, uint16_t reg, uint16_t value, unsigned char* out) {
    out[0] = address;
    out[1] = kWriteOne;
    StoreBE16(out + 2, reg);
    StoreBE16(out + 4, value);
    return Seal(out, 6);
}

// The caller must keep count within MBM_MAX_REGS, since nothing is checked here and the byte count
// has one byte to fit in. At 20 registers the frame is 7 + 40 + 2 = 49 bytes, which is
// MBM_MAX_FRAME.
uint32_t MBM_BuildWriteMany(uint8_t address, uint16_t first, uint16_t count, const uint16_t* values,
                            unsigned char* out) {
    out[0] = address;
    out[1] = kWriteMany;
    StoreBE16(out + 2, first);
    StoreBE16(out + 4, count);
    out[6] = static_cast<unsigned char>(2 * count);
    for (uint16_t i = 0; i < count; ++i) StoreBE16(out + 7 + 2 * i, values[i]);
    return Seal(out, 7 + 2u * count);
}

uint32_t MBM_ReplyLength(const unsigned char* request) {
    switch (request[1]) {
        // Address, function, byte count and two CRC bytes make 5, and each register adds 2: three
        // registers are answered in 11 bytes.
        case kRead: return 5u + 2u * LoadBE16(request + 4);
        case kWriteOne:
        case kWriteMany: return 8;
        default: return 0;
    }
}

int MBM_CheckReply(MBM_Dialect dialect, const unsigned char* request, const unsigned char* reply, uint32_t length,
                   uint16_t* values) {
    if (!request || !reply) return ERROR_INVALID_DATA;
    const uint32_t expected = MBM_ReplyLength(request);
    // A function the master does not speak has the expected length 0 and is refused. A longer
    // buffer is accepted, but only the first `expected` bytes are judged.
    if (expected == 0 || length < expected) return ERROR_INVALID_DATA;
    if (dialect == MBM_PORT) {
        // The station's replies are judged by their CRC before anything
        // they say, so a garbled address is a garbled frame.
        if (!CrcHolds(reply, expected)) return ERROR_CRC;
        if (!HeaderHolds(request, reply)) return 2;
    } else {
        // Here a garbled address shows up as a header mismatch and not as a CRC error, because the
        // header is looked at first.
        if (!HeaderHolds(request, reply)) return ERROR_INVALID_DATA;
        if (!CrcHolds(reply, expected)) return ERROR_CRC;
    }
    // Values are copied only after header and CRC have both held, so a refused reply leaves the
    // caller's array as it was.
    if (values && request[1] == kRead) {
        const uint16_t count = LoadBE16(request + 4);
        for (uint16_t i = 0; i < count; ++i) values[i] = LoadBE16(reply + 3 + 2 * i);
    }
    return 0;
}

int MBM_Transact(CommLink* link, MBM_Dialect dialect, uint32_t requestLength, uint32_t replyLength,
                 uint32_t* received) {
    // Set to 0 first, so that every early return reports no bytes received.
    if (received) *received = 0;
    if (!link || !link->handle) return ERROR_INVALID_HANDLE;
    if (requestLength > sizeof link->txText || replyLength > sizeof link->rxText) return ERROR_INVALID_PARAMETER;
    uint32_t got = 0;
    int r = 0;
    // A reply that came after its request's time-out is never this one's.
    MODB_DropStale(link, dialect == MBM_PORT, 0);
    if (dialect == MBM_PORT) {
        const auto port = reinterpret_cast<HANDLE>(link->handle);
        DWORD written = 0;
        r = COM_PortWrite(port, link->txText, requestLength, &written);
        COM_LogLine(link, r, link->txText, requestLength, nullptr, 0, "w", COMLOG_HEX);
        // Leaves before the error counter and the settling wait: the request did not go out
        // properly, and no reply is read.
        if (r) return r;
        DWORD n = 0;
        r = COM_PortReadExact(port, link->rxText, replyLength, &n);
        got = n;
        COM_LogLine(link, r, nullptr, 0, link->rxText, got, "r", COMLOG_HEX);
    } else {
        COM_Purge(link);
        uint32_t written = 0;
        r = COM_Write(link, link->txText, requestLength, &written);
        // The reply is awaited only when the write succeeded. The log line below covers both
        // halves and shows the bytes that came in even if the read fell short.
        if (r == 0) r = COM_ReadExact(link, link->rxText, replyLength, &got, COM_ReplyTimeout(link->timeout));
        COM_LogLine(link, r, link->txText, requestLength, link->rxText, got, "wr", COMLOG_HEX);
    }
    if (r) {
        // The counter stops at its maximum instead of wrapping to 0, which would look like a line
        // without errors. Any complete reply resets it, before its content is judged.
        if (link->errors < UINT32_MAX) ++link->errors;
    } else {
        link->errors = 0;
    }
    if (r && r != ERROR_INVALID_PARAMETER) SettleAfterFailure(link, dialect);
    if (received) *received = got;
    return r;
}

int MBM_ReadRegisters(CommLink* link, MBM_Dialect dialect, uint8_t address, uint16_t first, uint16_t count,
                      uint16_t* values) {
    if (!link) return ERROR_INVALID_HANDLE;
    // Checked before the frame is built, as a reply to more registers than this is not asked for.
    // The longest one allowed takes 5 + 40 = 45 bytes.
    if (count > MBM_MAX_REGS) return ERROR_INVALID_PARAMETER;
    const uint32_t n = MBM_BuildRead(address, first, count, reinterpret_cast<unsigned char*>(link->txText));
    return Exchange(link, dialect, n, values);
}

int MBM_WriteRegister(CommLink* link, MBM_Dialect dialect, uint8_t address, uint16_t reg, uint16_t value) {
    if (!link) return ERROR_INVALID_HANDLE;
    // The unit must echo this register and value exactly; otherwise the exchange fails even though
    // a whole reply arrived.
    const uint32_t n = MBM_BuildWriteOne(address, reg, value, reinterpret_cast<unsigned char*>(link->txText));
    return Exchange(link, dialect, n, nullptr);
}

int MBM_WriteRegisters(CommLink* link, MBM_Dialect dialect, uint8_t address, uint16_t first, uint16_t count,
                       const uint16_t* values) {
    if (!link) return ERROR_INVALID_HANDLE;
    if (count > MBM_MAX_REGS) return ERROR_INVALID_PARAMETER;
    // Must precede the builder, which reads the array without a check. The count is tested first,
    // so a call with both faults gets ERROR_INVALID_PARAMETER.
    if (!values) return ERROR_INVALID_HANDLE;
    const uint32_t n =
        MBM_BuildWriteMany(address, first, count, values, reinterpret_cast<unsigned char*>(link->txText));
    return Exchange(link, dialect, n, nullptr);
}
