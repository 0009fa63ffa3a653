// The decoded detector record: which device's stored report block is found,
// the texts and entries decoded from it, the report window with the RTF
// "Device report" and the saved report file.
#include <cstdlib>
#include <cstring>
#include <string>

#include "datawin/decoded_record.h"
#include "datawin_support.h"
#include "devices/device_params.h"
#include "devices/driver_registry.h"
#include "drivers/ccd/qoz_report.h"
#include "foundation/item_list.h"
#include "platform/core/winerror.h"
#include "platform/gui/richedit.h"
#include "support/reference_image.h"

namespace {

using dwtest::Record;

// The block is a run of key:value pairs parted by semicolons. Counting them gives nine: the model,
// the serial number, the five GI_ values, the temperature and the error history, which is the
// entry count checked after decoding.
const char kReport[] = "ZIvGG_Model:QOZ;GG_SN:77;GI_A:1;GI_B:2;GI_C:3;GI_D:4;GI_E:5;RS_Temp:25;"
                       "FS_ERRORS_HISTORY:x0301000000";

// One device to put into a record. A null param stands for a device without properties, and its
// type is then ignored.
struct Dev {
    uint32_t mask;
    const wchar_t* name;
    const wchar_t* param;
    uint32_t type;
};

// Builds all devices with the same identification texts, so the tests have to tell a found device
// by its index and not by its model or serial number.
void SetDevices(MeasData* md, const std::vector<Dev>& devs) {
    dwtest::SetDevices(md, static_cast<uint32_t>(devs.size()));
    for (uint32_t i = 0; i < devs.size(); i++) {
        DevSnapshot& d = dwtest::SetDevice(md, i, devs[i].mask, devs[i].name, L"QOZ\0B\0fw 3.1\0SN-4411\0",
                                           devs[i].param != nullptr ? 1 : 0);
        // Such a device was set up with zero properties, so there is no properties[0] to write to.
        if (devs[i].param == nullptr) continue;
        std::wcscpy(d.properties[0].label, devs[i].param);
        d.properties[0].type = devs[i].type;
        if (devs[i].type == DVT_BLOB || devs[i].type == DVT_TEXT) {
            // sizeof counts the terminating zero, so the stored block is also a complete C string.
            // Text and blob properties both keep their bytes in val.blob.
            d.properties[0].val.blob.len = sizeof kReport;
            d.properties[0].val.blob.data = std::malloc(sizeof kReport);
            std::memcpy(d.properties[0].val.blob.data, kReport, sizeof kReport);
        }
    }
}

// Devices 0 to 2 each miss one condition: the first is a pump, the second has no property, the
// third holds text instead of a blob. Index 3 remains, and its name "zivdata" shows that case and
// the blank do not matter.
TEST(ZivData, FindsTheFirstDetectorWithABlock) {
    Record r;
    SetDevices(r.get(), {{DEVT_PUMP, L"P1", L"ZIV data", DVT_BLOB},
                         {DEVT_DETECTOR, L"D1", nullptr, 0},
                         {DEVT_DETECTOR, L"D2", L"ZIV data", DVT_TEXT},
                         {DEVT_DETECTOR, L"QOZ", L"zivdata", DVT_BLOB}});
    int dev = -1;
    int16_t param = -1;
    ASSERT_EQ(SVT_FindZivData(r.get(), &dev, &param), 0);
    EXPECT_EQ(dev, 3);
    EXPECT_EQ(param, 0);
    CalibProtocol p;
    CalibInitProtocol(&p, nullptr);
    p.reportEntries = LST_Create(QOZ_ReportItemProc);
    ASSERT_EQ(SVT_DecodeZivDataChecked(r.get(), &p), 0);
    EXPECT_STREQ(p.devModel, L"QOZ");
    EXPECT_STREQ(p.devFirmware, L"fw 3.1");
    EXPECT_STREQ(p.devSerial, L"SN-4411");
    EXPECT_EQ(LST_Count(p.reportEntries), 9u);
    auto* first = static_cast<QozReportEntry*>(LST_NodeAt(p.reportEntries, 0)->data);
    EXPECT_STREQ(first->name, L"Model");
    LST_Destroy(p.reportEntries);

    // With its mask changed to a pump, the one matching device drops out and the search reports
    // not found. A record without devices is a different error, an invalid handle.
    r->devices[3].model = DEVT_PUMP;
    EXPECT_EQ(SVT_FindZivData(r.get(), &dev, &param), ERROR_NOT_FOUND);
    Record none;
    EXPECT_EQ(SVT_FindZivData(none.get(), &dev, &param), ERROR_INVALID_HANDLE);
    EXPECT_EQ(SVT_DecodeZivDataChecked(r.get(), nullptr), ERROR_INVALID_HANDLE);
}

class ZivWindowTest : public dwtest::DataWinTest {
protected:
    void SetUp() override {
        DataWinTest::SetUp();
        PLT_RegisterRichEditClass();
    }
};

TEST_F(ZivWindowTest, ReportWindowShowsTheDecodedReport) {
    Record r;
    SetDevices(r.get(), {{DEVT_DETECTOR, L"QOZ", L"ZIV data", DVT_BLOB}});
    std::wstring shown, title;
    QImage shot;
    dwtest::OnDialog(L"Decoded report of QOZ (SN SN-4411)", [&](HWND h) {
        shot = dwtest::Picture(h);
        HWND edit = GetDlgItem(h, 20);
        int n = GetWindowTextLengthW(edit);
        // The text length leaves out the terminating zero, so one more character is reserved for
        // it. That zero stays at the end of the string and does not disturb the searches below.
        shown.assign(static_cast<size_t>(n) + 1, L'\0');
        GetWindowTextW(edit, shown.data(), n + 1);
        EXPECT_NE(GetDlgItem(h, 11), nullptr);
        EXPECT_FALSE(IsWindowEnabled(GetDlgItem(h, 12)));
        dwtest::Click(h, IDCANCEL);
    });
    EXPECT_EQ(SVT_ShowZivData(nullptr, nullptr, r.get()), 0);
    EXPECT_NE(shown.find(L"Device report"), std::wstring::npos);
    EXPECT_NE(shown.find(L"Temp"), std::wstring::npos);
    // "Autozero" does not occur in kReport, so this word has to come from the report's own wording
    // for the decoded entries.
    EXPECT_NE(shown.find(L"Autozero"), std::wstring::npos);
    EXPECT_TRUE(uitest::Boxes().empty());
    EXPECT_TRUE(vtest::MatchesReference(shot, "datawin/ziv_report", {.perChannel = 40, .badFraction = 0.002}));
}

TEST_F(ZivWindowTest, SavedReportAndInvalidRecords) {
    Record r;
    SetDevices(r.get(), {{DEVT_DETECTOR, L"QOZ", L"ZIV data", DVT_BLOB}});
    ItemList* list = LST_Create(QOZ_ReportItemProc);
    QOZ_ParseReportItems(kReport, list);
    std::wstring path = dir_.wfile(L"CRRDATA_report.rtf");
    // Saving answers 1 for success and 0 for failure, the other way round from the search and
    // decode functions, where 0 is success.
    ASSERT_EQ(SVT_SaveDeviceReport(path.c_str(), list), 1);
    std::string bytes = dwtest::ReadBytes(dir_.file("CRRDATA_report.rtf"));
    EXPECT_EQ(bytes.rfind("{\\rtf1\\ansi", 0), 0u);
    EXPECT_NE(bytes.find("{\\qc\\fs20\\b Device report \\par\\par}\r\n"), std::string::npos);
    // The history value x0301000000 from kReport appears as a numbered line, counted from 1 and
    // with a leading 0 added.
    EXPECT_NE(bytes.find("1) 0x0301000000\\par \r\n"), std::string::npos);
    EXPECT_EQ(SVT_SaveDeviceReport(dir_.wfile(L"missing/x.rtf").c_str(), list), 0);
    LST_Destroy(list);

    Record pumpOnly;
    SetDevices(pumpOnly.get(), {{DEVT_PUMP, L"P1", L"ZIV data", DVT_BLOB}});
    // A null record is refused by the return value alone. A record without a usable block shows a
    // message box instead and still returns 0, so both the box and the result are checked.
    EXPECT_EQ(SVT_ShowZivData(nullptr, nullptr, nullptr), ERROR_INVALID_HANDLE);
    EXPECT_TRUE(uitest::Boxes().empty());
    EXPECT_EQ(SVT_ShowZivData(nullptr, nullptr, pumpOnly.get()), 0);
    ASSERT_EQ(uitest::Boxes().size(), 1u);
    EXPECT_EQ(uitest::Boxes()[0].text, L"Invalid input data.");
    // The boxes collect over the whole test, so they are emptied here for the next count to be 1
    // again.
    uitest::Boxes().clear();
    EXPECT_EQ(SVT_ServiceDataStub(nullptr, nullptr, r.get()), ERROR_INVALID_DATA);
    ASSERT_EQ(uitest::Boxes().size(), 1u);
    EXPECT_EQ(uitest::Boxes()[0].text, L"Invalid input data.");
    EXPECT_EQ(SVT_ServiceDataStub(nullptr, nullptr, nullptr), ERROR_INVALID_HANDLE);
}

}  // namespace
