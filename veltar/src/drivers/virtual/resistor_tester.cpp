// The resistor tester: table, signal taps of the meter, nominal values, and
// the test thread that steps the converter's outputs through the six
// channels and rates each resistor.
#include "drivers/virtual/resistor_tester.h"

#include <algorithm>
#include <cfloat>
#include <cstdarg>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "devices/comm_link.h"
#include "devices/comm_log.h"
#include "devices/device_context.h"
#include "devices/device_jobs.h"
#include "devices/device_lifecycle.h"
#include "devices/device_params.h"
#include "devices/signals.h"
#include "drivers/common/drv_clock.h"
#include "drivers/common/drv_describe.h"
#include "drivers/common/drv_stream.h"
#include "drivers/virtual/ethernet_adc.h"
#include "foundation/clock.h"
#include "foundation/translate.h"
#include "platform/core/plt_files.h"
#include "platform/core/plt_printf.h"
#include "platform/core/winerror.h"
#if VELTAR_DRIVER_PAGES
#include "devices/ui/online_panel.h"
#include "devices/ui/settings_pages.h"
#include "foundation/ui/subclass.h"
#include "platform/gui/wingdi.h"
#include "platform/gui/winuser_ctl.h"
#include "platform/gui/winuser_dlg.h"
#endif

