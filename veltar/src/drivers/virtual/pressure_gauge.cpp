// The digital pressure gauge: table, register exchanges through the receive
// thread, the sample stream, the status read with its input triggers, and
// the step-by-step read of the gauge's report.
#include "drivers/virtual/pressure_gauge.h"

#include <atomic>
#include <mutex>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <memory>
#include <string>

#include "devices/com_enum.h"
#include "devices/comm_link.h"
#include "devices/comm_log.h"
#include "devices/device_context.h"
#include "devices/device_jobs.h"
#include "devices/device_lifecycle.h"
#include "devices/device_params.h"
#include "devices/device_signals.h"
#include "devices/property_values.h"
#include "devices/signals.h"
#include "devices/triggers.h"
#include "drivers/common/drv_clock.h"
#include "drivers/common/drv_describe.h"
#include "drivers/common/drv_stream.h"
#include "drivers/frame_a/dla_frame.h"
#include "drivers/frame_a/dla_session.h"
#include "drivers/frame_a/module_reports.h"
#include "drivers/frame_a/module_search.h"
#include "drivers/virtual/acquisition.h"
#include "foundation/bytes.h"
#include "foundation/clock.h"
#include "foundation/item_list.h"
#include "foundation/str_util.h"
#include "runtime/units.h"
#include "foundation/translate.h"
#include "platform/core/plt_printf.h"
#include "platform/core/win32.h"
#include "platform/core/winerror.h"
#if VELTAR_DRIVER_PAGES
#include "devices/device_messages.h"
#include "devices/ui/online_panel.h"
#include "devices/ui/settings_pages.h"
#include "drivers/common/ui/drv_page_slot.h"
#include "foundation/str_buf.h"
#include "foundation/ui/file_dialogs.h"
#include "foundation/ui/help_dialogs.h"
#include "foundation/ui/layout.h"
#include "foundation/ui/subclass.h"
#include "platform/core/message_box.h"
#include "platform/core/plt_files.h"
#include "platform/gui/richedit.h"
#include "platform/gui/wingdi.h"
#include "platform/gui/winuser_ctl.h"
#include "platform/gui/winuser_dlg.h"
#include "platform/gui/winuser_gui.h"
#include "runtime/settings.h"
#include "veltar/resources/resource.h"
#endif

// Drives a digital pressure gauge over a serial or TCP link. BRV_Create builds the parameter
// records and BRV_Init identifies the gauge, starts the session with its receive thread, reads
// board and report data and then turns the sample stream on. Requests and replies go through
// BRV_Transact, while stream frames arrive unasked and are decoded into the pressure signal and
// the status records. Block images, stream timing and report progress live in the BrvState kept in
// the "t_all" record. The settings page, panel and information dialog show those records and post
// reads and writes for the device. BRV_Deinit stops the stream before the session.
const int BRV_RATES[10] = {2, 5, 10, 20, 50, 100, 200, 400, 800, 1200};

