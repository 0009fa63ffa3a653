// The converter protocols on runs with known steps: converter and meter
// constant between the marks, the range and rate recorded as plots, so the
// means, relative errors and tolerances are known.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "datawin/adc_calibration.h"
#include "datawin/calib_dialog.h"
#include "datawin_support.h"
#include "devices/device_params.h"
#include "devices/driver_registry.h"
#include "foundation/str_buf.h"
#include "platform/core/winerror.h"
#include "platform/gui/wingdi.h"

#undef signals  // Qt's keyword macro would hide the protocol's table field

namespace {

using dwtest::Record;

TEST(AdcSpec, Tables) {
    struct Case {
        bool gantro;
        int range, rate;
        double reading;
        int found;
        double spec;
    } cases[] = {
        {true, 0, 0, 12.5, 1, 0.0003},  {true, 0, 0, 12.6, 1, 0.0001}, {true, 0, 0, 126, 0, 0},
        {true, 1, 3, 500, 1, 0.0002},   {true, 1, 0, 500, 1, 0.0001},  {true, 2, 7, -2000, 1, 0.0003},
        {false, 1, 0, 1500, 1, 0.0001}, {false, 1, 6, 1500, 1, 0.0001}, {false, 5, 0, 15000, 1, 0.0001},
        {false, 5, 0, 5000, 1, 0.0002}, {false, 0, 0, 251, 0, 0},
    };
    for (const Case& c : cases) {
        // Starts at -1, a value no table entry has, so the second check proves that an
        // unsuccessful lookup leaves the output untouched.
        double spec = -1;
        int found = c.gantro ? SVT_GantroErrorSpec(c.range, c.rate, c.reading, &spec)
                             : SVT_WezoErrorSpec(c.range, c.rate, c.reading, &spec);
        EXPECT_EQ(found, c.found) << c.gantro << c.range << " " << c.reading;
        EXPECT_EQ(spec, c.found ? c.spec : -1) << c.gantro << c.range << " " << c.reading;
    }
}

void Devices(MeasData* md, const wchar_t* converter) {
    dwtest::SetDevices(md, 2);
    // The protocol picks its fields from these zero-separated items: the third is the firmware and
    // the fourth the serial number. For the Gantro converter the second item is joined to the
    // device name, giving "Gantro1000-U8".
    dwtest::SetDevice(md, 0, DEVT_MULTIMETER, L"MM1", L"MM 6.5\0-\0fw 9\0M-2\0");
    dwtest::SetDevice(md, 1, DEVT_CONVERTER, converter, L"ADC\0U8\0fw 2.0\0C-9\0", 1);
}

// Values before 1.5 min and after, sampled every 1/64 min up to 3 min.
void Step(MeasData* md, int device, const wchar_t* label, const wchar_t* suffix, double before, double after) {
    // Multiples of 1/64 are exact in binary, so the change falls precisely on sample 96 at 1.5
    // min, which already has the later value. The tests set their marks at 1.0 and 2.0 min, half a
    // minute away from it on either side.
    std::vector<double> x, y;
    for (int i = 0; i <= 192; i++) {
        x.push_back(i / 64.0);
        y.push_back(x.back() < 1.5 ? before : after);
    }
    ASSERT_EQ(CH_AddPlot(md, label, suffix, label, L"voltage", L"mV", nullptr, 1, x.size(), x.data(), y.data()), 0);
    md->plotSet.plots[md->plotSet.plotCount - 1].deviceIndex = device;
}

// Voltage, range and rate all change at 1.5 min, so the two marks see two complete settings: about
// 100 mV at range 0 and rate 0, then about 500 mV at range 1 and rate 3.
void GantroRun(MeasData* md) {
    Devices(md, L"Gantro1000");
    Step(md, 1, L"Voltage", L"", 100.005, 500.2);
    Step(md, 0, L"Voltage", L"", 100.0, 500.0);
    Step(md, 1, L"Range", L"", 0, 1);
    Step(md, 1, L"Frequency", L"", 0, 3);
    dwtest::SetMarks(md, {dwtest::Mark(MARK_NUMBERED, 1, 1.0, 0), dwtest::Mark(MARK_NUMBERED, 2, 2.0, 0)});
    std::wcscpy(md->analysis.Analyst, L"Ana");
}

TEST(AdcProtocol, GantroRowsAndClipboard) {
    Record r;
    GantroRun(r.get());
    CalibProtocol p;
    CalibInitProtocol(&p, r.get());
    // Row 1 deviates by 0.005 / 100 = 0.00005 and is within its 0.0001. Row 2 deviates by 0.2 /
    // 500 = 0.0004 against 0.0002, and this one row makes the total result FAILED.
    ASSERT_EQ(SVT_BuildGantroProtocol(r.get(), 0, 0.1, &p), 0);
    EXPECT_STREQ(p.devModel, L"Gantro1000-U8");
    EXPECT_STREQ(p.devSerial, L"C-9");
    EXPECT_STREQ(p.meterModel, L"MM1");
    ASSERT_EQ(p.signalCount, 1u);
    EXPECT_STREQ(p.signals[0].title, L"Voltage  (1/1)");
    ASSERT_EQ(p.signals[0].rowCount, 2u);
    const double read[] = {100.005, 500.2}, set[] = {100.0, 500.0}, spec[] = {0.0001, 0.0002};
    const wchar_t* rr[] = {L"125mV, 5sps", L"1.25V, 50sps"};
    // The run sets neither date nor temperature, so the date is printed as zeros and the
    // temperature as 23.0.
    std::wstring want =
        L"Manufacturer:\t\nModel:\tGantro1000-U8\nFirmware:\tfw 2.0\nSerial Number:\tC-9\n"
        L"Date of Calibration:\t0.0.0000 00:00:00\nTemperature:\t23.0 \nName:\tAna\n"
        L"Equipment Used:\t MM1, S/N: M-2\nTotal Result:\tFAILED\n\n"
        L"No.\tTime [min]\tRange/freq.\tV(Meter) [mV]\tV(Gantro) [mV]\tError [%]\tErr. spec. [%]\tResult\n";
    for (int i = 0; i < 2; i++) {
        const CalibRow& row = p.signals[0].rows[i];
        // The error is a fraction of the meter value, with the meter taken as the true one. It is
        // multiplied by 100 only for the printed line.
        double error = (read[i] - set[i]) / set[i];
        // The measured values are compared with a small tolerance, whereas the specification must
        // match its table constant exactly.
        EXPECT_NEAR(row.value[2], read[i], 1e-9);
        EXPECT_NEAR(row.value[3], set[i], 1e-9);
        EXPECT_NEAR(row.value[6], error, 1e-12);
        EXPECT_EQ(row.value[7], spec[i]);
        wchar_t text[32];
        SVT_GantroRangeRate(&row, text, 32);
        EXPECT_STREQ(text, rr[i]);
        wchar_t line[200];
        std::swprintf(line, 200, L"%d\t%.4f\t%ls\t%+.8f\t%+.8f\t%+.4f\t%+.2f\t%ls\n", i + 1, row.value[0], rr[i], set[i],
                      read[i], 100 * error, 100 * spec[i], std::fabs(error) <= spec[i] ? L"passed" : L"FAILED");
        want += line;
    }
    EXPECT_EQ(p.failed, 1u);  // 0.04 % against 0.02 %
    StrBufW* text = UTL_CreateStrBufW(L"");
    ASSERT_EQ(SVT_GantroClipboardText(&p, text), 0);
    EXPECT_EQ(std::wstring(UTL_GetStrBufTextW(text)), want);
    UTL_FreeStrBufW(text);
    CalibFreeProtocol(&p);

    // The new list replaces both earlier marks. A single mark is not enough for a protocol, so the
    // build reports an error, and the protocol is still initialised before and freed after the
    // attempt.
    dwtest::SetMarks(r.get(), {dwtest::Mark(MARK_NUMBERED, 1, 1.0, 0)});
    CalibInitProtocol(&p, r.get());
    EXPECT_EQ(SVT_BuildGantroProtocol(r.get(), 0, 0.1, &p), ERROR_INVALID_HANDLE);
    CalibFreeProtocol(&p);
}

// The suffix " A" is shared by the voltage, range and rate plots of the channel and reappears in
// the table title. Values stay constant over the run, so both marks give the same result, 0.1 /
// 1500 = 0.000067 against 0.0001.
TEST(AdcProtocol, WezoOneChannel) {
    Record r;
    Devices(r.get(), L"WEZO2800");
    Step(r.get(), 1, L"Voltage", L" A", 1500.1, 1500.1);
    Step(r.get(), 0, L"Voltage", L"", 1500.0, 1500.0);
    Step(r.get(), 1, L"Range", L" A", 1, 1);
    Step(r.get(), 1, L"Frequency", L" A", 2, 2);
    dwtest::SetMarks(r.get(), {dwtest::Mark(MARK_NUMBERED, 1, 1.0, 0), dwtest::Mark(MARK_NUMBERED, 2, 2.0, 0)});
    CalibProtocol p;
    CalibInitProtocol(&p, r.get());
    ASSERT_EQ(SVT_BuildWezoProtocol(r.get(), 0, 0.1, &p), 0);
    ASSERT_EQ(p.signalCount, 1u);
    EXPECT_STREQ(p.signals[0].title, L"Voltage A  (1/1)");
    EXPECT_EQ(p.signals[0].rows[0].value[7], 0.0001);
    EXPECT_EQ(p.failed, 0u);  // 0.0067 % against 0.01 %
    StrBufW* text = UTL_CreateStrBufW(L"");
    ASSERT_EQ(SVT_WezoClipboardText(&p, text), 0);
    std::wstring s = UTL_GetStrBufTextW(text);
    // One search string spans the end of the header, the signal title and the column headings, so
    // it also pins their order and the blank line between them.
    EXPECT_NE(s.find(L"Total Result:\tPASSED\n\nSignal:\tVoltage A  (1/1)\nNo.\tTime [min]\tRange/freq.\tV(Meter) [mV]"
                     L"\tV(Wezo) [mV]"),
              std::wstring::npos);
    EXPECT_NE(s.find(L"1\t1.0000\t?V, ?sps\t+1500.00000000\t+1500.10000000\t"), std::wstring::npos);
    UTL_FreeStrBufW(text);
    CalibFreeProtocol(&p);
}

// A hand-made converter protocol: tables of rows with known values.
void Tables(CalibProtocol* p, const std::vector<uint32_t>& rows) {
    // A failing ASSERT ends only this helper, so the caller would continue with a protocol that
    // has no tables.
    ASSERT_EQ(CalibAllocSignals(p, static_cast<uint32_t>(rows.size())), 0);
    for (uint32_t t = 0; t < rows.size(); t++) {
        CalibSignal& s = p->signals[t];
        std::swprintf(s.title, 128, L"Channel %u", t + 1);
        s.rowCount = rows[t];
        // calloc leaves the unset columns at zero, error and specification included. The rows are
        // handed over to the protocol, and the test releases them only through CalibFreeProtocol.
        s.rows = static_cast<CalibRow*>(std::calloc(rows[t], sizeof(CalibRow)));
        for (uint32_t i = 0; i < rows[t]; i++) {
            // The set value tells which row was printed: row 1 has 100 and row 60 has 6000. The
            // first page is searched for 100 and 100.0125, the second for 6000.
            s.rows[i].value[3] = 100.0 * (i + 1);           // set
            s.rows[i].value[2] = 100.0 * (i + 1) + 0.0125;  // read
        }
    }
}

// The converters print their own table: no number column, the six headings,
// right-aligned values; WEZO one page per table with a long table shrunk
// onto its page, GANTRO one page.
TEST(AdcProtocol, PrintedTablesOfTheConverters) {
    vtest::TempDir dir;
    Record r;
    dwtest::FillSample(r.get(), L"ADC-1");
    struct Case {
        const char* name;
        // Both printers share this signature, so one loop can run either of them.
        int (*print)(HWND, HDC, uint32_t, uint32_t, uint32_t, uint32_t, MeasData*, CalibProtocol*);
        std::vector<uint32_t> rows;
        size_t pages;
        const char* title;
    } cases[] = {
        {"wezo", SVT_PrintWezoProtocol, {3, 60}, 2, "Calibration Protocol of WEZO-2800"},
        {"gantro", SVT_PrintGantroProtocol, {4}, 1, "Calibration Protocol of GANTRO-1000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CalibProtocol p;
        CalibInitProtocol(&p, r.get());
        Tables(&p, c.rows);
        const std::string pdf = dir.file(std::string(c.name) + ".pdf");
        // The redirection has to be in place when the printer context is created, since that is
        // where the target is chosen. It is removed right afterwards so that later contexts are
        // not sent to the same file.
        PLT_SetPrintToPdf(std::wstring(pdf.begin(), pdf.end()).c_str());
        HDC dc = PLT_CreatePrinterDC(nullptr, DMORIENT_PORTRAIT, 1, FALSE);
        PLT_SetPrintToPdf(nullptr);
        ASSERT_NE(dc, nullptr);
        EXPECT_EQ(c.print(nullptr, dc, 1500, 1500, 1500, 1500, r.get(), &p), 0);
        CalibFreeProtocol(&p);
        EXPECT_EQ(vtest::PdfPageCount(pdf), c.pages);
        const std::string text = vtest::PdfText(pdf);
        ASSERT_NE(text.find(c.title), std::string::npos) << "pdftotext (poppler-utils) is needed:\n" << text;
        // pdftotext ends each page with a form feed, so the text before the first one is page 1.
        // Without a form feed the whole text would be taken.
        const std::string first = text.substr(0, text.find('\f'));
        for (const char* head : {"Range/freq.", "Set Value [mV]", "Read Value [mV]", "Error [%]", "Error spec. [%]",
                                 "Result", "+100.00000000", "+100.01250000"})
            EXPECT_NE(first.find(head), std::string::npos) << head;
        EXPECT_EQ(first.find("No."), std::string::npos) << "no number column";
        if (c.pages == 2) {
            // The 60 rows of the second table stay on its page.
            const std::string second = text.substr(text.find('\f') + 1);
            // 6000 is the set value of row 60, the last of the long table. Finding it together
            // with "Page 2/2" shows that the table was not cut off or continued on a third page.
            EXPECT_NE(second.find("+6000.00000000"), std::string::npos) << second;
            EXPECT_NE(second.find("Page 2/2"), std::string::npos);
        }
    }
}

}  // namespace
