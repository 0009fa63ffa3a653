// The audit entries of device property changes, read back from the audit
// file: per bit, per range half, per trigger field, per table cell, and
// nothing for equal values or records that are not recorded.
#include "model/device_changes.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "devices/triggers.h"
#include "model/audit_trail.h"
#include "platform/core/plt_files.h"
#include "runtime/settings.h"
#include "support/test_support.h"

namespace {

// Zero-based positions in a line split at ';'. kColumns is the exact number of pieces a line must
// have before Entries() takes it as an audit entry.
constexpr int kSource = 10, kDescEn = 11, kColumns = 15;

// Keeps empty pieces, so column positions stay fixed: "a;;b" gives three pieces and an empty text
// gives one. A text that ends with the separator yields a final empty piece, which Entries() has
// to skip.
std::vector<std::string> Split(const std::string& text, char sep) {
    std::vector<std::string> out;
    size_t at = 0;
    for (;;) {
        const size_t end = text.find(sep, at);
        out.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos) return out;
        at = end + 1;
    }
}

class DeviceChangesTest : public ::testing::Test {
protected:
    void SetUp() override {
        settings_.Default = 3;
        // Installed before AUD_Init and withdrawn in TearDown after AUD_Close, so the settings are
        // in place for as long as the audit file is open.
        SET_SetCurrent(&settings_);
        file_ = dir_.file("3audit_20240305.csv");
        ASSERT_EQ(AUD_Init(dir_.wfile(L"3audit_20240305.csv").c_str()), 1);
        dev_ = static_cast<DeviceContext*>(std::calloc(1, sizeof(DeviceContext)));
        std::wcscpy(dev_->label, L"Pump 1");
        // Four strings packed one after another; the last, S-77, is the serial number the entries
        // show as "SN:S-77". The literal is split in two because "\0" directly followed by "1"
        // would be read as the single octal escape "\01".
        static const wchar_t ids[] = L"P-100\0A\0" L"1.0\0S-77\0";
        std::memcpy(dev_->id, ids, sizeof ids);
    }
    void TearDown() override {
        AUD_Close();
        SET_SetCurrent(nullptr);
        std::free(dev_);
    }
    // Source and English text of every entry written so far.
    std::vector<std::pair<std::string, std::string>> Entries() {
        // Flushed first, so that the read below also finds entries that were still buffered.
        AUD_Flush();
        std::vector<std::pair<std::string, std::string>> out;
        const std::string bytes = vtest::ReadFileBytes(file_);
        // The entries begin after the header row, which ends in "Crc"; the 5 added below is the
        // length of "Crc\r\n".
        size_t at = bytes.find("Crc\r\n");
        if (at == std::string::npos) return out;
        for (const std::string& line : Split(bytes.substr(at + 5), '\n')) {
            if (line.size() < 2) continue;
            // The split was at '\n', so a line still ends in '\r'; it is cut off here to keep it
            // out of the last column.
            const auto cols = Split(line.substr(0, line.size() - 1), ';');
            if (cols.size() != size_t(kColumns)) continue;
            out.emplace_back(cols[kSource], cols[kDescEn]);
        }
        return out;
    }
    std::vector<std::string> Texts() {
        std::vector<std::string> t;
        for (const auto& e : Entries()) t.push_back(e.second);
        return t;
    }
    // The record holds the old value in val, and the new one goes to DEV_AuditParamChange
    // separately. The tests set guid and val themselves where they need them.
    ParamRecord Rec(const wchar_t* name, uint32_t guit, uint32_t type, uint32_t flags = DPF_ADJUSTABLE) {
        ParamRecord r{};
        DEV_InitParam(&r, name, L"", L"", flags, type);
        r.guit = guit;
        return r;
    }

    vtest::TempDir dir_;
    std::string file_;
    ProgramSettings settings_;
    DeviceContext* dev_ = nullptr;
};

