// The USB digital converter: "$" commands and replies, identification, the
// filter times sent from the trigger table, and the thread that decodes the
// "!" frames, keeps the unit's clock in step and drives the trigger actions.
#include "drivers/virtual/usb_digital.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>
#include <string>

#include "devices/com_enum.h"
#include "devices/comm_link.h"
#include "devices/comm_log.h"
#include "devices/comm_port.h"
#include "devices/device_context.h"
#include "devices/device_lifecycle.h"
#include "devices/device_params.h"
#include "devices/driver_registry.h"
#include "devices/signals.h"
#include "drivers/common/drv_clock.h"
#include "drivers/common/drv_describe.h"
#include "drivers/common/drv_frame_scan.h"
#include "drivers/virtual/acquisition.h"
#include "drivers/common/drv_stream.h"
#include "drivers/virtual/starter_inputs.h"
#include "foundation/bytes.h"
#include "foundation/clock.h"
#include "foundation/translate.h"
#include "platform/core/winerror.h"
#if VELTAR_DRIVER_PAGES
#include <cwchar>

#include "devices/device_jobs.h"
#include "devices/ui/device_ui.h"
#include "devices/ui/online_panel.h"
#include "devices/ui/settings_pages.h"
#include "foundation/ui/subclass.h"
#include "foundation/ui/window_helpers.h"
#include "devices/ui/trigger_table.h"
#include "drivers/virtual/virtual_common.h"
#include "platform/gui/winuser_ctl.h"
#endif

