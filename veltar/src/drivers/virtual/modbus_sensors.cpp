// The Modbus sensors ("MODBUS"). Every exchange is one read request and one
// reply of a length known in advance, so the reply is awaited whole: an
// exception reply, being shorter, runs into the reply time-out. No retries
// on the bus; identification alone tries a failed setup read once more.
#include "drivers/virtual/modbus_sensors.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

#include "devices/com_enum.h"
#include "devices/comm_log.h"
#include "devices/comm_port.h"
#include "devices/comm_reply.h"
#include "devices/crc_engine.h"
#include "devices/device_lifecycle.h"
#include "devices/device_params.h"
#include "devices/device_signals.h"
#include "devices/driver_registry.h"
#include "devices/signals.h"
#include "drivers/common/drv_describe.h"
#include "drivers/common/drv_stream.h"
#include "drivers/dollar/dollar_line.h"
#include "drivers/virtual/virtual_common.h"
#include "foundation/bytes.h"
#include "foundation/clock.h"
#include "foundation/str_util.h"
#include "foundation/translate.h"
#include "platform/core/win32.h"
#include "platform/core/winerror.h"
#if VELTAR_DRIVER_PAGES
#include "devices/ui/online_panel.h"
#include "devices/ui/settings_pages.h"
#include "drivers/common/ui/drv_page_slot.h"
#include "foundation/ui/translate_ui.h"
#endif

