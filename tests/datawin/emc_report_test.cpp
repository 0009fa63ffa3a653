// The RF immunity report on generator sweeps with known steps and signals:
// step detection, the fitted line and band with its exclusions, the verdict
// and the copied text.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "datawin/emc_report.h"
#include "datawin_support.h"
#include "devices/device_params.h"
#include "devices/driver_registry.h"
#include "foundation/str_buf.h"
#include "platform/core/winerror.h"
#include "platform/gui/wingdi.h"
#include "support/reference_image.h"
#include "veltar/resources/datatools_res.h"

#undef signals  // Qt's keyword macro would hide the protocol's table field

namespace {

using dwtest::Record;

// Ties CalibInitProtocol and CalibFreeProtocol to a scope, so a failed ASSERT that returns early
// still frees the protocol. Declare it after its Record: locals are destroyed in reverse order, so
// the protocol goes before the data it was set up with.
struct Report {
    CalibProtocol p;
    explicit Report(MeasData* md) { CalibInitProtocol(&p, md); }
    ~Report() { CalibFreeProtocol(&p); }
};

// The rows' (frequency, signal) pairs after the passes, computed here from
// the definitions: least squares over the included rows, h = 1.35 times the
// smaller residual extreme, four passes re-testing every row.
std::vector<bool> ExpectedExcluded(const std::vector<double>& f, const std::vector<double>& s) {
    std::vector<bool> out(f.size(), false);
    // Each pass fits only the rows still included but then tests them all, so a row dropped
    // earlier can come back once the line has moved.
    for (int pass = 0; pass < 4; pass++) {
        double n = 0, sx = 0, sy = 0, sxy = 0, sxx = 0;
        for (size_t i = 0; i < f.size(); i++) {
            if (out[i]) continue;
            n++, sx += f[i], sy += s[i], sxy += f[i] * s[i], sxx += f[i] * f[i];
        }
        double a = (n * sxy - sx * sy) / (n * sxx - sx * sx), b = (sy - a * sx) / n;
        // Both extremes start at zero, so h cannot go negative; residuals on one side only give h
        // = 0.
        double hi = 0, lo = 0;
        for (size_t i = 0; i < f.size(); i++) {
            if (out[i]) continue;
            hi = std::max(hi, s[i] - (b + a * f[i]));
            lo = std::min(lo, s[i] - (b + a * f[i]));
        }
        // Taking the smaller extreme keeps one strong outlier from widening the band that should
        // reject it. For StepsLineAndVerdict the first residuals are about 0, -0.5, -1, 3.5 and
        // -2, so h = 1.35 * 2 = 2.7 and only the 400 MHz row falls outside.
        double h = 1.35 * std::min(hi, -lo);
        for (size_t i = 0; i < f.size(); i++) {
            double line = b + a * f[i];
            // Both edges count as inside. The negated form also excludes a row when the line is
            // NaN, because both comparisons are then false.
            out[i] = !(line - h <= s[i] && s[i] <= line + h);
        }
    }
    return out;
}

TEST(EmcReport, StepsLineAndVerdict) {
    Record r;
    // Steps at 100 (second sample, index 1), 200 (index 5), 300, 400, 500;
    // the zero at index 3 opens no step. 400 MHz reads 5 too high.
    const std::vector<double> freq = {100, 100, 100, 0, 200, 200, 300, 300, 400, 400, 500, 500};
    std::vector<double> sig(freq.size());
    // The 0.01 on odd indices tells the samples of one step apart, so the signal check shows which
    // one was taken: index 8 reads 45.00, index 9 reads 45.01.
    for (size_t i = 0; i < freq.size(); i++) sig[i] = freq[i] / 10 + (freq[i] == 400 ? 5 : 0) + 0.01 * (i % 2);
    dwtest::EmcSweep(r.get(), freq, sig);
    Report rep(r.get());
    ASSERT_EQ(SVT_BuildEmcReport(r.get(), 0, &rep.p), 0);
    CalibProtocol& p = rep.p;
    EXPECT_STREQ(p.devModel, L"UV1");
    EXPECT_STREQ(p.meterModel, L"HM8135");
    EXPECT_STREQ(p.levelText, L"-10.0");
    ASSERT_EQ(p.signalCount, 1u);
    EXPECT_STREQ(p.signals[0].title, L"UV signal  (1/1)");
    ASSERT_EQ(p.signals[0].rowCount, 5u);
    // The second sample stands for each step, even for 100 MHz, which has three.
    const size_t stepSample[] = {1, 5, 7, 9, 11};
    std::vector<double> f, s;
    for (int k = 0; k < 5; k++) {
        const CalibRow& row = p.signals[0].rows[k];
        // In a row, value[0] is the time, here 0.1 per sample, value[2] the signal and value[3]
        // the frequency.
        EXPECT_DOUBLE_EQ(row.value[0], 0.1 * stepSample[k]);
        EXPECT_EQ(row.value[3], freq[stepSample[k]]);
        EXPECT_DOUBLE_EQ(row.value[2], sig[stepSample[k]]);
        f.push_back(row.value[3]);
        s.push_back(row.value[2]);
    }
    std::vector<bool> excluded = ExpectedExcluded(f, s);
    bool any = false;
    for (int k = 0; k < 5; k++) {
        EXPECT_EQ(CalibRowFlag(&p.signals[0].rows[k]) != 0, excluded[k]) << k;
        any = any || excluded[k];
    }
    EXPECT_TRUE(excluded[3]);  // the 400 MHz reading
    // One excluded row is enough to fail the whole report.
    EXPECT_EQ(p.failed, any ? EMC_FAILED : EMC_PASSED);
}

TEST(EmcReport, PerfectLinePassesAndCopiedText) {
    Record r;
    // The 100 MHz step has a single sample, which then represents itself; that is why the first
    // copied row shows time 0.0000.
    dwtest::EmcSweep(r.get(), {100, 200, 200}, {1, 2, 2});
    Report rep(r.get());
    ASSERT_EQ(SVT_BuildEmcReport(r.get(), 0, &rep.p), 0);
    EXPECT_EQ(rep.p.failed, EMC_PASSED);  // h = 0, every reading on the line
    ASSERT_EQ(rep.p.signals[0].rowCount, 2u);
    EXPECT_DOUBLE_EQ(rep.p.signals[0].rows[1].value[0], 0.2);  // the third sample represents 200
    // With h = 0 the band collapses onto the line, so these entries equal the fitted values at 100
    // and 200 MHz.
    EXPECT_DOUBLE_EQ(rep.p.signals[0].band[0], 1.0);
    EXPECT_DOUBLE_EQ(rep.p.signals[0].band[3], 2.0);
    StrBufW* text = UTL_CreateStrBufW(L"");
    ASSERT_EQ(SVT_EmcClipboardText(&rep.p, text), 0);
    // The empty manufacturer keeps its label, and the rows follow the column heading with tabs
    // between fields.
    EXPECT_EQ(std::wstring(UTL_GetStrBufTextW(text)),
              L"Manufacturer:\t\nModel:\tUV1\nFirmware:\tfw 5\nSerial Number:\tD-7\n"
              L"Date of test:\t14.1.2025 08:30:05\nName:\tLee\nEquipment Used:\t HM8135, S/N: G-1\n"
              L"Level:\t-10.0 dBm\nTotal Result:\tPASSED\n\nSignal:\tUV signal  (1/1)\n"
              L"No.\tTime [min]\tFrequency [MHz]\tSignal\tResult\n"
              L"1\t0.0000\t+100.00000000\t+1.00000000\tpassed\n2\t0.2000\t+200.00000000\t+2.00000000\tpassed\n");
    UTL_FreeStrBufW(text);
}

TEST(EmcReport, UnspecifiedAndUnsuitable) {
    Record one;
    // One frequency gives one row, and a line needs two, so the build succeeds but leaves the
    // verdict unspecified.
    dwtest::EmcSweep(one.get(), {100, 100, 100}, {1, 2, 3});
    Report a(one.get());
    ASSERT_EQ(SVT_BuildEmcReport(one.get(), 0, &a.p), 0);
    EXPECT_EQ(a.p.failed, EMC_UNSPEC);
    EXPECT_STREQ(SVT_EmcResultText(a.p.failed), L"UNSPEC");

    Record late;
    dwtest::EmcSweep(late.get(), {100, 200, 300}, {1, 2, 3});
    dwtest::SetMarks(late.get(), {dwtest::Mark(MARK_EXTERNAL, 1, 5.0, 0)});
    Report b(late.get());
    EXPECT_EQ(SVT_BuildEmcReport(late.get(), 0, &b.p), ERROR_NOT_FOUND);

    Record zeros;
    // A zero frequency opens no step, so this sweep yields no rows at all.
    dwtest::EmcSweep(zeros.get(), {0, 0, 0}, {1, 2, 3});
    Report c(zeros.get());
    EXPECT_EQ(SVT_BuildEmcReport(zeros.get(), 0, &c.p), ERROR_NOT_FOUND);
    EXPECT_EQ(SVT_BuildEmcReport(nullptr, 0, &c.p), ERROR_INVALID_HANDLE);
}

TEST(EmcReport, BandEdgesIncluded) {
    // Residuals -5 and +2 around the line y = 0: h = 2.7; 2.7 away stays in.
    CalibSignal s{};
    CalibRow rows[4] = {};
    const double sig[] = {-5, 2, 2.7, -2.71};
    for (int i = 0; i < 4; i++) {
        rows[i].value[3] = 100 * (i + 1);
        rows[i].value[2] = sig[i];
    }
    // The signal borrows the stack array, so it must not be handed to code that frees its rows.
    s.rows = rows;
    s.rowCount = 4;
    // Returns 1 although two rows drop out, so the result is not a count of excluded rows.
    ASSERT_EQ(SVT_ExcludeOutsideBand(&s, 0, 0, 2.7, -2.7), 1);
    EXPECT_EQ(CalibRowFlag(&rows[0]), 1u);
    EXPECT_EQ(CalibRowFlag(&rows[1]), 0u);
    EXPECT_EQ(CalibRowFlag(&rows[2]), 0u);
    EXPECT_EQ(CalibRowFlag(&rows[3]), 1u);
    double a, b, above, below;
    // The fit must skip the flagged rows; with -5 and -2.71 included the slope would not be 0.007.
    EXPECT_EQ(SVT_FitEmcLine(&s, &a, &b, &above, &below), 1);
    EXPECT_DOUBLE_EQ(a, 0.7 / 100);  // through (200, 2) and (300, 2.7)
    CalibSignal empty{};
    EXPECT_EQ(SVT_FitEmcLine(&empty, &a, &b, &above, &below), 0);
}

}  // namespace

