// The MOLA detectors' shutter test: the status records drive its steps (a
// step started, the shutter moving, the delay between series), and the jobs
// they post to the device's queue start the next step, read the step's
// table into the two shutter-time signals and leave the F mode.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "devices/comm_link.h"
#include "devices/device_context.h"
#include "devices/device_jobs.h"
#include "devices/device_params.h"
#include "devices/device_signals.h"
#include "devices/signals.h"
#include "drivers/ccd/ccd_link.h"
#include "drivers/ccd/mola.h"
#include "drivers/common/drv_stream.h"
#include "foundation/clock.h"
#include "foundation/numbers.h"
#include "platform/core/winerror.h"

namespace {

// These index dev->params. The repeat and delay entries are read as plain words, while the table
// entry is a blob that receives the decoded table.
constexpr int kShutterRepeat = 120;
constexpr int kShutterDelay = 121;
constexpr int kShutterTable = 123;
// Column 0 of the table goes to this signal and column 1 to the next one, 15.
constexpr int kCloseSignal = 14;
constexpr int kMaxCells = 40;
constexpr int kStateShutterMoving = 20;
constexpr int kStateFactoryCal = 8;

bool ShutterBase(DeviceContext* dev) { return MOLA_HasShutter(DRV_PeekWord(&dev->params[MOLA_P_BASE_MODEL])); }

bool SignalOn(const DeviceContext* dev, int signal) {
    return dev->signals && signal < dev->signalCount && !dev->signals[signal].disabled;
}

void Post(DeviceContext* dev, DevCallFn fn, const wchar_t* text) { DEV_PostCall(dev, fn, nullptr, 0, 0, text); }

}  // namespace

// Decodes a reply such as "TSrR02C02Z4Z4:" followed by four 4-digit hex values, then ":", an
// 8-digit checksum and ":". Returns 0 for a table, 1 for the detector's own error reply and 2 for
// a malformed one; out is written only on 0.
int MOLA_DecodeShutterTable(const char* rx, uint32_t len, MolaShutterTable* out) {
    if (!rx || !out) return ERROR_INVALID_HANDLE;
    if (len >= 6 && std::strncmp(rx, "TSrERR", 6) == 0) return 1;
    if (len <= 28 || std::strncmp(rx, "TSr", 3) != 0 || rx[3] != 'R' || rx[6] != 'C') return 2;
    const uint32_t rows = UTL_ParseHexLenA(rx + 4, 2), cols = UTL_ParseHexLenA(rx + 7, 2);
    if (rows * cols > kMaxCells) return 2;
    uint32_t width[kMaxCells] = {};
    size_t at = 9;
    for (uint32_t c = 0; c < cols; ++c, at += 2) {
        if (at + 2 > len || rx[at] != 'Z') return 2;
        // One hex digit gives the column's width in characters; more than 8 would not fit the
        // 32-bit value it is parsed into.
        width[c] = UTL_ParseHexLenA(rx + at + 1, 1);
        if (width[c] < 1 || width[c] > 8) return 2;
    }
    if (at >= len || rx[at] != ':') return 2;
    const size_t dataAt = ++at;
    MolaShutterTable t{};
    t.rows = rows;
    t.cols = cols;
    for (uint32_t r = 0; r < rows; ++r) {
        bool any = false;
        for (uint32_t c = 0; c < cols; ++c) {
            if (at + width[c] > len) return 2;
            for (uint32_t i = 0; i < width[c]; ++i)
                if (!std::isxdigit(static_cast<unsigned char>(rx[at + i]))) return 2;
            const uint32_t v = UTL_ParseHexLenA(rx + at, int(width[c]));
            t.values[r * cols + c] = v;
            any = any || v != 0;
            at += width[c];
        }
        // Counts the unbroken run of non-zero rows from the top: with rows non-zero, non-zero,
        // zero, non-zero it stays at 2.
        if (any && t.leading == r) t.leading = r + 1;
    }
    if (at + 10 > len || rx[at] != ':' || rx[at + 9] != ':') return 2;
    uint32_t sum = 0;
    // The checksum adds the character codes of the value digits, not their values, and leaves out
    // the header and colons: "0011" contributes 48+48+49+49 = 194.
    for (size_t i = dataAt; i < at; ++i) sum += static_cast<unsigned char>(rx[i]);
    if (sum != UTL_ParseHexLenA(rx + at + 1, 8)) return 2;
    *out = t;
    return 0;
}