namespace {

constexpr uint32_t kSignalFlags = 0x200111;
[[maybe_unused]] constexpr const wchar_t* kTypeName = L"Pres. sensor DCT531i";
// The columns follow the row layout that MODB_GetSubdevice and MODB_SetSubdevice use: address at
// byte 0, type at byte 4, label from byte 8. Change the string and those offsets together. The
// written \0 plus the literal's own terminator ends the text with two nulls.
const wchar_t kTableDescriptor[] =
    L"C4;A;2;2,4,4,1|Bus address;4;1;%.0f;|Subdevice;4;1;%.0f;CB:----,Pres. sensor DCT531i|Label;48;1;%s|"
    L"Reserve;16;1;%.0f;HIDDEN\0";
// Indexed by table row. The panel caption derives the same letters from L'A' + row, so the two
// have to agree.
const wchar_t* const kSuffix[MODB_SUBDEVICES] = {L" A", L" B", L" C", L" D"};

// What the driver keeps in the context's private area.
struct ModbusArea {
    // Set by MODB_Create and MODB_Write, read by MODB_Transact; 0 skips the wait.
    uint32_t commandDelay;  // ms before each request
};

const wchar_t* Text(const wchar_t* english) { return TR_TranslateDevText(english); }

// The guard to pass before P(), which checks neither the pointer nor the index. Asking for at
// least MODB_PARAM_COUNT records makes the fixed record indexes valid.
bool HasParams(const DeviceContext* dev) { return dev && dev->params && dev->paramCount >= MODB_PARAM_COUNT; }

ParamRecord& P(DeviceContext* dev, int index) { return dev->params[index]; }

ModbusArea* Area(DeviceContext* dev) { return DEV_DriverState<ModbusArea>(dev); }

// A float in two registers, the high word first.
float SingleFromRegs(uint16_t high, uint16_t low) {
    // Going through bytes keeps the result independent of the host's byte order. Registers 0x3F80
    // and 0x0000 become 3F 80 00 00, which is 1.0.
    uint8_t bytes[4];
    StoreBE16(bytes, high);
    StoreBE16(bytes + 2, low);
    return LoadBEF32(bytes);
}

// A register whose two bytes the unit sends the other way round.
uint16_t SwapBytes(uint16_t v) {
    // 0x0600 is stored as 06 00 and read back low byte first as 0x0006, so a unit code of 6 comes
    // out as 6.
    uint8_t bytes[2];
    StoreBE16(bytes, v);
    return LoadLE16(bytes);
}

// Builds the request in the link's transmit buffer, exchanges it through MODB_Transact and checks
// the frame left in the receive buffer. The values array must hold count entries and is written
// only when the reply passes.
int ReadRegs(DeviceContext* dev, uint8_t function, uint8_t slave, uint16_t first, uint16_t count, uint16_t* values) {
    if (!dev) return ERROR_INVALID_HANDLE;
    if (count > MODB_MAX_REGS) return ERROR_INVALID_PARAMETER;
    CommLink& l = dev->link;
    auto* request = reinterpret_cast<unsigned char*>(l.txText);
    MODB_BuildRead(slave, function, first, count, request);
    // Slave, function, byte count and two CRC bytes surround the data: 12 registers make a reply
    // of 29 bytes, 24 make 53.
    const uint32_t expected = 5u + 2u * count;
    uint32_t got = 0;
    int r = MODB_Transact(dev, 8, expected, &got);
    // MODB_Transact has already drained the line after its own failure, so there is nothing to
    // drop here.
    if (r) return r;
    r = MODB_CheckReply(reinterpret_cast<const unsigned char*>(l.rxText), got, slave, function, count, values);
    // Another slave's or request's frame: this request's own reply may be
    // on its heels.
    if (r) MODB_DropStale(&l, false, COM_ReplyQuietMs(l.timeout));
    return r;
}

// Pushes a record's new point when its signal is measured.
void PushSample(DeviceContext* dev, int index) {
    if (!dev->signals) return;
    for (int s = 0; s < dev->signalCount; ++s)
        if (dev->signals[s].pidx == index) {
            DEV_PushParamSample(dev, s, &P(dev, index));
            return;
        }
}

// Shared body of MODB_ReadAll and MODB_ReadValues. The values are converted with the unit codes
// kept in the state block, so MODB_ReadSetup has to have run first for the unit's own settings to
// count; until then the defaults from MODB_Create apply.
int ReadMeasurements(DeviceContext* dev, int subdevice, bool all) {
    if (!HasParams(dev)) return ERROR_INVALID_HANDLE;
    ModbusSubdevice row;
    if (subdevice < 0 || subdevice >= MODB_SUBDEVICES || !MODB_GetSubdevice(dev, subdevice, &row) ||
        row.type != MODB_TYPE_DCT531)
        return ERROR_INVALID_PARAMETER;
    ModbusState* st = MODB_State(dev);
    if (!st) return ERROR_INVALID_HANDLE;
    ParamRecord& pressure = P(dev, MODB_PRESSURE + subdevice);
    ParamRecord& temperature = P(dev, MODB_TEMPERATURE + subdevice);
    // One time for both records, taken before the exchange, so pressure and temperature of one
    // reply line up. It is stored even if the read then fails.
    const double t = CLK_NowMs();
    DRV_PutTime(&pressure, t);
    DRV_PutTime(&temperature, t);
    uint16_t regs[24] = {};
    // The values sit at 8-9 and 18-19 of the whole map; a read from 8 shifts them.
    const uint16_t first = all ? 0 : 8;
    // The table keeps the address in 32 bits, while the frame has one byte for it. The short read
    // covers registers 8 to 19, hence 12.
    const int r = MODB_ReadInputRegs(dev, static_cast<uint8_t>(row.address & 0xFF), first, all ? 24 : 12, regs);
    if (r == 0) {
        // Register n of the whole map; a pointer before regs would be undefined.
        const auto at = [&](int n) { return regs[n - first]; };
        DRV_PutValue(&pressure, MODB_PressureToMPa(st->pressureUnit[subdevice], SingleFromRegs(at(8), at(9))));
        DRV_PutValue(&temperature, MODB_TemperatureToC(st->temperatureUnit[subdevice], SingleFromRegs(at(18), at(19))));
        if (all) {
            // High word first: registers 0x0001 and 0x0002 give 65538. Registers 0 and 1 lie
            // outside the short read, so the serial number is refreshed by the full read alone.
            const uint32_t serial = static_cast<uint32_t>(at(0)) << 16 | at(1);
            std::swprintf(st->serial[subdevice], 32, L"%u", serial);
        }
        // Pushed after both values are stored and only on success, so a failed read adds no point
        // and the records keep their previous values.
        PushSample(dev, MODB_PRESSURE + subdevice);
        PushSample(dev, MODB_TEMPERATURE + subdevice);
    }
    // Written on success and failure alike: MODB_GetSignal returns this status for the other
    // signals, and the panel's timer forwards it to the controls.
    DRV_PutStatus(&pressure, static_cast<uint32_t>(r));
    DRV_PutStatus(&temperature, static_cast<uint32_t>(r));
    return r;
}

// ---- Operations -------------------------------------------------------------------

int MODB_Open(DeviceContext* dev) {
    if (!dev) return ERROR_INVALID_HANDLE;
    dev->link.dynBuffers = 0;
    // The two words a serial open clears are the link's reserved words of the
    // area's header (the first and the eleventh), never the saved "Param" or
    // the frame flags beside them.
    dev->driverWord0 = 0;
    dev->linkWords[0] = 0;
    return COM_Open(&dev->link);
}

int MODB_Close(DeviceContext* dev) {
    if (!dev) return ERROR_INVALID_HANDLE;
    COM_Close(&dev->link);
    return 0;
}

// Returns 1 for success and 0 for failure, unlike the error codes used elsewhere. At least one
// table row must be occupied, and every occupied row must answer; the loop stops at the first that
// does not. A nonzero type other than MODB_TYPE_DCT531 fails as well, because MODB_ReadSetup
// rejects it.
int MODB_Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial) {
    if (!HasParams(dev)) return 0;
    bool any = false;
    bool ok = true;
    for (int row = 0; row < MODB_SUBDEVICES && ok; ++row) {
        ModbusSubdevice sd;
        if (!MODB_GetSubdevice(dev, row, &sd) || sd.type == 0) continue;
        any = true;
        // Setup comes before the values because it stores the unit codes that MODB_ReadAll
        // converts with. The second call runs only if the first one failed.
        if (MODB_ReadSetup(dev, row) != 0 && MODB_ReadSetup(dev, row) != 0) ok = false;
        else if (MODB_ReadAll(dev, row) != 0) ok = false;
    }
    if (!any || !ok) {
        // Clears the identity of an earlier success, so a failed attempt does not leave it
        // standing.
        std::memset(dev->id, 0, sizeof dev->id);
        return 0;
    }
    const char* const fields[4] = {"MODBUS", "n/a", "n/a", "n/a"};
    DRV_SetIdFields(dev->id, DEV_ID_LEN, fields);
    DRV_CopyIdFields(dev, model, second, firmware, serial);
    return 1;
}

