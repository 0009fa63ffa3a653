// The RF-10AXL spectrofluorometric detector on its serial ENQ/ACK link:
// wavelengths, time constant, sensitivity, gain and output mode, the
// intensity as its signal, autozero, event output, clearing errors; and the
// spectrum scan its scan window drives (start sequence and read-out as jobs
// of the request worker, the timing thread, the text parser and the export).
//
// Every exchange is a small handshake of single bytes, so the driver reads
// one byte at a time against the port's read time-out rather than through
// the line transaction of the link layer.
#include "drivers/meters/rf10axl.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "devices/com_enum.h"
#include "devices/comm_link.h"
#include "devices/comm_log.h"
#include "devices/comm_port.h"
#include "devices/device_jobs.h"
#include "devices/device_lifecycle.h"
#include "devices/device_params.h"
#include "drivers/common/drv_clock.h"
#include "drivers/common/drv_describe.h"
#include "drivers/common/drv_number.h"
#include "foundation/clock.h"
#include "foundation/numbers.h"
#include "foundation/whole_file.h"
#include "platform/core/plt_files.h"
#include "platform/core/plt_printf.h"
#include "platform/core/winerror.h"

namespace {

// Carries commands to the detector and text back through RF10AXL_Send and RF10AXL_Query, on which
// settings, signal and scan are built. A query is a send followed by the detector's own ENQ and
// its checked blocks. The scan thread does not touch the port: it posts RF10AXL_ScanJob and
// watches the state word in the s_state record, which the job sets when it ends. While that word
// is not idle, RF10AXL_GetSignal leaves the port alone. The scan text lands in the s_file record,
// in the format RF10AXL_ParseScan turns into points for RF10AXL_ExportScan.
constexpr unsigned char kStx = 0x02, kEtx = 0x03, kEot = 0x04, kEnq = 0x05, kAck = 0x06, kNak = 0x15;
constexpr size_t kCommandMax = 100;  // characters of a command frame and of an answer block

const wchar_t kDescription[] =
    L"Communication cable should be connected as below:\r\n"
    L"\r\n"
    L"PC (DB9F) - Detector (DB9F)\r\n"
    L"2-RXD <---> 2-TXD\r\n"
    L"3-TXD <---> 3-RXD\r\n"
    L"5-GND <---> 7-GND\r\n"
    L"\r\n"
    L"Communication has to be enabled on detector (press \"func\" until RS232C, than \"enter\" to see CONNECT and "
    L"\"enter\" again)! When communication is enabled, keys are locked; press \"shift\"+\"Ce\" to unlock them.";

constexpr DeviceInfo kInfo = {.id = L"RF-10AXL", .version = L"1.3", .title = L"Spectrofluorometric Detector",
                              .description = kDescription, .maker = L"Shimadzu", .typeMask = DEVT_DETECTOR,
                              .flags = 1};

// Baud 9600 only; 7 or 8 data bits; no, odd or even parity; 1 or 2 stop
// bits; no handshake (the masks as COM_SettingsToMasks builds them).
constexpr DRV_Link kLink = {.timeout = 600,
                            .retries = 0,
                            .terminator = 3,
                            .logStyle = COMLOG_TEXT,
                            .serial = {.baud = 9600, .dataBits = 8, .parity = 2, .stopBits = 0}};

const wchar_t kTimeConstants[] = L"0.1 s\0" L"0.5 s\0" L"1.5 s\0" L"3.0 s\0";
const wchar_t kSensitivities[] = L"HIGH\0MED\0LOW\0";
const wchar_t kGains[] = L"x1\0x4\0x16\0";
const wchar_t kOutputModes[] = L"Excitation\0With correction\0Without correction\0";
const wchar_t kScanModes[] = L"EX\0EM\0";
const wchar_t kGrids[] = L"None\0X\0Y\0Both\0";
const wchar_t kSpeeds[] = L"3000 nm/min\0" L"600 nm/min\0" L"120 nm/min\0" L"24 nm/min\0";

constexpr uint32_t kWavelength =
    DPF_RECORDED | DPF_WRITABLE | DPF_PROGRAM | DPF_INITWRITE | DPF_HASMIN | DPF_HASMAX;
constexpr uint32_t kListSetting = DPF_RECORDED | DPF_WRITABLE | DPF_INITWRITE;
// Without DPF_INITWRITE: RF10AXL_Write has no case for the scan records, and RF10AXL_StartScan
// sends mode, range and speed itself.
constexpr uint32_t kScanSetting = DPF_RECORDED | DPF_WRITABLE;

// Rec indexes the built records with the RF10AXL_ constants, so the rows have to keep their order.
// The scan range packs two wavelengths into one word. s_state holds the word shared with the scan
// thread, and s_file is the buffer that receives the raw scan text.
const DRV_ParamRow kParams[RF10AXL_PARAM_COUNT] = {
    {.name = L"Excitation wl.", .quantity = L"length", .unit = L"nm", .flags = kWavelength, .type = DVT_DOUBLE,
     .value = 350, .min = 200, .max = 900},
    {.name = L"Emission wl.", .quantity = L"length", .unit = L"nm", .flags = kWavelength, .type = DVT_DOUBLE,
     .value = 450, .min = 200, .max = 900},
    {.name = L"Time constant", .flags = kListSetting, .type = DVT_UINT, .guit = DPK_LIST, .texts = kTimeConstants,
     .value = 1},
    {.name = L"Sensitivity", .flags = kListSetting, .type = DVT_UINT, .guit = DPK_LIST, .texts = kSensitivities,
     .value = 1},
    {.name = L"Gain", .flags = kListSetting, .type = DVT_UINT, .guit = DPK_LIST, .texts = kGains},
    {.name = L"Output mode", .flags = kListSetting, .type = DVT_UINT, .guit = DPK_LIST, .texts = kOutputModes,
     .value = 2},
    {.name = L"Data", .quantity = L"intensity",
     .flags = DPF_SIGNAL | DRV_PF_SPARE200 | DPF_INITREAD | DPF_MAKEDECIMALS(3), .type = DVT_DOUBLE, .style = 1},
    {.name = L"Scanning mode", .flags = kScanSetting, .type = DVT_UINT, .guit = DPK_LIST, .texts = kScanModes},
    {.name = L"Scan wl. range", .quantity = L"length", .unit = L"nm",
     .flags = kScanSetting | DPF_HASMIN | DPF_HASMAX, .type = DVT_UINT, .guit = DPK_RANGE,
     .value = DPK_RANGE_MAKE(200, 650), .min = DPK_RANGE_MAKE(200, 200), .max = DPK_RANGE_MAKE(900, 900)},
    {.name = L"Show grids by", .flags = kScanSetting, .type = DVT_UINT, .guit = DPK_LIST, .texts = kGrids},
    {.name = L"Scanning speed", .flags = kScanSetting, .type = DVT_UINT, .guit = DPK_LIST, .texts = kSpeeds,
     .value = 1},
    {.name = L"s_state", .type = DVT_UINT},
    {.name = L"s_file", .flags = DPF_INTERNAL, .type = DVT_BLOB, .textBytes = RF10AXL_SCAN_TEXT_BYTES},
};

const wchar_t* const kActionNames[] = {L"Autozero", L"Event out", L"Clear errors"};
// Matched to kActionNames by position. "Q1" is also sent by identification and by the scan to
// clear an error before going on.
const char* const kActions[] = {"Z", "ES", "Q1"};
constexpr int kActionCount = 3;

// Narrow texts for the export, in the order of kSpeeds; the same index picks the figure in
// kSpeedNmPerMin.
const char* const kSpeedTexts[] = {"3000 nm/min", "600 nm/min", "120 nm/min", "24 nm/min"};
const char* const kSensitivityTexts[] = {"HIGH", "MED", "LOW"};
const unsigned kSpeedNmPerMin[] = {3000, 600, 120, 24};
// How long the scan thread waits for a job of the request worker: bounds of
// what normally comes at once, so on the program clock and never scaled.
constexpr double kStartJobLimitMs = 10000;
// A scan from 200 to 900 nm has 701 values of 8 characters behind a 39-character head, 5647
// characters in all. At 9600 baud that alone takes about 6 s.
constexpr double kReadJobLimitMs = 30000;

HANDLE PortOf(const CommLink* link) { return reinterpret_cast<HANDLE>(link->handle); }

void CountFailure(CommLink* link) { COM_SetErrors(link, COM_GetErrors(link) + 1); }

// What one exchange wrote and heard, for its log line.
struct Traffic {
    // Room for the longest send: three ENQ, a frame of 103 bytes recorded once even when repeated,
    // and an EOT make 107.
    char sent[2 * kCommandMax + 16];
    uint32_t sentLen = 0;
    char heard[2 * kCommandMax + 16];
    uint32_t heardLen = 0;
    void Sent(const void* bytes, uint32_t n) {
        // Bytes beyond the buffer are dropped from the log line; the transfer itself is not
        // affected.
        n = std::min<uint32_t>(n, sizeof sent - sentLen);
        std::memcpy(sent + sentLen, bytes, n);
        sentLen += n;
    }
    void Heard(unsigned char b) {
        if (heardLen < sizeof heard) heard[heardLen++] = char(b);
    }
    void Log(const CommLink* link, int result) {
        COM_LogLine(link, result, sent, sentLen, heard, heardLen, "wr", -1);
        // Emptied for the next line, which lets RF10AXL_Query log block by block with one Traffic.
        sentLen = heardLen = 0;
    }
};

int WriteBytes(CommLink* link, const void* bytes, DWORD n) {
    DWORD written = 0;
    return COM_PortWrite(PortOf(link), bytes, n, &written);
}

// One byte within the port's read time-out: 0, or the time-out (1460) or
// port error.
int ReadByte(CommLink* link, unsigned char* b, Traffic& t) {
    DWORD got = 0;
    const int r = COM_PortReadRaw(PortOf(link), b, 1, &got);
    if (r) return r;
    // The port can report success with no byte delivered; that is the time-out.
    if (got != 1) return ERROR_TIMEOUT;
    t.Heard(*b);
    return 0;
}

// The check byte of a frame or block: the sum of its bytes after STX up to
// and including ETX, seven bits of it.
unsigned char CheckByte(const unsigned char* bytes, size_t n) {
    // For "Q1" the sum 0x51 + 0x31 + 0x03 is 0x85, and seven bits of it leave 0x05. Seven bits
    // also pass a link set to 7 data bits. As the example shows, the result can equal a control
    // byte, so a receiver has to know it by its place.
    unsigned sum = 0;
    for (size_t i = 0; i < n; ++i) sum += bytes[i];
    return static_cast<unsigned char>(sum & 0x7F);
}

// The common way out of a failed exchange: one count in the link's error counter, one log line,
// and the result handed through.
int Fail(CommLink* link, Traffic& t, int result) {
    CountFailure(link);
    t.Log(link, result);
    return result;
}

// The part of the send after the port was purged; the traffic is logged by
// the caller.
int SendFrame(CommLink* link, const char* command, Traffic& t) {
    int failure = 0;
    bool acked = false;
    // The detector gets three chances to acknowledge the ENQ. A time-out and a wrong byte both use
    // one up, and the last failure is what the caller sees.
    for (int attempt = 0; attempt < 3 && !acked; ++attempt) {
        const unsigned char enq = kEnq;
        int r = WriteBytes(link, &enq, 1);
        t.Sent(&enq, 1);
        if (r) return r;
        unsigned char b = 0;
        r = ReadByte(link, &b, t);
        if (r)
            failure = r;
        else if (b == kAck)
            acked = true;
        else
            failure = DRV_REFUSED;
    }
    if (!acked) return failure;

    unsigned char frame[kCommandMax + 3];
    // Longer commands are cut to 100 characters, which keeps the frame with STX, ETX and check
    // byte inside its 103 bytes.
    const size_t n = std::min(std::strlen(command), kCommandMax);
    frame[0] = kStx;
    std::memcpy(frame + 1, command, n);
    frame[n + 1] = kEtx;
    // The ETX counts into the sum and the STX does not. "Q1" goes out as 02 51 31 03 05.
    frame[n + 2] = CheckByte(frame + 1, n + 1);
    t.Sent(frame, uint32_t(n + 3));
    // The same frame is sent a second time after a time-out or a NAK; another wrong byte ends the
    // send at once.
    for (int attempt = 0; attempt < 2; ++attempt) {
        int r = WriteBytes(link, frame, DWORD(n + 3));
        if (r) return r;
        unsigned char b = 0;
        r = ReadByte(link, &b, t);
        if (r) {
            failure = r;
            continue;
        }
        if (b == kAck) {
            // The EOT gives the line back. A query depends on it, as the detector's own ENQ is
            // awaited next.
            const unsigned char eot = kEot;
            t.Sent(&eot, 1);
            return WriteBytes(link, &eot, 1);
        }
        if (b == kNak) {
            failure = DRV_REFUSED;
            continue;
        }
        // An EOT in place of the ACK gets its own result, because callers treat it differently
        // from a refusal: identification goes on after it, and the scan jobs answer it with "Q1".
        return b == kEot ? DRV_UNEXPECTED : DRV_REFUSED;
    }
    return failure;
}

ParamRecord* Rec(DeviceContext* dev, int index) { return &dev->params[index]; }

std::atomic_ref<uint32_t> ScanWord(const DeviceContext* dev) {
    // The word is written by the jobs and the scan thread and read by the signal path, so accesses
    // go through this atomic view. The cast is there because atomic_ref needs a mutable object;
    // RF10AXL_ScanState just loads from it.
    return std::atomic_ref<uint32_t>(const_cast<uint32_t&>(dev->params[RF10AXL_S_STATE].val.u));
}

// A command whose outcome is a record's status and time of last read.
int SendSetting(DeviceContext* dev, int index, const char* command) {
    const int r = RF10AXL_Send(&dev->link, command);
    ParamRecord* rec = Rec(dev, index);
    // Status and time are set on failure too. The value is left to the caller, which changes it
    // when the result is 0.
    rec->status = uint32_t(r);
    rec->time = CLK_NowMs();
    return r;
}

}  // namespace

