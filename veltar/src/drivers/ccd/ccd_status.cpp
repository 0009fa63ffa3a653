// The status records a MOLA family detector streams ("STs", "SYs") or answers
// ("SYr"): the header fields every record carries and the data of its
// sub-record, one of eight in turn.
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "devices/device_context.h"
#include "devices/device_params.h"
#include "devices/device_signals.h"
#include "devices/signals.h"
#include "devices/triggers.h"
#include "drivers/ccd/ccd_stream.h"
#include "drivers/ccd/mola.h"
#include "drivers/ccd/mola_errors.h"
#include "drivers/common/drv_stream.h"
#include "foundation/bytes.h"
#include "foundation/clock.h"
#include "platform/core/winerror.h"

namespace {

// Records whose time every good record sets, and whose read status it clears.
constexpr int kStatus = 33, kErrors = 34, kD2Lamp = 51, kWLamp = 52, kFlagsP = 50, kInputs = 56, kOutputs = 11;
constexpr int kStamped[] = {kStatus, MOLA_P_LAMP, kD2Lamp, kWLamp, kErrors, kInputs, kOutputs};
constexpr int kRateParams[3] = {90, 91, 93};
constexpr double kRateEveryMs = 1500;
constexpr int kTopError = 94;
constexpr int kInputActions = 12;  // "Action" DIN1 and DIN2
constexpr int kInfo = 87, kD2Life = 53, kWLife = 54, kLamps = 57, kShutterMoves = 122;
constexpr int kConfigSignal1 = 66;
constexpr int kFirstDiagSignal = 4, kFirstDiagParam = 100;

// Diagnostic quantity codes ("Config signal" list).
enum : int { VSYS, VDD, VAP, VAN, VFANS, SFAN1, SFAN2, EXT_TEMP, CPU_TEMP, SHT_CNT, DIN, DOUT, FLAGS };

bool SignalEnabled(const DeviceContext* dev, int signal) {
    return dev->signals && signal < dev->signalCount && !dev->signals[signal].disabled;
}

// Pushes a diagnostic signal's sample (its record holds value and time),
// spaced by the debug period when that is longer than a second.
int PushSpaced(DeviceContext* dev, MolaPrivate* mp, int signal, int param, double t) {
    if (!SignalEnabled(dev, signal)) return 0;
    double& next = mp->diagPushTime[signal - kFirstDiagSignal];
    const double period = mp->debugPeriod;
    if (period > 1000) {
        if (t < next) return 0;
        next = t >= next + period ? t + period : next + period;
    }
    return DEV_PushParamSample(dev, signal, &dev->params[param]);
}

// A reading with its time and read status 0, stored by the record's type.
void SetReading(DeviceContext* dev, int param, double value, double t) {
    ParamRecord* rec = &dev->params[param];
    if (rec->type == DVT_DOUBLE) {
        DRV_PutReading(rec, value, t);
    } else {
        DRV_PutWord(rec, uint32_t(value));
        DRV_PutTime(rec, t);
    }
    DRV_PutStatus(rec, 0);
}

// A diagnostic record (100-113) set and pushed as its signal.
void Diag(DeviceContext* dev, MolaPrivate* mp, int param, double value, double t) {
    SetReading(dev, param, value, t);
    PushSpaced(dev, mp, kFirstDiagSignal + param - kFirstDiagParam, param, t);
}

// The quantities a sub-record set: "Signal" 1 and 2 follow those they show.
void PushConfigured(DeviceContext* dev, std::initializer_list<int> codes, double t) {
    for (int which = 0; which < 2; ++which) {
        const int code = int(dev->params[kConfigSignal1 + which].val.u);
        for (int c : codes)
            if (c == code) CCDD_PushDiagSample(dev, 12 + which, code, t);
    }
}

void SetBlob(ParamRecord* rec, size_t at, const void* data, size_t n) {
    if (rec->val.blob.data && at + n <= rec->val.blob.len)
        std::memcpy(static_cast<uint8_t*>(rec->val.blob.data) + at, data, n);
}

// The sub-record's 24 bytes into "Info", numbers in host order where the
// layout names them: `words` 32-bit words first (floats alike), then for
// sub-record 2 its 16-bit fields.
void StoreInfo(DeviceContext* dev, int sub, const uint8_t* data, int words) {
    uint8_t out[24];
    std::memcpy(out, data, 24);
    for (int w = 0; w < words; ++w) {
        const uint32_t v = LoadBE32(data + 4 * w);
        std::memcpy(out + 4 * w, &v, 4);
    }
    if (sub == 2) {
        for (int at : {8, 10, 12, 16}) {
            const uint16_t v = LoadBE16(data + at);
            std::memcpy(out + at, &v, 2);
        }
    }
    SetBlob(&dev->params[kInfo], size_t(24) * sub, out, sizeof out);
}

void Rates(DeviceContext* dev, MolaPrivate* mp, double now) {
    const uint32_t counts[3] = {mp->statusCount, mp->absPacketCount, mp->spectrumCount};
    for (int i = 0; i < 3; ++i) {
        if (now - mp->rateMarkTime[i] < kRateEveryMs) continue;
        const double rate = (counts[i] - mp->rateMarkCount[i]) * 1000.0 / (now - mp->rateMarkTime[i]);
        DRV_PutReading(&dev->params[kRateParams[i]], rate, now);
        mp->rateMarkCount[i] = counts[i];
        mp->rateMarkTime[i] = now;
    }
}

void SubRecord(DeviceContext* dev, MolaPrivate* mp, const uint8_t* r, double now) {
    const int sub = r[0];
    const uint8_t* d = r + 24;
    auto f = [&](int at) { return double(LoadBEF32(r + at)); };
    auto u = [&](int at) { return double(LoadBE32(r + at)); };
    switch (sub) {
    case 0:
        for (int k = 0; k < 4; ++k) {
            ParamRecord* rec = &dev->params[MOLA_P_INTENSITY + k];
            DRV_PutReading(rec, f(24 + 4 * k), now);
            DRV_PutStatus(rec, DRV_PeekStatus(&dev->params[MOLA_P_ABSORBANCE + k]));
            Diag(dev, mp, MOLA_P_DIAG_INTENSITY_A + k, f(24 + 4 * k), now);
        }
        StoreInfo(dev, sub, d, 4);
        break;
    case 1:
        SetReading(dev, kD2Life, u(40) / 3600, now);
        SetReading(dev, kWLife, u(44) / 3600, now);
        mp->deviceAge = u(36) / 3600;
        StoreInfo(dev, sub, d, 6);
        break;
    case 2:
        SetReading(dev, kLamps, r[38], now);
        mp->diagValue[SFAN1] = LoadBE16(r + 34);
        mp->diagValue[SFAN2] = LoadBE16(r + 36);
        StoreInfo(dev, sub, d, 1);
        PushConfigured(dev, {SFAN1, SFAN2}, now);
        break;
    case 3:
        SetReading(dev, kShutterMoves, u(24), now);
        mp->diagValue[CPU_TEMP] = f(28);
        mp->diagValue[SHT_CNT] = u(24);
        StoreInfo(dev, sub, d, 2);
        PushConfigured(dev, {CPU_TEMP, SHT_CNT}, now);
        break;
    case 4:
        Diag(dev, mp, MOLA_P_V_D2, f(40), now);
        Diag(dev, mp, MOLA_P_I_D2, f(44) * 1000, now);
        for (int q = VSYS; q <= VAN; ++q) mp->diagValue[q] = f(24 + 4 * q);
        StoreInfo(dev, sub, d, 6);
        PushConfigured(dev, {VSYS, VDD, VAP, VAN}, now);
        break;
    case 5:
        for (int k = 0; k < 4; ++k) Diag(dev, mp, 102 + k, f(24 + 4 * k), now);
        mp->diagValue[VFANS] = f(40);
        mp->diagValue[EXT_TEMP] = f(44);
        StoreInfo(dev, sub, d, 6);
        PushConfigured(dev, {VFANS, EXT_TEMP}, now);
        break;
    case 6:
    case 7:
        StoreInfo(dev, sub, d, 0);
        break;
    default:
        // Sub-record numbers beyond 7 have no layout and no place in "Info".
        break;
    }
}

}  // namespace