// Index -1 brings the signal flags of the pressure and temperature records into line with the
// subdevice table. Other indexes are accepted without a check.
int MODB_Validate(DeviceContext* dev, int index) {
    if (index == -1 && HasParams(dev)) {
        for (int row = 0; row < MODB_SUBDEVICES; ++row) {
            // Zeroed because the result of the lookup is not tested: if the table cannot be read,
            // type stays 0 and the row counts as empty.
            ModbusSubdevice sd{};
            MODB_GetSubdevice(dev, row, &sd);
            for (int base : {MODB_PRESSURE, MODB_TEMPERATURE}) {
                uint32_t& flags = P(dev, base + row).flags;
                if (sd.type != 0) flags |= DPF_SIGNAL;
                else flags = (flags & ~DPF_SIGNAL) | DPF_SIGNALOFF;
            }
        }
    }
    return 1;
}

// Sends no settings to the units. Initialization amounts to a successful identification, which
// also loads unit codes and serial numbers into the state block.
int MODB_Init(DeviceContext* dev, DeviceProgress* progress) {
    if (!HasParams(dev)) return ERROR_INVALID_HANDLE;
    DEV_SetProgress(0, Text(L"Identify device"), progress);
    if (!MODB_Identify(dev, nullptr, nullptr, nullptr, nullptr)) return ERROR_FILE_INVALID;
    DEV_SetProgress(100, Text(L"Done"), progress);
    return 0;
}

int MODB_Deinit(DeviceContext* dev, DeviceProgress* progress) {
    if (!HasParams(dev)) return ERROR_INVALID_HANDLE;
    DEV_SetProgress(0, Text(L"Deinitiation"), progress);
    DEV_SetProgress(100, Text(L"Done"), progress);
    return 0;
}

int MODB_Action(DeviceContext*, int) { return 0; }

// Does no exchange of its own. Measurements are fetched by MODB_GetSignal in mode 1.
int MODB_Read(DeviceContext* dev, int index) {
    if (!HasParams(dev)) return 1;
    return (index & 0xFFFF) == MODB_PRESSURE ? 0 : 1;
}

int MODB_Write(DeviceContext* dev, int index, const ParamValue* value) {
    if (!HasParams(dev)) return 1;
    switch (index & 0xFFFF) {
        case MODB_DELAY:
            // Takes effect at the next MODB_Transact; a null value leaves the delay as it was.
            if (value) Area(dev)->commandDelay = value->u;
            return 0;
        // Nothing to send or copy: the table is read from its record each time a row is needed.
        case MODB_TABLE: return 0;
        default: return 1;
    }
}

int MODB_CriticalStop(DeviceContext* dev, uint32_t) { return dev ? 0 : ERROR_INVALID_HANDLE; }
int MODB_Pause(DeviceContext* dev, uint32_t) { return dev ? 0 : ERROR_INVALID_HANDLE; }

// In mode 1 the request for the first pressure record reads every DCT531 row on the bus, and the
// other signals just return the status that pass left in their records. A caller therefore has to
// ask for signal 0 first to get fresh values for the rest. Other modes hand out the stored point
// without touching the bus.
int MODB_GetSignal(DeviceContext* dev, int mode, uint32_t signal, double* value, double* time, DataQueue** fifo) {
    if (!HasParams(dev)) return ERROR_INVALID_HANDLE;
    // The record numbers are spelled out, so a renumbering of the pressure or temperature records
    // must be carried over here. Signals 0 to 3 are the first group, 4 to 7 the second; a number
    // above 7 falls back to MODB_PRESSURE.
    static const int kRecords[8] = {31, 32, 33, 34, 41, 42, 43, 44};
    const int index = signal < 8 ? kRecords[signal] : MODB_PRESSURE;
    int result = 0;
    if (mode == 1) {
        if (index == MODB_PRESSURE) {
            // Stands if no row of the table holds a DCT531.
            result = ERROR_INVALID_DATA;
            for (int row = 0; row < MODB_SUBDEVICES; ++row) {
                ModbusSubdevice sd;
                if (MODB_GetSubdevice(dev, row, &sd) && sd.type == MODB_TYPE_DCT531)
                    result = MODB_ReadValues(dev, row);
            }
        } else {
            result = static_cast<int>(P(dev, index).status);
        }
    }
    const ParamRecord& rec = P(dev, index);
    if (value) *value = rec.val.d;
    if (time) *time = rec.time;
    // Hands out the record's own queue pointer, not a copy of the queue.
    if (fifo) *fifo = rec.queue;
    return result;
}