int RF10AXL_Info(DeviceContext*, DeviceInfo* out) { return DRV_FillInfo(out, kInfo); }

// ---- Command layer ----------------------------------------------------------------------------

int RF10AXL_TakeBlock(const unsigned char* block, uint32_t size, unsigned char check, char* output,
                      uint32_t capacity, uint32_t* length) {
    // A length at or past the capacity has to be turned away here, or the subtraction below would
    // wrap to a huge count.
    if (!block || !output || !capacity || !length || *length >= capacity) return ERROR_INVALID_HANDLE;
    // Compared before anything is copied, so a garbled block leaves the text gathered so far
    // untouched.
    if (check != CheckByte(block, size)) return DRV_REFUSED;
    // The ETX belongs to the check sum but not to the text.
    const uint32_t text = size && block[size - 1] == kEtx ? size - 1 : size;
    // One place is kept for the closing zero. With capacity 16 and 10 characters present, at most
    // 5 more are taken; the rest is dropped and the result is still 0.
    const uint32_t take = std::min<uint32_t>(text, capacity - 1 - *length);
    std::memcpy(output + *length, block, take);
    *length += take;
    output[*length] = 0;
    return 0;
}

int RF10AXL_Send(CommLink* link, const char* command) {
    if (!link || !command) return -1;
    Traffic t;
    // Clears leftovers of an earlier exchange, which would otherwise be read as the answer to the
    // ENQ.
    COM_PurgeLinkPort(link);
    const int r = SendFrame(link, command, t);
    if (r) return Fail(link, t, r);
    t.Log(link, 0);
    return 0;
}