namespace {

class EmcDialogTest : public dwtest::DataWinTest {};

TEST_F(EmcDialogTest, DialogShowsVerdictCopiesAndPrints) {
    Record r;
    const std::vector<double> freq = {100, 100, 200, 200, 300, 300, 400, 400, 500, 500};
    std::vector<double> sig(freq.size());
    // Only 300 MHz is off the line, by 4. It lies mid-range, so the slope is unaffected and the
    // residuals are 3.2 there and -0.8 elsewhere; h = 1.08 excludes that row and the verdict is
    // FAILED.
    for (size_t i = 0; i < freq.size(); i++) sig[i] = freq[i] / 10 + (freq[i] == 300 ? 4 : 0) + 0.05 * (freq[i] / 100);
    dwtest::EmcSweep(r.get(), freq, sig);
    std::wstring result, level, copied;
    QImage shot;
    // Stays -1 if the dialog handler never runs, which the later check for 0 catches.
    int printed = -1;
    const std::wstring pdf = dir_.wfile(L"emc.pdf");
    // Must be registered before SVT_EmcReport is called, since the handler works on the open
    // dialog; it stores its findings in locals that are checked afterwards.
    dwtest::OnDialog(L"EMC test report", [&](HWND d) {
        wchar_t text[64] = {};
        GetDlgItemTextW(d, IDC_CP_RESULT, text, 64);
        result = text;
        GetDlgItemTextW(d, IDC_CP_METEREXTRA, text, 64);
        level = text;
        shot = dwtest::Picture(d);
        dwtest::Click(d, IDC_CP_COPY);
        if (OpenClipboard(nullptr)) {
            HANDLE h = GetClipboardData(CF_UNICODETEXT);
            // The clipboard owns this handle, so the text is copied out before closing and the
            // handle is not freed.
            if (h != nullptr) copied = static_cast<const wchar_t*>(GlobalLock(h));
            CloseClipboard();
        }
        // The path is set only while the printer DC is created, so that later DCs are not
        // redirected to this file.
        PLT_SetPrintToPdf(pdf.c_str());
        HDC dc = PLT_CreatePrinterDC(nullptr, DMORIENT_PORTRAIT, 1, FALSE);
        PLT_SetPrintToPdf(nullptr);
        // The protocol is the dialog's own, so printing has to come before IDCANCEL closes it.
        auto* p = reinterpret_cast<CalibProtocol*>(GetWindowLongPtrW(d, DWLP_USER));
        printed = SVT_PrintEmcReport(d, dc, 1500, 1500, 1500, 1500, r.get(), p);
        dwtest::Click(d, IDCANCEL);
    });
    EXPECT_EQ(SVT_EmcReport(nullptr, nullptr, 0, r.get()), 0);
    EXPECT_EQ(result, L"FAILED");
    EXPECT_EQ(level, L"-10.0");
    EXPECT_NE(copied.find(L"Total Result:\tFAILED\n"), std::wstring::npos);
    EXPECT_NE(copied.find(L"\tFAILED\n"), std::wstring::npos);
    EXPECT_EQ(printed, 0);
    const std::string bytes = dwtest::ReadBytes(dir_.file("emc.pdf"));
    // Checked first so that the header comparison reads a file with real content.
    ASSERT_GT(bytes.size(), 1000u);
    EXPECT_EQ(bytes.substr(0, 4), "%PDF");
    EXPECT_TRUE(vtest::MatchesReference(shot, "datawin/emc_report", {.perChannel = 40, .badFraction = 0.002}));

    Record late;
    dwtest::EmcSweep(late.get(), {100, 200, 300}, {1, 2, 3});
    dwtest::SetMarks(late.get(), {dwtest::Mark(MARK_EXTERNAL, 1, 5.0, 0)});
    // Unsuitable data is reported in a message box and still returns 0; only the missing record
    // below comes back as an error code.
    EXPECT_EQ(SVT_EmcReport(nullptr, nullptr, 0, late.get()), 0);
    ASSERT_FALSE(uitest::Boxes().empty());
    EXPECT_EQ(uitest::Boxes().back().text, L"Invalid input data.");
    EXPECT_EQ(SVT_EmcReport(nullptr, nullptr, 0, nullptr), ERROR_INVALID_HANDLE);
}

}  // namespace