int CCDD_PushDiagSample(DeviceContext* dev, int which, int code, double t) {
    MolaPrivate* mp = MOLA_Private(dev);
    if (!mp || (which != 12 && which != 13) || code < 0 || code > FLAGS) return ERROR_INVALID_PARAMETER;
    const int param = kFirstDiagParam + which;
    ParamRecord* rec = &dev->params[param];
    DRV_PutReading(rec, mp->diagValue[code], t);
    return PushSpaced(dev, mp, kFirstDiagSignal + which, param, t);
}

int CCDD_ParseStatusLine(DeviceContext* dev, const char* line) {
    return CCDD_ParseStatusLineAt(dev, line, CLK_NowMs());
}

int CCDD_ParseStatusLineAt(DeviceContext* dev, const char* line, double now) {
    if (!dev || !line) return ERROR_INVALID_HANDLE;
    uint8_t r[CCDD_STATUS_RECORD];
    // The router and the status request hand over whole records only.
    const int res = CCDD_DecodeStatusLine(line, 104, r);
    MolaPrivate* mp = MOLA_Private(dev);
    if (!mp || res == ERROR_INVALID_DATA) return res;
    if (res == 1) {
        DRV_PutTime(&dev->params[kStatus], now);
        DRV_PutStatus(&dev->params[kStatus], 1);
        return 1;
    }
    const uint32_t oldInputs = DRV_PeekWord(&dev->params[kInputs]);
    const uint32_t oldLamp = DRV_PeekWord(&dev->params[MOLA_P_LAMP]);
    ++mp->statusCount;
    for (int p : kStamped) DRV_PutTime(&dev->params[p], now);
    Rates(dev, mp, now);

    DRV_PutWord(&dev->params[kStatus], r[1]);
    mp->deviceState = r[1];
    DRV_PutWord(&dev->params[kD2Lamp], r[3]);
    DRV_PutWord(&dev->params[kWLamp], r[4]);
    DRV_PutWord(&dev->params[MOLA_P_LAMP], r[3] == 1 ? 1 : 0);
    SetBlob(&dev->params[kErrors], 0, r + 12, 8);
    DRV_PutWord(&dev->params[kTopError], uint32_t(MOLA_TopErrorBit(r + 12)));
    const uint16_t flags = LoadLE16(r + 22);
    DRV_PutWord(&dev->params[kFlagsP], flags);
    DRV_PutWord(&dev->params[kInputs], r[5] & 3u);
    DRV_PutWord(&dev->params[kOutputs], (r[5] >> 6) & 3u);
    mp->statusTime = now;
    mp->statusWord = LoadLE32(r + 8);

    // The inputs are active low: their triggers see the inverted levels.
    const uint32_t fired =
        DEV_EvalTriggers(~oldInputs & 3u, ~uint32_t(r[5]) & 3u, &dev->params[kInputActions], 2, nullptr);
    if (fired) DEV_RunTriggerActions(dev, fired, now);

    MOLA_ReportNewErrorSet(dev, r + 12, mp->prevErrorSet, MOLA_ErrorBitText);

    for (int p : kStamped) DRV_PutStatus(&dev->params[p], 0);
    // No absorbance stream is running: the last values are stale.
    if (r[9] == 0 && r[11] == 0)
        for (int k = 0; k < 4; ++k) DRV_PutStatus(&dev->params[MOLA_P_ABSORBANCE + k], 1);

    mp->diagValue[DIN] = r[5] & 3u;
    mp->diagValue[DOUT] = (r[5] >> 6) & 3u;
    mp->diagValue[FLAGS] = flags;
    PushConfigured(dev, {DIN, DOUT, FLAGS}, now);
    SubRecord(dev, mp, r, now);
    if (dev->initialised) MOLA_ShutterTestStep(dev, r[1], oldLamp, now);
    return 0;
}