namespace {

const wchar_t kDescription[] =
    L"BREMO-88 is a digital I/O unit connected to computer through USB interface. It can be easily used to display "
    L"state of inputs lines and to trigger inputs to START analysis or make a MARK. Outputs can be controlled by "
    L"time during analysis.\r\n\r\nParameters:\r\n - inputs:                  \t8\r\n - outputs:               "
    L"\t8\r\n - frequencies [S/s]:     \t5, 10, 20, 50, 100, 200, 500, 1000\r\n - power:                 \t5 V "
    L"from USB";

// Eight texts, so the three rate bits taken from a frame or sent with "$S" span positions 0 ("5")
// to 7 ("1000"). The closing \0 of the last piece and the literal's own terminator give the empty
// string that ends the list. The pieces must stay separate literals: written as one, "\010" would
// be read as an octal escape.
const wchar_t kRateTexts[] = L"5\0" L"10\0" L"20\0" L"50\0" L"100\0" L"200\0" L"500\0" L"1000\0";
constexpr uint32_t kSignalFlags = DPF_FIFO | DPF_SIGNAL | DPF_SIGNALOFF;

// The rows stand in the order of the B88_ indexes, because the rest of the driver reaches them as
// dev->params[index]. The eight t_confi rows must stay together, since they are addressed as
// B88_CONFI0 + r. Bits 8-15 of such a word hold the input's filter time, 0x28 in each row here.
const DRV_ParamRow kRows[B88_PARAM_COUNT] = {
    {L"t_dummy", nullptr, nullptr, 0x3, DVT_BOOL, 0, 0, nullptr, 0, 0, 0, nullptr, 0},
    {L"Frequency", L"frequency", L"S/s", 0x8B, DVT_UINT, DPK_LIST, 0, kRateTexts, 1, 0, 0, nullptr, 0},
    {L"Outputs", L"logic", L"", 0x308B, DVT_UINT, 0, 0, nullptr, 0, 0, 255, nullptr, 0},
    {L"Inputs", L"logic", L"", kSignalFlags, DVT_DOUBLE, 0, 1, nullptr, 0, 0, 0, nullptr, 0},
    {L"Status", nullptr, nullptr, 0x5, DVT_UINT, 2, 1, nullptr, 0, 0, 0, nullptr, 0},
    {L"t_confi0", nullptr, nullptr, 0x3, DVT_UINT, 0, 0, nullptr, 0x12821, 0, 0, nullptr, 0},
    {L"t_confi1", nullptr, nullptr, 0x3, DVT_UINT, 0, 0, nullptr, 0x22811, 0, 0, nullptr, 0},
    {L"t_confi2", nullptr, nullptr, 0x3, DVT_UINT, 0, 0, nullptr, 0x32820, 0, 0, nullptr, 0},
    {L"t_confi3", nullptr, nullptr, 0x3, DVT_UINT, 0, 0, nullptr, 0x42810, 0, 0, nullptr, 0},
    {L"t_confi4", nullptr, nullptr, 0x3, DVT_UINT, 0, 0, nullptr, 0x52800, 0, 0, nullptr, 0},
    {L"t_confi5", nullptr, nullptr, 0x3, DVT_UINT, 0, 0, nullptr, 0x62800, 0, 0, nullptr, 0},
    {L"t_confi6", nullptr, nullptr, 0x3, DVT_UINT, 0, 0, nullptr, 0x72800, 0, 0, nullptr, 0},
    {L"t_confi7", nullptr, nullptr, 0x3, DVT_UINT, 0, 0, nullptr, 0x82800, 0, 0, nullptr, 0},
    {L"t_event", nullptr, nullptr, DPF_INTERNAL, DVT_HEX, 0, 0, nullptr, 0, 0, 0, nullptr, 0},
    {L"t_thread", nullptr, nullptr, DPF_INTERNAL, DVT_HEX, 0, 0, nullptr, 0, 0, 0, nullptr, 0},
};

const wchar_t* Text(const wchar_t* english) { return TR_TranslateDevText(english); }

// The acquisition thread sends "$T" while the request worker sends "$S" and
// "$O", so a command goes out from the caller's own buffer, never through
// the link's shared command text.
int Send(DeviceContext* dev, const char* command) {
    const auto len = static_cast<uint32_t>(std::strlen(command));
    uint32_t written = 0;
    // A short write counts as a failure just like an error from the port: 0 means that all len
    // bytes went out.
    return COM_WriteLogged(&dev->link, command, len, &written) || written != len ? 2 : 0;
}

// Gives the four rows the user sees one common status, so they show the state of the stream
// together.
void SetStatuses(DeviceContext* dev, uint32_t status) {
    for (int r : {B88_INPUTS, B88_FREQ, B88_OUTPUTS, B88_STATUS}) DRV_PutStatus(&dev->params[r], status);
}

// Reads two characters as a hex byte: "1E" gives 30, while "4G" stops after one digit and gives
// -1. The copy with its own terminator keeps strtol from running on into the next pair of a longer
// text.
int HexPair(const char* p) {
    const char digits[3] = {p[0], p[1], 0};
    char* end = nullptr;
    const long v = std::strtol(digits, &end, 16);
    return end == digits + 2 ? static_cast<int>(v) : -1;
}

// The 16-bit step from a to b.
double RawStep(uint32_t a, uint32_t b) { return static_cast<double>((b - a) & 0xFFFFu); }

// The stream loop. It sets the unit's 16-bit clock, then on each pass reads what has come, decodes
// it, turns the stamps into program time, lets the triggers see the block and queues it. The
// thread's return value is 0 in every case; a failure travels in r, which goes to the row statuses
// and, after the loop, to DRV_StreamFailed.
DWORD AcqThread(void* arg) {
    auto* dev = static_cast<DeviceContext*>(arg);
    if (!DRV_HasParams(dev) || dev->signalCount < 1) return 0;
    if (DRV_StopAsked()) return 0;
    double tSync = CLK_NowMs();
    B88_SendTime(dev, tSync);
    double clock = tSync;
    // The same low 16 bits that "$T" has just sent, so the first step is measured from the moment
    // of setting. With tSync 70000 both are 4464; a first frame stamped 4480 steps by 16 and puts
    // clock at 70016.
    uint32_t prevRaw = static_cast<uint32_t>(static_cast<uint64_t>(tSync) & 0xFFFFu);
    COM_DrainPort(&dev->link);
    // A settle wait: frames the unit sent on its old clock arrive and go
    // with the second drain.
    DRV_Sleep(DRV_Ms(50));
    COM_DrainPort(&dev->link);
    // Silence is timed with DRV_NowMs and DRV_Ms, while the points and the "$T" setting use
    // CLK_NowMs. Keep the two clocks apart: a difference between readings of both would mean
    // nothing.
    double tData = DRV_NowMs();
    std::unique_ptr<uint8_t[]> buf(new uint8_t[B88_BUFFER_SIZE]);
    // Bytes of a frame not yet complete, kept at the start of buf from one pass to the next.
    uint32_t held = 0;
    bool resync = false;
    StarterInputState inputs{};
    STM_ResetInputState(&inputs, B88_INPUTS);
    std::vector<B88Frame> frames;
    // The time of the last point handed out: the next block's points never
    // come before it.
    double lastTime = -std::numeric_limits<double>::infinity();
    int r = 0;
    for (;;) {
        if (DRV_WaitStop(1)) break;  // the 1 ms pass of the loop
        // Without the parameter rows there is nowhere left to mark a failure, so the thread leaves
        // without the report after the loop.
        if (!DRV_HasParams(dev)) return 0;
        const double now = CLK_NowMs();
        // The clock is set again at intervals, and at once when the last block ran ahead of
        // program time. If the setting moves the unit's clock forward, the larger step between
        // stamps carries clock forward with it.
        if (now >= tSync + B88_SYNC_MS || resync) {
            B88_SendTime(dev, now);
            tSync = now;
            resync = false;
        }
        DWORD pending = 0;
        // This also sets r afresh, so the 2 left by a pass without a frame lasts until the next
        // successful query and doesn't end the loop.
        r = COM_GetPending(&dev->link, &pending);
        if (r) break;
        if (pending == 0) {
            // Only an unbroken silence ends the stream, since waiting bytes restart the count even
            // when they turn out not to form a frame.
            if (DRV_NowMs() - tData > DRV_Ms(B88_SILENCE_MS)) {
                r = ERROR_TIMEOUT;
                break;
            }
        } else {
            tData = DRV_NowMs();
        }
        ParamRecord* p = dev->params;
        // The times move on in every pass, also when no new frame has come; the values change only
        // with a decoded block.
        for (int i : {B88_FREQ, B88_OUTPUTS, B88_INPUTS}) DRV_PutTime(&p[i], now);
        // Six bytes can't hold a seven-byte frame, so they are left in the port's queue until more
        // arrive.
        if (held + pending > 6) {
            // Never zero: held starts at 0 and a full buffer is emptied below before the next
            // pass.
            const uint32_t room = B88_BUFFER_SIZE - held;
            DWORD got = 0;
            r = COM_ReadRaw(&dev->link, buf.get() + held, pending < room ? pending : room, &got);
            if (r) break;
            DataBlock block{};
            // The block is sized for the most frames these bytes can hold: 3 held and 20 read make
            // 23, room for three. The writes to times and values below rely on that bound. If no
            // block can be had, the bytes read so far are dropped and the search starts afresh.
            if (got == 0 || DEV_NewDataBlock((held + got) / B88_FRAME_LEN, &block)) {
                held = 0;
            } else {
                held += got;
                B88_DecodeBuffer(buf.get(), &held, &frames);
                if (held >= B88_BUFFER_SIZE) held = 0;  // full without a frame: start afresh
                const auto n = static_cast<uint32_t>(frames.size());
                if (n == 0) {
                    // A block that isn't pushed has to be freed here. The 2 shows in the statuses
                    // for this pass while the stream goes on.
                    DEV_FreeDataBlock(&block);
                    r = 2;
                } else {
                    block.count = n;
                    const uint32_t lastRaw = frames[n - 1].raw;
                    // Only the last frame moves the clock, and the difference modulo 65536 carries
                    // it over the wrap: from 65530 to 4 is a step of 10 ms.
                    clock += RawStep(prevRaw, lastRaw);
                    // No point may lie later than the moment the pass began. A stamp that went
                    // back ends up here too: from 1005 to 1000 the step is 65531, far past now.
                    // The clock is then held and the next pass sends "$T".
                    if (clock > now) {
                        clock = now;
                        resync = true;
                    }
                    block.times[n - 1] = clock;
                    // The earlier frames are timed back from the last by their
                    // stamps, which can reach before points already handed out:
                    // when the last frame is held back to the program's clock
                    // (the unit's clock ran ahead, or a burst of frames came at
                    // once), or when a "$T" set the unit's clock back while the
                    // frames stamped before it were still on their way. The
                    // signal's readers and the trigger events rely on points in
                    // time order, so such frames take the last point's time.
                    for (uint32_t i = n - 1; i > 0; --i) {
                        // Worked from the last frame to the first. With stamps 100, 110 and 120
                        // and clock 5000 the times are 5000, 4990 and 4980; if the last point
                        // handed out was at 4985, the first frame takes 4985. A frame moved up
                        // this way is the base for those before it, and as steps aren't negative
                        // they take the same time.
                        const double t = block.times[i] - RawStep(frames[i - 1].raw, frames[i].raw);
                        block.times[i - 1] = t < lastTime ? lastTime : t;
                    }
                    // Equal to the block's last time, so it is the lower bound for the next block.
                    // It must be set after the loop above, which still needs the old bound.
                    lastTime = clock;
                    for (uint32_t i = 0; i < n; ++i) block.values[i] = frames[i].inputs;
                    prevRaw = lastRaw;
                    // The triggers get the block before it is pushed, and the readings below are
                    // taken from frames, so this code has no use for the block once STM_PushBlock
                    // has it.
                    STM_ProcessInputBlock(dev, &block, &p[B88_CONFI0], B88_ROWS, 8, 0, 0, &inputs);
                    // The rows show the newest frame only, while the whole block goes to the
                    // signal queue. Outputs and rate also come from the frame, so they show what
                    // the unit reports and not what was last written.
                    DRV_PutReading(&p[B88_INPUTS], frames[n - 1].inputs, now);
                    DRV_PutWord(&p[B88_FREQ], frames[n - 1].rate & 7u);
                    DRV_PutWord(&p[B88_OUTPUTS], frames[n - 1].outputs);
                    DRV_PutWord(&p[B88_STATUS], 0);
                    STM_PushBlock(dev, 0, B88_INPUTS, &block);
                }
            }
        }
        SetStatuses(dev, static_cast<uint32_t>(r));
    }
    static const int kMarked[] = {B88_INPUTS, B88_FREQ, B88_OUTPUTS, B88_STATUS};
    if (r) DRV_StreamFailed(dev, kMarked, 4, static_cast<uint32_t>(r));
    return 0;
}

// The order matters: identification and the filter command wait for "$" replies on the same port
// that the stream thread drains and reads, so the thread may start only after both are done.
int Init(DeviceContext* dev, DeviceProgress* progress) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    DEV_SetProgress(0, Text(L"Identify device"), progress);
    // Compared with 1 and not tested for nonzero, because a null device makes B88_Identify return
    // an error code, which is nonzero too.
    if (B88_Identify(dev, nullptr, nullptr, nullptr, nullptr) != 1) return ERROR_FILE_INVALID;
    DEV_SetProgress(25, Text(L"Setting parameters"), progress);
    B88_SetFilters(dev);
    return DRV_StreamStage(dev, progress, 50,
                          [](DeviceContext* d) { return DRV_StreamStart(d, nullptr, AcqThread, {B88_EVENT, B88_THREAD}); });
}

