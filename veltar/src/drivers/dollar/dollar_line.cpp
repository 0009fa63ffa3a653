#include "drivers/dollar/dollar_line.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

#include "devices/com_enum.h"
#include "devices/comm_link.h"
#include "devices/comm_log.h"
#include "devices/comm_port.h"
#include "devices/device_context.h"
#include "devices/device_lifecycle.h"
#include "devices/device_params.h"
#include "devices/driver_registry.h"
#include "drivers/common/drv_clock.h"
#include "drivers/common/drv_describe.h"
#include "drivers/common/drv_number.h"
#include "drivers/common/drv_stream.h"
#include "foundation/clock.h"
#include "foundation/numbers.h"
#include "foundation/translate.h"
#include "platform/core/win32.h"

namespace {

constexpr size_t kCommandMax = 512;

// Null means the real link. The pointer is shared by all devices, and each exchange loads it once,
// so a swap in between cannot give it two answerers.
std::atomic<DollarAnswer> g_answer{nullptr};

// The command into txText, then the exchange (or the stand-in's answer).
int Exchange(DeviceContext* dev, const char* command, int (*transact)(CommLink*)) {
    if (!dev) return ERROR_INVALID_HANDLE;
    CommLink& l = dev->link;
    // A null command is sent as an empty one and a longer one is cut at 512 characters, so txText
    // needs room for 513 bytes with the terminator.
    const size_t n = command ? strnlen(command, kCommandMax) : 0;
    std::memcpy(l.txText, command ? command : "", n);
    l.txText[n] = 0;
    if (const DollarAnswer answer = g_answer.load(std::memory_order_acquire)) return answer(&l);
    return transact(&l);
}

}  // namespace

void DOL_SetAnswer(DollarAnswer answer) { g_answer.store(answer, std::memory_order_release); }

bool DOL_StandInQuery(CommLink* link, int* result) {
    const DollarAnswer answer = g_answer.load(std::memory_order_acquire);
    if (!answer || !link || !link->txBuf || !link->rxBuf || !result) return false;
    if (link->txBuf != link->txText) {
        const size_t n = strnlen(link->txBuf, link->txSize < kCommandMax ? link->txSize : kCommandMax);
        std::memcpy(link->txText, link->txBuf, n);
        link->txText[n] = 0;
    }
    *result = answer(link);
    if (link->rxBuf != link->rxText && link->rxSize > 0) {
        const size_t n = strnlen(link->rxText, link->rxSize - 1);
        std::memcpy(link->rxBuf, link->rxText, n);
        link->rxBuf[n] = 0;
    }
    return true;
}

// atoi's reading without its undefined overflow: blanks, a sign, digits up
// to the first other character; the magnitude stops growing at 2^31 so that
// an absurd reply cannot overflow.
long long DOL_ReadDecimal(const char* p) {
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\v' || *p == '\f' || *p == '\r') ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    long long n = 0;
    // Digits past the limit are still consumed but not added. The last addition can start from
    // 2147483647 at most and so reaches 21474836479, which fits a long long; the line after the
    // loop brings it down to 2^31.
    for (; *p >= '0' && *p <= '9'; ++p)
        if (n < 2147483648LL) n = n * 10 + (*p - '0');
    if (n > 2147483648LL) n = 2147483648LL;
    return negative ? -n : (n > 2147483647LL ? 2147483647LL : n);
}

// The strict counterpart of DOL_ReadDecimal: the whole text must be a number in the int32_t range,
// so "12A", " 12" and an empty text are refused, and *value changes only on success.
int DOL_ReadInteger(const char* text, const char* end, int32_t* value) {
    if (!text || !value) return DRV_UNEXPECTED;
    if (!end) end = text + std::strlen(text);
    if (text == end || !(*text == '+' || *text == '-' || (*text >= '0' && *text <= '9'))) return DRV_UNEXPECTED;
    long long n = 0;
    if (DRV_ReadWholeDecimal(text, end, INT32_MIN, INT32_MAX, &n)) return DRV_UNEXPECTED;
    *value = static_cast<int32_t>(n);
    return 0;
}

// ---- Lines ---------------------------------------------------------------------------

int DOL_Exchange(DeviceContext* dev, const char* command) { return Exchange(dev, command, COM_TransactRetry); }

int DOL_ExchangeOnce(DeviceContext* dev, const char* command) { return Exchange(dev, command, COM_Transact); }

