// The MOLA family's error reporting: newly set bits reported once with
// their severity, the top error, the code lists and the texts of states,
// actions and sources.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devices/device_context.h"
#include "devices/device_params.h"
#include "devices/station_messages.h"
#include "drivers/ccd/ccd_stream.h"
#include "drivers/ccd/mola.h"
#include "drivers/ccd/mola_errors.h"
#include "sim/ccd/ccd_lines.h"
#include "testdrivers/recording_window.h"

namespace {

// One device error as the window received it. The tests set error bits on a device, call the
// reporting functions or parse a status line, and the driver sends a message for each newly set
// bit to the window, whose handler adds a Report. The reporting functions compare with a last
// value kept by the caller, so the order of calls within a test decides what counts as new.
struct Report {
    int severity;
    int code;
    std::wstring text;
};

// Holds a bare device that is never opened, as the reporting needs just its parameters and the
// window handle. TearDown frees the device while the window, a member, still exists.
class MolaErrors : public ::testing::Test {
protected:
    void SetUp() override {
        dev = DEV_Create(MOLA_Create);
        ASSERT_NE(dev, nullptr);
        dev->notifyWnd = window.hwnd();
    }
    void TearDown() override {
        if (dev) DEV_Free(dev);
    }
    static void Set(uint8_t set[8], std::initializer_list<int> bits) {
        // Bit 45 is byte 5, bit 5. Bits are added with OR, so those of an earlier call stay set.
        for (int b : bits) set[b / 8] |= uint8_t(1u << (b % 8));
    }

    std::vector<Report> reports;
    // Declared after reports, which its handler fills. The text is copied into a string because
    // the pointer belongs to the message, and a null text becomes an empty one.
    testkit::MessageWindow window{[this](UINT msg, WPARAM, LPARAM l) -> std::optional<LRESULT> {
        if (msg != APPM_DEVICEERROR) return std::nullopt;
        const auto* r = reinterpret_cast<const DeviceErrorReport*>(l);
        reports.push_back({r->severity, r->code, r->text ? r->text : L""});
        return 0;
    }};
    DeviceContext* dev = nullptr;
};

TEST_F(MolaErrors, ReportsEachNewWordBitOnceWithItsSeverity) {
    uint32_t last = 0;
    // Both bits are new, so the result is 1 and two reports follow, lowest bit first. The code is
    // the bit plus one: bit 9 gives 10.
    EXPECT_EQ(MOLA_ReportNewErrorWord(dev, (1u << 0) | (1u << 9), &last, MOLA_ErrorCodeText), 1);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].code, 1);
    EXPECT_EQ(reports[0].severity, 3);
    EXPECT_EQ(reports[1].code, 10);
    EXPECT_EQ(reports[1].severity, 2);
    EXPECT_EQ(reports[1].text, L"ERR1 bit1: Bad identification of light peak caused by low light intensity.");
    // Still set: nothing new; cleared and set again: reported again.
    EXPECT_EQ(MOLA_ReportNewErrorWord(dev, 1u, &last, MOLA_ErrorCodeText), 0);
    EXPECT_EQ(MOLA_ReportNewErrorWord(dev, 1u | (1u << 9), &last, MOLA_ErrorCodeText), 1);
    EXPECT_EQ(reports.size(), 3u);
}

TEST_F(MolaErrors, ReportsSetBitsHighestFirstAndNeverLostData) {
    uint8_t set[8] = {}, last[8] = {};
    Set(set, {45});
    // Bit 45 is set, yet it is neither reported nor taken as the top error.
    EXPECT_EQ(MOLA_ReportNewErrorSet(dev, set, last, MOLA_ErrorBitText), 0);
    EXPECT_EQ(MOLA_TopErrorBit(set), -1);
    EXPECT_TRUE(reports.empty());
    Set(set, {3, 34, 57});
    dev->params[23].val.u = 0;  // leakage only a warning
    // Bit 45 is still in the set, so four bits give three reports. Here the code is the bit number
    // itself, without the plus one of the error word.
    EXPECT_EQ(MOLA_ReportNewErrorSet(dev, set, last, MOLA_ErrorBitText), 1);
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[0].code, 57);
    EXPECT_EQ(reports[0].severity, 2);
    EXPECT_EQ(reports[0].text, L"Leakage!");
    EXPECT_EQ(reports[1].code, 34);
    EXPECT_EQ(reports[1].severity, 2);
    EXPECT_EQ(reports[2].code, 3);
    EXPECT_EQ(reports[2].severity, 3);
    EXPECT_EQ(MOLA_TopErrorBit(set), 57);
    // Leakage as an error once it is used so.
    uint8_t none[8] = {};
    dev->params[23].val.u = 3;
    // An empty set clears last, so the following call sees each bit as new. Reports are emptied in
    // between to leave index 0 for leakage, the highest bit.
    MOLA_ReportNewErrorSet(dev, none, last, MOLA_ErrorBitText);
    reports.clear();
    MOLA_ReportNewErrorSet(dev, set, last, MOLA_ErrorBitText);
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports[0].severity, 3);
    EXPECT_EQ(MOLA_TopErrorBit(nullptr), -1);
}