int Deinit(DeviceContext* dev, DeviceProgress* progress) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    return DRV_StreamStopStage(dev, progress, nullptr, 5000, {B88_EVENT, B88_THREAD});
}

int Action(DeviceContext*, int) { return 0; }

// Makes no request to the unit: it gives the status the stream thread stored last. The range test
// relies on the frequency, outputs and inputs rows following one another; for other rows the
// answer is 1.
int Read(DeviceContext* dev, int index) {
    if (!DRV_HasParams(dev)) return 1;
    const int i = index & 0xFFFF;
    return i >= B88_FREQ && i <= B88_INPUTS ? static_cast<int>(DRV_PeekStatus(&dev->params[i])) : 1;
}

// The unit has one signal, so the signal number isn't looked at and the inputs row is handed out.
int GetSignal(DeviceContext* dev, int, uint32_t, double* value, double* time, DataQueue** fifo) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    return DRV_HandOutSignal(&dev->params[B88_INPUTS], value, time, fifo);
}

}  // namespace

// A frame is six bytes from the "!" on and a check byte, the low 8 bits of their sum: 21 01 00 02
// 00 05 needs 29. A data byte can also be 0x21, so the "!" alone proves nothing and the sum
// decides. Fewer bytes than a frame ask for more and aren't rejected.
long B88_FrameCheck(const uint8_t* bytes, size_t n, void*) {
    if (n == 0 || bytes[0] != '!') return DRV_FRAME_BAD;
    if (n < B88_FRAME_LEN) return DRV_FRAME_MORE;
    unsigned sum = 0;
    for (int i = 0; i < 6; ++i) sum += bytes[i];
    return (sum & 0xFFu) == bytes[6] ? B88_FRAME_LEN : DRV_FRAME_BAD;
}

