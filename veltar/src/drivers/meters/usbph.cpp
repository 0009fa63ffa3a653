// The flow-through USB pH meter on its virtual serial port: one command a
// line, one line back (the calibration and version answer with more).
#include "drivers/meters/usbph.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "devices/comm_link.h"
#include "devices/device_context.h"
#include "devices/device_lifecycle.h"
#include "devices/device_params.h"
#include "drivers/common/drv_describe.h"
#include "drivers/common/drv_stream.h"
#include "drivers/common/drv_number.h"
#include "foundation/clock.h"
#include "foundation/numbers.h"
#include "foundation/str_util.h"
#include "platform/core/winerror.h"

namespace {

// Each name is the position of its row in kParams. Positions 5 and 7 have no name and are held by
// empty rows there, which keeps STATUS at 6 and PH at 8; PARAM_COUNT comes to 10.
enum Param { MODEL = 0, RANGE, FILTER, LOW, HIGH, STATUS = 6, PH = 8, CALIBRATION, PARAM_COUNT };

constexpr DeviceInfo kInfo = {.id = L"USB-pH-Meter", .version = L"1.0", .title = L"pH Meter",
                              .description = L"Flow through USB pH monitor.", .maker = L"SISw",
                              .typeMask = DEVT_OTHER};
constexpr DRV_Link kLink = {.timeout = 300, .logStyle = COMLOG_TEXT};

// Both limits share these flags. Their two decimals match the hundredths of a pH that
// USBPH_SetLimit sends.
constexpr uint32_t kLimitFlags =
    DPF_ADJUSTABLE | DPF_PROGRAM | DPF_INITWRITE | DPF_HASMIN | DPF_HASMAX | DPF_MAKEDECIMALS(2);
// The rows are found by position alone, so one inserted or removed shifts those behind it. The
// range's default 1 is its second text, "0-1.4 V", the same 1 that USBPH_SetRange stores for the
// 1400 mV reply.
const DRV_ParamRow kParams[PARAM_COUNT] = {
    {.name = L"Model", .flags = DPF_ADJUSTABLE, .type = DVT_UINT},
    {.name = L"Analog range", .flags = DPF_ADJUSTABLE | DPF_INITWRITE, .type = DVT_BOOL, .guit = DPK_LIST,
     .texts = L"0-1 V\0" L"0-1.4 V\0", .value = 1},
    {.name = L"Filter", .flags = DPF_ADJUSTABLE | DPF_PROGRAM | DPF_INITWRITE | DPF_HASMIN | DPF_HASMAX,
     .type = DVT_UINT, .value = 0, .min = 0, .max = 10},
    {.name = L"Low limit", .quantity = L"pH", .unit = L"pH", .flags = kLimitFlags, .type = DVT_DOUBLE, .value = 0,
     .min = 0, .max = 14},
    {.name = L"High limit", .quantity = L"pH", .unit = L"pH", .flags = kLimitFlags, .type = DVT_DOUBLE, .value = 14,
     .min = 0, .max = 14},
    {},
    {.name = L"Status", .type = DVT_UINT, .guit = DPK_READOUT, .style = 1},
    {},
    {.name = L"pH", .quantity = L"pH", .unit = L"pH",
     .flags = DPF_SIGNAL | DRV_PF_SPARE200 | DPF_INITREAD | DPF_MAKEDECIMALS(2), .type = DVT_DOUBLE, .style = 1},
    {.name = L"Calib. data", .flags = DPF_RECORDED | DRV_PF_SPARE4 | DPF_INITREAD | DPF_INTERNAL, .type = DVT_BLOB,
     .guit = DPK_INFOLIST, .textBytes = sizeof(UsbPhCalibration)},
};
// Two doubles and two 32-bit integers make 16 + 8 = 24 bytes with no padding.
static_assert(sizeof(UsbPhCalibration) == 24, "the block the descriptor describes");
// The third numbers, 0, 8, 16 and 20, are the byte offsets of ph1, ph2, adc1 and adc2 in
// UsbPhCalibration, so reordering the struct means changing this text too.
const wchar_t kCalibrationInfo[] = L"|pH1;11;0;1|pH2;11;8;1|ADC1;6;16;1|ADC2;6;20;1\0";  // a record's texts end as a list does

// Serves as OpAction, so the "Test" action reports success without sending anything.
int NoAction(DeviceContext*, int) { return 0; }

// One line: the command (empty: none is written, the next line is read)
// and CR out, the CR-ended reply into rxBuf.
int Exchange(DeviceContext* dev, const char* command) {
    // The reply stays in rxBuf only until the next call, so callers parse or copy it first. The
    // result is the link's own code, 0 for one good line.
    CommLink& link = dev->link;
    if (!link.txBuf || !link.rxBuf) return ERROR_INVALID_HANDLE;
    if (*command) std::snprintf(link.txBuf, link.txSize, "%s\r", command);
    else link.txBuf[0] = 0;
    return COM_QueryText(&link);
}

bool Begins(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

// A setting's reply: time now, status the result.
int Settle(ParamRecord& rec, int result) {
    // The status is written on failure as well, while the value is left to the caller. A failed
    // setting thus keeps its old value but shows the error.
    DRV_PutTime(&rec, CLK_NowMs());
    DRV_PutStatus(&rec, static_cast<uint32_t>(result));
    return result;
}

}  // namespace

int USBPH_ParsePh(const char* reply, double* ph) {
    static const char kTemplate[] = {'H', 2, 2, 2, 2, '\r', 0};
    // The length test ensures that the six characters to be matched exist. "H0712" and CR passes;
    // atoi stops at the CR and gives 712, which becomes pH 7.12.
    if (!reply || std::strlen(reply) < 6 || UTL_MatchTextTemplate(reply, 6, kTemplate) != 0) return 0;
    *ph = std::atoi(reply + 1) * 0.01;
    return 1;
}

namespace {

// The field behind a label: from its blanks to the next blank or line end;
// null when a number follows the blanks (one with a blank put into it).
const char* FieldEnd(const char* p) { return DRV_NumberFieldEnd(p, nullptr); }
const char* FieldStart(const char* p) { return p + std::strspn(p, " \t"); }

}  // namespace

int USBPH_ParseCalibration(const char* text, UsbPhCalibration* out) {
    // The labels are searched in this order, each from where the previous number began, so the
    // text has to bring them in the same order. Even positions are pH values and odd ones ADC
    // counts.
    const char* labels[] = {"pH 1:", "ADC 1:", "pH 2:", "ADC 2:"};
    const char* at = text;
    double numbers[4];
    int32_t adc[2] = {};
    for (int i = 0; i < 4; ++i) {
        at = std::strstr(at, labels[i]);
        if (!at) return 0;
        at = FieldStart(at + std::strlen(labels[i]));
        // A label without its number is no calibration of 0, nor is one
        // whose number is garbled behind its first digits.
        long long n = 0;
        const char* end = FieldEnd(at);
        if (!end) return 0;
        // Position i maps to point i / 2: "ADC 2:" is position 3 and fills adc[1]. The pH values
        // use slots 0 and 2 of numbers, and the other two slots stay unused.
        if (i % 2 == 1) {
            if (DRV_ReadWholeDecimal(at, end, INT32_MIN, INT32_MAX, &n)) return 0;
            adc[i / 2] = static_cast<int32_t>(n);
        } else if (DRV_ReadReal(at, end, DRV_RealForm{.minIntegers = 1, .exponent = 0}, &numbers[i])) {
            return 0;
        }
    }
    // The output is written only after all four numbers have been read, so a failure at the last
    // one leaves the caller's block as it was.
    out->ph1 = numbers[0];
    out->adc1 = adc[0];
    out->ph2 = numbers[2];
    out->adc2 = adc[1];
    return 1;
}

int USBPH_ParseFilter(const char* reply, uint32_t* n) {
    // "IIRF:" and the filter, all of the rest of the line.
    if (!reply || !Begins(reply, "IIRF:")) return DRV_UNEXPECTED;
    const char* at = FieldStart(reply + 5);
    long long v = 0;
    // The field runs to the CR or LF, not to the next blank, so text behind the number makes the
    // reply fail. "IIRF: 12" and CR gives 12.
    if (DRV_ReadWholeDecimal(at, at + std::strcspn(at, "\r\n"), 0, 999, &v)) return DRV_UNEXPECTED;
    *n = static_cast<uint32_t>(v);
    return 0;
}

int USBPH_ParseLimit(const char* reply, int upper, double* limit) {
    // The label and the limit, all of the rest of the line.
    const char* label = upper ? "pH upper limit:" : "pH lower limit:";
    // Both labels are 15 characters long, which is why one number serves as the compare length and
    // as the start of the limit.
    if (!reply || std::strncmp(reply, label, 15) != 0) return DRV_UNEXPECTED;
    const char* at = FieldStart(reply + 15);
    return DRV_ReadReal(at, at + std::strcspn(at, "\r\n"), DRV_RealForm{.minIntegers = 1, .exponent = 0}, limit);
}

void USBPH_Firmware(const char* reply, char* out, size_t size) {
    // The fallback is written first, so each early return leaves a valid text in out.
    std::snprintf(out, size, "n/a");
    // The search begins behind the first seven characters, the length of the "SISW pH" heading
    // USBPH_Identify checks for. A shorter reply would put the start past its end.
    if (std::strlen(reply) < 7) return;
    const char* rev = std::strstr(reply + 7, "Rev.");
    if (!rev) return;
    rev += 4;
    while (*rev == ' ') ++rev;
    size_t n = 0;
    while (n < 5 && static_cast<unsigned char>(rev[n]) >= 32) ++n;
    // At most five printable characters are taken, and a CR or the end of the text stops sooner:
    // "Rev. 1.23" and CR gives "1.23".
    std::snprintf(out, size, "%.*s", static_cast<int>(n), rev);
}

int USBPH_Info(DeviceContext*, DeviceInfo* out) { return DRV_FillInfo(out, kInfo); }

int USBPH_Open(DeviceContext* dev) {
    if (!dev) return ERROR_INVALID_HANDLE;
    dev->link.dynBuffers = 0;
    return COM_Open(&dev->link);
}

int USBPH_GetSignal(DeviceContext* dev, int mode, uint32_t, double* value, double* time, DataQueue**) {
    if (!DRV_HasParams(dev) || dev->paramCount < PARAM_COUNT) return ERROR_INVALID_HANDLE;
    ParamRecord& rec = dev->params[PH];
    int result = 0;
    // Only mode 1 talks to the meter. Other modes return the last stored value and time with
    // result 0.
    if (mode == 1) {
        const double before = CLK_NowMs();
        result = Exchange(dev, "PH");
        // The reading is dated halfway through the exchange, as the meter's own moment of
        // measuring is unknown: sent at 1000 ms and answered at 1040, it gets 1020.
        DRV_PutTime(&rec, (before + CLK_NowMs()) / 2);
        if (result == 0) {
            double ph = 0;
            if (USBPH_ParsePh(dev->link.rxBuf, &ph)) DRV_PutValue(&rec, ph);
            else result = DRV_UNEXPECTED;
            DRV_PutStatus(&rec, static_cast<uint32_t>(result));
        }
    }
    // Either pointer may be null, as in the call from USBPH_Read. After a failed exchange the
    // value handed out is still the last good one.
    if (value) *value = rec.val.d;
    if (time) *time = rec.time;
    return result;
}

int USBPH_SetRange(DeviceContext* dev, int on) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    ParamRecord& rec = dev->params[RANGE];
    int r = Exchange(dev, on ? "A1" : "A0");
    if (r == 0) {
        // The range the meter names in its reply is stored, not the one asked for. A reply naming
        // neither leaves the value alone and becomes DRV_UNEXPECTED.
        if (std::strstr(dev->link.rxBuf, "1000 mV range")) rec.val.u = 0;
        else if (std::strstr(dev->link.rxBuf, "1400 mV range")) rec.val.u = 1;
        else r = DRV_UNEXPECTED;
    }
    return Settle(rec, r);
}