int MOLA_CmdTSr(DeviceContext* dev, MolaShutterTable* out) {
    if (!dev) return ERROR_INVALID_HANDLE;
    if (const int r = CCDD_SendText(&dev->link, "#TSr\n")) return r;
    MolaShutterTable t{};
    const int res = MOLA_DecodeShutterTable(dev->link.rxBuf, uint32_t(std::strlen(dev->link.rxBuf)), &t);
    if (res == 0 && out) *out = t;
    return res;
}

// Runs as a queued job, so it checks again that the test is still wanted; the switch may have gone
// off since MOLA_ShutterTestStep posted it.
int MOLA_ContinueShutterTest(DeviceContext* dev) {
    MolaPrivate* mp = MOLA_Private(dev);
    if (!mp) return ERROR_INVALID_HANDLE;
    if (!ShutterBase(dev) || !mp->shutterTestOn) return 1;
    MOLA_CmdMFw(dev, 1);
    if (const int r = MOLA_CmdTSw(dev)) return r;
    // Set only after the start command succeeded. After a failure the state stays as it was, and a
    // later step can post the job again.
    mp->shutterTestRunning = 1;
    mp->shutterDataReady = 0;
    mp->shutterTestStart = CLK_NowMs();
    return 0;
}

int MOLA_ReadShutterSignals(DeviceContext* dev) {
    MolaPrivate* mp = MOLA_Private(dev);
    if (!mp || dev->paramCount <= kShutterTable) return ERROR_INVALID_HANDLE;
    if (!ShutterBase(dev) || !mp->shutterDataReady) return 1;
    MolaShutterTable t{};
    const int res = MOLA_CmdTSr(dev, &t);
    ParamRecord& block = dev->params[kShutterTable];
    // The blob holds three header words and the full 40 values, 172 bytes; a smaller one is left
    // untouched, but the signals are still filled.
    if (res == 0 && block.val.blob.data && block.val.blob.len >= 12 + 4 * kMaxCells) {
        auto* words = static_cast<uint32_t*>(block.val.blob.data);
        words[0] = t.rows;
        words[1] = t.cols;
        words[2] = t.leading;
        std::memcpy(words + 3, t.values, sizeof t.values);
    }
    // An empty table has no last row for the reading below, so it takes the same path as a failed
    // read.
    if (res != 0 || t.rows == 0 || t.cols == 0) {
        for (int p : {MOLA_P_SHT_CLOSE, MOLA_P_SHT_OPEN}) {
            DRV_PutReading(&dev->params[p], 0, mp->shutterTestEnd);
            DRV_PutStatus(&dev->params[p], uint32_t(res));
        }
        return res;
    }
    // The device sends no times, so the rows are spread evenly over the measured test: with 10
    // rows in 5000 ms, row 3 lies 1500 ms after the start.
    const double span = mp->shutterTestEnd - mp->shutterTestStart;
    for (uint32_t c = 0; c < t.cols && c < 2; ++c) {
        const int signal = kCloseSignal + int(c);
        ParamRecord* rec = &dev->params[MOLA_P_SHT_CLOSE + int(c)];
        if (!SignalOn(dev, signal)) continue;
        DataBlock b{};
        if (DEV_NewDataBlock(t.rows, &b) != 0) continue;
        for (uint32_t j = 0; j < t.rows; ++j) {
            b.times[j] = mp->shutterTestStart + span * j / t.rows;
            b.values[j] = t.values[j * t.cols + c];
        }
        DRV_PutReading(rec, b.values[t.rows - 1], b.times[t.rows - 1]);
        DRV_PutStatus(rec, 0);
        DataQueueUse use(rec);
        // A block that was pushed belongs to the queue; without a queue or after a failed push it
        // is still ours to free.
        if (!use.queue() || DEV_PushDataBlock(use.queue(), &b) != 0) DEV_FreeDataBlock(&b);
    }
    // Cleared last, because the idle state posts no new start while this is set, and the start job
    // overwrites the times used above.
    mp->shutterDataReady = 0;
    return 0;
}