int RF10AXL_Query(CommLink* link, const char* command, char* output, uint32_t capacity) {
    if (!output || capacity == 0) return ERROR_INVALID_HANDLE;
    // Emptied first, so a failed send leaves an empty string. A failure in a later block leaves
    // the text of the blocks before it.
    output[0] = 0;
    if (!link || !command) return -1;
    int r = RF10AXL_Send(link, command);
    // RF10AXL_Send has already counted and logged its failure; going through Fail would count it
    // twice.
    if (r) return r;

    Traffic t;
    unsigned char b = 0;
    r = ReadByte(link, &b, t);
    if (r) return Fail(link, t, r);
    // The roles turn here: the detector now asks with ENQ and the driver acknowledges.
    if (b != kEnq) return Fail(link, t, DRV_REFUSED);
    const unsigned char ack = kAck, nak = kNak;
    t.Sent(&ack, 1);
    r = WriteBytes(link, &ack, 1);
    if (r) return Fail(link, t, r);

    uint32_t length = 0;
    // Between blocks one byte decides: STX opens another block, EOT ends the answer, and anything
    // else breaks off the exchange.
    for (;;) {
        r = ReadByte(link, &b, t);
        if (r) return Fail(link, t, r);
        if (b == kEot) {
            t.Log(link, 0);
            return 0;
        }
        if (b != kStx) return Fail(link, t, DRV_REFUSED);
        unsigned char block[kCommandMax];
        DWORD got = 0;
        r = COM_PortReadToChar(PortOf(link), block, sizeof block, kEtx, &got);
        for (DWORD i = 0; i < got; ++i) t.Heard(block[i]);
        unsigned char check = 0;
        // Read separately after the ETX, whatever its value, since a check byte may look like a
        // control byte.
        if (!r) r = ReadByte(link, &check, t);
        if (!r) r = RF10AXL_TakeBlock(block, got, check, output, capacity, &length);
        // A bad block is answered with NAK and ends the query without waiting for a repeat. The
        // outcome of writing the NAK is not used, so the caller gets the first error.
        if (r) {
            t.Sent(&nak, 1);
            WriteBytes(link, &nak, 1);
            return Fail(link, t, r);
        }
        t.Sent(&ack, 1);
        r = WriteBytes(link, &ack, 1);
        // One log line per block; a long scan text would not fit into a single one.
        t.Log(link, r);
        if (r) {
            // Counted directly instead of through Fail, because the line above has already logged
            // this result.
            CountFailure(link);
            return r;
        }
    }
}

