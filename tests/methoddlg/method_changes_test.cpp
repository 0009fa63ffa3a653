// The audit texts of a confirmed method dialog, read back from a real audit
// file: one field of each section changed at a time gives exactly its
// entry, identical records give none, and the section mask chooses what is
// compared.
#include "methoddlg/method_changes.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <functional>
#include <string>
#include <vector>

#include "devices/comm_link.h"
#include "devices/device_context.h"
#include "devices/device_list.h"
#include "devices/driver_registry.h"
#include "foundation/str_util.h"
#include "model/audit_trail.h"
#include "model/control_config.h"
#include "model/method.h"
#include "runtime/settings.h"
#include "support/test_support.h"
#include "testdrivers/search_test_driver.h"

namespace {

// Zero-based positions in a line of the audit file, and the number of columns a complete line has.
constexpr int kSeverity = 9, kSource = 10, kDescEn = 11, kColumns = 15;

// Keeps empty fields, since the columns are found by position: "a;;b" gives a, an empty string and
// b. A separator at the end adds one more empty string, and empty text gives a single one.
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

struct Entry {
    std::string severity, source, text;
};

// Holds an original and an edited method record plus a real audit file. A test prepares old_,
// copies it with Same(), changes new_, logs the difference and reads the file back.
class MethodChangesTest : public ::testing::Test {
protected:
    void SetUp() override {
        settings_.Default = 2;
        SET_SetCurrent(&settings_);
        // The previous registry is kept for TearDown, so the test drivers do not leak into other
        // tests.
        oldRegistry_ = DEV_SetRegistry(sdrv::kRegistry);
        file_ = dir_.file("2audit.csv");
        ASSERT_EQ(AUD_Init(dir_.wfile(L"2audit.csv").c_str()), 1);
        ASSERT_EQ(MTH_Init(&old_), 0);
        ASSERT_EQ(MTH_Init(&new_), 0);
    }
    // The records are cleared while the test registry and settings are still in place, because
    // their devices were created from that registry.
    void TearDown() override {
        MTH_Clear(&old_);
        MTH_Clear(&new_);
        AUD_Close();
        DEV_SetRegistry(oldRegistry_);
        SET_SetCurrent(nullptr);
    }
    // Returns the entries written since SetUp, not just those of the last call, so a test that
    // logs repeatedly must compare with an earlier count.
    std::vector<Entry> Entries() {
        // Without the flush, entries still held in memory could be missing from the file.
        AUD_Flush();
        std::vector<Entry> out;
        const std::string bytes = vtest::ReadFileBytes(file_);
        // Entries start after the header line, which ends in Crc; the 5 skipped below are those
        // three letters and the CRLF.
        size_t at = bytes.find("Crc\r\n");
        if (at == std::string::npos) return out;
        for (const std::string& line : Split(bytes.substr(at + 5), '\n')) {
            // Drops the empty piece after the last line feed.
            if (line.size() < 2) continue;
            // The split was at the line feed, so the carriage return is still there and is cut off
            // here.
            const auto cols = Split(line.substr(0, line.size() - 1), ';');
            // Lines with another number of columns are passed over; a semicolon inside a text
            // would have this effect.
            if (cols.size() != size_t(kColumns)) continue;
            out.push_back({cols[kSeverity], cols[kSource], cols[kDescEn]});
        }
        return out;
    }
    std::vector<std::string> Texts() {
        std::vector<std::string> t;
        for (const auto& e : Entries()) t.push_back(e.text);
        return t;
    }
    DeviceContext* AddDevice(MethodRecord& m, const wchar_t* driver, const wchar_t* label) {
        DeviceContext* dev = DEV_CreateByName(driver);
        // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a
        // value.
        EXPECT_NE(dev, nullptr);
        if (!dev) return nullptr;
        DEV_SetLabel(dev, label);
        EXPECT_EQ(DEV_AddToList(dev, &m.devices), 0);
        return dev;
    }
    // Copies old_ over new_, so it belongs after old_ is set up and before new_ is edited. A
    // failed ASSERT here leaves just this helper, and the test goes on.
    void Same() { ASSERT_EQ(MTH_CopySections(&old_, &new_, 0xFFFE, 0), 0); }