// Attaches a zeroed block to the record, which then holds the pointer. On failure the record is
// left untouched. An earlier block is not released, so this is for freshly set up records.
void* NewBlock(ParamRecord& rec, size_t bytes) {
    void* block = std::calloc(1, bytes);
    if (!block) return nullptr;
    rec.val.blob.len = static_cast<uint32_t>(bytes);
    rec.val.blob.data = block;
    return block;
}

}  // namespace

// ---- Bus layer ----------------------------------------------------------------------

uint16_t MODB_Crc16(const void* data, uint32_t length) {
    // The CRC-16 of Modbus RTU: polynomial 0x8005, start value 0xFFFF, reflected input and output,
    // no final XOR.
    static const CrcModel kModel = {16, 0x8005, 0xFFFF, 0, 1, 1};
    uint32_t reg = 0;
    PCRC_Begin(&kModel, &reg);
    PCRC_Update(&kModel, &reg, data, static_cast<int>(length));
    PCRC_Finish(&kModel, &reg);
    return static_cast<uint16_t>(reg);
}

// Writes 8 bytes to out. Register and count go high byte first, but the CRC goes low byte first.
// Reading 5 holding registers from 0 at slave 1 gives 01 03 00 00 00 05 with CRC 0xC985, sent as
// 85 C9.
void MODB_BuildRead(uint8_t slave, uint8_t function, uint16_t first, uint16_t count, unsigned char* out) {
    out[0] = slave;
    out[1] = function;
    out[2] = static_cast<unsigned char>(first >> 8);
    out[3] = static_cast<unsigned char>(first & 0xFF);
    out[4] = static_cast<unsigned char>(count >> 8);
    out[5] = static_cast<unsigned char>(count & 0xFF);
    const uint16_t crc = MODB_Crc16(out, 6);
    out[6] = static_cast<unsigned char>(crc & 0xFF);
    out[7] = static_cast<unsigned char>(crc >> 8);
}

// Tests length, then header, then CRC, so a frame that belongs to another request reports
// ERROR_INVALID_DATA and a damaged one with the right header ERROR_CRC. Bytes beyond the expected
// length are ignored. A null values pointer makes it a pure check.
int MODB_CheckReply(const unsigned char* reply, uint32_t length, uint8_t slave, uint8_t function, uint16_t count,
                    uint16_t* values) {
    const uint32_t expected = 5u + 2u * count;
    if (!reply || length < expected) return ERROR_INVALID_DATA;
    if (reply[0] != slave || reply[1] != function || reply[2] != static_cast<unsigned char>(2 * count))
        return ERROR_INVALID_DATA;
    // The CRC covers everything before its own two bytes: with 5 registers the frame has 15 bytes,
    // the sum runs over 13, and bytes 13 and 14 hold it, low byte first.
    const uint16_t crc = MODB_Crc16(reply, expected - 2);
    if (reply[expected - 2] != (crc & 0xFF) || reply[expected - 1] != (crc >> 8)) return ERROR_CRC;
    // Data starts after the three header bytes, high byte first: register 0 is in bytes 3 and 4,
    // register 1 in bytes 5 and 6.
    if (values)
        for (uint16_t i = 0; i < count; ++i)
            values[i] = static_cast<uint16_t>(reply[3 + 2 * i] << 8 | reply[4 + 2 * i]);
    return 0;
}

namespace {

// What the line holds now, without waiting, appended to out: true when
// anything came.
bool TakeWaiting(CommLink* link, bool portApi, std::string& out) {
    char buf[256];
    bool any = false;
    // Bounded: a unit streaming faster than it is read does not hold the caller.
    for (int reads = 0; reads < 64; ++reads) {
        uint32_t n = 0;
        if (portApi) {
            const auto port = reinterpret_cast<HANDLE>(link->handle);
            DWORD waiting = 0;
            // Asking for the queue length first keeps the port read from waiting on an empty line.
            // The other branch gets the same effect with a time-out of 0.
            if (COM_PortInQueue(port, &waiting) != 0 || waiting == 0) break;
            DWORD got = 0;
            COM_PortReadRaw(port, buf, waiting < sizeof buf ? waiting : DWORD{sizeof buf}, &got);
            n = got;
        } else {
            COM_ReadSome(link, buf, sizeof buf, &n, 0);
        }
        if (n == 0) break;
        out.append(buf, n);
        any = true;
    }
    return any;
}

}  // namespace