namespace {

// The largest reply the receive thread takes as a frame (a report section).
constexpr uint16_t kReplyMax = 4096;

// Filled by the first BRV_Create and then shared by all gauges. An empty first character means it
// has not been filled yet.
wchar_t g_rateTexts[128];

const wchar_t kUnitModes[] = L"Auto\0Manual\0";
// The position in the list is the byte the gauge uses: 0 MPa, 1 bar, 2 psi, 3 kPa. BRV_SetUnitByte
// returns these same numbers, so a change of order here has to be made there too.
const wchar_t kUnits[] = L"MPa\0bar\0psi\0kPa\0";
const wchar_t kSaver[] = L"Disabled\0Enabled\0";
const wchar_t kKeylock[] = L"Locked\0Unlocked\0";
const wchar_t kSound[] = L"Keyboard\0Errors\0Warnings\0Operations\0";
// The literals are split on purpose. In one literal, "\0" followed by "0.01" would be read as the
// octal escape "\00" and leave ".01 MPa", and in kAnalog "\0" followed by "4V" would become the
// single character "\04". Keep the split before an item that starts with a digit.
const wchar_t kPrecision[] = L"0.1 MPa\0" L"0.01 MPa\0" L"0.001 MPa\0" L"0.0001 MPa\0";
const wchar_t kAnalog[] = L"Off\0" L"4V Full scale\0";
const wchar_t kDoutConfig[] = L"Off (Low)\0Remote (Low/High)\0";
const wchar_t kLowHigh[] = L"Low\0High\0";
// The third field of each item is its byte offset in the 120-byte "Boards info" blob. The second
// board's items lie 60 bytes after the first's, for example UN0 at 16 and UN1 at 76, which matches
// the two 60-byte replies BRV_Init stores there.
const wchar_t kBoardsInfo[] =
    L"|Name0;x100008;0;1|Rev0;1;50;1;;4|Ver0;1;44;100|UN0;x1C0008;16;1|Name1;x100008;60;1|Rev1;1;110;1;;4|Ver1;1;"
    L"104;100|UN1;x1C0008;76;1\0";
// The maker's Ethernet module in its default network.
const wchar_t kDefaultHost[] = L"192.168.1.160";

// One table entry: where the record goes in dev->params, what DRV_BuildParams makes it from, and
// the group, which BRV_Create copies to the record after the build.
struct Row {
    int index;
    DRV_ParamRow row;
    uint32_t group;
};

// The indices have gaps, and BRV_Create leaves a zeroed row for each number not listed. They must
// agree with the BRV_ constants used to reach the records. The blob sizes matter as well: SetBits
// needs 8 bytes for errors and warnings, BRV_Init needs 120 for the boards, and BRV_State returns
// null if "t_all" is smaller than BrvState.
const Row kRows[] = {
    {1, {L"Sample rate", L"frequency", L"Hz", 0x88B, DVT_UINT, DPK_LIST, 0, g_rateTexts, 2, 0, 9, nullptr, 0}, 1},
    {5, {L"Unit mode", nullptr, nullptr, 0x3, DVT_UINT, DPK_LIST, 0, kUnitModes, 0, 0, 1, nullptr, 0}, 0},
    {6, {L"Pressure unit", nullptr, nullptr, 0x883, DVT_UINT, DPK_LIST, 0, kUnits, 0, 0, 3, nullptr, 0}, 2},
    {7, {L"Brightness", nullptr, nullptr, 0x3083, DVT_UINT, 0, 0, nullptr, 4, 1, 8, nullptr, 0}, 2},
    {8, {L"Screen saver", nullptr, nullptr, 0x83, DVT_UINT, DPK_LIST, 0, kSaver, 1, 0, 1, nullptr, 0}, 2},
    {9, {L"Remote keylock", nullptr, nullptr, 0x83, DVT_UINT, DPK_LIST, 0, kKeylock, 0, 0, 1, nullptr, 0}, 2},
    {10, {L"Sound", nullptr, nullptr, 0x83, DVT_UINT, DPK_BITS, 0, kSound, 14, 0, 3, nullptr, 0}, 2},
    {11, {L"Unit precision", nullptr, nullptr, 0x83, DVT_UINT, DPK_LIST, 0, kPrecision, 0, 0, 3, nullptr, 0}, 2},
    {14, {L"Analog out. ratio", nullptr, nullptr, 0x883, DVT_UINT, DPK_LIST, 0, kAnalog, 1, 0, 1, nullptr, 0}, 3},
    {15, {L"Config", nullptr, nullptr, 0x883, DVT_UINT, DPK_LIST, 0, kDoutConfig, 1, 0, 1, L" DOUT", 0}, 4},
    {16, {L"Digital output", nullptr, nullptr, 0x8B, DVT_UINT, DPK_LIST, 0, kLowHigh, 0, 0, 1, nullptr, 0}, 0},
    {17, {L"Action", nullptr, nullptr, 0x3, DVT_UINT, DPK_TRIGGER, 0, nullptr, 0x10011, 0, 0, L" DIN1", 0}, 0},
    {18, {L"Action", nullptr, nullptr, 0x3, DVT_UINT, DPK_TRIGGER, 0, nullptr, 0x20001, 0, 0, L" DIN2", 0}, 0},
    {20, {L"Status", nullptr, nullptr, 0x5, DVT_UINT, 2, 1, nullptr, 0, 0, 0, nullptr, 0}, 0},
    {21, {L"Errors", nullptr, nullptr, 0x4005, DVT_BLOB, 2, 0, nullptr, 0, 0, 0, nullptr, 8}, 0},
    {22, {L"Warnings", nullptr, nullptr, 0x4005, DVT_BLOB, 2, 0, nullptr, 0, 0, 0, nullptr, 8}, 0},
    {23, {L"Digital inputs", nullptr, nullptr, 0x5, DVT_UINT, 0, 0, nullptr, 0, 0, 0, nullptr, 0}, 0},
    {24, {L"Flags", nullptr, nullptr, 0x5, DVT_UINT, DPK_HEX, 0, nullptr, 0, 0, 0, nullptr, 0}, 0},
    {31, {L"Pressure", L"pressure", L"MPa", 0x300110, DVT_DOUBLE, 0, 1, nullptr, 0, 0, 0, nullptr, 0}, 0},
    {41, {L"Total packets", nullptr, nullptr, 0x1, DVT_UINT, 0, 0, nullptr, 0, 0, 0, nullptr, 0}, 0},
    {42, {L"Lost bytes", nullptr, nullptr, 0x1, DVT_UINT, 0, 0, nullptr, 0, 0, 0, nullptr, 0}, 0},
    {43, {L"Frequency", L"frequency", L"S/s", 0x100001, DVT_DOUBLE, 0, 0, nullptr, 0, 0, 0, nullptr, 0}, 0},
    {44, {L"Sync", nullptr, nullptr, 0x1, DVT_UINT, 0, 0, nullptr, 0, 0, 0, nullptr, 0}, 0},
    {51, {L"Boards info", nullptr, nullptr, 0x4005, DVT_BLOB, DPK_INFOLIST, 0, nullptr, 0, 0, 0, nullptr, 120}, 0},
    {52, {L"Report data", nullptr, nullptr, 0x1, DVT_TEXT, 0, 0, L"|||||||", 0, 0, 0, nullptr, 8 * sizeof(wchar_t)},
     0},
    {53, {L"t_logs", nullptr, nullptr, 0, DVT_UINT, 0, 0, nullptr, 0, 0, 0, nullptr, 0}, 0},
    {55, {L"t_subs", nullptr, nullptr, 0, DVT_UINT, 0, 0, nullptr, 0, 0, 0, nullptr, 0}, 0},
    {56, {L"t_all", nullptr, nullptr, DPF_INTERNAL, DVT_BLOB, 0, 0, nullptr, 0, 0, 0, nullptr, sizeof(BrvState)}, 0},
};

// A negative reg marks an action that sends nothing to the gauge. Without hasData the register is
// sent with an empty payload, which differs from sending a zero word: "Numeric view" does send its
// 0.
struct ActionRow {
    const wchar_t* name;
    int reg;
    uint32_t data;
    bool hasData;
};
// The position is the action number given to BRV_Action, so the order must agree with the
// constants callers use, such as BRV_KEEP_REMOTE in the keep-alive hook.
const ActionRow kActions[BRV_ACTION_COUNT] = {
    {L"Make a beep", 305, 2, true},
    {L"Quick zero", 306, BRV_GUARD_QUICK_ZERO, true},
    {L"Keep remote", 304, 0, false},
    {L"Clear FIFO", 307, BRV_GUARD_CLEAR_FIFO, true},
    {L"Reset device", 318, BRV_GUARD_RESET, true},
    {L"Numeric view", 312, 0, true},
    {L"Graph view", 312, 1, true},
    {L"Make a test", -1, 0, false},
};

// The driver's own state for one device, apart from the BrvState that lives in a parameter record.
struct Area {
    // The receive thread with its request matching while initiated.
    DRV_FrameSession* session;
    // The program clock starts near zero, so a zero baseTime alone does not
    // make the first frame of a run realign the axis; this does. Only the
    // receive thread touches it once the session runs.
    bool aligned;
};
Area* AreaOf(DeviceContext* dev) { return DEV_DriverState<Area>(dev); }


// P indexes the records without a check, so an entry point has to pass this test, or get a
// non-null BRV_State, before it touches a record.
bool HasParams(DeviceContext* dev) { return dev && dev->params && dev->paramCount >= BRV_PARAM_COUNT; }
ParamRecord& P(DeviceContext* dev, int i) { return dev->params[i]; }

// Also called on the receive thread: the record is published.
void SetUint(DeviceContext* dev, int i, uint32_t v, double time, uint32_t status) {
    ParamRecord& r = P(dev, i);
    DRV_PutWord(&r, v);
    DRV_PutTime(&r, time);
    DRV_PutStatus(&r, status);
}
void SetBits(DeviceContext* dev, int i, uint32_t word, double time) {
    ParamRecord& r = P(dev, i);
    if (r.val.blob.data && r.val.blob.len >= 8) {
        // The reader and a panel's status read both fill it: whole words.
        auto* w = static_cast<uint32_t*>(r.val.blob.data);
        std::atomic_ref<uint32_t>(w[0]).store(word, std::memory_order_relaxed);
        // The gauge reports 32 bits but the record holds 64, so the upper word is cleared. The two
        // words are stored one after the other and do not form a single snapshot.
        std::atomic_ref<uint32_t>(w[1]).store(0, std::memory_order_relaxed);
    }
    DRV_PutTime(&r, time);
    DRV_PutStatus(&r, 0);
}

// A transaction's invalid-data result is the caller's "not handled".
int Result(int r) { return r == ERROR_INVALID_DATA ? ERROR_INVALID_FUNCTION : r; }

// Fills the status records from a status-layout header.
void ApplyStatus(DeviceContext* dev, const uint8_t* d, double now) {
    // The layout is shared by the status reply and the start of a stream frame: state in byte 0,
    // then little-endian words for errors at 4, warnings at 8 and flags at 12. The caller must
    // supply at least 16 bytes.
    const uint32_t flags = LoadLE32(d + 12);
    SetUint(dev, BRV_STATUS, d[0], now, 0);
    SetBits(dev, BRV_ERRORS, LoadLE32(d + 4), now);
    SetBits(dev, BRV_WARNINGS, LoadLE32(d + 8), now);
    // Bits 21 and 22 become bits 0 and 1 of the inputs, and bit 20 is the output. With flags
    // 0x00500000, bits 20 and 22 are set, so the inputs read 2 (only DIN2) and the output reads 1.
    SetUint(dev, BRV_INPUTS, ((flags >> 21) & 1u) | (((flags >> 22) & 1u) << 1), now, 0);
    SetUint(dev, BRV_DOUT, (flags >> 20) & 1u, now, 0);
    SetUint(dev, BRV_FLAGS, flags, now, 0);
    if (BrvState* s = BRV_State(dev)) {
        // Widened to two words to match seenErrors, which carries over from call to call and is
        // zeroed by BRV_Init. The mutex below is a function static, so all gauges in the program
        // share it.
        const uint32_t errors[2] = {LoadLE32(d + 4), 0};
        // The reader and a status read on another thread both apply a status.
        static std::mutex reported;
        const std::lock_guard<std::mutex> hold(reported);
        DLA_ReportNewBits(dev, errors, s->seenErrors, nullptr, BRV_ErrorText);
    }
}

// Sends one little-endian word to a register and passes no reply buffer, so the caller learns only
// the result code.
int WriteWord(DeviceContext* dev, uint16_t reg, uint32_t word) {
    uint8_t data[4];
    StoreLE32(data, word);
    return BRV_Transact(dev, reg, data, 4, nullptr, 0, nullptr);
}

// The block byte a write or preset of a record sets; null for other records.
uint8_t* BlockByte(BrvState* s, int index) {
    // The byte positions must match the order of kRecords in ReadBlock, because the display block
    // is read and written in one layout. A null result also tells BRV_Write that the record cannot
    // be written as a block.
    switch (index) {
        case BRV_RATE: return &s->rateBlock[0];
        case BRV_PUNIT: return &s->displayBlock[0];
        case BRV_BRIGHTNESS: return &s->displayBlock[2];
        case BRV_SAVER: return &s->displayBlock[3];
        case BRV_KEYLOCK: return &s->displayBlock[4];
        case BRV_SOUND: return &s->displayBlock[1];
        case BRV_PRECISION: return &s->displayBlock[5];
        case BRV_ANALOG: return &s->analogBlock[0];
        case BRV_DOUT_CONFIG: return &s->outputBlock[0];
        default: return nullptr;
    }
}

// Changes only the image in BrvState and sends nothing, which is why BRV_Preset can use it alone
// while BRV_Write sends the block afterwards. The value is cut to its low byte, so 256 would be
// stored as 0.
int StoreBlockByte(DeviceContext* dev, int index, const ParamValue* value) {
    BrvState* s = BRV_State(dev);
    uint8_t* b = s ? BlockByte(s, index) : nullptr;
    if (!b || !value) return ERROR_INVALID_FUNCTION;
    *b = index == BRV_PUNIT ? BRV_SetUnitByte(dev, value->u) : static_cast<uint8_t>(value->u);
    return 0;
}

// Register and block of a block record.
struct BlockReg {
    // The size is both the number of bytes a write sends and the least a read must return.
    uint16_t read, write;
    uint16_t size;
};
// Any index not named here ends up at the output block, so callers must have checked that the
// record belongs to a block. BlockData has to choose by the same conditions, or a write would send
// one block's bytes to another block's register.
BlockReg BlockOf(int index) {
    if (index == BRV_RATE) return {272, 273, 4};
    if (index >= BRV_PUNIT && index <= BRV_PRECISION) return {274, 275, 8};
    if (index == BRV_ANALOG) return {276, 277, 4};
    return {278, 279, 8};
}
const uint8_t* BlockData(BrvState* s, int index) {
    if (index == BRV_RATE) return s->rateBlock;
    if (index >= BRV_PUNIT && index <= BRV_PRECISION) return s->displayBlock;
    if (index == BRV_ANALOG) return s->analogBlock;
    return s->outputBlock;
}

// Reads a whole block and updates each record it covers, so asking for the brightness also
// refreshes the unit, sound, saver, keylock and precision. The bytes go to the records and not to
// the block images in BrvState. On failure the old values stay, but time and status still change
// to show the failed read.
int ReadBlock(DeviceContext* dev, int index) {
    const BlockReg b = BlockOf(index);
    const double t0 = CLK_NowMs();
    uint16_t got = 0;
    uint8_t d[8] = {};
    int r = BRV_Transact(dev, b.read, nullptr, 0, d, sizeof d, &got);
    // The reading is dated halfway between request and reply: a request at 1000 ms answered at
    // 1010 ms is stamped 1005 ms.
    const double t = (t0 + CLK_NowMs()) / 2;
    if (r == 0 && got < b.size) r = ERROR_INVALID_FUNCTION;
    r = Result(r);
    if (index == BRV_RATE) {
        if (r == 0) DRV_PutWord(&P(dev, BRV_RATE), d[0]);
        DRV_PutTime(&P(dev, BRV_RATE), t);
        DRV_PutStatus(&P(dev, BRV_RATE), static_cast<uint32_t>(r));
    } else if (index >= BRV_PUNIT && index <= BRV_PRECISION) {
        // Entry k is the record held in byte k of the display block, the same order as in
        // BlockByte. The block's last two bytes belong to no record.
        static const int kRecords[6] = {BRV_PUNIT, BRV_SOUND, BRV_BRIGHTNESS, BRV_SAVER, BRV_KEYLOCK, BRV_PRECISION};
        for (int k = 0; k < 6; ++k) {
            if (r == 0) DRV_PutWord(&P(dev, kRecords[k]), d[k]);
            DRV_PutTime(&P(dev, kRecords[k]), t);
            DRV_PutStatus(&P(dev, kRecords[k]), static_cast<uint32_t>(r));
        }
    } else {
        if (r == 0) DRV_PutWord(&P(dev, index), d[0]);
        DRV_PutTime(&P(dev, index), t);
        DRV_PutStatus(&P(dev, index), static_cast<uint32_t>(r));
    }
    return r;
}

// ---- Receive thread ----------------------------------------------------------------------

void Unasked(DeviceContext* dev, const uint8_t* frame, uint32_t length, double now) {
    BRV_HandleFrame(dev, frame, length, now);
}

// Also what the panel shows of the link's health.
void Counted(DeviceContext* dev, uint32_t packets, uint32_t lost) {
    // Each record's own time is written back, so a new count does not change the time stamp.
    SetUint(dev, BRV_PACKETS, packets, P(dev, BRV_PACKETS).time, 0);
    SetUint(dev, BRV_LOST, lost, P(dev, BRV_LOST).time, 0);
}

// The gauge leaves remote mode unless told again within its time-out.
void KeepRemote(DeviceContext* dev) { DEV_PostAction(dev, BRV_Action, BRV_KEEP_REMOTE, nullptr, 0); }

}  // namespace