int USBPH_SetFilter(DeviceContext* dev, uint32_t n) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    ParamRecord& rec = dev->params[FILTER];
    char command[16];
    // The command carries exactly three digits, so 7 is sent as "S3007"; the remainder keeps a
    // larger number from widening the field.
    std::snprintf(command, sizeof command, "S3%03u", n % 1000);
    int r = Exchange(dev, command);
    if (r == 0) {
        // This n hides the parameter of the same name: what gets stored is the filter the meter
        // confirms.
        uint32_t n = 0;
        if (USBPH_ParseFilter(dev->link.rxBuf, &n) == 0) rec.val.u = n;
        else r = DRV_UNEXPECTED;
    }
    return Settle(rec, r);
}

int USBPH_SetLimit(DeviceContext* dev, int upper, double limit) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    ParamRecord& rec = dev->params[upper ? HIGH : LOW];
    char command[16];
    // The limit goes out as four digits of hundredths, so an upper limit of 7.25 becomes "PU0725".
    // Rounding matters because a product such as 8.2 * 100 can fall just below its whole number,
    // and cutting it off would lose a hundredth.
    std::snprintf(command, sizeof command, "P%c%04u", upper ? 'U' : 'L',
                  static_cast<unsigned>(UTL_RoundToInt(limit * 100)) % 10000);
    int r = Exchange(dev, command);
    if (r == 0) {
        double v = 0;
        if (USBPH_ParseLimit(dev->link.rxBuf, upper, &v) == 0) rec.val.d = v;
        else r = DRV_UNEXPECTED;
    }
    return Settle(rec, r);
}