int DOL_ExchangeWith(DeviceContext* dev, const char* command, int (*transact)(CommLink*)) {
    return Exchange(dev, command, transact);
}

// The format has to hold exactly one conversion, fit for an unsigned, since the compiler cannot
// check text passed in at run time.
int DOL_ExchangeF(DeviceContext* dev, const char* format, unsigned value) {
    char text[kCommandMax + 1];
    std::snprintf(text, sizeof text, format, value);
    return DOL_Exchange(dev, text);
}

// 0 is accepted, 1 refused, 2 not understood. Whole texts are compared, so the reply must come
// without its line end, and the driver's own refusal is tested first so that it wins over the
// common answers.
int DOL_Classify(const char* reply, const char* refusal) {
    if (!reply) return 2;
    if (refusal && std::strcmp(reply, refusal) == 0) return 1;
    if (std::strcmp(reply, "$Y") == 0) return 0;
    if (std::strcmp(reply, "$N") == 0) return 1;
    return 2;
}

int DOL_Command(DeviceContext* dev, const char* command, const char* refusal) {
    const int r = DOL_Exchange(dev, command);
    // A nonzero r returns before dev is used, which covers a null dev. Link errors and the classes
    // 1 and 2 share one return value, so callers can rely only on 0 meaning accepted.
    return r ? r : DOL_Classify(dev->link.rxText, refusal);
}

int DOL_CommandF(DeviceContext* dev, const char* format, unsigned value, const char* refusal) {
    const int r = DOL_ExchangeF(dev, format, value);
    return r ? r : DOL_Classify(dev->link.rxText, refusal);
}

// ---- Replies ---------------------------------------------------------------------------

int DOL_ParseReply(const char* reply, DollarKind kind, double scale, double* number, const char* refusal) {
    if (!reply) return 2;
    if (refusal && std::strcmp(reply, refusal) == 0) return 1;
    if (std::strcmp(reply, "$N") == 0) return 1;
    switch (kind) {
        // Only for this kind does "$RNG" count as a refusal and give 1; for a plain number it is
        // unreadable and gives 2.
        case DOLK_MEASURED:
            if (std::strcmp(reply, "$RNG") == 0) return 1;
            [[fallthrough]];
        case DOLK_NUMBER: {
            if (reply[0] != '$') return 2;
            // "$" alone is the number 0; otherwise all of the text is the number.
            int32_t n = 0;
            // With scale 0.01, "$123" gives 1.23 and "$-5" gives -0.05. When the text is not
            // wholly a number, *number is left alone.
            if (reply[1] && DOL_ReadInteger(reply + 1, nullptr, &n)) return 2;
            *number = static_cast<double>(n) * scale;
            return 0;
        }
        case DOLK_HEX: {
            uint32_t word = 0;
            if (reply[0] != '$' || DRV_ReadBareHex(reply + 1, nullptr, &word)) return 2;
            *number = word;
            return 0;
        }
        case DOLK_SWITCH:
            if (std::strcmp(reply, "$ON") == 0) return *number = 1, 0;
            if (std::strcmp(reply, "$OFF") == 0) return *number = 0, 0;
            return 2;
        case DOLK_CONTROL:
            if (std::strcmp(reply, "$R232") == 0) return *number = 1, 0;
            if (std::strcmp(reply, "$KEYB") == 0) return *number = 0, 0;
            return 2;
    }
    return 2;
}

// ---- Timed query ---------------------------------------------------------------------------

namespace {

// Common core of the timed queries. Mode 1 asks the unit; any other mode only reads the record.
// After a failed exchange or parse the outputs still get the value stored earlier, so the caller
// has to look at the result and not at the value.
template <class Parse>
int TimedQueryCore(DeviceContext* dev, int index, const char* command, Parse parse, int mode, double* value,
                   double* time) {
    if (!dev || !dev->params || index < 0 || index >= dev->paramCount) return ERROR_INVALID_HANDLE;
    ParamRecord& rec = dev->params[index];
    int r = 0;
    if (mode == 1) {
        const double t0 = CLK_NowMs();
        r = DOL_Exchange(dev, command);
        // The halfway point stands for the moment of measurement: sent at 1000 ms and answered at
        // 1040 ms is stored as 1020. It is stored even when the exchange failed, while status and
        // value are not.
        const double t1 = CLK_NowMs();
        // Published whole: the station's thread peeks at the record while the
        // worker's measurement tick writes it.
        DRV_PutTime(&rec, (t0 + t1) * 0.5);
        if (r == 0) {
            double number = 0;
            r = parse(dev->link.rxText, &number);
            DRV_PutStatus(&rec, static_cast<uint32_t>(r));
            if (r == 0) DRV_StoreValue(&rec, number);
        }
    }
    if (value) *value = DRV_LoadValue(&rec);
    if (time) *time = rec.time;
    return r;
}

}  // namespace