// The state is the blob of the "t_all" record, so it exists only once BRV_Create has built the
// parameters. The size test keeps a smaller blob from being used as a BrvState.
BrvState* BRV_State(DeviceContext* dev) {
    if (!HasParams(dev)) return nullptr;
    ParamRecord& r = P(dev, BRV_T_ALL);
    return r.val.blob.data && r.val.blob.len >= sizeof(BrvState) ? static_cast<BrvState*>(r.val.blob.data) : nullptr;
}

// The single way to the gauge's registers in this driver. BRV_Init identifies the gauge through it
// before DLA_SessionStart, so it must also work when no session is running. Callers that expect no
// data pass null for reply and replyLen.
int BRV_Transact(DeviceContext* dev, uint16_t reg, const void* data, uint16_t dataLen, void* reply, uint16_t replyCap,
                 uint16_t* replyLen) {
    if (!dev) return ERROR_INVALID_HANDLE;
    return DLA_SessionTransact(dev, AreaOf(dev)->session, reg, data, dataLen, reply, replyCap, replyLen);
}

int BRV_HandleFrame(DeviceContext* dev, const uint8_t* frame, uint32_t length, double now) {
    // The header must be complete before it is parsed.
    if (!frame || length < DLA_HEADER_SIZE) return ERROR_INVALID_DATA;
    const FrameAHeader h = DLA_ParseHeader(frame);
    if (h.cmd != BRV_REG_STREAM) return ERROR_UNKNOWN_PROPERTY;
    // Two lengths are checked: the one the header claims must cover the stream header, and the
    // bytes received must cover what it claims. BRV_DecodeStream is then given the claimed length,
    // so bytes after the payload are ignored.
    if (h.dataLen < BRV_STREAM_HEADER || length < h.dataLen + DLA_HEADER_SIZE) return ERROR_INVALID_DATA;
    const int r = BRV_DecodeStream(dev, frame + DLA_HEADER_SIZE, h.dataLen, now);
    if (r == 0) COM_SetErrors(&dev->link, 0);  // the worker counts on the same word
    return r;
}

// Takes the payload without the frame header. It starts with the status layout, followed by the
// rate code in byte 16, the sample counter at 20 and little-endian floats from BRV_STREAM_HEADER
// on. A frame without samples still updates the status, lastFrameTime and the measured frequency.
int BRV_DecodeStream(DeviceContext* dev, const uint8_t* d, uint32_t length, double now) {
    BrvState* s = BRV_State(dev);
    if (!s) return ERROR_INVALID_FUNCTION;
    if (length < BRV_STREAM_HEADER) return ERROR_INVALID_DATA;
    ApplyStatus(dev, d, now);
    s->lastFrameTime = now;
    // Whole samples only; one to three leftover bytes are dropped.
    const uint32_t n = (length - BRV_STREAM_HEADER) / 4;
    if (n > 0) {
        // A code above 9 is taken as 9 so that it cannot index past BRV_RATES. Code 5 means 100
        // Hz, or 10 ms between samples.
        const double period = 1000.0 / BRV_RATES[d[16] > 9 ? 9 : d[16]];
        const double span = n * period;
        const uint32_t counter = LoadLE32(d + 20);
        Area* area = AreaOf(dev);
        const bool first = !area->aligned;
        area->aligned = true;
        // baseTime is the time of the last sample already placed. At 100 Hz, a first frame of 10
        // samples arriving at 5000 sets it to 4900, places the samples at 4910 to 5000 and leaves
        // it at 5000. If the next frame arrives at 5103 with the expected counter, it is only 3 ms
        // off, so its samples go to 5010 to 5100 without the arrival jitter. A counter jump or a
        // drift over 1250 ms moves the axis and adds one to "Sync".
        if (first || counter != s->expectedCounter || std::fabs(now - (s->baseTime + span)) > 1250.0) {
            s->expectedCounter = counter;
            s->baseTime = now - span;
            // Panels and tests read the count while the stream runs.
            DRV_PutWord(&P(dev, BRV_SYNC), DRV_PeekWord(&P(dev, BRV_SYNC)) + 1);
        }
        if (ACQ_SignalOn(dev, 0)) {
            DataBlock block{};
            if (DEV_NewDataBlock(n, &block) == 0) {
                for (uint32_t i = 0; i < n; ++i) {
                    block.times[i] = s->baseTime + (i + 1) * period;
                    block.values[i] = LoadLEF32(d + BRV_STREAM_HEADER + 4 * i);
                }
                block.count = n;
                DataQueueUse use(&P(dev, BRV_PRESSURE));
                // A successful push hands the block to the queue. If there is no queue, or the
                // push fails, the block still belongs to this function and must be freed here.
                if (!use.queue() || DEV_PushDataBlock(use.queue(), &block) != 0) DEV_FreeDataBlock(&block);
            }
        }
        // Done whether or not the samples were queued. Otherwise, switching the signal on later or
        // failing to get a block would look like a gap and realign the axis.
        s->baseTime += span;
        s->expectedCounter += n;
        ParamRecord& p = P(dev, BRV_PRESSURE);
        // The newest sample stands for the whole frame. baseTime has just moved on by the span, so
        // it is the time of exactly this sample.
        DRV_PutReading(&p, LoadLEF32(d + BRV_STREAM_HEADER + 4 * (n - 1)), s->baseTime);
        DRV_PutStatus(&p, 0);
    }
    s->totalSamples += n;
    // The measured rate is averaged over at least 1.5 s: 300 new samples in 1500 ms give 200 S/s.
    // The count and time are then kept as the start of the next interval.
    if (now - s->rateTime >= 1500.0) {
        DRV_PutReading(&P(dev, BRV_FREQUENCY), (s->totalSamples - s->rateSamples) * 1000.0 / (now - s->rateTime), now);
        s->rateTime = now;
        s->rateSamples = s->totalSamples;
    }
    return 0;
}

int BRV_ReadStatus(DeviceContext* dev) {
    // The receive thread writes the inputs from the stream's status too.
    const uint32_t oldInputs = DRV_PeekWord(&P(dev, BRV_INPUTS));
    // The old inputs are taken before the exchange because ApplyStatus overwrites them; the
    // triggers below compare the two states.
    const double t0 = CLK_NowMs();
    uint16_t got = 0;
    uint8_t d[40] = {};
    int r = BRV_Transact(dev, BRV_REG_STATUS, nullptr, 0, d, sizeof d, &got);
    const double t = (t0 + CLK_NowMs()) / 2;
    if (r == 0) {
        // A short reply is refused as a whole, before any value is stored. The loop below then
        // marks the records with the error.
        if (got >= 39) {
            ApplyStatus(dev, d, t);
            DRV_PutWord(&P(dev, BRV_RATE), d[1]);
            DRV_PutWord(&P(dev, BRV_PUNIT), d[2]);
            DRV_PutReading(&P(dev, BRV_PRESSURE), LoadLEF32(d + 24), t);
        } else {
            r = ERROR_INVALID_FUNCTION;
        }
    }
    r = Result(r);
    // One exchange answers for all these records, so they get the same time and status. After a
    // failure the values stay but are marked with the error.
    for (int i : {BRV_RATE, BRV_PUNIT, BRV_DOUT, BRV_STATUS, BRV_ERRORS, BRV_WARNINGS, BRV_INPUTS, BRV_FLAGS,
                  BRV_PRESSURE}) {
        // The pressure is also written by the receive thread from the stream.
        DRV_PutTime(&P(dev, i), t);
        DRV_PutStatus(&P(dev, i), static_cast<uint32_t>(r));
    }
    // Passes the address of DIN1 and a count of 2, so the DIN2 record must directly follow DIN1 in
    // the table. The check runs after a failed read too, as the stream may have changed the inputs
    // meanwhile.
    const uint32_t mask = DEV_EvalTriggers(oldInputs, DRV_PeekWord(&P(dev, BRV_INPUTS)), &P(dev, BRV_DIN1), 2, nullptr);
    if (mask) DEV_RunTriggerActions(dev, mask, std::floor(t));
    return r;
}