int MOLA_ClearFMode(DeviceContext* dev) { return MOLA_CmdMFw(dev, 0); }

// The state is 0 when idle, 1 when started and waiting for movement, 2 while the shutter moves and
// 3 during the delay between series. Slow commands are posted as jobs rather than sent from here.
void MOLA_ShutterTestStep(DeviceContext* dev, int deviceState, uint32_t oldLamp, double now) {
    MolaPrivate* mp = MOLA_Private(dev);
    if (!mp) return;
    std::atomic<int32_t>& state = mp->shutterTestRunning;
    bool tail = true;  // the last check runs unless a step says it is done
    if (ShutterBase(dev)) {
        bool fromIdle = false;
        const uint32_t lamp = DRV_PeekWord(&dev->params[MOLA_P_LAMP]);
        if (MOLA_Variant(dev).shutterTest && lamp != oldLamp) {
            if (lamp) {
                mp->shutterTestOn = 1;
                mp->shutterRepeatCount = 0;
                // Switching on during the delay cuts it short; a step already started or moving is
                // left to finish.
                if (state > 2) {
                    state = 0;
                    fromIdle = true;
                }
            } else {
                mp->shutterTestOn = 0;
            }
        }
        if (fromIdle || state == 0) {
            if (!mp->shutterDataReady && mp->shutterTestOn &&
                (deviceState == 0 || deviceState == 2 || deviceState == kStateFactoryCal))
                Post(dev, MOLA_ContinueShutterTest, L"Continue_SHT");
        } else if (state == 1) {
            if (deviceState == kStateShutterMoving) state = 2;
            tail = false;
        } else if (state == 2) {
            if (deviceState != kStateShutterMoving) {
                const int repeat = int(DRV_PeekWord(&dev->params[kShutterRepeat]));
                const uint32_t delay = DRV_PeekWord(&dev->params[kShutterDelay]);
                // With a repeat of 3, two finished steps go straight back to idle and the third
                // resets the count and enters the delay. A repeat of 0 or 1 makes each step a
                // series of its own.
                if (++mp->shutterRepeatCount < repeat) {
                    state = 0;
                } else {
                    mp->shutterRepeatCount = 0;
                    state = delay ? 3 : 0;
                }
                // The flag and the end time are set before the job is posted, since the job
                // refuses to run without the flag and dates its rows by that time.
                mp->shutterDataReady = 1;
                mp->shutterTestEnd = now;
                Post(dev, MOLA_ReadShutterSignals, L"Read_SHT_signals");
            }
            tail = false;
        } else if (state == 3) {
            const uint32_t delay = DRV_PeekWord(&dev->params[kShutterDelay]);
            // The clock counts milliseconds and the delay seconds, so a delay of 30 ends 30000 ms
            // after the last step.
            if ((now - mp->shutterTestEnd) / 1000 >= delay) state = 0;
            else if (deviceState == kStateFactoryCal) Post(dev, MOLA_ClearFMode, L"Clear FMode");
        }
    }
    // Leaves the F mode once the test is off, idle and its data read; a step in progress has
    // cleared tail and is not disturbed.
    if (tail && deviceState == kStateFactoryCal && state == 0 && !mp->shutterDataReady && !mp->shutterTestOn)
        Post(dev, MOLA_ClearFMode, L"Clear FMode");
}