void B88_DecodeBuffer(uint8_t* buf, uint32_t* held, std::vector<B88Frame>* frames) {
    frames->clear();
    static const uint8_t kStart[] = {'!'};
    // The unit's rest rule holds the bytes from the end of the last frame, or
    // from the "!" where the search stopped.
    static const DRV_FrameRule kRule{kStart, 1, B88_FrameCheck, nullptr, DRV_SCAN_KEEP_TAIL};
    // The lambda captures nothing so that it can be passed as a plain function pointer; the vector
    // comes in through the void pointer. The fields are copied out because f points into the
    // scanned bytes, which the kept tail may overwrite.
    const auto sink = [](const uint8_t* f, size_t, void* out) {
        static_cast<std::vector<B88Frame>*>(out)->push_back({LoadBE16(f + 1), f[3], f[4], f[5]});
    };
    *held = static_cast<uint32_t>(DRV_ScanHeld(kRule, buf, *held, sink, frames));
}

// Sends the low 16 bits of the time as four hex digits: 70000 becomes "$T1170". A negative time is
// sent as 0, since converting it to an unsigned integer would be undefined.
int B88_SendTime(DeviceContext* dev, double ms) {
    char command[16];
    std::snprintf(command, sizeof command, "$T%04X\r",
                  static_cast<unsigned>(static_cast<uint64_t>(ms < 0 ? 0 : ms) & 0xFFFFu));
    return Send(dev, command);
}

// In mode 1 it tests a reply: "$", text, CR and a check byte that sums all before it, with "$" and
// CR included. The text "A" needs 24 + 41 + 0D = 72 in hex. Other modes test a data frame and
// leave the bytes as they are.
int B88_CheckFrame(uint8_t* bytes, uint32_t length, int mode) {
    if (!bytes) return 0;
    if (mode == 1) {
        if (length <= 2 || bytes[0] != '$') return 0;
        uint32_t k = 1;
        unsigned sum = '$';
        while (k < length && bytes[k] > 13) sum += bytes[k++];
        // The text ends at the first byte of 13 or less, which must be the CR, and the check byte
        // after it must have arrived as well.
        if (k + 1 >= length || bytes[k] != 13) return 0;
        sum += 13;
        if ((sum & 0xFFu) != bytes[k + 1]) return 0;
        // The CR gives way to a terminator so that the caller can read the reply as a C string.
        // The same bytes won't pass this check a second time.
        bytes[k] = 0;
        return 1;
    }
    return B88_FrameCheck(bytes, length, nullptr) > 0 ? 1 : 0;
}