// With settleMs 0 it takes what has already arrived and returns. Otherwise it goes on discarding
// until the line has been silent for settleMs, so the tail of a late frame is not taken for the
// next reply.
void MODB_DropStale(CommLink* link, bool portApi, uint32_t settleMs) {
    if (!link || !link->handle) return;
    std::string dropped;
    TakeWaiting(link, portApi, dropped);
    if (settleMs) {
        const ReplyLine line{link->handle, link->type == COML_TCP, settleMs};
        const double start = COM_LineNowMs(link->handle);
        // Caps how far arriving bytes can push the deadline. With settleMs 50 the wait first ends
        // at 50 ms; bytes at 30 ms move that to 80 ms, but no extension goes past 200 ms.
        const double latest = start + 4.0 * settleMs;
        double quietUntil = start + settleMs;
        while (COM_LineNowMs(link->handle) < quietUntil) {
            if (COM_ReplyWaitInput(line, quietUntil)) break;
            if (TakeWaiting(link, portApi, dropped))
                quietUntil = std::min(latest, COM_LineNowMs(link->handle) + settleMs);
        }
    }
    // The discarded bytes are logged as one entry, so a reply that came too late can still be
    // found in the communication log.
    if (!dropped.empty())
        COM_LogLine(link, 0, nullptr, 0, dropped.data(), static_cast<uint32_t>(dropped.size()), "drop", COMLOG_HEX);
}

// The request must already lie in the link's txText. The reply is left in rxText until the next
// exchange overwrites it, so callers decode it straight away. The content is not examined here;
// ReadRegs does that with MODB_CheckReply.
int MODB_Transact(DeviceContext* dev, uint32_t requestLength, uint32_t replyLength, uint32_t* received) {
    if (!dev) return ERROR_INVALID_HANDLE;
    CommLink& l = dev->link;
    if (received) *received = 0;
    if (requestLength > sizeof l.txText || replyLength > sizeof l.rxText) return ERROR_INVALID_PARAMETER;
    // Runs ahead of COM_Purge so that leftover bytes reach the log before they are purged.
    MODB_DropStale(&l, false, 0);
    COM_Purge(&l);
    if (const uint32_t delay = Area(dev)->commandDelay) Sleep(delay);
    uint32_t written = 0;
    uint32_t got = 0;
    int r = COM_Write(&l, l.txText, requestLength, &written);
    if (r == 0) r = COM_ReadExact(&l, l.rxText, replyLength, &got, l.timeout);
    if (r) {
        // Counts failures in a row and stops at the maximum instead of wrapping to 0. A reply that
        // arrives complete resets it, even if MODB_CheckReply rejects the frame afterwards.
        if (l.errors < UINT32_MAX) ++l.errors;
    } else {
        l.errors = 0;
    }
    COM_LogLine(&l, r, l.txText, requestLength, l.rxText, got, "wr", COMLOG_HEX);
    // The rest of a slow reply may still be coming in; without this wait it would sit in front of
    // the next answer.
    if (r) MODB_DropStale(&l, false, COM_ReplyQuietMs(l.timeout));
    // Set on failure too, so the caller can see how much of the reply came.
    if (received) *received = got;
    return r;
}

// Function 3. The unit codes are read this way, the measurements and the serial number with
// function 4.
int MODB_ReadHoldingRegs(DeviceContext* dev, uint8_t slave, uint16_t first, uint16_t count, uint16_t* values) {
    return ReadRegs(dev, 0x03, slave, first, count, values);
}

int MODB_ReadInputRegs(DeviceContext* dev, uint8_t slave, uint16_t first, uint16_t count, uint16_t* values) {
    return ReadRegs(dev, 0x04, slave, first, count, values);
}

// Loads the unit codes that later conversions rely on. Five registers are requested, of which the
// first two are used. A failed read leaves the codes already stored in place.
int MODB_ReadSetup(DeviceContext* dev, int subdevice) {
    if (!HasParams(dev)) return ERROR_INVALID_HANDLE;
    ModbusSubdevice row;
    if (subdevice < 0 || subdevice >= MODB_SUBDEVICES || !MODB_GetSubdevice(dev, subdevice, &row) ||
        row.type != MODB_TYPE_DCT531)
        return ERROR_INVALID_PARAMETER;
    ModbusState* st = MODB_State(dev);
    if (!st) return ERROR_INVALID_HANDLE;
    uint16_t regs[5] = {};
    const int r = MODB_ReadHoldingRegs(dev, static_cast<uint8_t>(row.address & 0xFF), 0, 5, regs);
    if (r == 0) {
        st->pressureUnit[subdevice] = SwapBytes(regs[0]);
        st->temperatureUnit[subdevice] = SwapBytes(regs[1]);
    }
    return r;
}