namespace {

const wchar_t kDescription[] =
    L"R-TESTER used for finding of fake resitors. It is based on WEZO2800 and external multimeter.";
const wchar_t kDefaultNominals[] =
    L"1R, 2R2, 4R7, 10R, 15R, 47R, 56R, 75R, 100R, 330R, 510R, 1k, 2k, 2k2, 5k1, 7k5, 10k, 15k, 22k, 24k, 33k, 47k, "
    L"82k, 100k, 160k, 220k, 470k, 910k, 1M, 2M4";
const wchar_t kDefaultHost[] = L"192.168.1.29";
const wchar_t kOhm[] = L"\u2126";
const wchar_t* const kLetters[RTST_CHANNELS] = {L" A", L" B", L" C", L" D", L" E", L" F"};

// Feeds from the station and the tester's own start and end meet here.
std::mutex g_meterLock;

// Null means the records are not built or the t_all blob is too small for an RtstState, so the
// callers test the result before they touch any state.
RtstState* State(DeviceContext* dev) {
    if (!DRV_HasParams(dev) || dev->paramCount <= RTST_T_ALL) return nullptr;
    const ParamRecord& rec = dev->params[RTST_T_ALL];
    return rec.val.blob.len >= sizeof(RtstState) ? static_cast<RtstState*>(rec.val.blob.data) : nullptr;
}

const wchar_t* Text(const wchar_t* english) { return TR_TranslateDevText(english); }

std::vector<DRV_ParamRow> Rows() {
    // Indices that no set() call below fills stay value-initialised rows, so gaps in the numbering
    // are allowed.
    std::vector<DRV_ParamRow> rows(RTST_PARAM_COUNT);
    auto set = [&](int i, DRV_ParamRow r) { rows[static_cast<size_t>(i)] = r; };
    set(RTST_DSIGS, {L"i_dsigs", nullptr, nullptr, 0x4003, DVT_BLOB, 0, 0, nullptr, 0, 0, 0, nullptr,
                     RTST_LIST_CHARS * sizeof(wchar_t)});
    set(RTST_SELECTION, {L"Signal selection", nullptr, nullptr, 0x3, DVT_UINT, DPK_LIST, 0, nullptr, 0, 0, 0, nullptr, 0});
    set(RTST_AVERAGE, {L"Average samples", nullptr, nullptr, 0x300B, DVT_UINT, 0, 0, nullptr, 10, 1, 1024, nullptr, 0});
    set(RTST_MIN_VALID,
        {L"Min. valid samples", nullptr, nullptr, 0x300B, DVT_UINT, 0, 0, nullptr, 20, 2, 100000, nullptr, 0});
    set(RTST_MIN_SWITCH, {L"Min. switching time", L"time", L"ms", 0xB, DVT_UINT, 0, 0, nullptr, 5000, 0, 0, nullptr, 0});
    set(RTST_NOMINALS, {L"Nominal resistors", nullptr, nullptr, 0x3, DVT_TEXT, 0, 0, kDefaultNominals, 0, 0,
                        0, nullptr, 1024 * sizeof(wchar_t)});
    // A channel's three records sit at the same offset c from their base index. The thread and the
    // panel rely on that when they add c to RTST_NOMINAL_A, RTST_RESISTANCE_A or RTST_ERROR_A.
    for (int c = 0; c < RTST_CHANNELS; ++c) {
        set(RTST_NOMINAL_A + c, {L"Res. nominal", L"resistance", kOhm, 0x200001, DVT_DOUBLE, 0, 0,
                                 nullptr, 0, 0, 0, kLetters[c], 0});
        set(RTST_RESISTANCE_A + c, {L"Resistance", L"resistance", kOhm, 0x300710, DVT_DOUBLE, 0, 0,
                                    nullptr, 0, 0, 0, kLetters[c], 0});
        set(RTST_ERROR_A + c, {L"Res. error", L"percentage", L"%", 0x300310, DVT_DOUBLE, 0, 1, nullptr,
                               0, 0, 0, kLetters[c], 0});
    }
    set(RTST_DIG_OUT, {L"Digital outputs", L"logic", L"", 0x710, DVT_DOUBLE, 0, 0, nullptr, 0, 0, 0, nullptr, 0});
    set(RTST_DIG_IN, {L"Digital inputs", L"logic", L"", 0x5, DVT_DOUBLE, 0, 0, nullptr, 0, 0, 0, nullptr, 0});
    set(RTST_DECODED, {L"Decoded resistors", nullptr, nullptr, 0x1, DVT_UINT, 0, 0, nullptr, 0, 0, 0, nullptr, 0});
    set(RTST_FAILED, {L"Failed resistors", nullptr, nullptr, 0x1, DVT_UINT, 0, 0, nullptr, 0, 0, 0, nullptr, 0});
    set(RTST_T_ALL, {L"t_all", nullptr, nullptr, DPF_INTERNAL, DVT_BLOB, 0, 0, nullptr, 0, 0, 0, nullptr,
                     sizeof(RtstState)});
    return rows;
}

// A line of the raw log.
void Log(FILE* f, const char* format, ...) {
    // The log file is optional: when it could not be opened, each call ends here and the test runs
    // on without it.
    if (!f) return;
    char line[256];
    va_list args;
    va_start(args, format);
    PLT_vsnprintf(line, sizeof line, format, args);
    va_end(args);
    std::fputs(line, f);
}

// Queues one value with its time for a signal that is switched on. The block belongs to the queue
// once the push returns 0; in the other cases it is still ours and is freed here.
void PushPoint(DeviceContext* dev, int signal, int record, double t, double v) {
    if (!ACQ_SignalOn(dev, signal)) return;
    DataBlock b{};
    if (DEV_NewDataBlock(1, &b)) return;
    b.times[0] = t;
    b.values[0] = v;
    b.count = 1;
    DataQueueUse use(&dev->params[record]);
    if (!use.queue() || DEV_PushDataBlock(use.queue(), &b)) DEV_FreeDataBlock(&b);
}

int Write(DeviceContext* dev, int index, const ParamValue* value);

// The word travels as a double because the digital output record is a DVT_DOUBLE; Write casts it
// back. The step words 0 to 15 survive that exactly.
void PostOutputs(DeviceContext* dev, uint32_t word) {
    ParamValue v{};
    v.d = word;
    DEV_PostWrite(dev, Write, RTST_DIG_OUT, &v, nullptr, 0);
}

// whole-file: raw values recorded while the test runs
DWORD TestThread(void* arg) {
    // Each pass reads the converter's stream, takes the output word it reports and compares it
    // with the word wanted for channel c. While they differ, it waits or resends. Once they agree,
    // it drains the meter queue filled by TapFeed, counts the readings taken after the switch, and
    // with enough of them publishes resistance, nominal and error, then moves to the next channel.
    // The converter thus confirms the switching, and the external meter supplies the values.
    auto* dev = static_cast<DeviceContext*>(arg);
    RtstState* st = State(dev);
    if (!st || dev->signalCount < 1 || DRV_StopAsked()) return 0;
    ParamRecord* p = dev->params;
    // Mode "w" empties the log at every start, and the relative name puts it in the current
    // directory.
    std::unique_ptr<FILE, int (*)(FILE*)> log(PLT_fopen("wezortest_raw.log", "w"), [](FILE* f) {
        return f ? std::fclose(f) : 0;
    });
    W28_SendStreamWord(dev, 0x10);
    // Word 0 is also RTST_OUTPUT_STEPS[0], so the outputs start out matching channel 0.
    W28_SetDigitalOutputs(dev, 0);
    std::vector<uint8_t> buf(W28_BUFFER_SIZE);
    uint32_t got = 0;
    // What this read returns is dropped: held starts at 0 below, so the first read of the loop
    // overwrites these bytes.
    COM_Read(&dev->link, buf.data(), W28_BUFFER_SIZE, &got);
    const double t0 = CLK_NowMs();
    {
        // TapFeed may be pushing from another thread, so the queue is emptied under the lock.
        // Readings from before the start must not enter the first average.
        std::lock_guard<std::mutex> hold(g_meterLock);
        DEV_ClearDataQueue(st->meterQueue);
    }
    int c = 0;
    uint32_t reported = 0;
    int retries = 0;
    // Progress on the current channel: 0 until a digital sample arrives with the wanted word,
    // which makes it 1; each meter reading later than measureStart then adds one.
    uint32_t n = 0;
    double switchTime = 0;
    double measureStart = t0;
    double lastMean = 0;
    double lastMeterTime = 0;
    double previousSample = 0;
    bool anySample = false;
    StreamClock clock{0, 0};
    uint32_t averageSetting = DRV_PeekWord(&p[RTST_AVERAGE]);
    // Silence is measured with DRV_NowMs on both sides, while sample and switching times use
    // CLK_NowMs. Keep the two clocks apart.
    double lastData = DRV_NowMs();
    uint32_t held = 0;
    W28Batch batch;
    int error = 0;
    int lastRead = 0;
    bool stopped = false;
    for (;;) {
        if (DRV_StopAsked()) {
            stopped = true;
            break;
        }
        // A full buffer would leave the next read no room at all. The last 8 bytes are kept, so a
        // packet cut at the end can still be completed, and the rest is given up.
        if (held >= W28_BUFFER_SIZE) {
            std::memmove(buf.data(), buf.data() + held - 8, 8);
            held = 8;
        }
        got = 0;
        lastRead = COM_Read(&dev->link, buf.data() + held, W28_BUFFER_SIZE - held, &got);
        COM_LogLine(&dev->link, lastRead, nullptr, 0, buf.data() + held, got, "ra", COMLOG_HEX);
        const double now = CLK_NowMs();
        if (got > 0) lastData = DRV_NowMs();
        // This test comes before the retry for read errors, so a link that keeps failing without
        // data also ends the test with ERROR_TIMEOUT instead of retrying forever.
        if (DRV_NowMs() - lastData > DRV_Ms(W28_SILENCE_MS)) {
            error = ERROR_TIMEOUT;
            break;
        }
        // After a failed read held is not advanced, so the next read writes to the same place.
        if (lastRead) {
            DRV_WaitStop(40);
            continue;
        }
        held += got;
        W28_DecodeBuffer(buf.data(), &held, &batch, 1u << W28_KIND_D);
        const size_t samples = batch.raw[W28_KIND_D].size();
        double lastSampleTime = 0;
        if (batch.tags[W28_KIND_D]) {
            DataBlock block{};
            if (DEV_NewDataBlock(batch.tags[W28_KIND_D], &block)) {
                error = ERROR_OUTOFMEMORY;
                break;
            }
            if (samples == 0) {
                DEV_FreeDataBlock(&block);
            } else {
                // clock lives outside the loop, so the times of successive batches continue one
                // another instead of starting afresh with each read.
                const auto count = static_cast<int>(samples);
                STC_RebuildTimes(&clock, batch.raw[W28_KIND_D].data(), block.times, count, now, W28_TIME_WRAP_MS,
                                 RTST_RESYNC_MS);
                for (size_t k = 0; k < samples; ++k) {
                    const uint8_t* b = &batch.digitalBytes[6 * k];
                    Log(log.get(), "packetD: %02X%02X%02X%02X%02X%02X (%.2fms)\n", b[0], b[1], b[2], b[3], b[4], b[5],
                        batch.raw[W28_KIND_D][k]);
                }
                for (size_t k = 0; k < samples; ++k) {
                    block.values[k] = batch.outputs[k];
                    const double gap = anySample ? block.times[k] - previousSample : 0.0;
                    Log(log.get(), "%u, t:%.2f (%.2f), v:%f\n", static_cast<unsigned>(k), block.times[k] - t0, gap,
                        block.values[k]);
                    previousSample = block.times[k];
                    anySample = true;
                }
                lastSampleTime = block.times[samples - 1];
                // The newest output word in the batch is the feedback that the channel logic below
                // compares with its target. Without new samples the previous word stays in force.
                reported = batch.outputs.back();
                DRV_PutReading(&p[RTST_DIG_IN], batch.value[W28_KIND_D].back(), now);
                DRV_PutReading(&p[RTST_DIG_OUT], reported, now);
                block.count = static_cast<uint32_t>(samples);
                bool pushed = false;
                if (ACQ_SignalOn(dev, 12)) {
                    DataQueueUse use(&p[RTST_DIG_OUT]);
                    pushed = use.queue() && DEV_PushDataBlock(use.queue(), &block) == 0;
                }
                // The queue owns the block only after a successful push. With the signal off, no
                // queue or a failed push, it is freed here.
                if (!pushed) DEV_FreeDataBlock(&block);
            }
        }
        // A changed averaging setting takes effect while the test runs. The reset empties the
        // window, and the next meter value fills it again.
        if (DRV_PeekWord(&p[RTST_AVERAGE]) != averageSetting) {
            averageSetting = DRV_PeekWord(&p[RTST_AVERAGE]);
            RTST_ResetAverage(&st->average, averageSetting);
        }
        const uint32_t target = RTST_OUTPUT_STEPS[c];
        const double minSwitch = DRV_PeekWord(&p[RTST_MIN_SWITCH]);
        if (reported != target) {
            // A resend needs both at least ten passes with the wrong word and the minimum
            // switching time since the last switch. At 80 ms a pass, ten passes take about 0.8 s,
            // so with a setting of 5000 ms the time decides. Only a resend puts retries back to 0.
            if (++retries > 9 && now - switchTime > minSwitch) {
                PostOutputs(dev, target);
                Log(log.get(), "repeat dout: %d\n", static_cast<int>(target));
                retries = 0;
                switchTime = now;
                n = 0;
            }
        } else {
            // The first digital samples that show the wanted word set the start of the
            // measurement. Meter readings up to that moment may still belong to the previous
            // channel and are not counted.
            if (n == 0 && samples > 0) {
                Log(log.get(), "meas: n:%d, t:%.2f\n", 1, lastSampleTime - t0);
                measureStart = lastSampleTime;
                n = 1;
            }
            {
                // The lock is held for the whole drain, so a TapFeed on another thread waits until
                // the queue is empty.
                std::lock_guard<std::mutex> hold(g_meterLock);
                DataBlock b{};
                while (st->meterQueue && DEV_PopDataBlock(st->meterQueue, &b) == 1) {
                    if (b.count == 0) {
                        DEV_FreeDataBlock(&b);
                        break;
                    }
                    for (uint32_t i = 0; i < b.count; ++i) {
                        // Older readings pass through the average too, although they are not
                        // counted. They are pushed out as new ones arrive, so the mean belongs
                        // purely to this channel once at least a full window of counted readings
                        // has followed.
                        const double mean = RTST_RunningAverage(&st->average, b.values[i]);
                        if (b.times[i] > measureStart) {
                            ++n;
                            Log(log.get(), "meas: n:%d, t:%.2f, v:%f, a:%f\n", static_cast<int>(n), b.times[i] - t0,
                                b.values[i], mean);
                        }
                        lastMeterTime = b.times[i];
                        lastMean = mean;
                    }
                    DEV_FreeDataBlock(&b);
                }
            }
            // n starts at 1 when the word is confirmed, so a minimum of 20 needs 20 counted
            // readings: 1 + 20 = 21 > 20. With an averaging window of 10 the old channel's values
            // have then left the mean.
            if (n > DRV_PeekWord(&p[RTST_MIN_VALID]) && now - switchTime > minSwitch) {
                const double r = lastMean;
                const double tr = lastMeterTime;
                if (ACQ_SignalOn(dev, c)) {
                    PushPoint(dev, c, RTST_RESISTANCE_A + c, tr, r);
                    Log(log.get(), "send R\n");
                }
                DRV_PutReading(&p[RTST_RESISTANCE_A + c], r, tr);
                const double nominal = RTST_Nearest(&st->nominals, r);
                DRV_PutReading(&p[RTST_NOMINAL_A + c], nominal, tr);
                // The error is relative to the nominal value: 101.2 ohms against 100 gives 1.2 %,
                // and 98 gives -2 %. The test for zero covers an empty list, for which
                // RTST_Nearest returns 0.
                const double e = nominal != 0 ? (r - nominal) * 100.0 / nominal : 0.0;
                if (ACQ_SignalOn(dev, 6 + c)) {
                    PushPoint(dev, 6 + c, RTST_ERROR_A + c, tr, e);
                    Log(log.get(), "send RE\n");
                }
                DRV_PutReading(&p[RTST_ERROR_A + c], e, tr);
                // Channel 5 is followed by 0, so the test cycles until it is stopped or fails.
                // Clearing n and noting the time make the next channel wait for its own
                // confirmation and switching time.
                c = (c + 1) % RTST_CHANNELS;
                PostOutputs(dev, RTST_OUTPUT_STEPS[c]);
                Log(log.get(), "new dout: %d\n", static_cast<int>(RTST_OUTPUT_STEPS[c]));
                switchTime = now;
                n = 0;
            }
        }
        // Clears the status of the published records. The test on r % 10 skips the gaps between
        // the blocks of six, so it needs each block to start at a multiple of ten.
        for (int r = RTST_NOMINAL_A; r <= RTST_DIG_IN; ++r)
            if (r % 10 < RTST_CHANNELS || r >= RTST_DIG_OUT) DRV_PutStatus(&p[r], 0);
        DRV_WaitStop(80);
    }
    // Closes the log before the failure is reported, so its last lines are on disk by then.
    log.reset();
    // A stop on request is not a failure in itself, but if the last read before it failed, that
    // error is still reported.
    if (stopped) error = lastRead;
    if (error && DRV_HasParams(dev)) {
        std::vector<int> marked;
        for (int r = RTST_NOMINAL_A; r <= RTST_DIG_IN; ++r)
            if (r % 10 < RTST_CHANNELS || r >= RTST_DIG_OUT) marked.push_back(r);
        DRV_StreamFailed(dev, marked.data(), static_cast<int>(marked.size()), static_cast<uint32_t>(error));
    }
    return 0;
}

int Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial) {
    if (!dev) return ERROR_INVALID_HANDLE;
    return W28_IdentifyLinkEx(dev, model, second, firmware, serial, 1000);
}