// Waits for one valid "$" reply, leaves it in rxText with its "$" but without CR and check byte,
// and returns 1; a port error, a full buffer or the timeout gives 0. Data frames that come in
// between are passed over. It takes bytes from the port, so it can't share it with the running
// stream thread.
int B88_ReadReply(DeviceContext* dev) {
    std::unique_ptr<uint8_t[]> buf(new uint8_t[B88_BUFFER_SIZE]);
    uint32_t held = 0;
    const double start = CLK_NowMs();
    const uint32_t wait = COM_ReplyTimeout(dev->link.timeout);
    for (;;) {
        DWORD pending = 0;
        if (COM_GetPending(&dev->link, &pending)) return 0;
        if (pending) {
            const uint32_t room = B88_BUFFER_SIZE - held;
            if (room == 0) return 0;
            DWORD got = 0;
            if (COM_ReadRaw(&dev->link, buf.get() + held, pending < room ? pending : room, &got)) return 0;
            held += got;
            // The search begins at the first byte after every read, because a reply seen half
            // before may now be complete. A "$" inside a data frame fails the check and the search
            // moves on.
            for (uint32_t i = 0; i < held; ++i) {
                if (buf[i] != '$' || !B88_CheckFrame(buf.get() + i, held - i, 1)) continue;
                const char* text = reinterpret_cast<const char*>(buf.get() + i);
                std::snprintf(dev->link.rxText, sizeof dev->link.rxText, "%s", text);
                return 1;
            }
        }
        // Tested after the read, so bytes already waiting are looked at once even with a very
        // short timeout.
        if (CLK_NowMs() - start >= wait) return 0;
        DRV_Sleep(DRV_Ms(100));
    }
}

// Draining first keeps an old reply from being taken for the answer. A result of 1 means some
// valid "$" reply came; the caller has to check what it says.
int B88_QueryIdentity(DeviceContext* dev) {
    COM_DrainPort(&dev->link);
    if (Send(dev, "$?IT\r")) return 0;
    return B88_ReadReply(dev);
}

// Sends one command with two hex digits for each input row, then takes over the times the unit
// reports back. With 0x28 in all eight rows the command is "$FLT2828282828282828". Without a
// usable reply the rows keep their words and the result is still 0; 2 means the command didn't go
// out.
int B88_SetFilters(DeviceContext* dev) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    COM_DrainPort(&dev->link);
    std::string command = "$FLT";
    for (int r = 0; r < B88_ROWS; ++r) {
        char pair[4];
        std::snprintf(pair, sizeof pair, "%02X", TRIGW_FILTER(dev->params[B88_CONFI0 + r].val.u));
        command += pair;
    }
    command += '\r';
    if (Send(dev, command.c_str())) return 2;
    // The expected text is "$FLT" and sixteen digits, 20 characters, so the length test keeps the
    // loop below within the reply.
    if (B88_ReadReply(dev) && std::strlen(dev->link.rxText) > 19 && std::strncmp(dev->link.rxText, "$FLT", 4) == 0) {
        for (int r = 0; r < B88_ROWS; ++r) {
            const int v = HexPair(dev->link.rxText + 4 + 2 * r);
            if (v < 0) continue;
            uint32_t& w = dev->params[B88_CONFI0 + r].val.u;
            // Replaces the filter byte and keeps the rest of the trigger word: 0x12821 with a
            // reply of "32" becomes 0x13221. A pair that isn't hex leaves its row alone.
            w = (w & ~0xFF00u) | (static_cast<uint32_t>(v) << 8);
        }
    }
    return 0;
}

// Splits the reply at its dashes and at the marks "SW" and "SN": "BREMO88-A-SW12-SN345" gives
// "BREMO88", "A", "12" and "345". The serial number runs to the end of the text. A missing mark
// gives "n/a", and a null text is treated as empty.
void B88_ParseIdentity(const char* text, std::string* model, std::string* second, std::string* firmware,
                       std::string* serial) {
    const std::string t(text ? text : "");
    const size_t dash = t.find('-');
    *model = dash == std::string::npos ? "BREMO88" : t.substr(0, dash);
    if (dash == std::string::npos) {
        *second = "n/a";
    } else {
        const size_t next = t.find('-', dash + 1);
        if (next != std::string::npos) *second = t.substr(dash + 1, next - dash - 1);
        else *second = dash + 2 <= t.size() ? t.substr(dash + 2) : "";
    }
    const size_t sw = t.find("SW");
    if (sw == std::string::npos) {
        *firmware = "n/a";
    } else {
        const size_t next = t.find('-', sw + 2);
        *firmware = t.substr(sw + 2, next == std::string::npos ? std::string::npos : next - sw - 2);
    }
    const size_t sn = t.find("SN");
    *serial = sn == std::string::npos ? "n/a" : t.substr(sn + 2);
}

// Returns 1 when the unit answered with its name, and 0 after clearing the first two identity
// texts, so that those of an earlier unit don't remain.
int B88_Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial) {
    if (!dev) return ERROR_INVALID_HANDLE;
    for (int attempt = 0; attempt < 2; ++attempt) {
        DWORD got = 0;
        // The unit streams unasked, so 14 bytes, the length of two frames, must come in before it
        // is questioned. If they don't, no second attempt is made; a missing or wrong answer does
        // get one.
        if (COM_ReadFixed(&dev->link, 14, &got) || got < 14) break;
        if (!B88_QueryIdentity(dev)) continue;
        const char* at = std::strstr(dev->link.rxText, "$BREMO88");
        if (!at) continue;
        std::string items[4];
        B88_ParseIdentity(dev->link.rxText + 1, &items[0], &items[1], &items[2], &items[3]);
        // These pointers lead into the strings of items, so they hold only while items exists and
        // is unchanged, which covers the call below.
        const char* const list[4] = {items[0].c_str(), items[1].c_str(), items[2].c_str(), items[3].c_str()};
        DRV_SetIdentity(dev, list, model, second, firmware, serial, "");
        return 1;
    }
    dev->id[0] = L'\0';
    dev->id[1] = L'\0';
    return 0;
}

