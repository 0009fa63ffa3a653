// What the NVDA7000's windows write without a window: the shown spectrum
// saved as text (its header, rounding, an empty spectrum and the failures)
// and the device-log rows with the entry's flags, lamps and bit texts.
#include <gtest/gtest.h>

#include <cstring>
#include <cwchar>
#include <memory>
#include <string>

#include "devices/device_context.h"
#include "devices/device_lifecycle.h"
#include "devices/device_params.h"
#include "devices/property_values.h"
#include "drivers/frame_a/module_reports.h"
#include "drivers/frame_a/nvda7000.h"
#include "foundation/bytes.h"
#include "foundation/str_buf.h"
#include "platform/core/winerror.h"
#include "support/test_support.h"

namespace {

std::string Narrow(const std::wstring& w) { return std::string(w.begin(), w.end()); }

TEST(NvdaScanText, HeaderAndOneLineAPoint) {
    vtest::TempDir tmp;
    const std::wstring file = tmp.wfile(L"scan.txt");
    const double x[3] = {200, 201.4, 202.6};
    const double y[3] = {1.005, -12.344, 2999.999};
    ASSERT_EQ(NVDA_SaveScanText(file.c_str(), 3, x, y), 0);
    // A text-mode file: the lines end as the platform's text files do.
    EXPECT_EQ(vtest::ReadFileBytes(Narrow(file)), "Index\tSignal\r\n200\t1.00\r\n201\t-12.34\r\n203\t3000.00\r\n");
    // No points: the header alone, over the earlier file.
    ASSERT_EQ(NVDA_SaveScanText(file.c_str(), 0, x, y), 0);
    EXPECT_EQ(vtest::ReadFileBytes(Narrow(file)), "Index\tSignal\r\n");
}

TEST(NvdaScanText, MissingArgumentsAndUncreatableFile) {
    vtest::TempDir tmp;
    const double v[1] = {1};
    EXPECT_EQ(NVDA_SaveScanText(nullptr, 1, v, v), ERROR_INVALID_HANDLE);
    EXPECT_EQ(NVDA_SaveScanText(tmp.wfile(L"a.txt").c_str(), 1, nullptr, v), ERROR_INVALID_HANDLE);
    EXPECT_EQ(NVDA_SaveScanText(tmp.wfile(L"a.txt").c_str(), 1, v, nullptr), ERROR_INVALID_HANDLE);
    EXPECT_EQ(NVDA_SaveScanText(tmp.wfile(L"no/such/folder/a.txt").c_str(), 1, v, v), 2);
}

TEST(NvdaLogRows, ColumnsAndTheEntrysLine) {
    StrBufW* out = UTL_CreateStrBufW(L"");
    ASSERT_NE(out, nullptr);
    struct Case {
        int column;
        uint32_t value;
        const wchar_t* text;
    };
    for (const Case& c : {Case{0, 6, L"Measure"}, Case{0, 7, L"Unknown (7)"}, Case{1, 15, L"Deuterium lamp failed to init!"},
                          Case{2, 6, L"Leakage sensor active, please check the liquid leaks."}}) {
        SCOPED_TRACE(c.column);
        UTL_ClearStrBufW(out);
        EXPECT_EQ(NVDA_LogRowProc(nullptr, out, c.column, c.value, nullptr), 0);
        EXPECT_STREQ(out->text, c.text);
    }
    DLA_LogEntry e{};
    StoreLE32(e.bytes + 48, 0x105);
    e.bytes[20] = 1;
    e.bytes[21] = 2;
    StoreLE32(e.bytes + 28, 1u << 15);
    StoreLE32(e.bytes + 32, 1u << 1);  // error bit 33
    StoreLE32(e.bytes + 36, 1u << 6);
    UTL_ClearStrBufW(out);
    EXPECT_EQ(NVDA_LogRowProc(nullptr, out, 3, 0, &e), 1);
    EXPECT_STREQ(out->text,
                 L"f:00000105h, D2:1, W:2, ERR15: Deuterium lamp failed to init!, ERR33: FRAM data not integrity!, "
                 L"WRN06: Leakage sensor active, please check the liquid leaks.");
    // Without an entry, and for other columns, nothing is written.
    UTL_ClearStrBufW(out);
    EXPECT_EQ(NVDA_LogRowProc(nullptr, out, 3, 0, nullptr), 0);
    EXPECT_EQ(NVDA_LogRowProc(nullptr, out, 4, 0, &e), 0);
    EXPECT_EQ(out->length, 0u);
    EXPECT_EQ(NVDA_LogRowProc(nullptr, nullptr, 0, 6, nullptr), 0);
    UTL_FreeStrBufW(out);
}

// The settings tables and the information blocks keep their descriptors:
// the pages draw the tables and the report lists the fields from them; a
// data file stores each as a list ended by an empty item.
TEST(NvdaBlocks, CarryTheirDescriptors) {
    std::unique_ptr<DeviceContext, int (*)(DeviceContext*)> dev(DEV_Create(NVDA_Create), DEV_Free);
    ASSERT_NE(dev, nullptr);
    for (int i : {NVDA_WL_TABLE, NVDA_AO_TABLE, NVDA_SPEC_TABLE}) {
        ASSERT_NE(dev->params[i].guid, nullptr) << i;
        EXPECT_EQ(dev->params[i].guid[0], L'C') << i;
    }
    for (int i = NVDA_TIME_INFO; i <= NVDA_CALIB_INFO; ++i) {
        ASSERT_NE(dev->params[i].guid, nullptr) << i;
        EXPECT_EQ(dev->params[i].guid[0], L'|') << i;
    }
    for (int i : {NVDA_WL_TABLE, NVDA_AO_TABLE, NVDA_SPEC_TABLE, NVDA_TIME_INFO, NVDA_CALIB_INFO}) {
        const wchar_t* d = dev->params[i].guid;
        EXPECT_EQ(d[std::wcslen(d) + 1], L'\0') << i;
        EXPECT_EQ(DEV_MultiStrLength(d), static_cast<int>(std::wcslen(d)) + 2) << i;
    }
    ParamRecord& ethernet = dev->params[NVDA_ETHERNET_INFO];
    auto* block = static_cast<uint8_t*>(ethernet.val.blob.data);
    block[0] = 1;
    StoreLE32(block + 4, 0x0A01A8C0);
    StrBufW* out = UTL_CreateStrBufW(L"");
    ASSERT_EQ(DEV_FormatInfoList(out, ethernet.guid, block, ethernet.val.blob.len), 1);
    const std::wstring text = out->text;
    UTL_FreeStrBufW(out);
    EXPECT_NE(text.find(L"netlink: up"), std::wstring::npos) << Narrow(text);
    EXPECT_NE(text.find(L"IP: 192.168.1.10"), std::wstring::npos) << Narrow(text);
}

}  // namespace
