// The calibration protocol dialog on a real oven record: fields, the result
// label, the read-back limits, the clipboard copy, and the printed protocol
// landing in a PDF; the converters' pages.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "datawin/calib_dialog.h"
#include "datawin/oven_calibration.h"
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

// Builds an oven that steps from 40 to 60 at 3 min and a thermometer that reads 39.5 and then
// 58.5. The marks at 2 and 6 min lie on either side of the step, so the protocol gets one row with
// an error of 0.5 and one with 1.5.
void OvenRecord(MeasData* md) {
    dwtest::SetDevices(md, 2);
    DevSnapshot& oven = dwtest::SetDevice(md, 0, DEVT_OVEN, L"SKO202", L"SKO 202\0-\0fw 3\0OV-1\0", 1);
    std::wcscpy(oven.properties[0].label, L"Calib. const");
    oven.properties[0].type = DVT_UINT;
    // The word is 0x01000A00. The dialog shows its upper half, 256, as the factor 1.000 and its
    // lower half, 2560, as the offset 10.000 that is subtracted.
    oven.properties[0].val.u = (256u << 16) | 2560u;
    dwtest::SetDevice(md, 1, DEVT_THERMOMETER, L"TH1", L"");
    std::vector<double> x, oy, my;
    // The 65 samples cover 0 to 8 min in steps of 1/8, which are exact in binary, so sample 24 is
    // precisely at 3 min and already has the later value.
    for (int i = 0; i <= 64; i++) {
        x.push_back(i * 0.125);
        oy.push_back(x.back() < 3 ? 40 : 60);
        my.push_back(x.back() < 3 ? 39.5 : 58.5);  // the second point fails by 1.5
    }
    CH_AddPlot(md, L"Oven T", L"", L"Oven T", L"temperature", L"C", nullptr, 1, x.size(), x.data(), oy.data());
    md->plotSet.plots[0].deviceIndex = 0;
    CH_AddPlot(md, L"Meter T", L"", L"Meter T", L"temperature", L"C", nullptr, 1, x.size(), x.data(), my.data());
    md->plotSet.plots[1].deviceIndex = 1;
    dwtest::SetMarks(md, {dwtest::Mark(MARK_NUMBERED, 1, 2, 0), dwtest::Mark(MARK_NUMBERED, 2, 6, 0)});
    std::wcscpy(md->analysis.Analyst, L"Kim");
    std::wcscpy(md->path, L"/data/oven.ch");
    // The third SYSTEMTIME field is the day of the week and the fourth the day of the month, so
    // this is 7 May 2024, 10:04:09.
    md->plotSet.inject.time = SYSTEMTIME{2024, 5, 1, 7, 10, 4, 9, 0};
}

// The buffer starts zeroed, so an item without text gives an empty string. Text beyond 511
// characters is cut.
std::wstring ItemText(HWND dialog, int id) {
    wchar_t text[512] = {};
    GetDlgItemTextW(dialog, id, text, 512);
    return text;
}

class CalibDialogTest : public dwtest::DataWinTest {};

TEST_F(CalibDialogTest, OvenDialogCopyAndReadBack) {
    Record r;
    OvenRecord(r.get());
    std::wstring copied;
    QImage shot;
    int listRows = -1;
    // The handler is registered first and runs while the calibration call further down holds the
    // dialog open. The captured variables are therefore filled once that call returns, and the
    // final click on Cancel is what lets it return.
    dwtest::OnDialog(L"Print the calibration protocol", [&](HWND d) {
        EXPECT_EQ(ItemText(d, IDC_CP_DEVMODEL), L"SKO 202");
        EXPECT_EQ(ItemText(d, IDC_CP_DATE), L"7.5.2024 10:04:09");
        EXPECT_EQ(ItemText(d, IDC_CP_TEMPERATURE), L"23.0");
        EXPECT_EQ(ItemText(d, IDC_CP_RESULT), L"FAILED");
        EXPECT_EQ(ItemText(d, IDC_CP_EXTRA), L"T=1.000*D.C-10.000  (01000A00)");
        EXPECT_TRUE(IsWindowVisible(GetDlgItem(d, IDC_CP_MORE)));
        listRows = static_cast<int>(SendDlgItemMessageW(d, IDC_CP_ROWS, LVM_GETITEMCOUNT, 0, 0));
        // Taken before the fields are overwritten, so the reference image shows the values of the
        // record.
        shot = dwtest::Picture(d);
        // The three inputs exceed their limits on purpose. The copy is expected to hold 99 of the
        // 150 name characters, 31 of the 40 serial characters and a temperature of 100.0 instead
        // of 150.
        SetDlgItemTextW(d, IDC_CP_NAME, std::wstring(150, L'n').c_str());
        SetDlgItemTextW(d, IDC_CP_DEVSERIAL, std::wstring(40, L's').c_str());
        SetDlgItemTextW(d, IDC_CP_TEMPERATURE, L"150");
        dwtest::Click(d, IDC_CP_COPY);
        if (OpenClipboard(nullptr)) {
            HANDLE h = GetClipboardData(CF_UNICODETEXT);
            // The memory belongs to the clipboard, so the text is copied into a string before the
            // clipboard is closed.
            if (h != nullptr) copied = static_cast<const wchar_t*>(GlobalLock(h));
            CloseClipboard();
        }
        dwtest::Click(d, IDCANCEL);
    });
    EXPECT_EQ(SVT_OvenCalibration(nullptr, nullptr, r.get()), 0);
    EXPECT_EQ(listRows, 2);
    ASSERT_FALSE(uitest::Boxes().empty());
    EXPECT_EQ(uitest::Boxes().back().text, L"Data copied to the clipboard.");
    EXPECT_EQ(copied.rfind(L"Manufacturer:\t\nModel:\tSKO 202\nFirmware:\tfw 3\nSerial Number:\t" + std::wstring(31, L's') +
                               L"\nDate of Calibration:\t7.5.2024 10:04:09\nTemperature:\t100.0 \nName:\t" +
                               std::wstring(99, L'n') + L"\n",
                           0),
              0u);
    // The oven shows 60.0 and the meter 58.5, so the error is +1.5, above the allowed 1.0.
    EXPECT_NE(copied.find(L"2\t6.000\t+60.0\t+58.5\t+1.5\t+1.0\tFAILED\n"), std::wstring::npos);
    EXPECT_FALSE(shot.isNull());
    EXPECT_TRUE(vtest::MatchesReference(shot, "datawin/calib_protocol_oven", {.perChannel = 40, .badFraction = 0.002}));
}