// The reply goes to a local buffer first, so after an error or a short reply the caller's 60 bytes
// are unchanged. BRV_Init relies on this and zeroes them beforehand.
int BRV_ReadBoardInfo(DeviceContext* dev, uint16_t board, uint8_t out[60]) {
    uint8_t q[4];
    StoreLE32(q, board);
    uint16_t got = 0;
    uint8_t info[60];
    const int r = BRV_Transact(dev, BRV_REG_BOARD, q, 4, info, sizeof info, &got);
    if (r) return r;
    if (got < 60) return ERROR_INVALID_DATA;
    std::memcpy(out, info, 60);
    // Byte 16 starts the item listed as UN0 and UN1 in kBoardsInfo. An empty one is shown as
    // "n/a"; the four bytes include the terminator.
    if (out[16] == 0) std::memcpy(out + 16, "n/a", 4);
    return 0;
}

namespace {

// "Report data" is replaced whole by the request worker's report steps while
// the info window reads it on the GUI thread.
std::mutex g_reportText;

}  // namespace

// Returns a copy made under the lock, because BRV_SetReportField frees the old buffer and a
// pointer into it would not last.
std::wstring BRV_ReportText(DeviceContext* dev) {
    if (!HasParams(dev)) return {};
    std::lock_guard hold(g_reportText);
    const auto* text = static_cast<const wchar_t*>(P(dev, BRV_REPORT).val.blob.data);
    return text ? text : L"";
}

// Replaces one field of the '|'-separated report text. With "|||||||", field 2 and the text "a",
// the field starts and ends at position 2 and the result is "||a|||||".
int BRV_SetReportField(DeviceContext* dev, int field, const char* text, uint32_t len) {
    if (!HasParams(dev) || field < 0 || field >= 999) return ERROR_INVALID_PARAMETER;
    std::lock_guard hold(g_reportText);
    ParamRecord& r = P(dev, BRV_REPORT);
    std::wstring all = r.val.blob.data ? static_cast<const wchar_t*>(r.val.blob.data) : L"";
    int separators = 0;
    for (wchar_t c : all) separators += c == L'|';
    // A shorter text is first padded with separators, so the search for the field's start below
    // always finds enough of them.
    while (separators < field) {
        all += L'|';
        ++separators;
    }
    size_t start = 0;
    for (int f = 0; f < field; ++f) start = all.find(L'|', start) + 1;
    size_t end = all.find(L'|', start);
    if (end == std::wstring::npos) end = all.size();
    std::wstring value;
    // Stops at len or at a zero byte, so the text needs no terminator. Each byte becomes one
    // character; going through unsigned char keeps bytes above 127 from turning negative.
    for (uint32_t i = 0; i < len && text[i]; ++i) value += static_cast<wchar_t>(static_cast<unsigned char>(text[i]));
    all.replace(start, end - start, value);
    const size_t bytes = (all.size() + 1) * sizeof(wchar_t);
    // The new buffer is allocated before the old one is released, so when memory runs out the
    // previous text remains. The stored length is in bytes and includes the terminator.
    void* copy = std::malloc(bytes);
    if (!copy) return ERROR_OUTOFMEMORY;
    std::memcpy(copy, all.c_str(), bytes);
    std::free(r.val.blob.data);
    r.val.blob.data = copy;
    r.val.blob.len = static_cast<uint32_t>(bytes);
    return 0;
}

// Reads at most one report section per call, so a long report does not hold up other requests. The
// position is kept in reportCursor between calls. If only sections 0, 3 and 7 have a non-zero
// count, three calls read them and the third sets *done to 1. After that the cursor is back at 0
// and a further call starts a new round.
int BRV_ReadReportStep(DeviceContext* dev, uint32_t options, uint32_t* done) {
    BrvState* s = BRV_State(dev);
    if (!s) return ERROR_INVALID_FUNCTION;
    auto finish = [&](uint32_t d) {
        if (done) *done = d;
        return 0;
    };
    if ((options & BRV_REPORT_READ) && (options & BRV_REPORT_RESTART)) {
        s->reportCursor = 0;
        s->reportMask = 0;
        std::memset(s->reportHeader, 0, sizeof s->reportHeader);
        uint16_t got = 0;
        uint8_t d[20];
        const int r = BRV_Transact(dev, BRV_REG_REPORT_HEADER, nullptr, 0, d, sizeof d, &got);
        // If the header cannot be read, the counts stay zero. The search below then finds no
        // section, and the step returns 0 with *done set to 1.
        if (r == 0 && got >= 20) {
            for (int i = 0; i < 8; ++i) s->reportHeader[i] = LoadLE16(d + 2 * i);
        }
    }
    if (!(options & BRV_REPORT_READ)) return finish(1);
    if (s->reportCursor > 7) {
        s->reportCursor = 0;
        return finish(1);
    }
    uint32_t section = s->reportCursor;
    // With the skip option, section 0 is read once and left out of later rounds; bit 0 of
    // reportMask records that it has been read. A restart clears the mask.
    if ((options & BRV_REPORT_SKIP) && section == 0 && (s->reportMask & 1u)) section = 1;
    while (section < 8 && s->reportHeader[section] == 0) ++section;
    if (section >= 8) {
        s->reportCursor = 0;
        return finish(1);
    }
    uint8_t q[4];
    StoreLE32(q, section);
    uint16_t got = 0;
    char text[kReplyMax];
    const int r = BRV_Transact(dev, BRV_REG_REPORT_SECTION, q, 4, text, sizeof text, &got);
    // The cursor has not moved yet, so the next call tries the same section again. *done is not
    // written on this path, which is why callers set it to 0 first.
    if (r) return r;
    BRV_SetReportField(dev, static_cast<int>(section), text, std::min<uint32_t>(got, sizeof text));
    s->reportMask |= 1u << section;
    s->reportCursor = section + 1;
    if (s->reportCursor > 7) {
        s->reportCursor = 0;
        return finish(1);
    }
    return finish(0);
}

uint8_t BRV_SetUnitByte(DeviceContext* dev, uint32_t value) {
    // In manual mode the user's choice is sent as it is. In automatic mode the value is ignored
    // and the program's default pressure unit decides. The gauge offers neither Pa nor hPa, so
    // both become kPa: default unit 4 gives byte 3.
    if (HasParams(dev) && P(dev, BRV_UNIT_MODE).val.u == 1) return static_cast<uint8_t>(value);
    // The program's pressure units: MPa, bar, psi, Pa, hPa, kPa.
    switch (DEV_GetDefaultUnit(UNIT_FindQuantity(L"pressure"))) {
        case 1: return 1;
        case 2: return 2;
        case 3:
        case 4:
        case 5: return 3;
        default: return 0;
    }
}

// Used both for the panel's decode window and for reporting new errors from ApplyStatus, which
// also runs on the receive thread. It must therefore not depend on the GUI thread.
const wchar_t* BRV_ErrorText(int bit) {
    switch (bit) {
        case 1: return TR_TranslateDevText(L"Non-volatile memory read/write error!");
        case 2: return TR_TranslateDevText(L"Ethernet interface error!");
        case 3: return TR_TranslateDevText(L"USB interface error!");
        case 4: return TR_TranslateDevText(L"Invalid IP settings!");
        case 8: return TR_TranslateDevText(L"Overpressure!");
        case 9: return TR_TranslateDevText(L"Display communication error!");
        default: return TR_TranslateDevText(L"Unknown error!");
    }
}

const wchar_t* BRV_WarningText(int bit) {
    switch (bit) {
        case 8: return TR_TranslateDevText(L"Analog output overflow.");
        case 9: return TR_TranslateDevText(L"Analog output underflow.");
        default: return TR_TranslateDevText(L"Unknown warning!");
    }
}

int BRV_Info(DeviceContext*, DeviceInfo* out) {
    return ACQ_FillInfo(out, L"BAROVEL1", L"1.7", L"Dig. pressure gauge", L"Digital pressure gauge.", 0, nullptr);
}

int BRV_Search(DeviceContext* dev, ItemList* results) {
    return DLA_FindModules(dev, results, L"BAROVEL*", 0, nullptr);
}

int BRV_Open(DeviceContext* dev) {
    if (!dev) return ERROR_INVALID_HANDLE;
    // Matched by DLA_DoneLink in BRV_Close, so opening and closing have to stay paired.
    DLA_InitLink(&dev->link);
    return COM_Open(&dev->link);
}

int BRV_Close(DeviceContext* dev) {
    if (!dev) return ERROR_INVALID_HANDLE;
    DLA_DoneLink();
    COM_Close(&dev->link);
    return 0;
}