int DOL_TimedQuery(DeviceContext* dev, const DollarQuery& query, int mode, double* value, double* time) {
    return TimedQueryCore(
        dev, query.index, query.command,
        [&](const char* reply, double* number) {
            return DOL_ParseReply(reply, query.kind, query.scale, number, query.refusal);
        },
        mode, value, time);
}

int DOL_TimedQueryParsed(DeviceContext* dev, int index, const char* command, DollarParser parse, int mode,
                         double* value, double* time) {
    return TimedQueryCore(
        dev, index, command, [&](const char* reply, double* number) { return parse(dev, reply, number); }, mode,
        value, time);
}

int DOL_TimedQueryWith(DeviceContext* dev, int index, const char* command,
                       const std::function<int(const char* reply, double* number)>& parse, int mode, double* value,
                       double* time) {
    return TimedQueryCore(dev, index, command, parse, mode, value, time);
}

const DollarQuery* DOL_FindQuery(const DollarQuery* table, size_t count, int index) {
    for (size_t i = 0; i < count; ++i)
        if (table[i].index == index) return &table[i];
    return nullptr;
}

// ---- Identification --------------------------------------------------------------------------

int DOL_BuildIdList(const char* reply, const char* prefix, const wchar_t* fixedModel, wchar_t* list, size_t size) {
    // The list is cleared before the reply is checked, so a foreign reply leaves an empty identity
    // and not the previous unit's.
    if (!list || size < 2) return 0;
    std::wmemset(list, 0, size);
    if (!reply || !prefix || !std::strstr(reply, prefix) || !reply[0]) return 0;
    const char* body = reply + 1;
    const char* dash = std::strchr(body, '-');
    const char* sw = std::strstr(body, "SW");
    const char* sn = std::strstr(body, "SN");
    // The text from `from` up to the next "-" or the end.
    auto upToDash = [](const char* from) {
        const char* next = std::strchr(from, '-');
        return next ? std::string(from, next) : std::string(from);
    };
    // For "$ABC-12-SW3.1-SN0042" the fields become ABC, 12, 3.1 and 0042. Fields not found stay
    // "n/a", the serial runs to the end of the reply, dashes included, and without any dash the
    // model is the fixed one.
    std::string model, second = "n/a", firmware = "n/a", serial = "n/a";
    if (dash) {
        model.assign(body, dash);
        second = upToDash(dash + 1);
    } else {
        for (const wchar_t* p = fixedModel ? fixedModel : L""; *p; ++p) model += static_cast<char>(*p);
    }
    if (sw) firmware = upToDash(sw + 2);
    if (sn) serial = sn + 2;
    const char* const fields[4] = {model.c_str(), second.c_str(), firmware.c_str(), serial.c_str()};
    DRV_SetIdFields(list, size, fields);
    return 1;
}

bool DOL_AskTwice(DeviceContext* dev, const char* query) {
    if (DOL_Exchange(dev, query) != 0) {
        DRV_ClearIdentity(dev);
        return false;
    }
    // This reply replaces the first and is the one the caller reads; its result is not checked, so
    // the caller must still judge the text.
    DOL_Exchange(dev, query);
    return true;
}

// Returns 1 when identified and 0 otherwise, but ERROR_INVALID_HANDLE for a null device. Compare
// with 1, as DOL_DetectorInit does, because a plain nonzero test would take that error for
// success.
int DOL_Identify(DeviceContext* dev, const char* query, const char* prefix, const wchar_t* fixedModel,
                 wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial) {
    if (!dev) return ERROR_INVALID_HANDLE;
    if (!DOL_AskTwice(dev, query)) return 0;
    if (!DOL_BuildIdList(dev->link.rxText, prefix, fixedModel, dev->id, DEV_ID_LEN)) return 0;
    DRV_CopyIdFields(dev, model, second, firmware, serial);
    return 1;
}