TEST_F(CalibDialogTest, PrintedProtocolLandsInAPdf) {
    Record r;
    OvenRecord(r.get());
    CalibProtocol p;
    CalibInitProtocol(&p, r.get());
    ASSERT_EQ(SVT_BuildOvenProtocol(r.get(), 0.5, &p), 0);
    const std::wstring pdf = dir_.wfile(L"oven.pdf");
    // The PDF target only needs to be set while the printer context is created; the context keeps
    // it after the reset.
    PLT_SetPrintToPdf(pdf.c_str());
    HDC dc = PLT_CreatePrinterDC(nullptr, DMORIENT_PORTRAIT, 1, FALSE);
    PLT_SetPrintToPdf(nullptr);
    ASSERT_NE(dc, nullptr);
    EXPECT_EQ(SVT_PrintOvenProtocol(nullptr, dc, 1500, 1500, 1500, 1500, r.get(), &p), 0);
    const std::string bytes = dwtest::ReadBytes(dir_.file("oven.pdf"));
    ASSERT_GT(bytes.size(), 1000u);
    EXPECT_EQ(bytes.substr(0, 4), "%PDF");
    // A missing printer context is refused with an error code.
    EXPECT_EQ(SVT_PrintOvenProtocol(nullptr, nullptr, 1500, 1500, 1500, 1500, r.get(), &p), ERROR_INVALID_HANDLE);
    CalibFreeProtocol(&p);
}

TEST_F(CalibDialogTest, UnsuitableRecordShowsInvalidInput) {
    Record r;
    OvenRecord(r.get());
    // This replaces the two marks with one, which is too few for a protocol.
    dwtest::SetMarks(r.get(), {dwtest::Mark(MARK_NUMBERED, 1, 2, 0)});
    EXPECT_EQ(SVT_OvenCalibration(nullptr, nullptr, r.get()), ERROR_INVALID_HANDLE);
    ASSERT_EQ(uitest::Boxes().size(), 1u);
    EXPECT_EQ(uitest::Boxes()[0].text, L"Invalid input data.");
    uitest::Boxes().clear();
    // A null record returns the same code as the single mark but shows no message, so the boxes
    // are emptied beforehand to tell the two apart.
    EXPECT_EQ(SVT_OvenCalibration(nullptr, nullptr, nullptr), ERROR_INVALID_HANDLE);
    EXPECT_TRUE(uitest::Boxes().empty());
    // An oven record has no converter to calibrate. The user sees the same message as before, yet
    // the call returns 0.
    EXPECT_EQ(SVT_GantroCalibration(nullptr, nullptr, r.get()), 0);
    ASSERT_EQ(uitest::Boxes().size(), 1u);
    EXPECT_EQ(uitest::Boxes()[0].text, L"Invalid input data.");
}

}  // namespace

namespace {

TEST_F(CalibDialogTest, NewConstantsWindowCopiesTheWord) {
    Record r;
    OvenRecord(r.get());
    CalibProtocol p;
    CalibInitProtocol(&p, r.get());
    ASSERT_EQ(SVT_BuildOvenProtocol(r.get(), 0.5, &p), 0);
    std::wstring shown, copied;
    dwtest::OnDialog(L"Calculate new calibration constants", [&](HWND d) {
        shown = ItemText(d, IDC_OC_TEXT);
        dwtest::Click(d, IDC_OC_COPY);
        if (OpenClipboard(nullptr)) {
            HANDLE h = GetClipboardData(CF_UNICODETEXT);
            if (h != nullptr) copied = static_cast<const wchar_t*>(GlobalLock(h));
            CloseClipboard();
        }
        dwtest::Click(d, IDCANCEL);
    });
    EXPECT_EQ(SVT_ShowNewOvenConstants(nullptr, nullptr, &p), 0);
    // rfind with position 0 can match only at the start, so this is a prefix test. The new
    // constants after it are calculated and are not fixed here.
    EXPECT_EQ(shown.rfind(L"Old constants: \tT = 1.000 * D.C. - 10.000   (01000A00)\r\nNew constants: \tT = ", 0), 0u);
    ASSERT_EQ(copied.size(), 8u);
    // The text ends with the new word in brackets, as in "(01000A00)". Going back 9 characters and
    // taking 8 gives the digits without the closing bracket, which must equal the copied word.
    EXPECT_EQ(shown.substr(shown.size() - 9, 8), copied);
    EXPECT_TRUE(uitest::Boxes().empty());
    // With no old constants there is nothing to start the calculation from, so a message appears,
    // while the return value is still 0.
    p.oldConstants = 0;
    EXPECT_EQ(SVT_ShowNewOvenConstants(nullptr, nullptr, &p), 0);
    ASSERT_EQ(uitest::Boxes().size(), 1u);
    EXPECT_EQ(uitest::Boxes()[0].text, L"Calibration constants are not valid for input data.");
    CalibFreeProtocol(&p);
}

}  // namespace