// Returns 1 or 0 and not an error code. The stored id is cleared first, so a failed attempt does
// not leave the previous gauge's identity behind. The output texts may be null, as BRV_Init passes
// them.
int BRV_Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial) {
    if (!dev) return 0;
    dev->id[0] = L'\0';
    dev->id[1] = L'\0';
    uint16_t got = 0;
    char d[64];
    int r = BRV_Transact(dev, BRV_REG_IDENTITY, nullptr, 0, d, sizeof d, &got);
    if (r || got < 64) {
        // Only a serial link gets a second try, after a pause of 350 ms.
        if (dev->link.type != COML_SERIAL) return 0;
        DRV_Sleep(DRV_Ms(350));
        r = BRV_Transact(dev, BRV_REG_IDENTITY, nullptr, 0, d, sizeof d, &got);
        if (r || got < 64) return 0;
    }
    if (std::memcmp(d, "BAROVEL", 7) != 0) return 0;
    // The text fields have fixed widths and may fill them without a terminator, so strnlen sets
    // the limit for each.
    const std::string model16(d + 20, strnlen(d + 20, 16));
    const std::string variant(d + 16, strnlen(d + 16, 4));
    const std::string name = model16 + "-" + variant;
    const auto version = LoadLE16(reinterpret_cast<const uint8_t*>(d) + 44);
    char fw[16];
    // The version is stored as hundredths: 107 is shown as "1.07".
    PLT_snprintf(fw, sizeof fw, "%d.%02d", version / 100, version % 100);
    const std::string sn(d + 36, strnlen(d + 36, 8));
    const char* const items[4] = {name.c_str(), "n/a", fw, sn.c_str()};
    DRV_SetIdentity(dev, items, model, second, firmware, serial, "");
    return 1;
}

int BRV_Validate(DeviceContext*, int) { return 1; }

int BRV_Init(DeviceContext* dev, DeviceProgress* progress) {
    if (!dev) return ERROR_INVALID_HANDLE;
    if (!HasParams(dev)) return ERROR_INVALID_FUNCTION;
    DEV_SetProgress(0, TR_TranslateDevText(L"Identify device"), progress);
    if (!BRV_Identify(dev, nullptr, nullptr, nullptr, nullptr)) return ERROR_FILE_INVALID;
    BrvState* s = BRV_State(dev);
    s->seenErrors[0] = s->seenErrors[1] = 0;
    // A list left from an earlier initiation is destroyed before a new one is made.
    if (s->reportList) LST_Destroy(s->reportList);
    s->reportList = LST_Create(DLA_CodeTextItemProc);
    DEV_SetProgress(33, TR_TranslateDevText(L"Starting thread"), progress);
    // Must come before the session starts, since from then on the flag belongs to the receive
    // thread.
    AreaOf(dev)->aligned = false;
    DRV_SessionHooks hooks;
    hooks.unasked = Unasked;
    hooks.counted = Counted;
    hooks.keepAlive = KeepRemote;
    hooks.keepAliveMs = 1200;
    hooks.silenceMs = 15000;
    // The buffer in BRV_ReadReportStep has this same size, so a section the receive thread accepts
    // also fits there.
    hooks.maxReplyData = kReplyMax;
    if (DLA_SessionStart(dev, &AreaOf(dev)->session, hooks) != 0) return ERROR_INVALID_HANDLE;
    DRV_Sleep(DRV_Ms(100));
    ParamRecord& boards = P(dev, BRV_BOARDS);
    // Zeroed first, so a board that does not answer shows as empty instead of with old data. The
    // results are not checked: missing board details do not stop the initiation.
    if (boards.val.blob.data && boards.val.blob.len >= 120) {
        auto* b = static_cast<uint8_t*>(boards.val.blob.data);
        std::memset(b, 0, 120);
        BRV_ReadBoardInfo(dev, 0, b);
        BRV_ReadBoardInfo(dev, 1, b + 60);
    }
    uint32_t done = 0;
    // Eight steps are enough for eight sections, and only the first one restarts the report. A
    // failed step does not fail the initiation either: the stream is still turned on and 0 is
    // returned, just without the remaining sections.
    for (int step = 0; step < 8 && !done; ++step) {
        const uint32_t options = BRV_REPORT_READ | (step == 0 ? BRV_REPORT_RESTART : 0u);
        if (BRV_ReadReportStep(dev, options, &done) != 0) {
            DRV_PutWord(&P(dev, BRV_SYNC), 0);
            ParamValue on{};
            on.u = 1;
            BRV_Write(dev, BRV_T_SUBS, &on);
            return 0;
        }
    }
    // Cleared before the stream is turned on, so the realignments of this run count from zero.
    DRV_PutWord(&P(dev, BRV_SYNC), 0);
    ParamValue on{};
    on.u = 1;
    BRV_Write(dev, BRV_T_SUBS, &on);
    DEV_SetProgress(100, TR_TranslateDevText(L"Done"), progress);
    return 0;
}

int BRV_Deinit(DeviceContext* dev, DeviceProgress* progress) {
    if (!dev) return ERROR_INVALID_HANDLE;
    if (!HasParams(dev)) return ERROR_INVALID_HANDLE;
    ParamValue off{};
    // Sent while the session still runs, because the write needs it to reach the gauge. Its result
    // is not checked, so the session is stopped even if the gauge no longer answers.
    BRV_Write(dev, BRV_T_SUBS, &off);
    int r = 0;
    r = DRV_SessionStop(dev, &AreaOf(dev)->session, 5000);
    if (BrvState* s = BRV_State(dev)) {
        if (s->reportList) LST_Destroy(s->reportList);
        // BuildInfoReport tests this pointer and makes a temporary list when it is null, so it
        // must not keep the destroyed one.
        s->reportList = nullptr;
    }
    DEV_SetProgress(100, TR_TranslateDevText(L"Done"), progress);
    return r;
}

int BRV_Action(DeviceContext* dev, int index) {
    if (!dev) return ERROR_INVALID_HANDLE;
    // An unknown action, or a device without actions, counts as done and returns 0, as does "Make
    // a test" with its negative register.
    if (!dev->actions || !dev->actionCount || index < 0 || index >= BRV_ACTION_COUNT) return 0;
    const ActionRow& a = kActions[index];
    if (a.reg < 0) return 0;
    if (!a.hasData) return Result(BRV_Transact(dev, static_cast<uint16_t>(a.reg), nullptr, 0, nullptr, 0, nullptr));
    return Result(WriteWord(dev, static_cast<uint16_t>(a.reg), a.data));
}

int BRV_Read(DeviceContext* dev, int index) {
    if (!dev) return ERROR_INVALID_HANDLE;
    if (!HasParams(dev)) return ERROR_INVALID_FUNCTION;
    switch (index) {
        case BRV_RATE:
        case BRV_ANALOG:
        case BRV_DOUT_CONFIG: return ReadBlock(dev, index);
        case BRV_DOUT:
        case BRV_STATUS: return BRV_ReadStatus(dev);
        // No exchange takes place: the stream keeps the record up to date, and its last status is
        // the answer.
        case BRV_PRESSURE: return static_cast<int>(DRV_PeekStatus(&P(dev, BRV_PRESSURE)));
        case BRV_REPORT: {
            const int r = BRV_ReadReportStep(dev, BRV_REPORT_READ | BRV_REPORT_SKIP, nullptr);
            return Result(r);
        }
        // Lets a caller drive the report with its own options: reportFlags goes in, and the
        // outcome is left in reportResult and reportDone. The read itself returns 0 even when the
        // step failed, so the caller has to look at reportResult.
        case BRV_T_LOGS: {
            BrvState* s = BRV_State(dev);
            uint32_t done = 0;
            s->reportResult = static_cast<uint32_t>(BRV_ReadReportStep(dev, s->reportFlags, &done));
            s->reportDone = done;
            return 0;
        }
        default:
            if (index >= BRV_PUNIT && index <= BRV_PRECISION) return ReadBlock(dev, index);
            return ERROR_INVALID_FUNCTION;
    }
}

int BRV_Write(DeviceContext* dev, int index, const ParamValue* value) {
    if (!dev) return ERROR_INVALID_HANDLE;
    if (!HasParams(dev) || !value) return ERROR_INVALID_FUNCTION;
    BrvState* s = BRV_State(dev);
    switch (index) {
        // The unit mode has no register of its own; it only decides which byte BRV_SetUnitByte
        // chooses.
        case BRV_UNIT_MODE: return ERROR_INVALID_FUNCTION;
        case BRV_DOUT: return Result(WriteWord(dev, 281, value->u64 ? 1u : 0u));
        // The whole 64-bit value is tested here, while callers set only the 32-bit member. They
        // must therefore start from a zeroed ParamValue, as BRV_Init does with "on{}".
        case BRV_T_SUBS:
            s->streamOn = static_cast<uint32_t>(value->u64 & 0xFFu);
            s->streamTime = CLK_NowMs();
            return Result(WriteWord(dev, BRV_REG_STREAM_ON, value->u64 ? 1u : 0u));
        default: break;
    }
    if (!BlockByte(s, index)) return ERROR_INVALID_FUNCTION;
    StoreBlockByte(dev, index, value);
    const BlockReg b = BlockOf(index);
    // The block goes out whole, so a write of the brightness also sends the other display bytes as
    // the last write or preset left them in BrvState.
    return Result(BRV_Transact(dev, b.write, BlockData(s, index), b.size, nullptr, 0, nullptr));
}

// Records that belong to no block are passed over in silence, and 0 is still returned for them.
int BRV_Preset(DeviceContext* dev, int index, const ParamValue* value) {
    if (!dev) return ERROR_INVALID_HANDLE;
    if (HasParams(dev)) StoreBlockByte(dev, index, value);
    return 0;
}

int BRV_Event(DeviceContext*, int, int) { return 0; }

int BRV_GetSignal(DeviceContext* dev, int, uint32_t signal, double* value, double* time, DataQueue** fifo) {
    if (!dev) return ERROR_INVALID_HANDLE;
    // The low 16 bits number the signal, and the gauge has only signal 0. The upper bits are
    // ignored: 0x10000 is accepted and 0x10001 is refused.
    if ((signal & 0xFFFFu) != 0) return ERROR_INVALID_PARAMETER;
    if (!HasParams(dev)) return ERROR_INVALID_FUNCTION;
    return DRV_HandOutSignal(&P(dev, BRV_PRESSURE), value, time, fifo);
}