TEST_F(MolaErrors, StatusRecordsReportNewBitsAndTheTopError) {
    vsim::ccd::StatusRecord r;
    r.SetHeader(6, 2, 1, 0, 0, 0, 0x100, (1ull << 3) | (1ull << 57), 0);
    const std::string line = vsim::ccd::StatusLine("STs", r, true);
    ASSERT_EQ(CCDD_ParseStatusLineAt(dev, line.data(), 10), 0);
    // The same record with a later third argument: its bits 3 and 57 are already known, so the
    // count stays at two.
    ASSERT_EQ(CCDD_ParseStatusLineAt(dev, line.data(), 20), 0);
    EXPECT_EQ(reports.size(), 2u);  // once per newly set bit
    // The top error is the highest bit, stored by its number.
    EXPECT_EQ(dev->params[94].val.i, 57);
}

TEST(MolaTexts, CodesAndNames) {
    wchar_t out[64];
    // The result counts all six bits, while the text stops after five codes and marks the rest
    // with dots.
    EXPECT_EQ(MOLA_ErrorWordCodes(0x3F, out, 64, 5), 6);
    EXPECT_STREQ(out, L"1,2,3,4,5,...");
    EXPECT_EQ(MOLA_ErrorWordCodes(0, out, 64, 5), 0);
    EXPECT_STREQ(out, L"None");
    // 0x01 in byte 0 is bit 0, and 0x02 in byte 7 is 7 * 8 + 1 = 57. The set lists bit numbers
    // from 0, the word codes from 1.
    uint8_t set[8] = {0x01, 0, 0, 0, 0, 0, 0, 0x02};
    EXPECT_EQ(MOLA_ErrorSetCodes(set, out, 64, 5), 2);
    EXPECT_STREQ(out, L"0,57");
    EXPECT_STREQ(MOLA_ErrorBitText(45), L"Transmit data lost error (not logging)!");
    EXPECT_STREQ(MOLA_ErrorBitText(15), L"Device \"Extended Information\" read error!");
    // Bits run from 0 to 63, so 64 is the first number past the end.
    EXPECT_STREQ(MOLA_ErrorBitText(64), L"Unknown error!");
    EXPECT_STREQ(MOLA_ErrorCodeText(0), L"No error.");
    EXPECT_STREQ(MOLA_ErrorCodeText(32), L"ERR3 bit7: Occurrence of any error that is not listed.");
    EXPECT_STREQ(MOLA_StateText(1), L"Init lamp");
    EXPECT_STREQ(MOLA_StateText(20), L"Shutter test");
    // Cut to the low byte, 255, and printed in decimal, whereas unknown actions and sources are
    // printed in hex.
    EXPECT_STREQ(MOLA_StateText(0x1FF), L"Unknown 255");
    EXPECT_STREQ(MOLA_ActionText(0xA0), L"Power on");
    EXPECT_STREQ(MOLA_ActionText(0x17), L"Unknown 0x17");
    EXPECT_STREQ(MOLA_ActionSourceText(1), L"automatic");
    EXPECT_STREQ(MOLA_ActionSourceText(9), L"unknown 0x09");
    EXPECT_STREQ(MOLA_LampStateText(5), L"???");
    EXPECT_STREQ(MOLA_LampStateText(1), L"on");
}

}  // namespace