int USBPH_ReadCalibration(DeviceContext* dev) {
    if (!DRV_HasParams(dev) || dev->paramCount < PARAM_COUNT) return ERROR_INVALID_HANDLE;
    ParamRecord& rec = dev->params[CALIBRATION];
    const double before = CLK_NowMs();
    int r = Exchange(dev, "P3");
    const double after = CLK_NowMs();
    // Lines that came together are no single line to the link (13); here
    // they are the answer, read whole.
    if (r && r != ERROR_INVALID_DATA) return r;
    // Since ERROR_INVALID_DATA is let through above, this heading is what tells a calibration from
    // some other reply.
    if (!Begins(dev->link.rxBuf, "CALIBRATION")) return DRV_REFUSED;
    // The lines come one by one or together: read on while a label is
    // still missing.
    std::string text = dev->link.rxBuf;
    // At most two more lines are read, one for each label not yet in the text. If only the heading
    // came at first, both passes read; if "pH 1:" came with it, only the second does. The lines
    // are gathered in a string of their own because each read reuses rxBuf.
    for (const char* label : {"pH 1:", "pH 2:"}) {
        if (text.find(label) != std::string::npos) continue;
        r = Exchange(dev, "");
        if (r) return r == ERROR_INVALID_DATA ? DRV_REFUSED : r;
        text += dev->link.rxBuf;
    }
    UsbPhCalibration c{};
    // Parsing goes into a local block, so an incomplete answer leaves the record's stored
    // calibration and time untouched.
    if (!USBPH_ParseCalibration(text.c_str(), &c)) return DRV_REFUSED;
    // The copy needs a buffer already attached to the record and large enough; none is allocated
    // here.
    if (rec.val.blob.data && rec.val.blob.len >= sizeof c) std::memcpy(rec.val.blob.data, &c, sizeof c);
    DRV_PutTime(&rec, (before + after) / 2);
    return 0;
}

