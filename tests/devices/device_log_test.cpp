/*
 * Drives the device log functions with the test driver's detector and checks the text that ends up
 * in the process-log file. The first fixture points the log at a temporary folder, creates and
 * identifies a device, and prepares the device column that expected lines share; tests log
 * something, then flush and read the file back. The second fixture checks how a log path is built
 * from folder, driver id, serial number and file name. Logger and log folder are shared by the
 * whole process, so both fixtures reset them after a test.
 */
#include "devices/device_log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cwchar>
#include <regex>
#include <string>
#include <vector>

#include "devices/device_context.h"
#include "devices/device_params.h"
#include "platform/core/plt_files.h"
#include "runtime/process_log.h"
#include "support/test_support.h"
#include "testdrivers/test_driver.h"

namespace {

const char kStamp[] = "[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3} [0-9]{2}\\.[0-9]{2}\\.[0-9]{4}";

// Lets the smart pointer release a device through DEV_Free, also when a failed ASSERT leaves the
// test early.
struct DeviceFree {
    void operator()(DeviceContext* d) const { DEV_Free(d); }
};
using DevicePtr = std::unique_ptr<DeviceContext, DeviceFree>;

// Splits at line feeds and keeps a last piece that has none. A final line feed adds no empty
// entry, but an empty line inside does: "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        out.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

// The fields after the time stamp of the lines a flush writes, from the
// process-log file.
class DeviceLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        tdrv::Reset();
        // The logger may still run from an earlier test, so it is switched off and stopped before
        // it gets the new path.
        PLOG_SetEnabled(0);
        PLOG_Stop();
        path_ = dir_.file("process.log");
        // The 1 leaves logging on; the tests below log without enabling it first.
        PLOG_Configure(dir_.wfile(L"process.log").c_str(), 1);
        dev_.reset(DEV_Create(tdrv::CreateDetector));
        ASSERT_NE(dev_, nullptr);
        // Has to run before the next line, which takes the device's cid for the expected text.
        DEV_Identify(dev_.get(), nullptr, nullptr, nullptr, nullptr);
        device_ = "TD-1 (" + PLT_WideToUtf8(dev_->cid) + ")";
    }
    // The log stops before the members are destroyed, so it is no longer in use when dir_ goes.
    void TearDown() override {
        PLOG_SetEnabled(0);
        PLOG_Stop();
    }
    // Flushes and returns the new lines without their number and time.
    std::vector<std::string> Logged() {
        PLOG_Flush();
        std::vector<std::string> out;
        // The whole line must match, so header and empty lines of the file drop out here.
        const std::regex line(std::string("([0-9]+)\t") + kStamp + "\t(.*)");
        for (const std::string& l : Lines(vtest::ReadFileBytes(path_))) {
            std::smatch m;
            if (std::regex_match(l, m, line) && std::stoul(m[1]) > seen_) {
                out.push_back(m[2]);
                seen_ = std::stoul(m[1]);
            }
        }
        return out;
    }

    vtest::TempDir dir_;
    std::string path_;
    DevicePtr dev_;
    std::string device_;
    unsigned long seen_ = 0;
};

TEST_F(DeviceLogTest, NothingIsBuiltWhileLoggingIsOff) {
    PLOG_SetEnabled(0);
    ParamValue v{};
    v.d = 1.25;
    EXPECT_EQ(DEV_LogOperation(dev_.get(), DLOG_WRITE, tdrv::kDouble, &v), 0);
    EXPECT_EQ(DEV_LogText(dev_.get(), DLOG_INTERNAL, L"Init. device"), 0);
    // The return value 0 alone would not show that the queue stayed empty.
    EXPECT_EQ(PLOG_QueuedCount(), 0u);
}

TEST_F(DeviceLogTest, WriteOfADoubleShowsModelLinkNameSuffixAndValue) {
    ParamValue v{};
    v.d = 1.25;
    EXPECT_EQ(DEV_LogOperation(dev_.get(), DLOG_WRITE, tdrv::kDouble, &v), 0);
    const auto lines = Logged();
    ASSERT_EQ(lines.size(), 1u);
    // The suffix brings its own leading space, so name and suffix are joined without a separator.
    EXPECT_EQ(lines[0], "write prop.\t" + device_ + "\tPressure A\t1.25");
}

TEST_F(DeviceLogTest, GetSignalNamesTheIndexAndHasNoValue) {
    DEV_LogOperation(dev_.get(), DLOG_GETSIGNAL, 3, nullptr);
    const auto lines = Logged();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "get signal\t" + device_ + "\tidx=3\t---");
}