int Validate(DeviceContext* dev, int) {
    // The port is fixed: whatever was set before is replaced by 10001.
    dev->link.port = 10001;
    return 1;
}

int Init(DeviceContext* dev, DeviceProgress* progress) {
    RtstState* st = State(dev);
    if (!st) return ERROR_INVALID_HANDLE;
    DEV_SetProgress(0, Text(L"Identify device"), progress);
    // Zero from Identify means that nothing was recognised; here a non-zero result is the good
    // one, unlike the parse call below, where 0 is success.
    if (!Identify(dev, nullptr, nullptr, nullptr, nullptr)) return ERROR_FILE_INVALID;
    DEV_SetProgress(25, Text(L"Setting parameters"), progress);
    ParamRecord* p = dev->params;
    const auto* text = static_cast<const wchar_t*>(p[RTST_NOMINALS].val.blob.data);
    // Unreadable entries do not stop the start, they are just counted. The parser returns an error
    // only when memory runs out.
    if (!text || RTST_ParseNominalList(text, &st->nominals)) return ERROR_BAD_ARGUMENTS;
    p[RTST_DECODED].val.u = st->nominals.count;
    p[RTST_FAILED].val.u = st->nominals.failed;
    // The average, the nominal list and the queue must be ready before the thread starts, because
    // it uses the first two without a lock.
    RTST_ResetAverage(&st->average, p[RTST_AVERAGE].val.u);
    {
        std::lock_guard<std::mutex> hold(g_meterLock);
        st->meterQueue = DEV_CreateDataQueue();
    }
    // The lambda captures nothing, which lets it serve as a plain function pointer; it finds the
    // thread slot again through State.
    return DRV_StreamStage(dev, progress, 50,
                          [](DeviceContext* d) { return DRV_StreamStart(d, &State(d)->thread, TestThread); });
}