TEST_F(DeviceChangesTest, OneEntryPerChangedPart) {
    ParamRecord range = Rec(L"Window", DPK_RANGE, DVT_UINT);
    // Only the low half will differ (10 to 12), so the equal high half of 20 must give no entry.
    range.val.u = DPK_RANGE_MAKE(10, 20);
    ParamValue v{};
    v.u = DPK_RANGE_MAKE(12, 20);
    DEV_AuditParamChange(AUDOP_METHOD, dev_, &range, &v);

    ParamRecord bits = Rec(L"Channels", DPK_BITS, DVT_UINT);
    bits.guid = L"A\0B\0C\0";
    // 0b101 ^ 0b011 = 0b110: bit 0 (A) is set in both and stays silent, bit 1 (B) turns on, bit 2
    // (C) turns off.
    bits.val.u = 0b101;
    v.u = 0b011;
    DEV_AuditParamChange(AUDOP_METHOD, dev_, &bits, &v);

    ParamRecord list = Rec(L"Speed", DPK_LIST, DVT_UINT);
    std::wcscpy(list.suf, L" A");
    std::wcscpy(list.unit, L"rpm");
    // The value is an index into these names, so 0 to 2 reads as Low to High.
    list.guid = L"Low\0Medium\0High\0";
    list.val.u = 0;
    v.u = 2;
    DEV_AuditParamChange(AUDOP_METHOD, dev_, &list, &v);

    ParamRecord trig = Rec(L"Input 1", DPK_TRIGGER, DVT_UINT);
    // Two of the four fields change: the first from 3 (both) to 2 (up), the second from 1 (mark)
    // to 3 (stop). The action entry comes first although the action is the second argument.
    trig.val.u = TRIGW_MAKE(3, 1, 0, 0);
    v.u = TRIGW_MAKE(2, 3, 0, 0);
    DEV_AuditParamChange(AUDOP_METHOD, dev_, &trig, &v);

    const auto entries = Entries();
    const std::vector<std::string> expect = {
        "Property Window low range was changed from 10 to 12.",
        "Property Channels, B was checked.",
        "Property Channels, C was unchecked.",
        "Property Speed A [rpm] was changed from Low to High.",
        "Property Input 1 action was changed from mark to stop.",
        "Property Input 1 trigger was changed from both to up.",
    };
    // Must be fatal on a mismatch, since the loop below indexes entries by the expected count.
    ASSERT_EQ(entries.size(), expect.size());
    for (size_t i = 0; i < expect.size(); ++i) {
        EXPECT_EQ(entries[i].second, expect[i]);
        EXPECT_EQ(entries[i].first, "Pump 1 (SN:S-77)");
    }
}

TEST_F(DeviceChangesTest, NothingForEqualUnrecordedOrSameNamedChanges) {
    ParamRecord trig = Rec(L"Input 1", DPK_TRIGGER, DVT_UINT);
    trig.val.u = TRIGW_MAKE(0, 2, 0, 0);
    ParamValue v{};
    v.u = TRIGW_MAKE(1, 2, 0, 0);  // edges 0 and 1 are both "down"
    DEV_AuditParamChange(AUDOP_METHOD, dev_, &trig, &v);
    ParamRecord num = Rec(L"Gain", 0, DVT_INT);
    num.val.i = 4;
    v.i = 4;
    DEV_AuditParamChange(AUDOP_METHOD, dev_, &num, &v);
    // The values differ here (0 against 5), so it is the flags, without DPF_ADJUSTABLE, that keep
    // this change out of the audit.
    ParamRecord internal = Rec(L"Gain", 0, DVT_INT, DPF_WRITABLE);
    v.i = 5;
    DEV_AuditParamChange(AUDOP_METHOD, dev_, &internal, &v);
    DEV_AuditParamChange(AUDOP_METHOD, dev_, nullptr, &v);
    DEV_AuditParamChange(AUDOP_METHOD, dev_, &num, nullptr);
    EXPECT_TRUE(Entries().empty());
    // Without a device the source is empty; a plain number by its value text.
    DEV_AuditParamChange(AUDOP_METHOD, nullptr, &num, &v);
    const auto entries = Entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].second, "Property Gain was changed from 4 to 5.");
}

// One 12-byte row: a flow in hundredths and a name of four UTF-16LE units.
std::string Row(uint32_t flow, const char* name) {
    // Lowest byte first: 150 (0x96) becomes 96 00 00 00. Shorter names are filled with zero units
    // and longer ones cut, so a row keeps its 12 bytes.
    std::string r;
    for (int i = 0; i < 4; ++i) r.push_back(char((flow >> (8 * i)) & 0xFF));
    for (int i = 0; i < 4; ++i) {
        r.push_back(i < int(std::strlen(name)) ? name[i] : 0);
        r.push_back(0);
    }
    return r;
}

TEST_F(DeviceChangesTest, TableCellsByRowAndColumn) {
    ParamRecord table = Rec(L"Program", DPK_INFO, DVT_BLOB);
    // The widths 4 and 8 add up to one row, and the 100 scales the raw flow: 175 prints as 1.75.
    // The bracketed unit is left out of the column name and follows the new value.
    table.guid = L"C2;A|Flow [ml/min];4;100;%.2f|Name;8;1;%s";
    std::string before = Row(150, "ab") + Row(200, "cd");
    // Row A changes its flow and row B its name. Row C has no old counterpart, so it gives a
    // single entry that joins its cells and shows --- for the column and the old value.
    std::string after = Row(175, "ab") + Row(200, "cx") + Row(300, "ef");
    table.val.blob.len = uint32_t(before.size());
    table.val.blob.data = before.data();
    ParamValue v{};
    v.blob.len = uint32_t(after.size());
    v.blob.data = after.data();
    DEV_AuditParamChange(AUDOP_METHOD, dev_, &table, &v);
    const std::vector<std::string> expect = {
        "Property Program, row A column Flow was changed from 1.50 to 1.75 ml/min.",
        "Property Program, row B column Name was changed from cd to cx.",
        "Property Program, row C column --- was changed from --- to 3.00, ef.",
    };
    EXPECT_EQ(Texts(), expect);
    // A descriptor that does not parse names no cell.
    table.guid = L"X";
    DEV_AuditParamChange(AUDOP_METHOD, dev_, &table, &v);
    // Texts() rereads the whole file, so an unchanged count means the second call added nothing.
    EXPECT_EQ(Texts().size(), expect.size());
}

}  // namespace