// ---- Operations -------------------------------------------------------------------------------

int RF10AXL_Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial) {
    if (!dev) return ERROR_INVALID_HANDLE;
    int r = RF10AXL_Send(&dev->link, "Q1");
    // A detector that answers the clearing command with EOT is still present, so the query gets
    // its chance. Other failures, such as a time-out, end the identification.
    if (r == 0 || r == DRV_UNEXPECTED) {
        char answer[80];
        // The text is not examined: a completed answer to the intensity query is enough, and the
        // model name below is fixed.
        r = RF10AXL_Query(&dev->link, "V", answer, sizeof answer);
    }
    if (r) {
        DRV_ClearIdentity(dev);
        return 0;
    }
    const char* const fields[4] = {"RF10-AXL", nullptr, nullptr, nullptr};
    DRV_SetIdentity(dev, fields, model, second, firmware, serial);
    return 1;
}

int RF10AXL_Init(DeviceContext* dev, DeviceProgress* progress) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    DEV_SetProgress(0, DRV_Text(L"Identify device"), progress);
    // Identify reports success as 1, not as 0 like most error codes here.
    if (RF10AXL_Identify(dev, nullptr, nullptr, nullptr, nullptr) != 1) return ERROR_FILE_INVALID;
    DEV_SetProgress(100, DRV_Text(L"Done"), progress);
    return 0;
}

int RF10AXL_Deinit(DeviceContext* dev, DeviceProgress* progress) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    DEV_SetProgress(0, DRV_Text(L"Deinitiation"), progress);
    DEV_SetProgress(100, DRV_Text(L"Done"), progress);
    return 0;
}

int RF10AXL_Action(DeviceContext* dev, int index) {
    if (!dev || !dev->actions || !dev->actionCount) return 0;
    const int i = index & 0xFFFF;
    // The upper half of the index is masked off. An index without a command sends nothing and
    // returns 0.
    return i < kActionCount ? RF10AXL_Send(&dev->link, kActions[i]) : 0;
}

int RF10AXL_Autozero(DeviceContext* dev) {
    if (!dev) return ERROR_INVALID_HANDLE;
    return RF10AXL_Send(&dev->link, "Z");
}

int RF10AXL_GetSignal(DeviceContext* dev, int mode, uint32_t, double* value, double* time, DataQueue**) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    ParamRecord* rec = Rec(dev, RF10AXL_DATA);
    // Mode 1 measures; other modes deliver the stored intensity with its time and do not use the
    // port.
    if (mode == 1) {
        const double t0 = CLK_NowMs();
        int r;
        if (RF10AXL_ScanState(dev) != RF10AXL_SCAN_IDLE) {
            // A scan owns the detector until its window hands it back.
            rec->time = (t0 + CLK_NowMs()) / 2;
            r = DRV_REFUSED;
        } else {
            char answer[16];
            r = RF10AXL_Query(&dev->link, "V", answer, sizeof answer);
            // The reading is dated to the middle of the exchange: begun at 1000 ms and finished at
            // 1200 ms, it gets 1100 ms.
            rec->time = (t0 + CLK_NowMs()) / 2;
            double intensity = 0;
            if (r == 0 && RF10AXL_ParseIntensity(answer, &intensity) != 0) r = DRV_REFUSED;
            // On failure the previous intensity stays in the record and is handed out below;
            // result and status mark it. An unexpected EOT is reported as a plain refusal.
            if (r == 0)
                rec->val.d = intensity;
            else if (r == DRV_UNEXPECTED)
                r = DRV_REFUSED;
        }
        rec->status = uint32_t(r);
        if (value) *value = rec->val.d;
        if (time) *time = rec->time;
        return r;
    }
    if (value) *value = rec->val.d;
    if (time) *time = rec->time;
    return 0;
}

int RF10AXL_Read(DeviceContext* dev, int index) {
    // Data is the one record that can be read from the detector; the others get 1.
    if (!DRV_HasParams(dev) || (index & 0xFFFF) != RF10AXL_DATA) return 1;
    return RF10AXL_GetSignal(dev, 1, 0, nullptr, nullptr, nullptr);
}

