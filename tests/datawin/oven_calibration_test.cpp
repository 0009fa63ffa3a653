// The oven protocol on a record with an oven, its set-temperature curve and
// a reference thermometer whose levels per calibration point are chosen so
// that each row's error is known, and the constant fit on rows lying on
// known lines.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "datawin/oven_calibration.h"
#include "datawin_support.h"
#include "devices/device_params.h"
#include "devices/driver_registry.h"
#include "foundation/str_buf.h"
#include "platform/core/winerror.h"

// Qt's keyword macro would hide the protocol's table field.
#undef signals

namespace {

using dwtest::Record;

// The name literal is a run of NUL-separated fields. RowsFromMarks expects the first as the model,
// the third as the firmware and the fourth as the serial number, so their order matters. The
// written \0 at the end and the literal's own terminator close the run with two NULs.
void Devices(MeasData* md, const wchar_t* ovenDriver, uint32_t constants) {
    dwtest::SetDevices(md, 2);
    DevSnapshot& oven = dwtest::SetDevice(md, 0, DEVT_OVEN, ovenDriver, L"RQ10+\0B\0fw 1.4\0OV-17\0", 2);
    std::wcscpy(oven.properties[0].label, L"Temperature");
    oven.properties[0].type = DVT_DOUBLE;
    std::wcscpy(oven.properties[1].label, L"calib. CONST");
    oven.properties[1].type = DVT_UINT;
    // One word packs both constants as multiples of 1/256, the gain in the high half and the
    // offset in the low half: (256 << 16) | 2560 means gain 1.000 and offset 10.000.
    oven.properties[1].val.u = constants;
    dwtest::SetDevice(md, 1, DEVT_THERMOMETER, L"TH1", L"TH 9\0-\0fw 2\0T-5\0");
}

// A failed ASSERT returns from this helper and not from the calling test; the device index is then
// not written onto whichever plot happens to be last.
void Add(MeasData* md, int device, uint32_t type, const std::vector<double>& x, const std::vector<double>& y) {
    ASSERT_EQ(CH_AddPlot(md, type == 2 ? L"Set" : L"Temperature", L"", L"T", L"temperature", L"°C", nullptr, type,
                         x.size(), x.data(), y.data()),
              0);
    // CH_AddPlot takes no device, so the link is made afterwards on the plot just appended.
    md->plotSet.plots[md->plotSet.plotCount - 1].deviceIndex = device;
}

// Oven and thermometer every 0.125 min from 0 to 8; the oven at 50/60/70 °C
// before 3, before 5 and after, with 60.5 exactly at 4 min; the thermometer
// 1.0 below, 1.1 below and 0.04 above, with a wild value exactly at 4 min.
double OvenAt(double x) { return x == 4 ? 60.5 : (x < 3 ? 50 : (x < 5 ? 60 : 70)); }
double MeterAt(double x) { return x == 4 ? 0 : (x < 3 ? 49.0 : (x < 5 ? 58.9 : 70.04)); }

void FillOvenRun(MeasData* md, bool withSet = true) {
    Devices(md, L"rq10+", (256u << 16) | 2560u);
    std::vector<double> x, oy, my;
    // 0.125 is a power of two, so each i * 0.125 is exact and the x == 4 tests above do hit at i =
    // 32.
    for (int i = 0; i <= 64; i++) {
        x.push_back(i * 0.125);
        oy.push_back(OvenAt(x.back()));
        my.push_back(MeterAt(x.back()));
    }
    Add(md, 0, 1, x, oy);
    // For the mark at 4 min the point at 3.9 is too early to count, so the expected set value is
    // that of the next point, 70 and not 60.
    if (withSet) Add(md, 0, 2, {0, 1.995, 3.9, 5.995}, {45, 50, 60, 70});
    Add(md, 1, 1, x, my);
    dwtest::SetMarks(md, {dwtest::Mark(MARK_NUMBERED, 1, 2, 0), dwtest::Mark(MARK_NUMBERED, 2, 4, 0),
                          dwtest::Mark(MARK_NUMBERED, 3, 6, 0)});
    std::wcscpy(md->analysis.Analyst, L"Kim");
    // The third field is the day of the week and the fourth the day of the month, which the
    // clipboard text prints before the month.
    md->plotSet.inject.time = SYSTEMTIME{2024, 3, 3, 6, 9, 5, 7, 0};
}

double Round1(double v) { return std::round(v * 10) / 10; }
// Mean of f at the 0.125-min grid points p with from <= p <= to.
template <typename F>
double GridMean(F f, double from, double to) {
    // Both bounds must lie on the 0.125 grid and enclose at least one point; with n left at 0 the
    // division would give NaN.
    double sum = 0;
    int n = 0;
    for (double p = from; p <= to; p += 0.125) sum += f(p), n++;
    return sum / n;
}

// Ties init and free to scope, so an ASSERT that leaves a test early still frees the protocol. Do
// not copy it: both destructors would pass the same row pointers to CalibFreeProtocol.
struct Protocol {
    CalibProtocol p;
    explicit Protocol(MeasData* md) { CalibInitProtocol(&p, md); }
    ~Protocol() { CalibFreeProtocol(&p); }
};

TEST(OvenProtocol, RowsFromMarks) {
    Record r;
    FillOvenRun(r.get());
    Protocol pr(r.get());
    ASSERT_EQ(SVT_BuildOvenProtocol(r.get(), 0.5, &pr.p), 0);
    CalibProtocol& p = pr.p;
    EXPECT_STREQ(p.devModel, L"RQ10+");
    EXPECT_STREQ(p.devFirmware, L"fw 1.4");
    EXPECT_STREQ(p.devSerial, L"OV-17");
    EXPECT_STREQ(p.meterModel, L"TH 9");
    EXPECT_STREQ(p.meterSerial, L"T-5");
    EXPECT_STREQ(p.name, L"Kim");
    EXPECT_EQ(p.temperature, 23.0);
    EXPECT_EQ(p.oldConstants, (256u << 16) | 2560u);
    EXPECT_EQ(p.setColumn, 1u);
    ASSERT_EQ(p.signalCount, 1u);
    EXPECT_STREQ(p.signals[0].title, L"Temperature  (1/1)");
    ASSERT_EQ(p.signals[0].rowCount, 3u);
    const double marks[] = {2, 4, 6};
    const double set[] = {50, 70, 70};  // the point 0.005 min early still counts
    for (int k = 0; k < 3; k++) {
        const CalibRow& row = p.signals[0].rows[k];
        double t = marks[k];
        // At 4 min the oven window holds 60, 60, 60, 60 and 60.5, mean 60.1; against the meter's
        // 58.9 that makes an error of 1.2, the one row over the limit.
        double oven = Round1(GridMean(OvenAt, t - 0.5, t));             // the point at t included
        double meter = Round1(GridMean(MeterAt, t - 0.625, t - 0.125));  // the point at t left out
        // The difference of two rounded means is rounded again, because 60.1 - 58.9 is not exactly
        // 1.2 in binary.
        double error = Round1(oven - meter);
        EXPECT_EQ(row.value[0], t);
        EXPECT_EQ(row.value[1], set[k]) << k;
        EXPECT_DOUBLE_EQ(row.value[2], oven) << k;
        EXPECT_DOUBLE_EQ(row.value[3], meter) << k;
        EXPECT_DOUBLE_EQ(row.value[6], error) << k;
        EXPECT_EQ(row.value[7], 1.0);
        EXPECT_EQ(CalibRowFlag(&row), std::fabs(error) > 1.0 ? 1u : 0u) << k;
    }
    EXPECT_DOUBLE_EQ(p.signals[0].rows[0].value[6], 1.0);  // exactly the limit: passes
    EXPECT_EQ(CalibRowFlag(&p.signals[0].rows[0]), 0u);
    EXPECT_EQ(p.failed, 1u);

    StrBufW* text = UTL_CreateStrBufW(L"");
    ASSERT_EQ(SVT_OvenClipboardText(&p, text), 0);
    std::wstring want =
        L"Manufacturer:\t\nModel:\tRQ10+\nFirmware:\tfw 1.4\nSerial Number:\tOV-17\n"
        L"Date of Calibration:\t6.3.2024 09:05:07\nTemperature:\t23.0 \nName:\tKim\n"
        L"Equipment Used:\t TH 9, S/N: T-5\nTotal Result:\tFAILED\n\n"
        L"No.\tTime [min]\tT(Dev. set) [°C]\tT(Device) [°C]\tT(Meter) [°C]\tError [°C]\tErr. spec. [°C]\tResult\n";
    wchar_t line[160];
    for (int k = 0; k < 3; k++) {
        const CalibRow& row = p.signals[0].rows[k];
        std::swprintf(line, 160, L"%d\t%.3f\t%+.1f\t%+.1f\t%+.1f\t%+.1f\t%+.1f\t%ls\n", k + 1, marks[k], set[k],
                      row.value[2], row.value[3], row.value[6], 1.0, CalibRowFlag(&row) ? L"FAILED" : L"passed");
        want += line;
    }
    EXPECT_EQ(std::wstring(UTL_GetStrBufTextW(text)), want);
    UTL_FreeStrBufW(text);
}

TEST(OvenProtocol, UnsuitableRecords) {
    Record rq12, noMarks, noSet;
    FillOvenRun(rq12.get());
    // The driver stays rq10+ and just the name changes, so the refusal below rests on the device
    // name.
    std::free(rq12->devices[0].name);
    rq12->devices[0].name = wcsdup(L"RQ12");
    FillOvenRun(noMarks.get());
    // One mark is left of the three, which is too few to build rows from.
    dwtest::SetMarks(noMarks.get(), {dwtest::Mark(MARK_NUMBERED, 1, 2, 0)});
    FillOvenRun(noSet.get(), false);
    Protocol a(rq12.get()), b(noMarks.get()), c(noSet.get());
    EXPECT_EQ(SVT_BuildOvenProtocol(rq12.get(), 0.5, &a.p), ERROR_NOT_FOUND);
    EXPECT_EQ(SVT_BuildOvenProtocol(noMarks.get(), 0.5, &b.p), ERROR_INVALID_HANDLE);
    EXPECT_EQ(SVT_BuildOvenProtocol(nullptr, 0.5, &b.p), ERROR_INVALID_HANDLE);
    // A missing set-temperature curve is no error: the protocol is built without the set column
    // and the value stays 0.
    ASSERT_EQ(SVT_BuildOvenProtocol(noSet.get(), 0.5, &c.p), 0);
    EXPECT_EQ(c.p.setColumn, 0u);
    EXPECT_EQ(c.p.signals[0].rows[1].value[1], 0.0);
}

// The meter is laid on a * oven + b, so the new gain is a * old gain and the new offset a * old
// offset - b. For a = 1.02, b = -0.5 and the old 1.0 and 10.0 this gives 261.12 and 10.7 * 256 =
// 2739.2, stored as 261 and 2739.
TEST(OvenProtocol, ConstantFit) {
    struct Case {
        double a, b;
        uint32_t oldWord;
        int rc;
        uint32_t newWord;
    } cases[] = {
        {1.0, 0.0, 256u << 16, 0, 256u << 16},
        {1.02, -0.5, (256u << 16) | 2560u, 0, (261u << 16) | 2739u},
        // A negative offset is kept in 16 bits: trunc(-20 * 256 + 0.5) = -5119.
        {1.0, 20.0, 256u << 16, 0, (256u << 16) | (static_cast<uint32_t>(-5119) & 0xFFFFu)},
        {300.0, 0.0, 256u << 16, ERROR_NOT_FOUND, 0},  // a gain of 256 or more is out of range
    };
    for (const Case& c : cases) {
        Protocol pr(nullptr);
        ASSERT_EQ(CalibAllocSignals(&pr.p, 1), 0);
        pr.p.signals[0].rows = static_cast<CalibRow*>(std::calloc(3, sizeof(CalibRow)));
        pr.p.signals[0].rowCount = 3;
        const double xs[] = {30, 50, 70};
        for (int i = 0; i < 3; i++) {
            pr.p.signals[0].rows[i].value[2] = xs[i];
            pr.p.signals[0].rows[i].value[3] = c.a * xs[i] + c.b;
        }
        uint32_t word = 0;
        EXPECT_EQ(SVT_FitOvenConstantsChecked(&pr.p, c.oldWord, &word), c.rc) << c.a;
        if (c.rc == 0) {
            EXPECT_EQ(word, c.newWord) << std::hex << word;
        }
        // SVT_OvenConstantsText takes no old word as an argument, so it has to be put into the
        // protocol before the call.
        pr.p.oldConstants = c.oldWord;
        StrBufW* text = UTL_CreateStrBufW(L"");
        EXPECT_EQ(SVT_OvenConstantsText(&pr.p, text), c.rc);
        if (c.rc == 0 && c.a == 1.02) {
            EXPECT_EQ(std::wstring(UTL_GetStrBufTextW(text)),
                      L"Old constants: \tT = 1.000 * D.C. - 10.000   (01000A00)\r\n"
                      L"New constants: \tT = 1.020 * D.C. - 10.699   (01050AB3)");
        }
        UTL_FreeStrBufW(text);
    }
    Protocol empty(nullptr);
    EXPECT_EQ(SVT_FitOvenConstantsChecked(&empty.p, 1, nullptr), ERROR_INVALID_HANDLE);
}

}  // namespace