TEST_F(DeviceLogTest, EveryKindHasItsTextAndItem) {
    const uint32_t code = 1460;
    DEV_LogText(dev_.get(), DLOG_INTERNAL, L"Init. device");
    // For this kind the index argument carries the address of a text, and the value is a plain
    // 32-bit number instead of a ParamValue.
    DEV_LogOperation(dev_.get(), DLOG_INTERNALVALUE, reinterpret_cast<uintptr_t>(L"Port lost"), &code);
    DEV_LogText(dev_.get(), DLOG_EXTERNAL, nullptr);
    DEV_LogOperation(dev_.get(), DLOG_USER, 5, nullptr);
    DEV_LogOperation(dev_.get(), DLOG_READ, tdrv::kReading, nullptr);
    // No parameter has index 999, so the item becomes "?". Operation 2 below does the same, as the
    // driver has only actions 0 and 1.
    DEV_LogOperation(dev_.get(), DLOG_READ, 999, nullptr);
    DEV_LogOperation(dev_.get(), DLOG_OPERATION, 1, nullptr);
    DEV_LogOperation(dev_.get(), DLOG_OPERATION, 2, nullptr);
    DEV_LogOperation(dev_.get(), 9, 0, nullptr);
    // Without a device the device column shows the program name, and an operation cannot be looked
    // up, which gives "?" again.
    DEV_LogOperation(nullptr, DLOG_OPERATION, 0, nullptr);
    DEV_LogText(nullptr, DLOG_INTERNAL, L"Close system");
    const auto lines = Logged();
    const std::vector<std::string> expected = {
        "internal\t" + device_ + "\tInit. device\t---",
        "internal\t" + device_ + "\tPort lost\t1460",
        "external\t" + device_ + "\t---\t---",
        "user action\t" + device_ + "\t---\t---",
        "read prop.\t" + device_ + "\tAbsorbance\t---",
        "read prop.\t" + device_ + "\t?\t---",
        "make oper.\t" + device_ + "\tPurge B\t---",
        "make oper.\t" + device_ + "\t?\t---",
        "unknown\t" + device_ + "\t---\t---",
        "make oper.\tVELTAR\t?\t---",
        "internal\tVELTAR\tClose system\t---",
    };
    EXPECT_EQ(lines, expected);
}

// The numbers are picked so that a wrong type shows: 4000000000 would print negative as a signed
// 32-bit value, and 18000000000000000000 does not fit a signed 64-bit one. The hex parameter is
// logged in decimal, 0xDEADBEEF as 3735928559.
TEST_F(DeviceLogTest, ValuesByType) {
    struct Case {
        int index;
        ParamValue value;
        const char* text;
    };
    std::vector<Case> cases;
    ParamValue v{};
    v.u = 1;
    cases.push_back({tdrv::kBool, v, "Lamp\tTrue"});
    v = {};
    v.i = -7;
    cases.push_back({tdrv::kInt, v, "Offset\t-7"});
    v = {};
    v.u = 4000000000u;
    cases.push_back({tdrv::kUint, v, "Period\t4000000000"});
    v = {};
    v.i64 = -123456789012LL;
    cases.push_back({tdrv::kInt64, v, "Counter\t-123456789012"});
    v = {};
    v.u64 = 18000000000000000000ULL;
    cases.push_back({tdrv::kUint64, v, "Total\t18000000000000000000"});
    v = {};
    v.u = 0xDEADBEEF;
    cases.push_back({tdrv::kHex, v, "Mask\t3735928559"});
    v = {};
    // Only the length is set and data stays null, as the log shows a block or text by its size in
    // bytes alone.
    v.blob.len = 4;
    cases.push_back({tdrv::kBlob, v, "Table\t(4)"});
    v = {};
    v.blob.len = 16;
    cases.push_back({tdrv::kText, v, "Note\t(16)"});
    for (const Case& c : cases) DEV_LogOperation(dev_.get(), DLOG_PRESET, c.index, &c.value);
    // Changed only after the loop, which needs the parameter's real type for "True".
    dev_->params[tdrv::kBool].type = 9;  // no such type
    v = {};
    DEV_LogOperation(dev_.get(), DLOG_WRITE, tdrv::kBool, &v);
    DEV_LogOperation(dev_.get(), DLOG_WRITE, tdrv::kInt, nullptr);
    const auto lines = Logged();
    // Stops the test before the indexing below could run past the end.
    ASSERT_EQ(lines.size(), cases.size() + 2);
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(lines[i], "preset prop.\t" + device_ + "\t" + cases[i].text);
    EXPECT_EQ(lines[cases.size()], "write prop.\t" + device_ + "\tLamp\t---");
    EXPECT_EQ(lines[cases.size() + 1], "write prop.\t" + device_ + "\tOffset\t---");
}