// ---- Sequences ---------------------------------------------------------------------------------

int DOL_TakeRemote(DeviceContext* dev, const DollarDetector& det) {
    int r = DOL_TimedQuery(dev, det.control, 1, nullptr, nullptr);
    if (r) return r;
    // 0 stands for "$KEYB" and 1 for "$R232", so the command goes out only when the unit is not
    // yet remote. Any failure is tried again, up to DOL_REMOTE_TRIES times in all, and the last
    // code is returned.
    if (dev->params[det.control.index].val.u == 0) {
        for (int attempt = 0; attempt < DOL_REMOTE_TRIES; ++attempt) {
            r = DOL_Command(dev, det.remote, det.refusal);
            if (r == 0) break;
        }
    }
    return r;
}

int DOL_Poll(DeviceProgress* progress, const DollarWait& wait, const std::function<int()>& look) {
    const double limit = DRV_Ms(wait.limitMs);
    const double t0 = DRV_NowMs();
    for (;;) {
        const int r = look();
        if (r != DOL_WAIT_MORE) return r;
        // A time-out and a stopped progress both end with 0, the same as a look that found what it
        // wanted, so the caller must check the condition itself.
        if (DRV_NowMs() - t0 > limit || !DEV_ProgressGoesOn(progress)) return 0;
        DRV_Sleep(DRV_Ms(DOL_POLL_MS));
        // With base 20 and span 30, half the limit gone shows 35.
        const int percent = wait.base + static_cast<int>(wait.span * (DRV_NowMs() - t0) / limit);
        if (wait.text) DEV_SetProgress(percent, DRV_Text(wait.text), progress);
        else DEV_SetProgressPercent(percent, progress);
    }
}

int DOL_WaitLamp(DeviceContext* dev, DeviceProgress* progress, const DollarQuery& lampQuery, double limitMs,
                 int base, int span) {
    const ParamRecord& lamp = dev->params[lampQuery.index];
    return DOL_Poll(progress, {limitMs, base, span, L"Wait for lamp"}, [&] {
        if (DOL_TimedQuery(dev, lampQuery, 1, nullptr, nullptr)) return 1;
        return lamp.val.u ? 0 : DOL_WAIT_MORE;
    });
}

void DOL_AutozeroDelay(DeviceContext* dev, DeviceProgress* progress, int delayIndex, int base, int span) {
    const double delay =
        DRV_Ms(delayIndex >= 0 && delayIndex < dev->paramCount ? dev->params[delayIndex].val.u * 1000.0 : 0.0);
    const double t0 = DRV_NowMs();
    // A delay of 0 skips the loop, which also keeps the division by delay from being reached. The
    // setting itself counts seconds, hence the factor 1000 above.
    while (DRV_NowMs() - t0 < delay) {
        if (!DEV_ProgressGoesOn(progress)) break;
        DRV_Sleep(DRV_Ms(DOL_POLL_MS));
        DEV_SetProgress(base + static_cast<int>(span * (DRV_NowMs() - t0) / delay), DRV_Text(L"Autozero"), progress);
    }
}

int DOL_DetectorInit(DeviceContext* dev, DeviceProgress* progress, const DollarDetector& det) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    DEV_SetProgress(0, DRV_Text(L"Identify device"), progress);
    if (DOL_Identify(dev, det.identQuery, det.identPrefix, det.model, nullptr, nullptr, nullptr, nullptr) != 1)
        return ERROR_FILE_INVALID;
    // With i_remote off the sequence ends here as a success, and the lamp, mode and autozero
    // settings have no effect.
    if (!DRV_Flag(dev, det.iRemote)) {
        DEV_SetProgress(100, DRV_Text(L"Done"), progress);
        return 0;
    }

    DEV_SetProgress(10, DRV_Text(L"Setting remote control"), progress);
    int r = DOL_TakeRemote(dev, det);
    if (r) return r;

    if (DOL_TimedQuery(dev, det.lamp, 1, nullptr, nullptr)) return 0;
    // A reference, not a copy: the queries in DOL_WaitLamp update this record, and the autozero
    // test below depends on seeing the new state.
    const ParamRecord& lamp = dev->params[det.lamp.index];
    bool lampQueryFailed = false;
    if (DRV_Flag(dev, det.iLamp) && lamp.val.u == 0) {
        DEV_SetProgress(20, DRV_Text(L"Setting lamp on"), progress);
        r = DOL_Command(dev, det.lampOn, det.refusal);
        if (r) return r;
        lampQueryFailed = DOL_WaitLamp(dev, progress, det.lamp, DOL_LAMP_WAIT_MS, 20, 30) != 0;
    }

    if (DRV_Flag(dev, det.iMabs)) {
        DEV_SetProgress(65, DRV_Text(L"Setting mode"), progress);
        DOL_Command(dev, det.absMode, det.refusal);
    }

    // The lamp has to be on by now; after a wait that timed out the state is still 0 and the
    // autozero is skipped.
    if (DRV_Flag(dev, det.iAzero) && lamp.val.u) {
        DEV_SetProgress(70, DRV_Text(L"Autozero"), progress);
        DOL_AutozeroDelay(dev, progress, det.iAzdelay, 70, 30);
        r = DOL_Command(dev, det.autozero, det.refusal);
        if (r) return r;
    } else if (lampQueryFailed) {
        return 0;
    }
    DEV_SetProgress(100, DRV_Text(L"Done"), progress);
    return 0;
}