// Returns 1 if the settings were in order and 0 if something had to be changed. An outputs word of
// 300 is cut to its low eight bits, 44.
int B88_Validate(DeviceContext* dev, int) {
    if (!DRV_HasParams(dev)) return 1;
    int result = 1;
    uint32_t& out = dev->params[B88_OUTPUTS].val.u;
    if (out & ~0xFFu) {
        out &= 0xFFu;
        result = 0;
    }
    // The trigger rows are gone through even when the outputs were already wrong, so one call
    // corrects both.
    return STM_ClampTriggerRows(dev, B88_CONFI0, B88_ROWS) ? result : 0;
}

// Builds the command from the low bits of the value: outputs 5 go out as "$O05", list position 6
// as "$S6". It doesn't touch the rows; these follow when the stream brings a frame with the new
// state. Other rows give 1, a failed send 2.
int B88_Write(DeviceContext* dev, int index, const ParamValue* value) {
    if (!DRV_HasParams(dev) || !value) return 1;
    char command[16];
    switch (index & 0xFFFF) {
        case B88_FREQ: std::snprintf(command, sizeof command, "$S%1X\r", value->u & 7u); break;
        case B88_OUTPUTS: std::snprintf(command, sizeof command, "$O%02X\r", value->u & 0xFFu); break;
        default: return 1;
    }
    return Send(dev, command);
}

int B88_Info(DeviceContext*, DeviceInfo* out) {
    return ACQ_FillInfo(out, L"BREMO88", L"3.5", L"USB digital converter", kDescription, DEVT_CONVERTER, nullptr);
}

// The input queue takes 1000 frames of seven bytes, a reserve for times when the stream thread is
// late. The timeout is also the basis of the wait in B88_ReadReply.
constexpr DRV_Link kLink = {.timeout = 2000,
                            .logStyle = COMLOG_TEXT,
                            .serial = {.baud = 115200, .inQueue = 7000, .outQueue = 512}};

int B88_Create(DeviceContext* dev, int) {
    if (!dev) return ERROR_INVALID_HANDLE;
    DRV_ApplyLink(dev, kLink);
    DRV_SetDevice(dev, DEVT_CONVERTER, 255, 20, 100, 500);
    dev->selfTimed = 1;
    // The operations are set only once the rows exist; if building them fails, that error is
    // returned and no operation is installed here.
    const int r = DRV_BuildParams(dev, kRows, B88_PARAM_COUNT);
    if (r) return r;
    DeviceOps& ops = dev->ops;
    ops.OpInfo = B88_Info;
    ops.OpIdentify = B88_Identify;
    ops.OpValidate = B88_Validate;
    ops.OpInit = Init;
    ops.OpDeinit = Deinit;
    ops.OpAction = Action;
    ops.OpRead = Read;
    ops.OpWrite = B88_Write;
    ops.OpGetSignal = GetSignal;
#if VELTAR_DRIVER_PAGES
    ops.OpParamPage = B88_ParamPageProc;
    ops.OpPanel = B88_PanelProc;
#endif
    return 0;
}

#if VELTAR_DRIVER_PAGES

namespace {

constexpr int kTriggerTable = 60;
// Each group takes eight consecutive ids, labels 5000-5007 and boxes 5008-5015, and bit i belongs
// to first + i. They must stay clear of the row indexes, which serve as ids of the parameter
// controls.
constexpr int kOutLabels = 5000;
constexpr int kOutBoxes = 5008;
constexpr UINT kBoxesFromEdit = WM_USER + 80;

void MakeChild(HWND parent, const wchar_t* cls, const wchar_t* text, DWORD style, int x, int y, int id) {
    HWND w = CreateWindowExW(0, cls, text, WS_CHILD | WS_VISIBLE | style, x, y, 40, 20, parent,
                             reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
    // A window made with CreateWindowExW doesn't take over the dialog's font. The stock font needs
    // no deleting.
    if (w) SendMessageW(w, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), FALSE);
}

// Shows bit i in box first + i: 5 checks the first and third. Boxes already right are left alone,
// which spares repainting when the panel is refreshed by its timer.
void SetBoxes(HWND window, int first, uint32_t bits) {
    for (int i = 0; i < 8; ++i) {
        const UINT want = (bits >> i) & 1u ? BST_CHECKED : BST_UNCHECKED;
        if (IsDlgButtonChecked(window, first + i) != want) CheckDlgButton(window, first + i, want);
    }
}

constexpr int kPanelOutBoxes = 5020;
constexpr int kPanelInLabels = 5040;
constexpr int kPanelInBoxes = 5060;

// The number in the field decides and the boxes follow. Text that isn't a number reads as 0 and
// clears them all.
void BoxesFromEdit(HWND page) {
    const UINT word = GetDlgItemInt(page, B88_OUTPUTS, nullptr, FALSE);
    for (int i = 0; i < 8; ++i) CheckDlgButton(page, kOutBoxes + i, (word >> i) & 1u ? BST_CHECKED : BST_UNCHECKED);
}

}  // namespace