// The full form serves identification, where the serial number is needed; the short form serves
// each measurement and saves 24 reply bytes.
int MODB_ReadAll(DeviceContext* dev, int subdevice) { return ReadMeasurements(dev, subdevice, true); }
int MODB_ReadValues(DeviceContext* dev, int subdevice) { return ReadMeasurements(dev, subdevice, false); }

// The codes are the ones the unit reports in its setup registers. A code without a case, including
// the preset 6, is scaled by 0.1, so 10 becomes 1 MPa; code 15 is already in MPa.
double MODB_PressureToMPa(uint32_t unit, double value) {
    switch (unit) {
        case 3: return value * 9.8066e-6;
        case 4:
        case 12: return value * 0.00013332;
        case 5: return value * 0.00689476;
        case 7: return value * 0.0001;
        case 8: return value * 9.8066e-5;
        case 9: return value * 0.098066;
        case 10: return value * 1e-6;
        case 11: return value * 0.001;
        case 13: return value * 0.101325;
        case 14: return value * 0.0098066;
        case 15: return value;
        default: return value * 0.1;
    }
}

// Code 1 turns 293.15 into 20, and code 2 turns 68 into (68 - 32) * 5 / 9 = 20. The value is a
// double, so the division does not truncate. Other codes are taken as Celsius.
double MODB_TemperatureToC(uint32_t unit, double value) {
    switch (unit) {
        case 1: return value - 273.15;
        case 2: return (value - 32) * 5 / 9;
        default: return value;
    }
}

// Decodes one row of the table block byte by byte, independent of the host's alignment and byte
// order. On false, out is untouched. The type is passed on unchecked, so callers compare it
// themselves.
bool MODB_GetSubdevice(const DeviceContext* dev, int row, ModbusSubdevice* out) {
    if (!HasParams(dev) || row < 0 || row >= MODB_SUBDEVICES || !out) return false;
    const ParamRecord& rec = dev->params[MODB_TABLE];
    if (rec.type != DVT_BLOB || !rec.val.blob.data || rec.val.blob.len < MODB_TABLE_BYTES) return false;
    const auto* p = static_cast<const unsigned char*>(rec.val.blob.data) + row * MODB_ROW_BYTES;
    out->address = LoadLE32(p);
    out->type = LoadLE32(p + 4);
    // Characters are stored as 16-bit units, low byte first, whatever the width of wchar_t: 41 00
    // is L'A'.
    for (int i = 0; i < MODB_LABEL_CHARS; ++i)
        out->label[i] = static_cast<wchar_t>(p[8 + 2 * i] | p[9 + 2 * i] << 8);
    // Terminates the label even if the stored text fills the whole field.
    out->label[MODB_LABEL_CHARS - 1] = 0;
    return true;
}

bool MODB_SetSubdevice(DeviceContext* dev, int row, uint32_t address, uint32_t type, const wchar_t* label) {
    if (!HasParams(dev) || row < 0 || row >= MODB_SUBDEVICES) return false;
    ParamRecord& rec = dev->params[MODB_TABLE];
    if (rec.type != DVT_BLOB || !rec.val.blob.data || rec.val.blob.len < MODB_TABLE_BYTES) return false;
    auto* p = static_cast<unsigned char*>(rec.val.blob.data) + row * MODB_ROW_BYTES;
    StoreLE32(p, address);
    StoreLE32(p + 4, type);
    // Clears the whole field first, so a shorter label leaves nothing of a longer one behind and
    // ends in a null. A null label thus stores an empty one.
    std::memset(p + 8, 0, 2 * MODB_LABEL_CHARS);
    for (int i = 0; label && label[i] && i < MODB_LABEL_CHARS - 1; ++i) {
        // Where wchar_t is wider than 16 bits, a character above 0xFFFF does not fit the field and
        // is stored as the replacement character, bytes FD FF.
        const uint32_t c = static_cast<uint32_t>(label[i]) <= 0xFFFF ? static_cast<uint32_t>(label[i]) : 0xFFFD;
        p[8 + 2 * i] = static_cast<unsigned char>(c & 0xFF);
        p[9 + 2 * i] = static_cast<unsigned char>(c >> 8);
    }
    return true;
}