int USBPH_Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial) {
    if (!dev) return ERROR_INVALID_HANDLE;
    // The result is not looked at: the answer to "V" alone decides whether this is the meter.
    Exchange(dev, "S20");
    // The version's two lines may come together (13 to the link).
    const int r = Exchange(dev, "V");
    if ((r != 0 && r != ERROR_INVALID_DATA) || !Begins(dev->link.rxBuf, "SISW pH")) {
        DRV_ClearIdentity(dev);
        return 0;
    }
    char version[16];
    // The version is copied out now because the exchanges below overwrite rxBuf.
    USBPH_Firmware(dev->link.rxBuf, version, sizeof version);
    // The version's second line, unless it came with the first.
    const char* firstEnd = std::strchr(dev->link.rxBuf, '\r');
    // A second CR behind the first means both lines are already here. Otherwise the second is read
    // and dropped, or it would be taken for the answer to the next command and put each later
    // reply one behind.
    if (!firstEnd || !std::strchr(firstEnd + 1, '\r')) Exchange(dev, "");
    Exchange(dev, "U000");
    std::string number = "n/a";
    // The serial number is optional: if the exchange fails or the label is missing, "n/a" stays
    // and the meter still counts as identified. "S/N: 123" and CR gives "123".
    if (Exchange(dev, "N") == 0 && Begins(dev->link.rxBuf, "S/N:")) {
        const char* p = dev->link.rxBuf + 4;
        while (*p == ' ') ++p;
        number.assign(p, std::strcspn(p, "\r"));
    }
    const char* const fields[4] = {"SISW pH Meter", "n/a", version, number.c_str()};
    DRV_SetIdentity(dev, fields, model, second, firmware, serial);
    return 1;
}