int RF10AXL_Write(DeviceContext* dev, int index, const ParamValue* value) {
    if (!DRV_HasParams(dev) || !value) return 1;
    const int i = index & 0xFFFF;
    char command[16];
    ParamValue stored{};
    switch (i) {
        case RF10AXL_EXCITATION:
        case RF10AXL_EMISSION:
            // The instrument takes whole nanometres; the record keeps what the user set.
            PLT_snprintf(command, sizeof command, "W%c%03d", i == RF10AXL_EXCITATION ? 'M' : 'X', int(value->d));
            stored.d = value->d;
            break;
        // List indices are limited to the last entry before they become a character. Time constant
        // and gain count from '1', sensitivity and output mode from '0': index 1 gives "C2" and
        // "I2", but "G1" and "H1".
        case RF10AXL_TIME_CONSTANT:
            stored.u = std::min<uint32_t>(value->u, 3);
            PLT_snprintf(command, sizeof command, "C%c", char('1' + stored.u));
            break;
        case RF10AXL_SENSITIVITY:
            stored.u = std::min<uint32_t>(value->u, 2);
            PLT_snprintf(command, sizeof command, "G%c", char('0' + stored.u));
            break;
        case RF10AXL_GAIN:
            stored.u = std::min<uint32_t>(value->u, 2);
            PLT_snprintf(command, sizeof command, "I%c", char('1' + stored.u));
            break;
        case RF10AXL_OUTPUT_MODE:
            stored.u = std::min<uint32_t>(value->u, 2);
            PLT_snprintf(command, sizeof command, "H%c", char('0' + stored.u));
            break;
        // Reached by the scan records too, which have their own setters below.
        default:
            return 1;
    }
    const int r = RF10AXL_Send(&dev->link, command);
    ParamRecord* rec = Rec(dev, i);
    // The record takes the new value once the detector has acknowledged it. Status and time are
    // written either way.
    if (r == 0) DEV_SetParamValue(dev, i, &stored);
    rec->status = uint32_t(r);
    rec->time = CLK_NowMs();
    return r;
}

// ---- The scan ---------------------------------------------------------------------------------

uint32_t RF10AXL_ScanState(const DeviceContext* dev) { return ScanWord(dev).load(std::memory_order_acquire); }

void RF10AXL_SetScanState(DeviceContext* dev, uint32_t state) {
    // The release store pairs with the acquire load in RF10AXL_ScanState: a thread that sees
    // RF10AXL_SCAN_TEXT_READ also sees the text written before it.
    ScanWord(dev).store(state, std::memory_order_release);
}

const char* RF10AXL_SpeedText(uint32_t index) { return index < 4 ? kSpeedTexts[index] : ""; }
const char* RF10AXL_SensitivityText(uint32_t index) { return index < 3 ? kSensitivityTexts[index] : ""; }

// Gives two ends with from below to. 650 to 650 becomes 650 to 651, 900 to 900 becomes 899 to 900,
// and an end below 200 is replaced by from + 1.
void RF10AXL_ScanBounds(uint32_t range, uint32_t* from, uint32_t* to) {
    uint32_t f = std::clamp<uint32_t>(DPK_RANGE_FROM(range), 200, 900);
    uint32_t t = DPK_RANGE_TO(range);
    if (t >= 200) {
        if (f >= t) {
            if (t == 900)
                f = 899;
            else
                t = f + 1;
        }
    } else {
        t = f + 1;
    }
    *from = f;
    *to = t;
}

uint32_t RF10AXL_ScanDuration(uint32_t range, uint32_t speedIndex) {
    uint32_t from = 0, to = 0;
    RF10AXL_ScanBounds(range, &from, &to);
    const uint32_t speed = kSpeedNmPerMin[std::min<uint32_t>(speedIndex, 3)];
    // Seconds for one point per nanometre plus 10 in reserve, which also cover the fraction lost
    // in the division. 200 to 650 nm at 600 nm/min: 451 x 60 / 600 = 45, plus 10 gives 55.
    return (to - from + 1) * 60 / speed + 10;
}

int RF10AXL_SetScanMode(DeviceContext* dev, uint32_t mode) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    const int r = SendSetting(dev, RF10AXL_SCAN_MODE, mode == 0 ? "M1" : "M2");
    // Stored as 0 or 1 whatever nonzero mode was passed, so later readers of the record need no
    // check of their own.
    if (r == 0) Rec(dev, RF10AXL_SCAN_MODE)->val.u = mode == 0 ? 0 : 1;
    return r;
}

int RF10AXL_SetScanRange(DeviceContext* dev, uint32_t mode, uint32_t range) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    uint32_t from = 0, to = 0;
    RF10AXL_ScanBounds(range, &from, &to);
    char command[24];
    // The letter names the wavelength that runs: the emission one ('M') in an EM-scan.
    PLT_snprintf(command, sizeof command, "K%c%03ld %03ld", mode ? 'M' : 'X', long(from), long(to));
    const int r = SendSetting(dev, RF10AXL_SCAN_RANGE, command);
    // Keeps the corrected ends instead of the requested ones, so RF10AXL_ScanDuration works on
    // what was sent.
    if (r == 0) Rec(dev, RF10AXL_SCAN_RANGE)->val.u = DPK_RANGE_MAKE(from, to);
    return r;
}