TEST_F(DeviceLogTest, LinesReachTheProcessLogFile) {
    PLOG_Stop();
    ASSERT_EQ(PLOG_Start(dir_.wfile(L"process.log").c_str(), 1), 1);
    DEV_LogText(dev_.get(), DLOG_INTERNAL, L"Init. device");
    // Nothing calls PLOG_Flush here, so the line reaches the file through the stop itself.
    PLOG_Stop();  // the last flush of the run
    const std::string text = vtest::ReadFileBytes(path_);
    EXPECT_EQ(text.rfind("Process log file\n\n", 0), 0u);
    // The line feed before the 1 ties the match to a line start, so numbering has to begin at 1
    // after the restart.
    EXPECT_TRUE(std::regex_search(text, std::regex(std::string("\n1\t") + kStamp + "\tinternal\tTD-1 \\(")));
}

class LogPathTest : public ::testing::Test {
protected:
    void TearDown() override { DEV_SetLogDir(L""); }
};

TEST_F(LogPathTest, FolderDriverIdSerialAndFileName) {
    EXPECT_EQ(DEV_SetLogDir(nullptr), 0);
    ASSERT_EQ(DEV_SetLogDir(L"/var/backup"), 1);
    // The missing separator is added at the end; the next test passes a folder that already has
    // one and gets no second.
    EXPECT_STREQ(DEV_GetLogDir(), L"/var/backup/");
    DevicePtr dev(DEV_Create(tdrv::CreateDetector));
    ASSERT_NE(dev, nullptr);
    // A null file name selects "dev.log". The path is a heap block that the caller releases with
    // std::free.
    wchar_t* path = DEV_MakeLogPath(dev.get(), nullptr);
    ASSERT_NE(path, nullptr);
    EXPECT_STREQ(path, L"/var/backup/TDET__dev.log");  // no serial number yet
    std::free(path);

    DEV_Identify(dev.get(), nullptr, nullptr, nullptr, nullptr);
    path = DEV_MakeLogPath(dev.get(), L"lamp.txt");
    EXPECT_STREQ(path, L"/var/backup/TDET_SN42_lamp.txt");
    std::free(path);
    EXPECT_EQ(DEV_MakeLogPath(nullptr, L"x"), nullptr);
}

TEST_F(LogPathTest, AnInstrumentsSerialCannotLeaveTheFolder) {
    DEV_SetLogDir(L"/var/backup/");
    DevicePtr dev(DEV_Create(tdrv::CreateDetector));
    ASSERT_NE(dev, nullptr);
    // Four zero-separated items, the last being the serial number. Slashes and the colon in it
    // turn into underscores while dots stay, so the result remains one file name inside the
    // folder.
    static const wchar_t kId[] = L"TD-1\0b\0fw\0../../etc/x:1\0";
    // Copies by array size, because a string copy would stop at the zero after "TD-1".
    std::wmemcpy(dev->id, kId, sizeof kId / sizeof kId[0]);
    wchar_t* path = DEV_MakeLogPath(dev.get(), nullptr);
    EXPECT_STREQ(path, L"/var/backup/TDET_.._.._etc_x_1_dev.log");
    std::free(path);
}

TEST_F(LogPathTest, LongPartsAreCutToTheRoom) {
    const std::wstring folder(259, L'd');
    DEV_SetLogDir(folder.c_str());
    // 259 characters plus the added separator.
    EXPECT_EQ(std::wcslen(DEV_GetLogDir()), 260u);
    DevicePtr dev(DEV_Create(tdrv::CreateDetector));
    const std::wstring name(400, L'n');
    wchar_t* path = DEV_MakeLogPath(dev.get(), name.c_str());
    ASSERT_NE(path, nullptr);
    // The folder takes 260 of the 520 characters, which leaves 260 for the file name, so the 400
    // characters of the name cannot all fit.
    EXPECT_EQ(std::wcslen(path), 520u);
    std::free(path);
}

// The program name checked here is also what the log writes in place of a missing device.
TEST(FrameworkIdentity, NameVersionAndStartUp) {
    EXPECT_STREQ(DEV_GetProgramNameW(), L"VELTAR");
    EXPECT_STREQ(DEV_GetProgramNameA(), "VELTAR");
    EXPECT_STREQ(DEV_GetProgramVersionW(), L"3.5.15.0");
    EXPECT_STREQ(DEV_GetProgramVersionA(), "3.5.15.0");
    EXPECT_EQ(DEV_InitFramework(nullptr), 0);
    EXPECT_EQ(DEV_GetFrameworkWindow(), nullptr);
    EXPECT_EQ(DEV_UseKillSynchronous(), 1);
    EXPECT_EQ(DEV_Fabs(-2.5), 2.5);
}

}  // namespace