int Deinit(DeviceContext* dev, DeviceProgress* progress) {
    RtstState* st = State(dev);
    if (!st) return ERROR_INVALID_HANDLE;
    // The thread is stopped first because it reads the nominal list without a lock and uses the
    // link. Only then are the stream word cleared and the data freed.
    const int r = DRV_StreamStop(dev, &st->thread, 5000);
    W28_SendStreamWord(dev, 0);
    {
        std::lock_guard<std::mutex> hold(g_meterLock);
        DEV_FreeDataQueue(st->meterQueue);
        // The null pointer is set under the lock, so a TapFeed that arrives later finds no queue
        // and frees its block.
        st->meterQueue = nullptr;
    }
    RTST_FreeNominalList(&st->nominals);
    DEV_SetProgress(100, Text(L"Done"), progress);
    return r;
}

int Action(DeviceContext*, int) { return 0; }
// Nothing is fetched on demand: the test thread puts the values into the records as they arrive.
int Read(DeviceContext*, int) { return 1; }

int Write(DeviceContext* dev, int index, const ParamValue* value) {
    // The digital output is the one record that reaches the converter; for other indices, or
    // without a value, the answer is 1 and nothing is sent. A word written by hand during a test
    // differs from the thread's target, so the thread sends its own word again after its retry
    // delay.
    if (!DRV_HasParams(dev) || !value || (index & 0xFFFF) != RTST_DIG_OUT) return 1;
    return W28_SetDigitalOutputs(dev, static_cast<uint32_t>(value->d));
}