// On this page the outputs field holds the value and the eight boxes are a second view of it. Each
// side updates the other, and storing the field is left to DUI_SettingsPageProc, which gets the
// messages not finished here.
INT_PTR B88_ParamPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    DeviceContext* dev = VIRT_WindowDevice(page);
    switch (message) {
        case WM_INITDIALOG: {
            // The window has no device kept with it yet at this point, so it comes from lParam;
            // later messages find it through VIRT_WindowDevice.
            dev = VIRT_KeepDevice(page, lParam);
            if (!dev) break;
            DUI_CreateGroupBox(page, Text(L"Writable parameters"), 0, 0, 2, 4, 4000);
            DUI_CreateParamControl(page, B88_FREQ, dev, 0, nullptr, 0, 0);
            DUI_CreateParamControl(page, B88_OUTPUTS, dev, 0, nullptr, 0, 1);
            if (DRV_HasParams(dev)) {
                for (int i = 0; i < 8; ++i) {
                    wchar_t text[16];
                    std::swprintf(text, 16, L"%ls%d", Text(L"Out"), i + 1);
                    MakeChild(page, L"STATIC", text, SS_LEFT, 18 + 64 * i, 83, kOutLabels + i);
                    // Each box is labelled with the weight of its bit, 1 to 128, so the checked
                    // labels add up to the number in the field.
                    std::swprintf(text, 16, L"%d", 1 << i);
                    MakeChild(page, L"BUTTON", text, BS_AUTOCHECKBOX | WS_TABSTOP, 18 + 64 * i, 102, kOutBoxes + i);
                }
            }
            DUI_CreateGroupBox(page, Text(L"Configuration of inputs"), 0, 6, 2, 9, 4006);
            if (DRV_HasParams(dev)) {
                if (HWND table = DUI_CreateTriggerTable(page, kTriggerTable, B88_ROWS, nullptr, 0, 6))
                    DUI_ShowTriggerTable(table, &dev->params[B88_CONFI0], B88_ROWS);
            }
            const INT_PTR r = DUI_SettingsPageProc(page, message, wParam, lParam, dev);
            if (DRV_HasParams(dev)) {
                for (int i = 0; i < 8; ++i)
                    CheckDlgButton(page, kOutBoxes + i,
                                   (dev->params[B88_OUTPUTS].val.u >> i) & 1u ? BST_CHECKED : BST_UNCHECKED);
            }
            return r;
        }
        case WM_COMMAND: {
            const int id = LOWORD(wParam);
            // The word is rebuilt from all eight boxes, not changed by one bit. Writing the field
            // raises no EN_KILLFOCUS, so this doesn't run back into the case below.
            if (id >= kOutBoxes && id < kOutBoxes + 8 && HIWORD(wParam) == BN_CLICKED) {
                UINT word = 0;
                for (int i = 0; i < 8; ++i)
                    if (IsDlgButtonChecked(page, kOutBoxes + i) == BST_CHECKED) word |= 1u << i;
                SetDlgItemInt(page, B88_OUTPUTS, word, FALSE);
                return TRUE;
            }
            if (id == B88_OUTPUTS && HIWORD(wParam) == EN_KILLFOCUS) {
                BoxesFromEdit(page);
                return TRUE;
            }
            break;
        }
        case kBoxesFromEdit:
            BoxesFromEdit(page);
            return TRUE;
        case DUIM_READSETTINGS:
            // The trigger table is this page's own addition, so it is read here before the message
            // goes on to the common page code.
            if (DRV_HasParams(dev))
                DUI_ReadTriggerTable(GetDlgItem(page, kTriggerTable), &dev->params[B88_CONFI0], B88_ROWS);
            break;
        case DUIM_SHOWSETTINGS: {
            // The common code must run first: the boxes are set from the field, which holds the
            // new value only afterwards.
            const INT_PTR r = DUI_SettingsPageProc(page, message, wParam, lParam, dev);
            BoxesFromEdit(page);
            return r;
        }
        default: break;
    }
    return DUI_SettingsPageProc(page, message, wParam, lParam, dev);
}