constexpr DRV_Link kLink = {.kinds = COMK_SERIAL | COMK_TCP,
                            .timeout = 1000,
                            .logStyle = COMLOG_HEX,
                            .serial = {.baud = 115200, .inQueue = DLA_BUF_SIZE, .outQueue = DLA_BUF_SIZE},
                            .tcp = {.host = kDefaultHost, .port = 10001, .connectTimeout = 3500}};

int BRV_Create(DeviceContext* dev, int) {
    if (!dev) return ERROR_INVALID_HANDLE;
    DRV_ApplyLink(dev, kLink);
    dev->frameFlags = 1;
    DRV_SetDevice(dev, 0, 0, 200, 300, 500);
    dev->panelPeriod2 = dev->panelPeriod1;
    dev->selfTimed = 1;
    dev->readAllAtOnce = 1;
    // Done before the rows are used, because the sample rate row refers to this buffer for its
    // list of choices.
    if (g_rateTexts[0] == 0) DEV_MakeNumberList(g_rateTexts, 10, BRV_RATES, 1.0);

    DRV_ParamRow rows[BRV_PARAM_COUNT] = {};
    for (const Row& r : kRows) rows[r.index] = r.row;
    const int built = DRV_BuildParams(dev, rows, BRV_PARAM_COUNT);
    if (built) return built;
    // Has to wait until DRV_BuildParams has created the records.
    for (const Row& r : kRows) P(dev, r.index).group = r.group;
    // For these two records the guid member carries the text that describes their content: the
    // layout of the board blob and the names of the sound bits.
    P(dev, BRV_BOARDS).guid = kBoardsInfo;
    P(dev, BRV_SOUND).guid = kSound;

    dev->actions = static_cast<ActionRecord*>(std::calloc(BRV_ACTION_COUNT, sizeof(ActionRecord)));
    if (!dev->actions) return ERROR_OUTOFMEMORY;
    dev->actionCount = BRV_ACTION_COUNT;
    for (int i = 0; i < BRV_ACTION_COUNT; ++i) DEV_InitAction(&dev->actions[i], kActions[i].name, 0);

    DeviceOps& ops = dev->ops;
    ops.OpInfo = BRV_Info;
    ops.OpSearch = BRV_Search;
    ops.OpOpen = BRV_Open;
    ops.OpClose = BRV_Close;
    ops.OpIdentify = BRV_Identify;
    ops.OpValidate = BRV_Validate;
    ops.OpInit = BRV_Init;
    ops.OpDeinit = BRV_Deinit;
    ops.OpAction = BRV_Action;
    ops.OpRead = BRV_Read;
    ops.OpWrite = BRV_Write;
    ops.OpPreset = BRV_Preset;
    ops.OpEvent = BRV_Event;
    ops.OpGetSignal = BRV_GetSignal;
#if VELTAR_DRIVER_PAGES
    ops.OpParamPage = BRV_ParamPageProc;
    ops.OpPanel = BRV_PanelProc;
#endif
    return 0;
}

// ---- Report rows and state texts -----------------------------------------------------------

namespace {

constexpr uint32_t kRowTitle = 0x1011;
constexpr uint32_t kRowTabs = 0x20000;
constexpr uint32_t kRowHeading = 0x1000010;
constexpr uint32_t kRowPlain = 0;

// The item only points at the caller's text, and callers here pass strings that end soon after the
// call. The list's item procedure therefore has to keep its own copy.
void AppendRow(ItemList* list, uint32_t style, const std::wstring& text) {
    DLA_CodeTextItem item{style, static_cast<int32_t>(text.size()), const_cast<wchar_t*>(text.c_str()), 0};
    LST_Append(list, &item);
}

const wchar_t* SectionName(int section) {
    static const wchar_t* const kNames[8] = {L"General",           L"Configuration",      L"Parameters",
                                             L"Calibration values", L"Limit values",      L"Information values",
                                             L"Measured values",    L"System values"};
    return TR_TranslateDevText(section >= 0 && section < 8 ? kNames[section] : L"Other");
}

}  // namespace

// Turns the stored text into rows. A '|' starts the next section and a ';' ends an entry of the
// form name:values. "|Pmax:1,2;" gives the title with (1), the heading "Configuration" for section
// 1 and the row "Pmax:", tab, "1,2". The return value is the number of entries.
int BRV_BuildReportList(ItemList* list, const wchar_t* report) {
    if (!list) return 0;
    // The list may already hold rows, so the title's place is remembered for the replacement at
    // the end.
    const uint32_t titleAt = LST_Count(list);
    const wchar_t* title = TR_TranslateDevText(L"Report list");
    AppendRow(list, kRowTitle, title);
    AppendRow(list, kRowTabs, L"3000\t5000");
    int entries = 0;
    int section = 0;
    bool headed = false;
    const std::wstring text = report ? report : L"";
    size_t pos = 0;
    for (;;) {
        const size_t end = text.find_first_of(L";|", pos);
        // Text after the last separator is dropped, so an entry counts only once its ';' has been
        // seen.
        if (end == std::wstring::npos) break;
        if (text[end] == L'|') {
            ++section;
            headed = false;
            pos = end + 1;
            continue;
        }
        const std::wstring entry = text.substr(pos, end - pos);
        const size_t colon = entry.find(L':');
        const std::wstring name = colon == std::wstring::npos ? entry : entry.substr(0, colon + 1);
        // The heading is added with a section's first entry, so empty sections leave no heading.
        if (!headed) {
            AppendRow(list, kRowHeading, SectionName(section));
            headed = true;
        }
        std::wstring row = name + L'\t';
        if (colon != std::wstring::npos) {
            // Values in lines of eight, the rest indented under the first.
            const std::wstring values = entry.substr(colon + 1);
            int count = 1;
            for (wchar_t c : values) count += c == L',';
            int seen = 0;
            for (size_t i = 0; i < values.size(); ++i) {
                row += values[i];
                if (values[i] != L',') continue;
                ++seen;
                // After this comma, count - seen values remain. The line is broken after every
                // eighth value only if at least two follow: 10 values are split into 8 and 2,
                // while 9 stay on one line.
                if (seen % 8 == 0 && count - seen >= 2) row += L"\n\t";
            }
        }
        AppendRow(list, kRowPlain, row);
        ++entries;
        pos = end + 1;
    }
    wchar_t filled[128];
    PLT_snwprintf(filled, 128, L"%s  (%d)", title, entries);
    // The number of entries is known only now, so the first title row is replaced by one that
    // shows it.
    LST_RemoveAt(list, titleAt);
    DLA_CodeTextItem item{kRowTitle, -1, filled, 0};
    LST_InsertAt(list, titleAt, &item);
    return entries;
}

const wchar_t* BRV_StateText(uint32_t state) {
    static const wchar_t* const kStates[5] = {L"Bootloader", L"Init", L"Not ready", L"Disp. BL", L"Ready"};
    if (state < 5) return TR_TranslateDevText(kStates[state]);
    // Shared by all calls, so the text holds only until the next unknown state. Callers should use
    // it at once and on the GUI thread.
    static wchar_t unknown[64];
    PLT_snwprintf(unknown, 64, L"%s (%d)", TR_TranslateDevText(L"Unknown"), static_cast<int>(state));
    return unknown;
}

// ---- Settings page, on-line panel and information dialog -----------------------------------

#if VELTAR_DRIVER_PAGES