// Returns a pointer into the record's block, not a copy, so writes through it are seen by later
// reads. Null means that the block is absent or too small.
ModbusState* MODB_State(DeviceContext* dev) {
    if (!HasParams(dev)) return nullptr;
    ParamRecord& rec = dev->params[MODB_T_ALL];
    if (rec.type != DVT_BLOB || !rec.val.blob.data || rec.val.blob.len < sizeof(ModbusState)) return nullptr;
    return static_cast<ModbusState*>(rec.val.blob.data);
}

// ---- Registry row ---------------------------------------------------------------------

int MODB_Info(DeviceContext*, DeviceInfo* out) {
    if (!out) return 0;
    DOL_FillInfo(out, L"MODBUS", L"1.0", L"MODBUS sensors", L"Support of various subdevices on RTU modbus.",
                 DEVT_OTHER, 0);
    return 1;
}

// 1200 to 38400 baud, 8 data bits, any parity but mark and space, one or two
// stop bits.
constexpr DRV_Link kLink = {
    .kinds = COMK_SERIAL | COMK_TCP,
    .timeout = 500,
    .terminator = 10,
    .logStyle = COMLOG_HEX,
    .serial = {.baud = 19200, .parity = 1, .outQueue = 512, .allowed = {0x7E0, 0x8, 0x7, 0x3, 0x1}},
    .tcp = {.host = L"192.168.1.100", .port = 5002, .connectTimeout = 3500, .flags = 0x5}};

int MODB_Create(DeviceContext* dev, int) {
    if (!dev) return ERROR_INVALID_HANDLE;
    // Has to come before the kinds mask below: kLink lists COMK_TCP, and applying it later would
    // bring that back.
    DRV_ApplyLink(dev, kLink);
    // The bus is reached over its serial line only; the TCP settings stay as
    // the stored defaults of a gateway.
    dev->link.kinds &= ~COMK_TCP;
    DRV_SetDevice(dev, DEVT_OTHER, 0, 100, 200, 500);
    dev->readAllAtOnce = 1;
    if (!DRV_AllocParams(dev, MODB_PARAM_COUNT) || !DRV_AllocActions(dev, 1)) return ERROR_OUTOFMEMORY;

    static const DRV_ParamRow kDelay = {L"Command delay", L"Time", L"ms", 0x22083, DVT_UINT, 0, 0, nullptr, 4, 0, 0};
    DRV_InitParams(dev, MODB_DELAY, &kDelay, 1);
    P(dev, MODB_DELAY).max.u = 25;
    // MODB_Transact takes the delay from the private area, not from the record, so the start value
    // has to be put here as well.
    Area(dev)->commandDelay = 4;

    DEV_InitParam(&P(dev, MODB_TABLE), L"Subdevice table", nullptr, nullptr, 0x4083, DVT_BLOB);
    P(dev, MODB_TABLE).guit = DPK_INFO;
    P(dev, MODB_TABLE).guid = kTableDescriptor;
    // Must precede the loop below, since MODB_SetSubdevice refuses to write while the record has
    // no block.
    if (!NewBlock(P(dev, MODB_TABLE), MODB_TABLE_BYTES)) return ERROR_OUTOFMEMORY;
    // Rows get bus addresses 1, 2, 3 and so on, but only the first is occupied; type 0 marks an
    // empty row, which identification and the panel skip.
    for (int row = 0; row < MODB_SUBDEVICES; ++row)
        MODB_SetSubdevice(dev, row, static_cast<uint32_t>(row + 1), row == 0 ? MODB_TYPE_DCT531 : 0, L"");

    for (int row = 0; row < MODB_SUBDEVICES; ++row) {
        // The units named here are the ones the two conversion functions deliver, whatever unit
        // the sensor is set to.
        DEV_InitParamSuffix(&P(dev, MODB_PRESSURE + row), L"Pressure", kSuffix[row], L"pressure", L"MPa",
                            kSignalFlags, DVT_DOUBLE);
        P(dev, MODB_PRESSURE + row).style = DPS_EMPHASIS;
        DEV_InitParamSuffix(&P(dev, MODB_TEMPERATURE + row), L"Temperature", kSuffix[row], L"temperature",
                            L"\u00B0C", kSignalFlags, DVT_DOUBLE);
    }

    // The state block never reaches a file, so it is the struct as it lies.
    constexpr uint32_t kStateFlags = 0;
    static_assert((kStateFlags & DPF_RECORDED) == 0, "the state block holds no stored layout");
    DEV_InitParam(&P(dev, MODB_T_ALL), L"t_all", nullptr, nullptr, kStateFlags, DVT_BLOB);
    // The zeroed block is a valid start: temperature code 0 means no conversion, and the serial
    // numbers are empty strings.
    auto* st = static_cast<ModbusState*>(NewBlock(P(dev, MODB_T_ALL), sizeof(ModbusState)));
    if (!st) return ERROR_OUTOFMEMORY;
    // Pressure needs a preset until MODB_ReadSetup has run; 6 takes the default branch of
    // MODB_PressureToMPa, a factor of 0.1.
    for (uint32_t& unit : st->pressureUnit) unit = 6;

    DEV_InitAction(&dev->actions[0], L"Test", 0);

    DeviceOps& ops = dev->ops;
    ops.OpInfo = MODB_Info;
    ops.OpOpen = MODB_Open;
    ops.OpClose = MODB_Close;
    ops.OpIdentify = MODB_Identify;
    ops.OpValidate = MODB_Validate;
    ops.OpInit = MODB_Init;
    ops.OpDeinit = MODB_Deinit;
    ops.OpAction = MODB_Action;
    ops.OpRead = MODB_Read;
    ops.OpWrite = MODB_Write;
    ops.OpCriticalStop = MODB_CriticalStop;
    ops.OpPause = MODB_Pause;
    ops.OpGetSignal = MODB_GetSignal;
#if VELTAR_DRIVER_PAGES
    ops.OpParamPage = MODB_ParamPageProc;
    ops.OpPanel = MODB_PanelProc;
#endif
    return 0;
}