int Event(DeviceContext*, int code, int) { return code == DEVE_LOADED || code == (DEVE_QUERY | DEVE_LOADED) ? 1 : 0; }

int GetSignal(DeviceContext* dev, int, uint32_t signal, double* value, double* time, DataQueue** fifo) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    // Maps signal numbers to records: 0 to 5 are the resistances, 6 to 11 the errors and 12 the
    // digital outputs, the same numbers the test thread passes to ACQ_SignalOn. Signal 7 gives
    // record 31, and a number above 12 falls back to the first entry.
    static const int kRecords[13] = {20, 21, 22, 23, 24, 25, 30, 31, 32, 33, 34, 35, 40};
    const uint32_t s = signal & 0xFFFF;
    return DRV_HandOutSignal(&dev->params[kRecords[s <= 12 ? s : 0]], value, time, fifo);
}

int TapBegin(DeviceContext* dev, int) {
    RtstState* st = State(dev);
    if (!st) return 1;
    // Starts a new collection of signals: the TapAdd calls that follow fill the list from the
    // beginning. The selection list is rebuilt at once, so it holds just "---" until then.
    st->tapCount = 0;
    RTST_BuildSignalList(dev);
    return 1;
}

int TapAdd(DeviceContext* dev, SignalTapEntry* entry) {
    RtstState* st = State(dev);
    if (!st || !entry) return 0;
    if (st->tapCount >= RTST_MAX_TAPS) return 0;
    // The tester's own signals are accepted but not stored, so it can't be chosen as its own
    // meter.
    if (entry->info == RTST_Info) return 1;
    st->tapKeys[st->tapCount] = entry->key;
    st->tapSignals[st->tapCount] = entry->signal;
    ++st->tapCount;
    RTST_BuildSignalList(dev);
    return 1;
}

int TapWanted(DeviceContext* dev, int key) {
    RtstState* st = State(dev);
    if (!st) return 0;
    const uint32_t s = dev->params[RTST_SELECTION].val.u;
    // The selection counts from 1 because entry 0 of the list is "---", meaning no meter.
    // Selection 3 therefore refers to tapKeys[2].
    return s >= 1 && s <= st->tapCount && static_cast<uint32_t>(key) == st->tapKeys[s - 1] ? 1 : 0;
}

int TapFeed(DeviceContext* dev, int key, int count, double* times, double* values) {
    RtstState* st = State(dev);
    if (!st || count <= 0 || !times || !values || !TapWanted(dev, key)) return 1;
    // The readings are copied into a block of our own before the lock is taken, which keeps the
    // time under the lock short.
    DataBlock b{};
    if (DEV_NewDataBlock(static_cast<uint32_t>(count), &b)) return 1;
    std::memcpy(b.times, times, sizeof(double) * static_cast<size_t>(count));
    std::memcpy(b.values, values, sizeof(double) * static_cast<size_t>(count));
    b.count = static_cast<uint32_t>(count);
    std::lock_guard<std::mutex> hold(g_meterLock);
    // Without a running test there is no queue, and the readings are dropped. The block is freed
    // in that case and when the push fails.
    if (!st->meterQueue || DEV_PushDataBlock(st->meterQueue, &b)) DEV_FreeDataBlock(&b);
    return 1;
}

}  // namespace

// The output word for each channel, by channel index. The words must differ from one another,
// because the thread knows that a switch has happened only by seeing the new word reported.
const uint32_t RTST_OUTPUT_STEPS[RTST_CHANNELS] = {0, 1, 2, 4, 8, 15};

// Reads one value such as "4k7", "4.7k" or "10 k"; a result of 0 means that it can't be read.
// Digits are gathered as one whole number and the divisor grows by ten for each digit after the
// point or letter: "2R2" gives 22 * 1 / 10 = 2.2, and "R47" gives 47 * 1 / 100 = 0.47. A negative
// length reads up to the terminator.
double RTST_ParseResistance(const wchar_t* text, int length) {
    if (!text) return 0;
    int i = 0;
    auto more = [&] { return (length < 0 || i < length) && text[i]; };
    while (more() && text[i] == L' ') ++i;
    if (!more()) return 0;
    double integer = 0, divisor = 1, multiplier = 1;
    bool dot = false, letter = false, blank = false;
    for (; more(); ++i) {
        const wchar_t ch = text[i];
        if (ch >= L'0' && ch <= L'9') {
            // A digit after a blank is refused, so "1 0" does not become 10. So is a digit after
            // the letter when there was a point as well, as in "4.7k2", where the fraction would
            // be given twice.
            if (blank || (letter && dot)) return 0;
            integer = integer * 10 + (ch - L'0');
            if (dot || letter) divisor *= 10;
        } else if (ch == L'.') {
            if (dot || letter || blank) return 0;
            dot = true;
        } else if (ch == L' ') {
            blank = true;
        } else {
            double m;
            // Case matters for M and m, mega and milli; R and K are taken in either case.
            switch (ch) {
                case L'R': case L'r': m = 1; break;
                case L'K': case L'k': m = 1e3; break;
                case L'M': m = 1e6; break;
                case L'G': m = 1e9; break;
                case L'T': m = 1e12; break;
                case L'm': m = 1e-3; break;
                // Any other character spoils the entry, including a line break typed into the
                // multi-line edit of the settings page.
                default: return 0;
            }
            if (letter) return 0;
            letter = true;
            multiplier = m;
        }
    }
    // Zero doubles as the failure result, so "0R" and a letter without digits count as unreadable.
    if (integer == 0) return 0;
    return integer * multiplier / divisor;
}