namespace {

constexpr UINT kRebuild = WM_USER + 106;
// First id of the sound check boxes. The four names in kSound fit into 5100 to 5103, just before
// kDiagnostics.
constexpr int kSoundChecks = 5100;
constexpr int kDiagnostics = 5104;
constexpr int kDecodeErrors = 5108;
constexpr int kDecodeWarnings = 5109;
constexpr int kRichEdit = 20;
constexpr int kRefresh = 11;
constexpr int kAutoRefresh = 12;
constexpr int kSaveToFile = 13;
constexpr int kReadLog = 14;
constexpr int kButtonW = 100;
constexpr int kButtonH = 22;

DRV_PageSlot g_pageDevice;

// Falls back to two zero words, so callers can read a pair without testing for a missing blob.
const uint32_t* BitsOf(DeviceContext* dev, int i) {
    static const uint32_t kNone[2] = {0, 0};
    const ParamRecord& r = P(dev, i);
    return r.val.blob.data && r.val.blob.len >= 8 ? static_cast<const uint32_t*>(r.val.blob.data) : kNone;
}

// Leaves equal text alone to spare the control a repaint on every timer tick. Only the first 127
// characters are compared, so a longer text would be set anew each time.
void SetTextIfChanged(HWND control, const wchar_t* text) {
    wchar_t shown[128] = {};
    GetWindowTextW(control, shown, 128);
    if (std::wcscmp(shown, text) != 0) SetWindowTextW(control, text);
}

// One status read fills all these records, so they are redrawn together. State, errors, warnings
// and flags show the status passed in, while pressure, inputs and output show their own, which the
// stream also updates.
void ShowStatus(HWND panel, DeviceContext* dev, uint32_t status) {
    if (HWND c = GetDlgItem(panel, BRV_STATUS)) {
        DUI_SetControlStatus(c, status);
        SetTextIfChanged(c, BRV_StateText(P(dev, BRV_STATUS).val.u));
    }
    for (int i : {BRV_ERRORS, BRV_WARNINGS}) {
        if (HWND c = GetDlgItem(panel, i)) {
            DUI_SetControlStatus(c, status);
            wchar_t text[64];
            DLA_FormatBitNumbers(BitsOf(dev, i), text, 5);
            SetTextIfChanged(c, text);
        }
    }
    if (HWND c = GetDlgItem(panel, BRV_FLAGS)) {
        DUI_SetControlStatus(c, status);
        wchar_t text[32];
        PLT_snwprintf(text, 32, L"0x%08X", P(dev, BRV_FLAGS).val.u);
        SetTextIfChanged(c, text);
    }
    for (int i : {BRV_PRESSURE, BRV_INPUTS, BRV_DOUT}) DUI_UpdatePanelControl(panel, i, dev, DRV_PeekStatus(&P(dev, i)));
}

HWND MakeControl(HWND parent, DWORD exStyle, const wchar_t* cls, const wchar_t* text, DWORD style, int x, int y,
                 int w, int h, int id) {
    HWND c = CreateWindowExW(exStyle, cls, text, WS_CHILD | WS_VISIBLE | style, x, y, w, h, parent,
                             reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
    // A control made with CreateWindowExW starts with the old system font, so the dialog font is
    // set by hand.
    if (c) SendMessageW(c, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), FALSE);
    return c;
}

void LayOutInfo(HWND dialog) {
    RECT rc{};
    GetClientRect(dialog, &rc);
    const int w = rc.right - rc.left, h = rc.bottom - rc.top;
    // The edit field fills everything above the button row: 300 pixels of height leave it 278. In
    // a dialog lower than the buttons its height is held at 0 and does not go negative.
    MoveWindow(GetDlgItem(dialog, kRichEdit), 0, 0, w, h > kButtonH ? h - kButtonH : 0, TRUE);
    const int ids[4] = {kRefresh, kReadLog, kAutoRefresh, kSaveToFile};
    for (int i = 0; i < 4; ++i)
        MoveWindow(GetDlgItem(dialog, ids[i]), i * kButtonW, h - kButtonH, kButtonW, kButtonH, TRUE);
    // Kept at the right edge. The other four take 400 pixels from the left, so the row needs a
    // width of 500 to show them side by side.
    MoveWindow(GetDlgItem(dialog, IDCANCEL), w - kButtonW, h - kButtonH, kButtonW, kButtonH, TRUE);
}

void BuildInfoReport(HWND dialog, DeviceContext* dev) {
    BrvState* s = BRV_State(dev);
    if (!s) return;
    // Before initiation (and after) the device owns no list: one for this
    // build only, as nothing would free it with the device.
    std::unique_ptr<ItemList, int (*)(ItemList*)> own(nullptr, LST_Destroy);
    if (!s->reportList) own.reset(LST_Create(DLA_CodeTextItemProc));
    ItemList* rows = s->reportList ? s->reportList : own.get();
    if (!rows) return;
    // The device's list is used again for each build, so the previous rows are removed first.
    LST_Clear(rows);
    BRV_BuildReportList(rows, BRV_ReportText(dev).c_str());
    // The records in the order they are passed to the report, ended by -1.
    static const int32_t kRecords[] = {BRV_STATUS, BRV_ERRORS, BRV_WARNINGS, BRV_FLAGS, BRV_PRESSURE,
                                       BRV_INPUTS, BRV_DOUT,   BRV_DIN1,     BRV_DIN2,  BRV_BOARDS, -1};
    DLA_InfoReportLists lists{};
    lists.reportRows = rows;
    StrBufW* out = UTL_CreateStrBufW(L"");
    if (!out) return;
    if (DLA_BuildInfoReport(dev, out, kRecords, &lists) && out->text)
        SetDlgItemTextW(dialog, kRichEdit, out->text);
    UTL_FreeStrBufW(out);
}

void SaveReport(HWND dialog, DeviceContext* dev) {
    wchar_t proposed[MAX_PATH];
    PLT_snwprintf(proposed, MAX_PATH, L"BAROVEL1_sn%s_info.rtf", DEV_GetSerial(dev));
    const ProgramSettings* settings = SET_GetCurrent();
    wchar_t* path = nullptr;
    const wchar_t* folder = settings ? settings->Data : L"";
    if (!FDLG_ShowSaveDialog(nullptr, dialog, nullptr, folder, proposed, IDS_FILTER_RTF, nullptr, &path))
        return;
    if (!BRV_SaveReportFile(GetDlgItem(dialog, kRichEdit), path))
        DEV_MessageBox(dialog, L"File not saved!", TR_GetTextW(L"Error"), L"BAROVEL1_info", MB_OK | MB_ICONERROR);
    // The save dialog hands over the path as allocated memory, which must be freed here whether or
    // not the save worked.
    std::free(path);
}

}  // namespace

// whole-file test: drivers/gauge/ui/gauge_panel_test.cpp GaugePanel.DiagnosticsShowTheReportAndSaveIt
int BRV_SaveReportFile(HWND richEdit, const wchar_t* path) {
    // The text is written to a work file that takes the place of the target only at Commit, so a
    // failed save is abandoned before it reaches the target. Returns 1 when saved and 0 otherwise.
    PltReplaceFile file;
    if (!richEdit || !path || file.Begin(path) != 0) return 0;
    if (!GUI_SaveRichEdit(richEdit, file.workW().c_str())) {
        file.Abandon();
        return 0;
    }
    return file.Commit() == 0 ? 1 : 0;
}

INT_PTR BRV_ParamPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    DeviceContext* dev = DRV_PageDevice(g_pageDevice, page, message, lParam);
    // Most cases break instead of returning, so the common page procedure still handles the same
    // message after the gauge's own part.
    if (HasParams(dev)) {
        switch (message) {
            case WM_INITDIALOG: {
                const auto T = TR_TranslateDevText;
                DUI_CreateGroupBox(page, T(L"Basic parameters"), 0, 0, 1, 2, 4000);
                DUI_CreateParamControl(page, BRV_RATE, dev, 0, nullptr, 0, 0);
                DUI_CreateGroupBox(page, T(L"Display parameters"), 0, 4, 1, 5, 4004);
                const int display[5] = {BRV_UNIT_MODE, BRV_PUNIT, BRV_PRECISION, BRV_BRIGHTNESS, BRV_SAVER};
                for (int i = 0; i < 5; ++i) DUI_CreateParamControl(page, display[i], dev, 0, nullptr, 0, 4 + i);
                DUI_CreateGroupBox(page, T(L"Other parameters"), 0, 11, 2, 1, 4011);
                DUI_CreateParamControl(page, BRV_KEYLOCK, dev, 0, nullptr, 0, 11);
                DUI_CreateParamControl(page, BRV_ANALOG, dev, 0, nullptr, 1, 11);
                DUI_CreateGroupBox(page, T(L"Sound parameters"), 1, 0, 1, 2, 4025);
                DUI_CreateBitChecks(page, BRV_SOUND, dev, kSoundChecks, 2, 1, 0);
                DUI_CreateGroupBox(page, T(L"I/O parameters"), 1, 4, 1, 5, 4029);
                const int io[4] = {BRV_DOUT_CONFIG, BRV_DOUT, BRV_DIN1, BRV_DIN2};
                for (int i = 0; i < 4; ++i) DUI_CreateParamControl(page, io[i], dev, 0, nullptr, 1, 4 + i);
                break;
            }
            case DUIM_READSETTINGS: DUI_ReadBitChecks(page, BRV_SOUND, dev, kSoundChecks, nullptr); break;
            case DUIM_SHOWSETTINGS: DUI_ShowBitChecks(page, BRV_SOUND, dev, kSoundChecks); break;
            case DUIM_SETUPLEVEL:
                DUI_SettingsPageProc(page, message, wParam, lParam, dev);
                // A dialog procedure's return value only says that the message was handled; the
                // actual answer goes through DWLP_MSGRESULT. It is set after the common procedure
                // has run, so that call cannot replace it.
                SetWindowLongPtrW(page, DWLP_MSGRESULT, 1);
                return TRUE;
            default: break;
        }
    }
    return DUI_SettingsPageProc(page, message, wParam, lParam, dev);
}

