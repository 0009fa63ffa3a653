// Device message boxes checked in the process-log file, identification
// answers, value and hex texts, firmware numbers and the sample id.
#include "devices/device_messages.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "runtime/process_log.h"
#include "support/test_support.h"

namespace {

// Holds copies of the texts, since the caller's pointers need not outlive the call.
struct Box {
    std::wstring text, caption;
    UINT type;
};
// Global because the handler is a plain function without a context argument. It has no lock: a
// test that shows a box from another thread must join that thread before it reads the list.
std::vector<Box> g_boxes;
// Stands in for the real box and answers IDOK at once, so no test waits for a user. Null texts are
// stored as empty, since a std::wstring must not be built from null.
int RecordBox(HWND, LPCWSTR text, LPCWSTR caption, UINT type) {
    g_boxes.push_back({text ? text : L"", caption ? caption : L"", type});
    return IDOK;
}

// Builds a bare device with nothing but its identification list; n counts characters including the
// zeros and must fit the id field. The rest is zero from calloc, which ends the list. The caller
// releases it with std::free, not DEV_Free.
DeviceContext* MakeDevice(const wchar_t* ids, size_t n) {
    auto* dev = static_cast<DeviceContext*>(std::calloc(1, sizeof(DeviceContext)));
    std::memcpy(dev->id, ids, n * sizeof(wchar_t));
    return dev;
}

class DeviceMessagesTest : public ::testing::Test {
protected:
    void SetUp() override {
        previous_ = PLT_SetMessageBoxHandler(RecordBox);
        g_boxes.clear();
        PLOG_SetEnabled(0);
        PLOG_Stop();
        path_ = dir_.file("process.log");
        // Here the log starts switched off, so a test decides when boxes begin to be logged.
        PLOG_Configure(dir_.wfile(L"process.log").c_str(), 0);
    }
    void TearDown() override {
        PLOG_SetEnabled(0);
        PLOG_Stop();
        // The handler is shared by the process, so the one found in SetUp goes back.
        PLT_SetMessageBoxHandler(previous_);
    }
    // Returns the whole file, so a later call also contains the lines of earlier ones.
    std::string Logged() {
        PLOG_Flush();
        return vtest::ReadFileBytes(path_);
    }
    vtest::TempDir dir_;
    std::string path_;
    PLT_MessageBoxHandler previous_ = nullptr;
};

TEST_F(DeviceMessagesTest, BoxesAreLoggedOnlyWhileLoggingIsOn) {
    EXPECT_EQ(DEV_MessageBox(nullptr, L"Lamp off", L"Pump", L"P1", MB_OK), IDOK);
    ASSERT_EQ(g_boxes.size(), 1u);
    EXPECT_EQ(g_boxes[0].caption, L"Pump");
    EXPECT_EQ(Logged().find("Box_"), std::string::npos);

    PLOG_SetEnabled(1);
    // From another thread, as drivers do: caption, no source, a text with line breaks.
    std::thread([] { DEV_MessageBox(nullptr, L"Line one\r\nline two", L"Warning", nullptr, MB_ICONWARNING); })
        .join();
    DEV_MessageBox(nullptr, nullptr, nullptr, L"Oven", MB_OK);
    const std::string log = Logged();
    // A missing source is logged as "main", and carriage return and line feed become one
    // underscore apiece, which keeps the entry on a single line.
    EXPECT_NE(log.find("\tinternal\tVELTAR\tWarningBox_main - Line one__line two\t---\n"), std::string::npos) << log;
    // A null caption is logged as "MB" and a null text as "?".
    EXPECT_NE(log.find("\tMBBox_Oven - ?\t"), std::string::npos) << log;
    ASSERT_EQ(g_boxes.size(), 3u);
    EXPECT_EQ(g_boxes[1].text, L"Line one\r\nline two");  // the box itself keeps its text
    EXPECT_EQ(g_boxes[1].type, MB_ICONWARNING);
}

TEST_F(DeviceMessagesTest, IdentificationAnswers) {
    // The identification list ends at its first empty item, so an item
    // missing in the middle hides the ones after it.
    static const wchar_t kNoSerial[] = L"UV-9\0A\0" L"2.14\0";
    static const wchar_t kModelOnly[] = L"UV-9\0";
    static const wchar_t kNothing[] = L"";
    struct Case {
        const wchar_t* ids;
        size_t n;
        const wchar_t* text;
    };
    const Case cases[] = {
        {kNoSerial, sizeof kNoSerial / sizeof(wchar_t), L"Found: UV-9 (type: A, fw: 2.14, sn: ?)."},
        {kModelOnly, sizeof kModelOnly / sizeof(wchar_t), L"Found: UV-9 (type: ?, fw: ?, sn: ?)."},
        {kNothing, 1, L"Found: ??? (type: ?, fw: ?, sn: ?)."},
    };
    for (const Case& c : cases) {
        DeviceContext* dev = MakeDevice(c.ids, c.n);
        g_boxes.clear();
        EXPECT_EQ(DEV_ShowIdentifyResult(nullptr, dev, 1), IDOK);
        ASSERT_EQ(g_boxes.size(), 1u);
        EXPECT_EQ(g_boxes[0].text, c.text);
        EXPECT_EQ(g_boxes[0].caption, L"Device identification");
        EXPECT_EQ(g_boxes[0].type, MB_OK);
        std::free(dev);
    }
    g_boxes.clear();
    PLOG_SetEnabled(1);
    DEV_ShowIdentifyResult(nullptr, nullptr, 0);
    ASSERT_EQ(g_boxes.size(), 1u);
    EXPECT_EQ(g_boxes[0].text, L"Communication error!");
    EXPECT_EQ(g_boxes[0].caption, L"Error");
    EXPECT_EQ(g_boxes[0].type, MB_ICONERROR);
    // The log entry joins the caption "Error", the word "Box" and the source "TestID".
    EXPECT_NE(Logged().find("ErrorBox_TestID - Communication error!"), std::string::npos);
}

TEST(DeviceTexts, FirmwareNumberSampleIdAndValueTexts) {
    // The literal is split because "\0312" would be read as the octal escape \031 followed by 2.
    // The firmware is the third item, and its number ends at the first character that is no digit.
    static const wchar_t kIds[] = L"M\0V\0" L"312b\0";
    DeviceContext* dev = MakeDevice(kIds, sizeof kIds / sizeof(wchar_t));
    EXPECT_EQ(DEV_GetFirmwareNumber(dev), 312u);
    std::memset(dev->id, 0, sizeof dev->id);
    EXPECT_EQ(DEV_GetFirmwareNumber(dev), 0u);
    EXPECT_EQ(DEV_GetFirmwareNumber(nullptr), 0u);
    std::free(dev);

    const wchar_t* before = DEV_GetSampleId();
    // The checks compare addresses, so the setter keeps the pointer itself. The text is static to
    // stay valid after this test.
    static const wchar_t sample[] = L"S-001";
    DEV_SetSampleId(nullptr);
    EXPECT_EQ(DEV_GetSampleId(), before);
    DEV_SetSampleId(sample);
    EXPECT_EQ(DEV_GetSampleId(), sample);

    StrBufW* buf = UTL_CreateStrBufW(L"");
    ParamRecord rec{};
    rec.type = DVT_BLOB;
    unsigned char bytes[] = {0x01, 0xAB, 0x00};
    ParamValue v{};
    v.blob.len = 3;
    v.blob.data = bytes;
    EXPECT_EQ(DEV_AppendValueText(buf, &rec, &v, 0), 1);
    // The length decides what is shown, so the zero byte at the end appears too.
    EXPECT_STREQ(UTL_GetStrBufTextW(buf), L" '01AB00'");
    UTL_ClearStrBufW(buf);
    ParamValue u{};
    u.u = 0xA1B2;
    DEV_AppendHexValue(buf, DVT_UINT, &u, 0);
    // With a last argument of 0 the bytes appear in memory order, so 0xA1B2 starts with B2; with 1
    // the highest byte comes first.
    EXPECT_STREQ(UTL_GetStrBufTextW(buf), L"B2A10000h");
    UTL_ClearStrBufW(buf);
    DEV_AppendHexValue(buf, DVT_UINT, &u, 1);
    EXPECT_STREQ(UTL_GetStrBufTextW(buf), L"0000A1B2h");
    EXPECT_EQ(DEV_AppendValueText(nullptr, &rec, &v, 0), 0);
    EXPECT_EQ(DEV_AppendHexValueChecked(buf, DVT_UINT, nullptr, 0), 0);
    UTL_FreeStrBufW(buf);
}

}  // namespace