int DOL_DetectorDeinit(DeviceContext* dev, DeviceProgress* progress, const DollarDetector& det) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    DEV_SetProgress(0, DRV_Text(L"Deinitiation"), progress);
    // The result is not looked at: after a failed query the test below goes by the control state
    // stored last. If that is 0, neither the lamp nor the control is touched.
    DOL_TimedQuery(dev, det.control, 1, nullptr, nullptr);
    if (dev->params[det.control.index].val.u != 0) {
        if (DOL_TimedQuery(dev, det.lamp, 1, nullptr, nullptr)) return 0;
        if (DRV_Flag(dev, det.dLamp) && dev->params[det.lamp.index].val.u) {
            DEV_SetProgress(0, DRV_Text(L"Setting lamp off"), progress);
            DOL_Command(dev, det.lampOff, det.refusal);
        }
        if (DRV_Flag(dev, det.dLocal)) {
            DEV_SetProgress(50, DRV_Text(L"Setting local control"), progress);
            DOL_Command(dev, det.local, det.refusal);
        }
    }
    DEV_SetProgress(100, DRV_Text(L"Done"), progress);
    return 0;
}

// ---- Create helpers ------------------------------------------------------------------------------

int DOL_FillInfo(DeviceInfo* out, const wchar_t* id, const wchar_t* version, const wchar_t* title,
                 const wchar_t* description, uint32_t typeMask, uint32_t flags) {
    // Here 1 means filled and 0 means no target. The strings are kept by pointer, so they have to
    // outlive the DeviceInfo.
    if (!out) return 0;
    out->id = id;
    out->version = version;
    out->title = title;
    out->description = description;
    out->maker = DOL_MAKER;
    out->typeMask = typeMask;
    out->flags = flags;
    return 1;
}

const DRV_ParamRow kDollarStartStopRows[DOL_START_STOP_KEYS] = {
    {.name = L"i_remote", .flags = DPF_ADJUSTABLE, .type = DVT_BOOL, .value = 1},
    {.name = L"i_lamp", .flags = DPF_ADJUSTABLE, .type = DVT_BOOL, .value = 1},
    {.name = L"i_mabs", .flags = DPF_ADJUSTABLE, .type = DVT_BOOL, .value = 1},
    {.name = L"i_azero", .flags = DPF_ADJUSTABLE, .type = DVT_BOOL},
    {.name = L"i_azdelay", .flags = DPF_ADJUSTABLE, .type = DVT_UINT},
    {.name = L"d_lamp", .flags = DPF_ADJUSTABLE, .type = DVT_BOOL},
    {.name = L"d_local", .flags = DPF_ADJUSTABLE, .type = DVT_BOOL, .value = 1},
};

void DOL_SetPumpOps(DeviceContext* dev, const DollarPumpOps& own) {
    DRV_SetCoreOps(dev, own.core);
    DeviceOps& ops = dev->ops;
    ops.OpCriticalStop = own.criticalStop;
    ops.OpPause = own.pause;
    // Cleared explicitly, so an autozero operation set earlier does not stay on a pump.
    ops.OpAutozero = nullptr;
    ops.OpGetSignal = own.signal;
}