void RTST_FreeNominalList(RtstNominalList* list) {
    if (!list) return;
    std::free(list->values);
    list->values = nullptr;
    list->count = 0;
    list->failed = 0;
}

// Splits the text at commas into an ascending list without duplicates. The list passed in must be
// zeroed or come from an earlier call, since its old values are freed first. An empty entry, as in
// "1k,,2k", counts as failed, while a comma at the very end adds nothing.
int RTST_ParseNominalList(const wchar_t* text, RtstNominalList* list) {
    RTST_FreeNominalList(list);
    std::vector<double> values;
    uint32_t failed = 0;
    const wchar_t* p = text ? text : L"";
    while (*p) {
        const wchar_t* comma = std::wcschr(p, L',');
        const int len = comma ? static_cast<int>(comma - p) : static_cast<int>(std::wcslen(p));
        const double v = RTST_ParseResistance(p, len);
        if (v == 0) {
            // Only unreadable entries count as failed. A repeated value, such as "1k, 1000R", is
            // dropped silently.
            ++failed;
        } else if (std::none_of(values.begin(), values.end(), [&](double x) { return std::fabs(x - v) <= DBL_EPSILON; })) {
            values.push_back(v);
        }
        if (!comma) break;
        p = comma + 1;
    }
    // With no usable entry the list holds the single value 1000, so after a successful parse there
    // is a nominal value to compare with.
    if (values.empty()) values.push_back(1000.0);
    // RTST_Nearest depends on the ascending order.
    std::sort(values.begin(), values.end());
    // Allocated with malloc because RTST_FreeNominalList releases it with free.
    list->values = static_cast<double*>(std::malloc(values.size() * sizeof(double)));
    if (!list->values) return ERROR_OUTOFMEMORY;
    std::copy(values.begin(), values.end(), list->values);
    list->count = static_cast<uint32_t>(values.size());
    list->failed = failed;
    return 0;
}

double RTST_Nearest(const RtstNominalList* list, double ohms) {
    if (!list || !list->count) return 0;
    // In an ascending list the distance first falls and then rises, so the walk may stop at the
    // first step that brings no gain. For 1600 in 1000, 2000, 2200 it moves to 2000 (400 < 600)
    // and stays there (600 is not < 400). On a tie the lower value wins.
    uint32_t i = 0;
    while (i + 1 < list->count && std::fabs(list->values[i + 1] - ohms) < std::fabs(list->values[i] - ohms)) ++i;
    return list->values[i];
}

// Writes a value in the notation the parser reads, with the letter in place of the decimal point
// and at most two decimals: 4700 becomes "4k7" and 0.47 becomes "0R47". Values below 0.002,
// negative ones included, show as "---". The result is 0, or -1 when the buffer is missing or too
// small.
int RTST_FormatResistance(double ohms, wchar_t* text, int size) {
    if (!text || size < 8) return -1;
    if (ohms < 0.002) {
        PLT_snwprintf(text, static_cast<size_t>(size), L"---");
        return 0;
    }
    double v = ohms;
    wchar_t letter = L'R';
    if (ohms >= 1e12) { v = ohms / 1e12; letter = L'T'; }
    else if (ohms >= 1e9) { v = ohms / 1e9; letter = L'G'; }
    else if (ohms >= 1e6) { v = ohms / 1e6; letter = L'M'; }
    else if (ohms >= 1000) { v = ohms / 1000; letter = L'k'; }
    else if (ohms < 0.1) { v = ohms * 1000; letter = L'm'; }
    wchar_t number[64];
    PLT_snwprintf(number, 64, L"%.2f", v);
    std::wstring s(number);
    const size_t point = s.find(L'.');
    // Trailing zeros go first, then the letter replaces the point: "4.70" turns into "4.7" and
    // "4k7", "10.00" into "10." and "10k".
    if (point != std::wstring::npos) {
        while (s.size() > point + 1 && s.back() == L'0') s.pop_back();
        s[point] = letter;
    } else {
        s.push_back(letter);
    }
    // The printf family leaves a cut text unterminated: a value too wide for
    // the field is refused instead.
    if (s.size() >= static_cast<size_t>(size)) {
        text[0] = 0;
        return -1;
    }
    PLT_snwprintf(text, static_cast<size_t>(size), L"%ls", s.c_str());
    return 0;
}

void RTST_ResetAverage(RtstAverage* avg, uint32_t window) {
    // The window must lie between 1 and RTST_RING, or the ring would overwrite values that are
    // still part of the sum.
    avg->window = window < 1 ? 1 : window > RTST_RING ? RTST_RING : window;
    avg->head = avg->tail = 0;
    avg->sum = 0;
}