int USBPH_Read(DeviceContext* dev, int index) {
    if (!DRV_HasParams(dev) || dev->paramCount < PARAM_COUNT) return 1;
    // Only the low 16 bits are the parameter's index, so 0x10008 means PH (8).
    const int i = index & 0xFFFF;
    // The settings are not queried from the meter; their answer is the status Settle left at the
    // last write.
    if (i >= RANGE && i <= HIGH) return static_cast<int>(dev->params[i].status);
    if (i == PH) return USBPH_GetSignal(dev, 1, 0, nullptr, nullptr, nullptr);
    if (i == CALIBRATION) return USBPH_ReadCalibration(dev);
    return 1;
}

int USBPH_Write(DeviceContext* dev, int index, const ParamValue* value) {
    if (!DRV_HasParams(dev) || !value) return 1;
    // Which member of value is read follows the type of the row in kParams: u for the range and
    // the filter, d for the two limits. Indexes without a case are refused with 1.
    switch (index & 0xFFFF) {
    case RANGE: return USBPH_SetRange(dev, value->u != 0);
    case FILTER: return USBPH_SetFilter(dev, value->u);
    case LOW: return USBPH_SetLimit(dev, 0, value->d);
    case HIGH: return USBPH_SetLimit(dev, 1, value->d);
    default: return 1;
    }
}

int USBPH_Init(DeviceContext* dev, DeviceProgress* progress) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    DEV_SetProgress(0, DRV_Text(L"Identify device"), progress);
    // USBPH_Identify returns 1 for a recognised meter and not an error code, so everything else is
    // turned into ERROR_FILE_INVALID. No parameter is written here.
    if (USBPH_Identify(dev, nullptr, nullptr, nullptr, nullptr) != 1) return ERROR_FILE_INVALID;
    DEV_SetProgress(100, DRV_Text(L"Done"), progress);
    return 0;
}

// Nothing is sent to the meter; only the progress is reported.
int USBPH_Deinit(DeviceContext* dev, DeviceProgress* progress) {
    if (!dev) return ERROR_INVALID_HANDLE;
    DEV_SetProgress(0, DRV_Text(L"Deinitiation"), progress);
    DEV_SetProgress(100, DRV_Text(L"Done"), progress);
    return 0;
}

int USBPH_Prepare(DeviceContext* dev, DeviceProgress* progress) {
    DEV_Prepare(dev, 3, progress);
    return 0;
}

int USBPH_Create(DeviceContext* dev, int) {
    if (!dev) return ERROR_INVALID_HANDLE;
    DRV_ApplyLink(dev, kLink);
    DRV_SetDevice(dev, DEVT_OTHER, 0x000000FF, 50, 100, 500);
    // The records have to exist before the next line reaches into them, and a failure ends the
    // set-up with no operation assigned.
    if (DRV_BuildParams(dev, kParams, PARAM_COUNT)) return ERROR_OUTOFMEMORY;
    // The calibration row has no texts in kParams, so its field description is attached here. The
    // pointer stays valid because the array is a constant of static lifetime.
    dev->params[CALIBRATION].guid = kCalibrationInfo;
    const wchar_t* const actions[] = {L"Test"};
    if (DRV_BuildActions(dev, actions, 1)) return ERROR_OUTOFMEMORY;
    DeviceOps& ops = dev->ops;
    ops.OpInfo = USBPH_Info;
    ops.OpOpen = USBPH_Open;
    // A null device is tolerated, and closing reports 0 whatever COM_Close does.
    ops.OpClose = [](DeviceContext* d) {
        if (d) COM_Close(&d->link);
        return 0;
    };
    ops.OpIdentify = USBPH_Identify;
    ops.OpInit = USBPH_Init;
    ops.OpDeinit = USBPH_Deinit;
    ops.OpPrepare = USBPH_Prepare;
    ops.OpAction = NoAction;
    ops.OpRead = USBPH_Read;
    ops.OpWrite = USBPH_Write;
    ops.OpGetSignal = USBPH_GetSignal;
#if VELTAR_DRIVER_PAGES
    // The header declares these two under the same switch, so a build without the pages needs
    // neither them nor their source.
    ops.OpParamPage = USBPH_ParamPageProc;
    ops.OpPanel = USBPH_PanelProc;
#endif
    return 0;
}