    vtest::TempDir dir_;
    std::string file_;
    ProgramSettings settings_;
    const DriverRegistryEntry* oldRegistry_ = nullptr;
    MethodRecord old_{};
    MethodRecord new_{};
};

TEST_F(MethodChangesTest, IdenticalMethodsGiveNoEntry) {
    // Gives the comparison a device pair to look at as well, not merely empty lists.
    AddDevice(old_, L"VSER", L"Serial 1");
    Same();
    MDL_LogMethodChanges(&old_, &new_, 0xFFFE);
    EXPECT_TRUE(Entries().empty());
}

TEST_F(MethodChangesTest, OneFieldOfEachSectionGivesItsText) {
    struct Case {
        const char* what;
        std::function<void(MethodRecord&)> change;
        Entry expected;
    };
    // The name and description are heap strings owned by the record, so the old one is freed
    // before it is replaced. The description starts out empty, which leaves two blanks after
    // "from" in the expected text. An empty expected text stands for a flipped switch, whose
    // direction depends on its default.
    const std::vector<Case> cases = {
        {"name", [](MethodRecord& m) { std::free(m.info.name); m.info.name = UTL_DupWLen(L"Gradient B", -1, 0); },
         {"0", "Method info", "Parameter Method name was changed from Noname to Gradient B."}},
        {"description", [](MethodRecord& m) { std::free(m.info.description); m.info.description = UTL_DupWLen(L"C18", -1, 0); },
         {"0", "Method info", "Parameter Method description was changed from  to C18."}},
        {"sample id", [](MethodRecord& m) { std::wcscpy(m.analysis.SampleID, L"S-7"); },
         {"0", "Analysis", "Parameter Sample ID was changed from Sample to S-7."}},
        {"autostop time", [](MethodRecord& m) { m.analysis.AutostopTime = 12.5; },
         {"0", "Analysis", "Parameter Autostop time [min] was changed from 10 to 12.5."}},
        {"autostop", [](MethodRecord& m) { m.analysis.AutostopEnable = !m.analysis.AutostopEnable; },
         {"0", "Analysis", ""}},
        {"start mode", [](MethodRecord& m) { m.analysis.ExStartMode = 2; },
         {"0", "Analysis", "Parameter External start/stop mode was changed from Start only to Start-stop."}},
        {"mark mode", [](MethodRecord& m) { m.analysis.MarkMode = 1; },
         {"0", "Analysis", "Parameter Mark mode was changed from Manual & ext. to External only."}},
        {"runs", [](MethodRecord& m) { m.analysis.MaxRuns = 7; },
         {"0", "Analysis", "Parameter Number of analysis was changed from 1 to 7."}},
        {"show", [](MethodRecord& m) { m.analysis.ShowDataWindow = !m.analysis.ShowDataWindow; },
         {"0", "Analysis", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a fresh old_, and Same() then wipes the change of the previous
        // case from new_.
        MTH_Clear(&old_);
        MTH_Init(&old_);
        // Fixed start values, since the expected texts name them: "from 10" and "from 1".
        old_.analysis.AutostopTime = 10.0;
        old_.analysis.MaxRuns = 1;
        Same();
        c.change(new_);
        // The audit file keeps growing over the cases, so exactly one entry more than before is
        // required.
        const size_t before = Entries().size();
        MDL_LogMethodChanges(&old_, &new_, 0xFFFE);
        const auto all = Entries();
        ASSERT_EQ(all.size(), before + 1);
        const Entry& got = all.back();
        EXPECT_EQ(got.source, c.expected.source);
        if (!c.expected.text.empty()) EXPECT_EQ(got.text, c.expected.text);
        else EXPECT_NE(got.text.find("was changed from"), std::string::npos) << got.text;
    }
}

TEST_F(MethodChangesTest, SerialSettingsAndLabelOfAPairedDevice) {
    DeviceContext* a = AddDevice(old_, L"VSER", L"Pump");
    ASSERT_NE(a, nullptr);
    // The field is a code and not the number itself: 0 is logged as 1 and 2 as 2.
    a->link.stopBits = 0;
    Same();
    // The copy in new_ is a device of its own, so the edits below leave the values of a as the old
    // side.
    DeviceContext* b = new_.devices.items[0];
    b->link.stopBits = 2;
    // Port and timeout are moved relative to the driver's defaults, and the expected texts are
    // built from the same values.
    b->link.comPort = a->link.comPort + 1;
    b->link.timeout = a->link.timeout + 500;
    MDL_LogMethodChanges(&old_, &new_, MTHS_DEVICES);
    const auto texts = Texts();
    const std::string port = "Parameter COM port was changed from " + std::to_string(a->link.comPort) + " to " +
                             std::to_string(a->link.comPort + 1) + ".";
    const std::string timeout = "Parameter Timeout [ms] was changed from " + std::to_string(a->link.timeout) + " to " +
                                std::to_string(a->link.timeout + 500) + ".";
    // Entries follow the order of the comparison, port first and timeout last, not the order of
    // the edits above.
    EXPECT_EQ(texts, (std::vector<std::string>{port, "Parameter Stopbits was changed from 1 to 2.", timeout}));
    // For a device the source is its label followed by "(SN:)", here with nothing after the colon.
    EXPECT_EQ(Entries().front().source, "Pump (SN:)");
}

TEST_F(MethodChangesTest, DevicesArePairedByDriverInOrder) {
    AddDevice(old_, L"VSER", L"First");
    AddDevice(old_, L"VNET", L"Net");
    Same();
    // A second device of a driver already there pairs the first one and is
    // added; a device of another driver replaces the network one.
    AddDevice(new_, L"VSER", L"Second");
    // Index 1 is the network device: the list was First, Net, Second and becomes First, Second
    // before Mixed is added.
    DEV_RemoveFromList(1, &new_.devices);
    AddDevice(new_, L"VMIX", L"Mixed");
    MDL_LogMethodChanges(&old_, &new_, 0xFFFE);
    // Additions come first, in the order of the new list, and removals after them. First is paired
    // with its copy and gives no entry.
    EXPECT_EQ(Texts(), (std::vector<std::string>{"Device Second was added.", "Device Mixed was added.",
                                                 "Device Net was removed."}));
}

TEST_F(MethodChangesTest, TimeTableColumnsAndRows) {
    TableColumn col{};
    std::wcscpy(col.descr, L"Flow");
    col.didx = 0;
    col.fidx = 1;
    ASSERT_EQ(CTL_InsertColumn(&old_.control, 0, &col), 0);
    // Position 99 is past the end, so each row is appended, giving the times 0 to 4.
    for (int i = 0; i < 5; ++i) ASSERT_EQ(CTL_InsertRow(&old_.control, 99, i * 1.0, 0, 0, L""), 0);
    Same();
    // Index 1 is logged as "Row 2", since the texts count from 1.
    new_.control.rows[1].time = 1.5;
    // An index past the end removes the last row; the two calls take away rows 5 and 4.
    CTL_RemoveRow(&new_.control, 99);
    CTL_RemoveRow(&new_.control, 99);
    TableColumn other = col;
    std::wcscpy(other.descr, L"Wave");
    other.fidx = 2;
    CTL_InsertColumn(&new_.control, 1, &other);
    // Wave was inserted behind Flow, so removing index 0 leaves Wave as the only column.
    CTL_RemoveColumn(&new_.control, 0);
    MDL_LogMethodChanges(&old_, &new_, MTHS_CONTROL);
    // Columns are reported before rows, additions before removals, and times with three decimals.
    EXPECT_EQ(Texts(), (std::vector<std::string>{"Column Wave was added.", "Column Flow was removed.",
                                                 "Row 2 - Time was changed from 1.000 to 1.500 min.",
                                                 "Row 4 was removed.", "Row 5 was removed."}));
}

TEST_F(MethodChangesTest, MaskChoosesTheSectionsAndMissingRecordsWriteNothing) {
    AddDevice(old_, L"VSER", L"Pump");
    Same();
    std::wcscpy(new_.analysis.Analyst, L"Eva");
    DEV_SetLabel(new_.devices.items[0], L"Pump 2");
    new_.others.Autoinit = 1;
    // The mask leaves out the sections of the first two edits. Autoinit is set and MTHS_OTHERS is
    // included, yet no entry is expected for it.
    MDL_LogMethodChanges(&old_, &new_, MTHS_NAME | MTHS_CONTROL | MTHS_OTHERS);
    EXPECT_TRUE(Entries().empty());
    // The records differ at this point, so the silence comes from the missing record on either
    // side.
    MDL_LogMethodChanges(nullptr, &new_, 0xFFFE);
    MDL_LogMethodChanges(&old_, nullptr, 0xFFFE);
    EXPECT_TRUE(Entries().empty());
    // This mask lets the Analyst change through, while the new device label still gives no entry.
    MDL_LogMethodChanges(&old_, &new_, 0x166);
    EXPECT_EQ(Texts(), (std::vector<std::string>{"Parameter Analyst was changed from Anonymous to Eva."}));
}

TEST_F(MethodChangesTest, ParamChangeUnitAndNumberForms) {
    // A null name is written as "Unknown", and an empty unit adds no brackets.
    MDL_LogParamChange(AUDAREA_SYSTEM, AUDOP_METHOD, L"T", nullptr, L"", L"a", L"b");
    // With two decimals 1.0 is written as 1.00, while -0.5 is expected without a trailing zero.
    MDL_LogRealChange(AUDAREA_SYSTEM, AUDOP_METHOD, L"T", L"Flow", L"ml/min", 2, 1.0, -0.5);
    // A null unit is treated like an empty one.
    MDL_LogIntChange(AUDAREA_SYSTEM, AUDOP_METHOD, L"T", L"Offset", nullptr, -3, 4);
    // Any value other than zero counts as on, so 5 reads "Enable".
    MDL_LogBoolChange(AUDAREA_SYSTEM, AUDOP_METHOD, L"T", L"Lamp", 0, 5);
    EXPECT_EQ(Texts(), (std::vector<std::string>{"Parameter Unknown was changed from a to b.",
                                                 "Parameter Flow [ml/min] was changed from 1.00 to -0.5.",
                                                 "Parameter Offset was changed from -3 to 4.",
                                                 "Parameter Lamp was changed from Disable to Enable."}));
}

}  // namespace