int RF10AXL_SetScanSpeed(DeviceContext* dev, uint32_t index) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    const uint32_t clamped = std::min<uint32_t>(index, 3);
    // The speed counts from '1' as well: index 1 (600 nm/min) is sent as "J2".
    char command[4] = {'J', char('1' + clamped), 0, 0};
    const int r = SendSetting(dev, RF10AXL_SCAN_SPEED, command);
    if (r == 0) Rec(dev, RF10AXL_SCAN_SPEED)->val.u = clamped;
    return r;
}

int RF10AXL_StartScan(DeviceContext* dev) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    CommLink* link = &dev->link;
    int r = RF10AXL_Send(link, "Q1");
    // A time-out (1460) is above 2 and goes straight to the failure below, without trying the
    // remaining commands.
    if (r <= 2) {
        r = RF10AXL_Send(link, "FD0");
        // A refusal at this point does not stop the start: the error is cleared, the outcome of
        // that clearing is not looked at, and the sequence goes on.
        if (r == DRV_REFUSED || r == DRV_UNEXPECTED) {
            RF10AXL_Send(link, "Q1");
            r = 0;
        }
    }
    if (r == 0) {
        const uint32_t mode = Rec(dev, RF10AXL_SCAN_MODE)->val.u;
        // The scan settings are sent again from their records at each start. The mode goes first,
        // because the range command is built from the mode record it stores.
        r = RF10AXL_SetScanMode(dev, mode);
        if (r == 0)
            r = RF10AXL_SetScanRange(dev, Rec(dev, RF10AXL_SCAN_MODE)->val.u, Rec(dev, RF10AXL_SCAN_RANGE)->val.u);
        if (r == 0) r = RF10AXL_SetScanSpeed(dev, Rec(dev, RF10AXL_SCAN_SPEED)->val.u);
        // Each command is sent when the one before it succeeded, so "L" goes out last, after the
        // settings are acknowledged.
        if (r == 0) r = RF10AXL_Send(link, "B2");
        if (r == 0) r = RF10AXL_Send(link, "L");
        if (r == 0) {
            // Set after the last acknowledgement; the scan thread takes this word as the moment
            // the scan began.
            RF10AXL_SetScanState(dev, RF10AXL_SCAN_STARTED);
            return 0;
        }
    }
    // The failure is reported in the word as well, so the scan thread need not sit out its time
    // limit.
    RF10AXL_SetScanState(dev, RF10AXL_SCAN_JOB_FAILED);
    return r;
}

int RF10AXL_ReadScan(DeviceContext* dev) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    ParamRecord* file = Rec(dev, RF10AXL_S_FILE);
    // The blob has to be allocated beforehand; its length is the capacity given to the query.
    if (!file->val.blob.data || !file->val.blob.len) {
        RF10AXL_SetScanState(dev, RF10AXL_SCAN_JOB_FAILED);
        return ERROR_INVALID_HANDLE;
    }
    const int r = RF10AXL_Query(&dev->link, "FR0", static_cast<char*>(file->val.blob.data), file->val.blob.len);
    if (r == 0) {
        // Follows the completed query, as the word is the sign that the buffer holds the whole
        // answer.
        RF10AXL_SetScanState(dev, RF10AXL_SCAN_TEXT_READ);
        return 0;
    }
    // Clears the detector's error before the word changes, so that it is done when the scan thread
    // posts its next attempt.
    if (r == DRV_UNEXPECTED) RF10AXL_Send(&dev->link, "Q1");
    RF10AXL_SetScanState(dev, RF10AXL_SCAN_JOB_FAILED);
    return r;
}

int RF10AXL_ScanJob(DeviceContext* dev, int index) {
    if (!dev || !dev->actions || !dev->actionCount) return 0;
    // Indices as the scan thread posts them: 0 starts the scan, 1 fetches its text.
    switch (index & 0xFFFF) {
        case 0:
            return RF10AXL_StartScan(dev);
        case 1:
            return RF10AXL_ReadScan(dev);
        default:
            return 0;
    }
}