// Mean of the last w values, kept as a running sum. The first value after a reset fills the whole
// window, so the mean starts at that value instead of climbing from zero: with w = 10, a first 5
// gives 50 / 10 = 5, and a following 7 gives (50 - 5 + 7) / 10 = 5.2.
double RTST_RunningAverage(RtstAverage* avg, double v) {
    const uint32_t w = avg->window ? avg->window : 1;
    if (avg->head - avg->tail < w) {
        while (avg->head - avg->tail < w) {
            avg->ring[avg->head++ % RTST_RING] = v;
            avg->sum += v;
        }
    } else {
        // The oldest value must be subtracted before the new one is stored: when the window is as
        // large as the ring, both use the same slot.
        avg->sum -= avg->ring[avg->tail++ % RTST_RING];
        avg->ring[avg->head++ % RTST_RING] = v;
        avg->sum += v;
    }
    return avg->sum / w;
}

// Builds the choices for the signal selection as strings laid end to end, each with its
// terminator, beginning with "---". Entry i + 1 belongs to tapKeys[i], and TapWanted relies on
// this order.
void RTST_BuildSignalList(DeviceContext* dev) {
    RtstState* st = State(dev);
    ParamRecord& rec = dev->params[RTST_DSIGS];
    auto* block = static_cast<wchar_t*>(rec.val.blob.data);
    if (!st || !block) return;
    const size_t cap = rec.val.blob.len / sizeof(wchar_t);
    // Clearing the whole block leaves an empty string after the last entry, which ends the list.
    std::wmemset(block, 0, cap);
    std::wcscpy(block, L"---");
    // Three characters of "---" plus the terminator.
    size_t used = 4;
    uint32_t entries = 1;
    for (uint32_t i = 0; i < st->tapCount && i < RTST_MAX_TAPS; ++i) {
        const SignalRecord& s = st->tapSignals[i];
        const wchar_t* name = s.label[0] ? s.label : s.name;
        wchar_t item[DEV_SIGNAL_NAME_LEN + 8];
        // A disabled signal keeps its place in the list but appears in brackets, so the numbers of
        // those after it do not shift.
        PLT_snwprintf(item, std::size(item), s.disabled ? L" (%ls)" : L"%ls", name);
        const size_t len = std::wcslen(name);
        // The 2 leaves room for the entry's own terminator and the closing empty string. The loop
        // ends here instead of skipping the entry, since a gap would put later names out of step
        // with tapKeys.
        if (len > 1014 - used || used + std::wcslen(item) + 2 > cap) break;
        std::wcscpy(block + used, item);
        used += std::wcslen(item) + 1;
        ++entries;
    }
    dev->params[RTST_SELECTION].max.u = entries;
    // The selection record points straight at this block, so a rebuild changes the list in place.
    dev->params[RTST_SELECTION].guid = block;
}

// The address of this function also marks the tester's own signals in TapAdd.
int RTST_Info(DeviceContext*, DeviceInfo* out) {
    return ACQ_FillInfo(out, L"R-TESTER", L"1.1", L"R-tester kit", kDescription, DEVT_SYSTEM | DEVT_OTHER,
                        DEV_CATEGORY_INTERNAL);
}

int RTST_Create(DeviceContext* dev, int) {
    if (!dev) return ERROR_INVALID_HANDLE;
    W28_SetLinkDefaults(dev);
    // Must follow W28_SetLinkDefaults, so that the tester's host is the one that remains.
    PLT_snwprintf(dev->link.host, 128, L"%ls", kDefaultHost);
    dev->typeMask = DEVT_SYSTEM | DEVT_OTHER;
    dev->readAllAtOnce = 1;
    const std::vector<DRV_ParamRow> rows = Rows();
    const int r = DRV_BuildParams(dev, rows.data(), RTST_PARAM_COUNT);
    if (r) return r;
    // Needs the records that DRV_BuildParams has just made; it gives the selection its "---" entry
    // before any signal is known.
    RTST_BuildSignalList(dev);
    DeviceOps& ops = dev->ops;
    DRV_SetCoreOps(dev, {.info = RTST_Info, .identify = Identify, .validate = Validate, .init = Init, .deinit = Deinit,
                         .action = Action, .read = Read, .write = Write});
    ops.OpSearch = W28_Search;
    ops.OpOpen = W28_Open;
    ops.OpClose = W28_Close;
    ops.OpEvent = Event;
    ops.OpGetSignal = GetSignal;
    ops.OpTapBegin = TapBegin;
    ops.OpTapAdd = TapAdd;
    ops.OpTapWanted = TapWanted;
    ops.OpTapFeed = TapFeed;
#if VELTAR_DRIVER_PAGES
    ops.OpParamPage = RTST_ParamPageProc;
    ops.OpPanel = RTST_PanelProc;
#endif
    return 0;
}

// ---- Settings page and on-line panel -------------------------------------------------------------

#if VELTAR_DRIVER_PAGES