INT_PTR BRV_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam) {
    // The panel owns this block from WM_INITDIALOG to WM_DESTROY. Messages outside that span find
    // null, and the null device then fails HasParams.
    auto* data = reinterpret_cast<BrvPanelData*>(GetWindowLongPtrW(panel, GWLP_USERDATA));
    DeviceContext* dev = data ? data->dev : nullptr;
    switch (message) {
        case WM_INITDIALOG: {
            dev = reinterpret_cast<DeviceContext*>(lParam);
            data = new (std::nothrow) BrvPanelData{dev, nullptr};
            if (!data) {
                EndDialog(panel, -1);
                return FALSE;
            }
            SetWindowLongPtrW(panel, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(data));
            if (BrvState* s = BRV_State(dev)) s->panelWnd = panel;
            if (HasParams(dev)) {
                const auto T = TR_TranslateDevText;
                DUI_CreatePanelGroup(panel, 0, T(L"Adjustable parameters"), 0, 3);
                DUI_CreatePanelControl(panel, BRV_RATE, dev, 0);
                DUI_CreatePanelControl(panel, BRV_DOUT, dev, 1);
                DUI_CreateOperationBox(panel, dev, 5);
                DUI_CreatePanelGroup(panel, 0, T(L"Measure parameters"), DUI_PANEL_RIGHT, 6);
                const int measured[6] = {BRV_STATUS, BRV_ERRORS, BRV_WARNINGS, BRV_INPUTS, BRV_FLAGS, BRV_PRESSURE};
                for (uint32_t i = 0; i < 6; ++i) DUI_CreatePanelControl(panel, measured[i], dev, i | DUI_PANEL_RIGHT);
                DUI_CreatePanelGroup(panel, 0, L"Advance buttons", 8 | DUI_PANEL_FULL, 1);
                DUI_CreatePanelButton(panel, kDiagnostics, L"Diagnostics...", 0, 4, 8 | DUI_PANEL_FULL, 0);
                DUI_CreatePanelButton(panel, kDecodeErrors, L"Decode errors", 2, 4, 8 | DUI_PANEL_FULL, 0);
                DUI_CreatePanelButton(panel, kDecodeWarnings, L"Decode warnings", 3, 4, 8 | DUI_PANEL_FULL, 0);
                // Created along with the panel but without WS_VISIBLE, so it stays hidden until
                // "Diagnostics..." is pressed.
                data->info = UTL_CreateDialogTemplate(
                    nullptr, dev->notifyWnd, WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MAXIMIZEBOX | DS_MODALFRAME,
                    L"Info dialog", 100, 25, 300, 330, BRV_InfoDlgProc, reinterpret_cast<LPARAM>(dev));
                // Fetches the status at once, so the panel does not show empty fields until other
                // data arrives.
                DEV_PostRead(dev, BRV_Read, BRV_STATUS, panel, DUIM_UPDATECONTROL);
            }
            break;
        }
        case WM_TIMER:
            if (HasParams(dev)) {
                static const int kPolled[4] = {BRV_RATE, BRV_PUNIT, -1, BRV_REPORT};
                // One read is posted per tick, in a round of four: rate, unit, nothing, report.
                // Adding 4 keeps the index in range for a negative tick count too: -3 % 4 is -3,
                // which becomes 1. Status and pressure are only redrawn, since the stream brings
                // them.
                const int polled = kPolled[((dev->panelTicks % 4) + 4) % 4];
                if (polled >= 0) DEV_PostRead(dev, BRV_Read, polled, panel, DUIM_UPDATECONTROL);
                SendMessageW(panel, DUIM_UPDATECONTROL, BRV_STATUS, P(dev, BRV_STATUS).status);
                SendMessageW(panel, DUIM_UPDATECONTROL, BRV_PRESSURE, DRV_PeekStatus(&P(dev, BRV_PRESSURE)));
                BrvState* s = BRV_State(dev);
                // If no stream frame came for 600 ms, the stream is asked for again, which revives
                // it after the gauge has been switched off and on. This repeats on each tick until
                // frames arrive.
                if (s && CLK_NowMs() - s->lastFrameTime > 600.0) {
                    ParamValue on{};
                    on.u = 1;
                    DEV_PostWrite(dev, BRV_Write, BRV_T_SUBS, &on, nullptr, 0);
                }
                if (dev->panelTicks % 6 == 2 && data->info && IsWindowVisible(data->info))
                    PostMessageW(data->info, DUIM_UPDATECONTROL, 0, 0);
                ++dev->panelTicks;
                return TRUE;
            }
            break;
        case DUIM_UPDATECONTROL:
            if (HasParams(dev) && wParam == BRV_STATUS) {
                ShowStatus(panel, dev, static_cast<uint32_t>(lParam));
                return TRUE;
            }
            break;
        case WM_COMMAND:
            if (HasParams(dev)) {
                switch (LOWORD(wParam)) {
                    case kDiagnostics:
                        if (data->info) {
                            // Rebuilt before it is shown, so the window does not open with old
                            // content.
                            SendMessageW(data->info, kRebuild, 0, 0);
                            SetWindowPos(data->info, nullptr, 0, 0, 0, 0,
                                         SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_SHOWWINDOW);
                        }
                        return TRUE;
                    case kDecodeErrors:
                        DLA_ShowBitTexts(panel, BitsOf(dev, BRV_ERRORS), L"BAROVEL1 - Errors", BRV_ErrorText);
                        return TRUE;
                    case kDecodeWarnings:
                        DLA_ShowBitTexts(panel, BitsOf(dev, BRV_WARNINGS), L"BAROVEL1 - Warnings", BRV_WarningText);
                        return TRUE;
                    default: break;
                }
            }
            break;
        case OCM_ENABLE: {
            const LRESULT r = DUI_PanelProc(panel, message, wParam, lParam, dev);
            // The common procedure has just enabled the controls, so exceptions come after it. The
            // output can be set by hand only when its configuration is 1, "Remote (Low/High)". The
            // three buttons only show data already held, so they remain usable even when the rest
            // is disabled.
            if (lParam && HasParams(dev) && P(dev, BRV_DOUT_CONFIG).val.u != 1)
                EnableWindow(GetDlgItem(panel, BRV_DOUT), FALSE);
            for (int id : {kDiagnostics, kDecodeErrors, kDecodeWarnings}) EnableWindow(GetDlgItem(panel, id), TRUE);
            return r;
        }
        case WM_DESTROY: {
            if (data) {
                // The information window was created with notifyWnd and not with the panel, so it
                // is destroyed here explicitly.
                if (data->info) DestroyWindow(data->info);
                delete data;
            }
            // Cleared so that messages arriving later in the destruction do not find the freed
            // block. dev was copied out at the top and can still be used below.
            SetWindowLongPtrW(panel, GWLP_USERDATA, 0);
            if (BrvState* s = BRV_State(dev)) s->panelWnd = nullptr;
            return DUI_PanelProc(panel, message, wParam, lParam, dev);
        }
        default: break;
    }
    return DUI_PanelProc(panel, message, wParam, lParam, dev);
}

INT_PTR BRV_InfoDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* dev = reinterpret_cast<DeviceContext*>(GetWindowLongPtrW(dialog, GWLP_USERDATA));
    switch (message) {
        case WM_INITDIALOG: {
            dev = reinterpret_cast<DeviceContext*>(lParam);
            if (!HasParams(dev)) {
                EndDialog(dialog, -1);
                return FALSE;
            }
            SetWindowLongPtrW(dialog, GWLP_USERDATA, lParam);
            // The class must be registered before the rich edit control can be created.
            PLT_RegisterRichEditClass();
            HWND edit = MakeControl(dialog, WS_EX_CLIENTEDGE, RICHEDIT_CLASS10W, L"",
                                    WS_VSCROLL | WS_HSCROLL | ES_MULTILINE | ES_AUTOHSCROLL, 0, 0, 10, 10, kRichEdit);
            SendMessageW(edit, EM_EXLIMITTEXT, 0, 131072);
            UTL_SetReadOnlyEdit(edit);
            HWND refresh = MakeControl(dialog, 0, L"BUTTON", L"Refresh", BS_PUSHBUTTON | WS_TABSTOP, 0, 0, kButtonW,
                                       kButtonH, kRefresh);
            HWND log = MakeControl(dialog, 0, L"BUTTON", L"Read log", BS_PUSHBUTTON | WS_TABSTOP, 0, 0, kButtonW,
                                   kButtonH, kReadLog);
            EnableWindow(log, FALSE);
            MakeControl(dialog, 0, L"BUTTON", L"Auto refresh", BS_AUTOCHECKBOX | WS_TABSTOP, 0, 0, kButtonW, kButtonH,
                        kAutoRefresh);
            MakeControl(dialog, 0, L"BUTTON", L"Save to file", BS_PUSHBUTTON | WS_TABSTOP, 0, 0, kButtonW, kButtonH,
                        kSaveToFile);
            MakeControl(dialog, 0, L"BUTTON", L"Close", BS_PUSHBUTTON | WS_TABSTOP, 0, 0, kButtonW, kButtonH, IDCANCEL);
            // The controls were made with placeholder positions and sizes and get their real ones
            // here.
            LayOutInfo(dialog);
            RECT desk{}, rc{};
            GetWindowRect(GetDesktopWindow(), &desk);
            GetWindowRect(dialog, &rc);
            // Puts the window at the top right with a 10 pixel margin: 500 pixels wide on a 1920
            // pixel desktop, it starts at x = 1410.
            SetWindowPos(dialog, nullptr, desk.right - (rc.right - rc.left) - 10, 25, 0, 0,
                         SWP_NOSIZE | SWP_NOZORDER);
            SendMessageW(dialog, kRebuild, 0, 0);
            SetFocus(refresh);
            // FALSE tells the dialog manager to leave the focus on the Refresh button set above.
            return FALSE;
        }
        case kRebuild:
            BuildInfoReport(dialog, dev);
            return TRUE;
        case DUIM_UPDATECONTROL:
            // The panel's periodic message rebuilds the text only while "Auto refresh" is ticked;
            // kRebuild and the Refresh button do so in any case.
            if (IsDlgButtonChecked(dialog, kAutoRefresh) == BST_CHECKED) BuildInfoReport(dialog, dev);
            return TRUE;
        case WM_SIZE:
            LayOutInfo(dialog);
            return TRUE;
        case WM_COMMAND:
            switch (LOWORD(wParam)) {
                // Closing only hides the window, because the panel keeps its handle to show it
                // again and destroys it in its own WM_DESTROY.
                case IDCANCEL: ShowWindow(dialog, SW_HIDE); return TRUE;
                case kRefresh: BuildInfoReport(dialog, dev); return TRUE;
                case kSaveToFile: SaveReport(dialog, dev); return TRUE;
                default: return FALSE;
            }
        case WM_CLOSE: ShowWindow(dialog, SW_HIDE); return TRUE;
        default: break;
    }
    return FALSE;
}

#endif