DWORD RF10AXL_ScanThread(void* arg) {
    // The task belongs to the caller and has to outlive the thread, which writes to it up to its
    // last statement.
    auto* task = static_cast<RF10AXLScanTask*>(arg);
    DeviceContext* dev = task->dev;
    // The 1 ms wait also paces the loop. Anything but a time-out counts as a stop, a failed wait
    // included.
    auto stopped = [&] { return WaitForSingleObject(task->stop, 1) != WAIT_TIMEOUT; };
    if (!DRV_HasParams(dev) || WaitForSingleObject(task->stop, 0) == WAIT_OBJECT_0) {
        task->result = ERROR_INVALID_HANDLE;
    } else {
        task->result = 0;
        task->state = 0;
        task->remaining = 0;
        double t = 0;
        uint32_t duration = 0;
        int attempts = 0;
        bool done = false;
        // The stop event is looked at between steps, so a cancel can be delayed by the sleep of
        // the current step.
        while (!done && DRV_HasParams(dev) && !stopped()) {
            // Steps 0 and 1 post the start job and await it, 2 and 3 count the scan down, 4 to 6
            // fetch the text in up to three attempts, and 7 marks success.
            switch (task->state.load()) {
                case 0:
                    // Has to come before the post: a fast job could otherwise finish first and
                    // have its outcome overwritten with "waiting".
                    RF10AXL_SetScanState(dev, RF10AXL_SCAN_JOB_WAITING);
                    DEV_PostAction(dev, RF10AXL_ScanJob, 0, nullptr, 0);
                    // No countdown exists while a job is awaited; -1 stands for that.
                    task->remaining = -1;
                    t = CLK_NowMs();
                    task->state = 1;
                    break;
                case 1:
                    if (RF10AXL_ScanState(dev) == RF10AXL_SCAN_JOB_WAITING && CLK_NowMs() - t < kStartJobLimitMs) {
                        DRV_Sleep(DRV_Ms(250));
                        break;
                    }
                    // After the time limit the word still says "waiting", which is not "started",
                    // so a job that did not answer ends as a failed start.
                    if (RF10AXL_ScanState(dev) == RF10AXL_SCAN_STARTED) {
                        task->state = 2;
                    } else {
                        task->result = RF10AXL_SCAN_START_FAILED;
                        done = true;
                    }
                    break;
                case 2:
                    // Worked out after the start job, which may have corrected the range in the
                    // record.
                    duration = RF10AXL_ScanDuration(Rec(dev, RF10AXL_SCAN_RANGE)->val.u,
                                                    Rec(dev, RF10AXL_SCAN_SPEED)->val.u);
                    task->remaining = int32_t(duration);
                    t = DRV_NowMs();
                    task->state = 3;
                    break;
                case 3: {
                    // Start and end both come from DRV_NowMs and the second from DRV_Ms, unlike
                    // the job limits, which run on the program clock.
                    const double elapsed = (DRV_NowMs() - t) / DRV_Ms(1000);
                    if (elapsed < duration) {
                        // Whole seconds, rounded up: of 55 s with 12.7 s gone, 43 are shown.
                        task->remaining = int32_t(duration - uint32_t(elapsed));
                        DRV_Sleep(DRV_Ms(500));
                    } else {
                        task->remaining = 0;
                        task->state = 4;
                    }
                    break;
                }
                case 4:
                    task->remaining = -1;
                    t = DRV_NowMs();
                    attempts = 3;
                    task->state = 5;
                    break;
                case 5:
                    // Reset for each attempt, or the failure left by the previous one would be
                    // taken for the outcome of the new job.
                    RF10AXL_SetScanState(dev, RF10AXL_SCAN_JOB_WAITING);
                    DEV_PostAction(dev, RF10AXL_ScanJob, 1, nullptr, 0);
                    t = CLK_NowMs();
                    --attempts;
                    task->state = 6;
                    break;
                case 6:
                    if (RF10AXL_ScanState(dev) == RF10AXL_SCAN_JOB_WAITING && CLK_NowMs() - t < kReadJobLimitMs) {
                        DRV_Sleep(DRV_Ms(250));
                        break;
                    }
                    if (RF10AXL_ScanState(dev) == RF10AXL_SCAN_TEXT_READ) {
                        task->state = 7;
                        done = true;
                    } else if (attempts > 0) {
                        task->state = 5;
                    } else {
                        task->result = RF10AXL_SCAN_READ_FAILED;
                        done = true;
                    }
                    break;
                default:
                    done = true;
                    break;
            }
        }
        if (!done && task->result == 0 && task->state <= 5) task->result = RF10AXL_SCAN_CANCELLED;
    }
    task->remaining = 0;
    // Written last, when result and remaining have their final values.
    task->state = -1;
    return 0;
}

namespace {

// A scan value: its 8 characters hold the number, blanks in front.
constexpr DRV_RealForm kValueForm = {.minIntegers = 1, .exponent = 0};

}  // namespace

int RF10AXL_ParseIntensity(const char* answer, double* value) {
    // The answer is the number, all of it: one garbled behind its first
    // digits is no reading.
    return DRV_ReadReal(answer, nullptr, DRV_RealForm{.minIntegers = 1}, value);
}

// The text has a head of 39 characters with single blanks or fields at fixed places, then 8
// characters per value from position 39. The outputs are written after the whole text has passed
// its checks, and each of them may be null.
int RF10AXL_ParseScan(const char* text, uint32_t capacity, double* wavelengths, double* values, uint32_t* count,
                      RF10AXLScanInfo* info) {
    if (!text) return ERROR_INVALID_HANDLE;
    const size_t length = std::strlen(text);
    // The last head field sits at position 38, so 39 characters are the least that can be indexed.
    // This also keeps length - 39 below from wrapping.
    if (length <= 38) return ERROR_INVALID_DATA;
    static const int kSpaces[] = {1, 3, 7, 11, 15, 19, 23, 29, 35, 37};
    for (int at : kSpaces)
        if (text[at] != ' ') return ERROR_INVALID_DATA;
    // Each number field is read as atoi reads it from its first position,
    // blanks in front ("  -50", " 35") included, and must be that number up
    // to its end: a field garbled behind its first digits is no number.
    bool fieldsRead = true;
    auto number = [&](int at, int width) {
        long long n = 0;
        // A bad field only clears the flag; the fields are read through and judged together
        // further down.
        if (DRV_ReadWholeDecimal(text + at, text + at + width, INT32_MIN, INT32_MAX, &n)) fieldsRead = false;
        return n;
    };
    // The one-character fields are digits.
    auto digit = [&](int at, char zero) {
        if (text[at] < '0' || text[at] > '9') fieldsRead = false;
        return uint32_t(text[at] - zero);
    };
    RF10AXLScanInfo d{};
    // Type and speed are numbered from '1' in the text, as in the commands, and sensitivity from
    // '0'. A speed of '2' becomes index 1, 600 nm/min.
    d.type = digit(2, '1');
    d.from = uint32_t(number(4, 3));
    d.to = uint32_t(number(8, 3));
    d.wlex = uint32_t(number(12, 3));
    d.wlem = uint32_t(number(16, 3));
    d.count = uint32_t(number(20, 3));
    d.Limit_u = int32_t(number(24, 5));
    d.Limit_d = int32_t(number(30, 5));
    d.speed = digit(36, '1');
    d.sensitivity = digit(38, '0');
    // The order of the ends is tested before their difference is taken, as these are unsigned. 200
    // to 650 needs a count of 451 and at least 39 + 3608 = 3647 characters; further text is
    // ignored.
    if (!fieldsRead || d.from > d.to || d.count != d.to - d.from + 1 || length - 39 < size_t(d.count) * 8)
        return ERROR_INVALID_DATA;
    // Every value of the text is a whole number in its 8 characters before
    // any point is taken, so a text that breaks the format leaves the
    // caller's points as they were.
    for (uint32_t i = 0; i < d.count; ++i) {
        const char* field = text + 39 + size_t(i) * 8;
        double v = 0;
        if (DRV_ReadReal(field, field + 8, kValueForm, &v)) return ERROR_INVALID_DATA;
    }
    // Points beyond the caller's arrays are left out. count reports the points delivered, while
    // info keeps the count given in the text.
    const uint32_t n = std::min(d.count, capacity);
    for (uint32_t i = 0; i < n; ++i) {
        const char* field = text + 39 + size_t(i) * 8;
        // The text holds no wavelengths; they follow from the start in steps of 1 nm.
        if (wavelengths) wavelengths[i] = double(d.from + i);
        // The result needs no check, because the pass above has read the same field with the same
        // form.
        if (values) DRV_ReadReal(field, field + 8, kValueForm, &values[i]);
    }
    if (count) *count = n;
    if (info) *info = d;
    return 0;
}