// ---- Page and on-line panel ----------------------------------------------------------------

#if VELTAR_DRIVER_PAGES

namespace {
// One setup dialog at a time: its pages share the device.
DRV_PageSlot g_pageDevice;
}  // namespace

INT_PTR MODB_ParamPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    DeviceContext* dev = DRV_PageDevice(g_pageDevice, page, message, lParam);
    switch (message) {
        case WM_INITDIALOG: {
            if (!HasParams(dev)) return FALSE;
            TR_TranslateDialog(page);
            DUI_CreateGroupBox(page, Text(L"General parameters"), 0, 0, 2, 1, 4000);
            DUI_CreateParamControl(page, MODB_DELAY, dev, 0, nullptr, 0, 0);
            DUI_CreateGroupBox(page, Text(L"Subdevice table"), 0, 4, 2, 5, 4004);
            // The last two arguments repeat the group box's place, 0, 4, 2, 5, packed in pairs
            // with the extent in the top byte. Move both calls together.
            DUI_CreateParamControl(page, MODB_TABLE, dev, 0, nullptr, 0 | 2u << 24, 4 | 5u << 24);
            DUI_SetTableColumnRange(page, MODB_TABLE, 0, 1, 124);
            // FALSE from WM_INITDIALOG keeps the dialog manager from setting the default focus.
            return FALSE;
        }
        case DUIM_SHOWSETTINGS:
            if (dev) DUI_ShowSettings(page, dev);
            return TRUE;
        case DUIM_SETUPLEVEL:
        case WM_USER + 80: return 1;
        default: return DUI_SettingsPageProc(page, message, wParam, lParam, dev);
    }
}

INT_PTR MODB_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam) {
    DeviceContext* dev = VIRT_WindowDevice(panel);
    switch (message) {
        case WM_INITDIALOG: {
            dev = VIRT_KeepDevice(panel, lParam);
            if (!HasParams(dev)) return FALSE;
            // The serial numbers are put in the captions once, when the panel is built. Before a
            // successful MODB_ReadAll they are empty.
            ModbusState* st = MODB_State(dev);
            uint32_t line = 0;
            for (int row = 0; row < MODB_SUBDEVICES; ++row) {
                ModbusSubdevice sd;
                if (!MODB_GetSubdevice(dev, row, &sd) || sd.type == 0) continue;
                wchar_t caption[128];
                std::swprintf(caption, 128, L"%ls - %lc (SN: %ls)",
                              sd.type == MODB_TYPE_DCT531 ? kTypeName : Text(L"Subdevice"),
                              static_cast<wint_t>(L'A' + row), st ? st->serial[row] : L"");
                DUI_CreatePanelGroup(panel, 0, caption, line | DUI_PANEL_FULL, 1);
                DUI_CreatePanelControl(panel, MODB_PRESSURE + row, dev, line);
                DUI_CreatePanelControl(panel, MODB_TEMPERATURE + row, dev, line | DUI_PANEL_RIGHT);
                line += 3;
            }
            DUI_CreateOperationBox(panel, dev, line);
            return FALSE;
        }
        case WM_TIMER:
            if (!HasParams(dev)) return FALSE;
            ++dev->panelTicks;
            // Goes through all rows, including empty ones for which WM_INITDIALOG created no
            // control. It reads stored statuses and causes no bus traffic.
            for (int row = 0; row < MODB_SUBDEVICES; ++row)
                for (int index : {MODB_PRESSURE + row, MODB_TEMPERATURE + row})
                    SendMessageW(panel, DUIM_UPDATECONTROL, static_cast<WPARAM>(index),
                                 static_cast<LPARAM>(P(dev, index).status));
            return TRUE;
        default: return DUI_PanelProc(panel, message, wParam, lParam, dev);
    }
}

#endif