namespace {

DeviceContext* WindowDevice(HWND window) {
    // Null until WM_INITDIALOG has stored the device, so the handlers test State(dev) before using
    // it.
    return reinterpret_cast<DeviceContext*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

HWND MakeEdit(HWND parent, int id, DWORD style, int x, int y, int w, int h) {
    HWND edit = CreateWindowExW(WS_EX_CLIENTEDGE, L"EDIT", L"", WS_CHILD | WS_VISIBLE | style, x, y, w, h, parent,
                                reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
    // The font is a stock object and needs no deletion.
    if (edit) SendMessageW(edit, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), FALSE);
    return edit;
}

void ShowNominal(HWND panel, DeviceContext* dev, int c, uint32_t status) {
    HWND edit = GetDlgItem(panel, RTST_NOMINAL_A + c);
    if (!edit) return;
    DUI_SetControlStatus(edit, status);
    wchar_t text[32];
    RTST_FormatResistance(dev->params[RTST_NOMINAL_A + c].val.d, text, 32);
    wchar_t shown[32] = {};
    GetWindowTextW(edit, shown, 32);
    // The text is set only when it differs, because the panel's timer comes through here again and
    // again and rewriting the same text would repaint the field needlessly.
    if (std::wcscmp(shown, text) != 0) SetWindowTextW(edit, text);
}

}  // namespace

INT_PTR RTST_ParamPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    DeviceContext* dev = WindowDevice(page);
    switch (message) {
        case WM_INITDIALOG:
            // The user data is still empty at this message; the device arrives in lParam.
            dev = reinterpret_cast<DeviceContext*>(lParam);
            SetWindowLongPtrW(page, GWLP_USERDATA, lParam);
            if (State(dev)) {
                DUI_CreateGroupBox(page, Text(L"Measurement conditions"), 0, 0, 1, 4, 4000);
                const int rows[] = {RTST_SELECTION, RTST_AVERAGE, RTST_MIN_VALID, RTST_MIN_SWITCH};
                for (int i = 0; i < 4; ++i) DUI_CreateParamControl(page, rows[i], dev, 0, nullptr, 0, i);
                DUI_CreateGroupBox(page, Text(L"Nominal resistors"), 0, 6, 2, 4, 4006);
                // The edit's control id is the record index, which the read-back below uses to
                // find it.
                HWND edit = MakeEdit(page, RTST_NOMINALS, ES_MULTILINE | ES_WANTRETURN | WS_TABSTOP, 18, 170, 488, 80);
                const auto* text = static_cast<const wchar_t*>(dev->params[RTST_NOMINALS].val.blob.data);
                if (edit && text) SetWindowTextW(edit, text);
            }
            break;
        case DUIM_READSETTINGS:
            if (State(dev)) {
                // The edit's text goes back into the record's block, cut to it.
                ParamRecord& rec = dev->params[RTST_NOMINALS];
                auto* block = static_cast<wchar_t*>(rec.val.blob.data);
                // The size is given in characters and includes the terminator. The new text is
                // parsed at the next Init, so a running test keeps its old list.
                if (block) GetDlgItemTextW(page, RTST_NOMINALS, block, static_cast<int>(rec.val.blob.len / sizeof(wchar_t)));
            }
            break;
        case DUIM_SETUPLEVEL:
            for (int id : {RTST_SELECTION, RTST_NOMINALS}) EnableWindow(GetDlgItem(page, id), wParam != 0);
            return TRUE;
        case WM_USER + 80:
            return TRUE;
        default: break;
    }
    return DUI_SettingsPageProc(page, message, wParam, lParam, dev);
}

INT_PTR RTST_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam) {
    DeviceContext* dev = WindowDevice(panel);
    switch (message) {
        case WM_INITDIALOG:
            dev = reinterpret_cast<DeviceContext*>(lParam);
            SetWindowLongPtrW(panel, GWLP_USERDATA, lParam);
            if (State(dev)) {
                DUI_CreatePanelGroup(panel, 0, Text(L"Measure parameters"), DUI_PANEL_FULL, 8);
                DUI_CreatePanelControl(panel, RTST_DIG_OUT, dev, 0);
                DUI_CreatePanelControl(panel, RTST_DIG_IN, dev, 0 | DUI_PANEL_RIGHT);
                for (int c = 0; c < RTST_CHANNELS; ++c) {
                    DUI_CreatePanelControl(panel, RTST_RESISTANCE_A + c, dev, static_cast<uint32_t>(c + 2));
                    DUI_CreatePanelControl(panel, RTST_ERROR_A + c, dev, static_cast<uint32_t>(c + 2) | DUI_PANEL_RIGHT);
                    // The shared panel controls take the left and right places of the row, so the
                    // nominal value gets an edit of its own, 22 pixels lower for each channel: 68
                    // for the first, 178 for the sixth.
                    if (HWND edit = MakeEdit(panel, RTST_NOMINAL_A + c, ES_RIGHT, 228, 68 + 22 * c, 60, 21))
                        UTL_SetReadOnlyEdit(edit);
                    ShowNominal(panel, dev, c, 0);
                }
                DUI_CreateOperationBox(panel, dev, 10);
            }
            break;
        case WM_TIMER:
            // A hidden panel skips the refresh. When visible, each record's current status is sent
            // as DUIM_UPDATECONTROL: the nominal values are handled by the case below, the others
            // go on to DUI_PanelProc.
            if (State(dev) && IsWindowVisible(panel)) {
                for (int c = 0; c < RTST_CHANNELS; ++c)
                    for (int r : {RTST_RESISTANCE_A + c, RTST_ERROR_A + c, RTST_NOMINAL_A + c})
                        SendMessageW(panel, DUIM_UPDATECONTROL, static_cast<WPARAM>(r), DRV_PeekStatus(&dev->params[r]));
                for (int r : {RTST_DIG_OUT, RTST_DIG_IN})
                    SendMessageW(panel, DUIM_UPDATECONTROL, static_cast<WPARAM>(r), DRV_PeekStatus(&dev->params[r]));
                return TRUE;
            }
            break;
        case DUIM_UPDATECONTROL:
            if (State(dev) && wParam >= RTST_NOMINAL_A && wParam < RTST_NOMINAL_A + RTST_CHANNELS) {
                ShowNominal(panel, dev, static_cast<int>(wParam) - RTST_NOMINAL_A, static_cast<uint32_t>(lParam));
                return TRUE;
            }
            break;
        default: break;
    }
    return DUI_PanelProc(panel, message, wParam, lParam, dev);
}

#endif