// whole-file test: drivers/meters/meters_saves_test.cpp MetersSaves.ScanExportIsWrittenWhole
int RF10AXL_ExportScan(const wchar_t* path, uint32_t count, const double* wavelengths, const double* values,
                       const RF10AXLScanInfo* info) {
    if (!path) return ERROR_FILE_NOT_FOUND;
    return UTL_SaveWholeFile(path, true, [&](FILE* f) {
        CNumericLocaleScope numbers;
        PLT_fprintf(f, "# RF10AXL export scan\n#\n");
        // Without info the parameter block is omitted and the table follows directly.
        if (info) {
            PLT_fprintf(f, "# Parameters:\n");
            PLT_fprintf(f, "# Type: %s\n", info->type == 0 ? "EX-scan" : "EM-scan");
            PLT_fprintf(f, "# WL_range [nm]: %u--%u\n", info->from, info->to);
            PLT_fprintf(f, "# WLEX [nm]: %u\n", info->wlex);
            PLT_fprintf(f, "# WLEM [nm]: %u\n", info->wlem);
            PLT_fprintf(f, "# Count: %u\n", info->count);
            PLT_fprintf(f, "# Speed: %s\n", RF10AXL_SpeedText(info->speed));
            PLT_fprintf(f, "# Sensitivity: %s\n", RF10AXL_SensitivityText(info->sensitivity));
            PLT_fprintf(f, "# Limit_u: %d\n", info->Limit_u);
            PLT_fprintf(f, "# Limit_d: %d\n", info->Limit_d);
            PLT_fprintf(f, "#\n");
        }
        PLT_fprintf(f, "Wavelength [nm]\tValue\n");
        // If either array is null the file ends after its column heading. A point at 350 nm with
        // 1.5 is written as 350 and 1.500000000000.
        for (uint32_t i = 0; i < count && wavelengths && values; ++i)
            PLT_fprintf(f, "%.0f\t%.12lf\n", wavelengths[i], values[i]);
        return true;
    });
}

// ---- Create -----------------------------------------------------------------------------------

int RF10AXL_Create(DeviceContext* dev, int) {
    if (!dev) return ERROR_INVALID_HANDLE;
    DRV_ApplyLink(dev, kLink);
    // The user may pick 7 or 8 data bits, any parity and 1 or 2 stop bits;
    // the rate stays 9600 and there is no handshake.
    dev->link.allowed[1] = COM_DataBitsToMask(7) | COM_DataBitsToMask(8);
    // Codes 0, 1 and 2 stand for no, odd and even parity.
    dev->link.allowed[2] = COM_ParityToMask(0) | COM_ParityToMask(1) | COM_ParityToMask(2);
    // Stop bits are given by their Windows codes, where 0 is one stop bit and 2 is two; 1 would
    // mean one and a half.
    dev->link.allowed[3] = COM_StopBitsToMask(0) | COM_StopBitsToMask(2);
    DRV_SetDevice(dev, DEVT_DETECTOR, 0x0000FF, 1000, 1500, 500);
    // Records and actions are built before the operations are assigned, so running out of memory
    // leaves the operations unset.
    if (DRV_BuildParams(dev, kParams, RF10AXL_PARAM_COUNT)) return ERROR_OUTOFMEMORY;
    if (DRV_BuildActions(dev, kActionNames, kActionCount)) return ERROR_OUTOFMEMORY;
    DeviceOps& ops = dev->ops;
    ops.OpInfo = RF10AXL_Info;
    ops.OpIdentify = RF10AXL_Identify;
    ops.OpInit = RF10AXL_Init;
    ops.OpDeinit = RF10AXL_Deinit;
    ops.OpAction = RF10AXL_Action;
    ops.OpRead = RF10AXL_Read;
    ops.OpWrite = RF10AXL_Write;
    ops.OpAutozero = RF10AXL_Autozero;
    ops.OpGetSignal = RF10AXL_GetSignal;
#if VELTAR_DRIVER_PAGES
    ops.OpParamPage = RF10AXL_ParamPageProc;
    ops.OpPanel = RF10AXL_PanelProc;
#endif
    return 0;
}