// The panel shows what the stream thread stores in the rows. A click on an output box only posts a
// write, and the box changes when a later frame reports the new state.
INT_PTR B88_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam) {
    DeviceContext* dev = VIRT_WindowDevice(panel);
    switch (message) {
        case WM_INITDIALOG: {
            dev = VIRT_KeepDevice(panel, lParam);
            const bool table = DRV_HasParams(dev);
            DUI_CreatePanelGroup(panel, 0, Text(L"Adjustable parameters"), 0, 4);
            if (table) {
                DUI_CreatePanelControl(panel, B88_FREQ, dev, 0);
                DUI_CreatePanelControl(panel, B88_OUTPUTS, dev, 1);
            }
            wchar_t text[16];
            for (int i = 0; table && i < 8; ++i) {
                const int x = 18 + (268 * i) / 8;
                std::swprintf(text, 16, L"Out%d", i + 1);
                MakeChild(panel, L"STATIC", text, SS_LEFT, x, 74, kOutLabels + i);
                std::swprintf(text, 16, L"%d", 1 << i);
                // BS_CHECKBOX, unlike the automatic style of the settings page, doesn't toggle on
                // a click, so the box can't show a state the unit hasn't reported.
                MakeChild(panel, L"BUTTON", text, BS_CHECKBOX | WS_TABSTOP, x, 90, kPanelOutBoxes + i);
            }
            DUI_CreatePanelGroup(panel, 0, Text(L"Measure parameters"), 6, 3);
            if (table) DUI_CreatePanelControl(panel, B88_INPUTS, dev, 6);
            for (int i = 0; table && i < 8; ++i) {
                const int x = 18 + (268 * i) / 8;
                std::swprintf(text, 16, L"In%d", i + 1);
                MakeChild(panel, L"STATIC", text, SS_LEFT, x, 184, kPanelInLabels + i);
                std::swprintf(text, 16, L"%d", 1 << i);
                MakeChild(panel, L"BUTTON", text, BS_CHECKBOX, x, 200, kPanelInBoxes + i);
                UTL_SetReadOnlyEdit(GetDlgItem(panel, kPanelInBoxes + i));
            }
            DUI_CreatePanelGroup(panel, 0, Text(L"Status parameters"), 0 | DUI_PANEL_RIGHT, 1);
            if (table) {
                DUI_CreatePanelControl(panel, B88_STATUS, dev, 0 | DUI_PANEL_RIGHT);
                SetBoxes(panel, kPanelOutBoxes, dev->params[B88_OUTPUTS].val.u);
                SetBoxes(panel, kPanelInBoxes, static_cast<uint32_t>(dev->params[B88_INPUTS].val.d));
            }
            break;
        }
        case WM_COMMAND: {
            const int id = LOWORD(wParam);
            if (id >= kPanelOutBoxes && id < kPanelOutBoxes + 8 && HIWORD(wParam) == BN_CLICKED && DRV_HasParams(dev)) {
                ParamValue v{};
                // Flips the clicked bit in the number on display: with 5 shown, a click on the
                // third box gives 5 xor 4, and 1 is sent.
                v.u = (GetDlgItemInt(panel, B88_OUTPUTS, nullptr, FALSE) ^ (1u << (id - kPanelOutBoxes))) & 0xFFu;
                DEV_PostWrite(dev, B88_Write, B88_OUTPUTS, &v, GetParent(panel), OCM_RESULT);
                return TRUE;
            }
            break;
        }
        case WM_TIMER:
            // A hidden panel skips the refresh; the rows go on being updated by the thread and are
            // shown at the first tick once it is visible.
            if (DRV_HasParams(dev) && IsWindowVisible(panel)) {
                for (int r : {B88_FREQ, B88_OUTPUTS, B88_INPUTS, B88_STATUS})
                    SendMessageW(panel, DUIM_UPDATECONTROL, static_cast<WPARAM>(r), DRV_PeekStatus(&dev->params[r]));
                return TRUE;
            }
            break;
        case DUIM_UPDATECONTROL:
            if (!DRV_HasParams(dev)) break;
            if (wParam == B88_INPUTS) {
                HWND control = GetDlgItem(panel, B88_INPUTS);
                DUI_SetControlStatus(control, static_cast<uint32_t>(lParam));
                wchar_t text[32];
                // The inputs are kept as a double for the signal but are a bit pattern, so they
                // are shown without decimals. The boxes are renewed only when this text changes,
                // as both come from the same value.
                std::swprintf(text, 32, L"%.0f", dev->params[B88_INPUTS].val.d);
                if (UTL_WindowTextDiffers(control, text)) {
                    SetWindowTextW(control, text);
                    SetBoxes(panel, kPanelInBoxes, static_cast<uint32_t>(dev->params[B88_INPUTS].val.d));
                }
                return TRUE;
            }
            // Only a value of 0 is turned into "Ready" here; any other goes to the common panel
            // code.
            if (wParam == B88_STATUS && dev->params[B88_STATUS].val.u == 0) {
                HWND control = GetDlgItem(panel, B88_STATUS);
                DUI_SetControlStatus(control, static_cast<uint32_t>(lParam));
                if (UTL_WindowTextDiffers(control, Text(L"Ready"))) SetWindowTextW(control, Text(L"Ready"));
                return TRUE;
            }
            if (wParam == B88_OUTPUTS) {
                // The common code updates the field first, then the boxes are set from the same
                // row, so a posted write shows in both once it is reported back.
                DUI_PanelProc(panel, message, wParam, lParam, dev);
                SetBoxes(panel, kPanelOutBoxes, dev->params[B88_OUTPUTS].val.u);
                return TRUE;
            }
            break;
        case WM_DESTROY:
            // WM_DESTROY reaches the panel before its children are destroyed, so the input boxes
            // can still be found and the read-only handling set up at creation undone.
            for (int i = 0; i < 8; ++i)
                if (HWND box = GetDlgItem(panel, kPanelInBoxes + i)) UTL_ClearReadOnlyEdit(box);
            break;
        default: break;
    }
    return DUI_PanelProc(panel, message, wParam, lParam, dev);
}

#endif
