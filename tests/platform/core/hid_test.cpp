// USB-HID through the simulated backend (VELTAR_HID=sim): the interface
// list, attributes, strings and lengths, share modes, overlapped reads with
// a time-out, a stop event and CancelIo, the input queue, unplugging; and
// report descriptors counted as Windows counts them.
#include "platform/core/hid.h"

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Baseline unit with 9-byte input reports, the length that Report() builds. Tests copy it and
// change single fields.
const PLT_HidSimUnit kStarter{0x03EB, 0x2013, 0x0102, L"BREMO30HID", L"Tavo", L"SN0001", true, 9, 0, 0};

// Selects the simulated backend through the environment and resets it before and after every test,
// so units added by one test do not show up in the next. Handles obtained through Open are closed
// in TearDown, ahead of that reset.
class HidTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("VELTAR_HID", "sim", 1);
        PLT_HidSimReset();
    }
    void TearDown() override {
        for (HANDLE h : opened) CloseHandle(h);
        PLT_HidSimReset();
        unsetenv("VELTAR_HID");
    }
    // The interface paths in enumeration order.
    std::vector<std::wstring> Paths() {
        GUID hid;
        HidD_GetHidGuid(&hid);
        // DIGCF_PRESENT limits the list to connected units, which is why an unplugged one
        // disappears from Paths().
        HDEVINFO set = SetupDiGetClassDevsW(&hid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
        EXPECT_NE(set, INVALID_HANDLE_VALUE);
        std::vector<std::wstring> paths;
        SP_DEVICE_INTERFACE_DATA data{};
        data.cbSize = sizeof data;
        // The index rises until the call fails. The check after the loop makes sure that it failed
        // because the list ended, which also covers an empty list.
        for (DWORD i = 0; SetupDiEnumDeviceInterfaces(set, nullptr, &hid, i, &data); ++i) {
            DWORD need = 0;
            // The first call passes no buffer and is expected to fail; it is made to learn the
            // size needed for this path.
            EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailW(set, &data, nullptr, 0, &need, nullptr));
            EXPECT_EQ(GetLastError(), (DWORD)ERROR_INSUFFICIENT_BUFFER);
            std::vector<BYTE> buf(need);
            auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buf.data());
            // cbSize takes the size of the fixed structure, not of the whole buffer, although the
            // path runs on past the structure's end.
            detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
            EXPECT_TRUE(SetupDiGetDeviceInterfaceDetailW(set, &data, detail, need, nullptr, nullptr));
            paths.push_back(detail->DevicePath);
        }
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_NO_MORE_ITEMS);
        EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));
        return paths;
    }
    // Remembers successful handles for TearDown. With shared false the share mode is 0, which
    // refuses other opens; the overlapped flag lets a read stay pending.
    HANDLE Open(const std::wstring& path, bool shared = true) {
        HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, shared ? FILE_SHARE_READ | FILE_SHARE_WRITE : 0,
                               nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
        if (h != INVALID_HANDLE_VALUE) opened.push_back(h);
        return h;
    }
    // Builds nine bytes with the report id 0 in front. The two wide values are stored high byte
    // first, so a counter of 0x0102 gives 1 in byte 2 and 2 in byte 3, and 700 gives 0x02 and
    // 0xBC.
    static std::string Report(int kind, int counter, int in1, int in2, int mv) {
        return std::string{0, char(kind), char(counter >> 8), char(counter & 0xFF), char(in1), char(in2), char(mv >> 8),
                           char(mv & 0xFF), 0};
    }
    std::vector<HANDLE> opened;
};

TEST_F(HidTest, ListsUnitsInOrderWithTheirDescription) {
    PLT_HidSimUnit small = kStarter;
    small.inputLength = 8;
    PLT_HidSimUnit noSerial = kStarter;
    noSerial.hasSerial = false;
    const int a = PLT_HidSimAdd(kStarter);
    PLT_HidSimAdd(small);
    PLT_HidSimAdd(noSerial);
    const auto paths = Paths();
    ASSERT_EQ(paths.size(), 3u);
    EXPECT_EQ(paths[0], L"\\\\?\\hid#sim#" + std::to_wstring(a));

    struct Want {
        USHORT input;
        bool serial;
    };
    // The order matches the PLT_HidSimAdd calls, since the list is expected to keep the order of
    // adding.
    const Want want[] = {{9, true}, {8, true}, {9, false}};
    for (size_t i = 0; i < paths.size(); ++i) {
        SCOPED_TRACE(i);
        HANDLE h = Open(paths[i]);
        ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
        HIDD_ATTRIBUTES at{};
        at.Size = sizeof at;
        ASSERT_TRUE(HidD_GetAttributes(h, &at));
        EXPECT_EQ(at.VendorID, 0x03EB);
        EXPECT_EQ(at.ProductID, 0x2013);
        EXPECT_EQ(at.VersionNumber, 0x0102);
        PHIDP_PREPARSED_DATA pp = nullptr;
        ASSERT_TRUE(HidD_GetPreparsedData(h, &pp));
        HIDP_CAPS caps{};
        EXPECT_EQ(HidP_GetCaps(pp, &caps), HIDP_STATUS_SUCCESS);
        EXPECT_TRUE(HidD_FreePreparsedData(pp));
        EXPECT_EQ(caps.InputReportByteLength, want[i].input);
        WCHAR text[128];
        ASSERT_TRUE(HidD_GetProductString(h, text, sizeof text));
        EXPECT_STREQ(text, L"BREMO30HID");
        ASSERT_TRUE(HidD_GetManufacturerString(h, text, sizeof text));
        EXPECT_STREQ(text, L"Tavo");
        // Comparing with 0 turns the BOOLEAN result into a bool, so a unit without a serial number
        // must make the call fail.
        EXPECT_EQ(HidD_GetSerialNumberString(h, text, sizeof text) != 0, want[i].serial);
        // A buffer of 4 characters takes 3 and the NUL.
        if (want[i].serial) {
            ASSERT_TRUE(HidD_GetSerialNumberString(h, text, 4 * sizeof(WCHAR)));
            EXPECT_STREQ(text, L"SN0");
        }
        ULONG n = 0;
        ASSERT_TRUE(HidD_GetNumInputBuffers(h, &n));
        EXPECT_EQ(n, 32u);
        // 128 is accepted and 1 is refused, because Windows requires at least two input buffers.
        EXPECT_TRUE(HidD_SetNumInputBuffers(h, 128));
        EXPECT_FALSE(HidD_SetNumInputBuffers(h, 1));
    }
    setenv("VELTAR_HID", "none", 1);  // the real backend: no simulated unit shows
    for (const auto& p : Paths()) EXPECT_EQ(p.find(L"sim"), std::wstring::npos);
}

TEST_F(HidTest, ShareModesAndUnknownPaths) {
    const int id = PLT_HidSimAdd(kStarter);
    const std::wstring path = Paths().at(0);
    HANDLE exclusive = Open(path, false);
    ASSERT_NE(exclusive, INVALID_HANDLE_VALUE);
    // An exclusive holder blocks even an open that is willing to share.
    EXPECT_EQ(Open(path, true), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_SHARING_VIOLATION);
    CloseHandle(exclusive);
    // The handle is already closed, so it must leave the list or TearDown would close it a second
    // time.
    opened.clear();
    ASSERT_NE(Open(path, true), INVALID_HANDLE_VALUE);
    ASSERT_NE(Open(path, true), INVALID_HANDLE_VALUE);
    EXPECT_EQ(Open(path, false), INVALID_HANDLE_VALUE);
    // The refused exclusive open is not counted, and neither is the handle closed earlier.
    EXPECT_EQ(PLT_HidSimOpenCount(id), 2);
    EXPECT_EQ(Open(L"\\\\?\\hid#sim#" + std::to_wstring(id + 1000)), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
}

TEST_F(HidTest, OverlappedReadsQueueTimeOutCancelAndStopEvent) {
    const int id = PLT_HidSimAdd(kStarter);
    HANDLE h = Open(Paths().at(0));
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // A manual-reset event, so a successful wait leaves it signalled. The test never resets it and
    // relies on each new ReadFile to do so; otherwise the time-out wait further down would return
    // at once.
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    BYTE buf[1000];
    OVERLAPPED ov{};
    ov.hEvent = event;
    DWORD got = 0;

    // Queued reports: as many whole ones as fit, at once.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(PLT_HidSimPush(id, Report(3, i, 1, 0, 700)));
    // Twenty bytes hold two whole reports of nine, so 18 are returned and the third report stays
    // queued for the next read.
    ASSERT_TRUE(ReadFile(h, buf, 20, &got, &ov));
    EXPECT_EQ(got, 18u);
    // Byte 3 of a report is the low byte of the counter, so this is the second report, pushed with
    // counter 1.
    EXPECT_EQ(buf[9 + 3], 1);
    ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &got, &ov));
    EXPECT_EQ(got, 9u);
    EXPECT_FALSE(ReadFile(h, buf, 8, &got, &ov));  // shorter than one report
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_USER_BUFFER);

    // Nothing queued: pending, completed by the next report.
    EXPECT_FALSE(ReadFile(h, buf, sizeof buf, &got, &ov));
    ASSERT_EQ(GetLastError(), (DWORD)ERROR_IO_PENDING);
    // The delay lets the wait below begin before the report arrives. The pushed data is longer
    // than nine bytes, and the surplus must be dropped.
    std::thread unit([id] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        PLT_HidSimPush(id, Report(3, 0x0102, 0, 1, 4096) + "extra bytes cut off");
    });
    EXPECT_EQ(WaitForSingleObject(event, 2000), WAIT_OBJECT_0);
    unit.join();
    // FALSE means no waiting, because the event has already announced completion.
    ASSERT_TRUE(GetOverlappedResult(h, &ov, &got, FALSE));
    ASSERT_EQ(got, 9u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 9), Report(3, 0x0102, 0, 1, 4096));

    // A time-out: the caller cancels, the read ends as aborted.
    EXPECT_FALSE(ReadFile(h, buf, sizeof buf, &got, &ov));
    EXPECT_EQ(WaitForSingleObject(event, 30), (DWORD)WAIT_TIMEOUT);
    EXPECT_TRUE(CancelIo(h));
    // TRUE waits until the cancelled read has really ended, so that buf and ov can be used again
    // for the next one.
    EXPECT_FALSE(GetOverlappedResult(h, &ov, &got, TRUE));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_OPERATION_ABORTED);

    // A stop event ends the caller's wait; the read is cancelled the same way.
    HANDLE stop = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    EXPECT_FALSE(ReadFile(h, buf, sizeof buf, &got, &ov));
    const HANDLE both[2] = {event, stop};
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 1000), WAIT_OBJECT_0 + 1);
    EXPECT_TRUE(CancelIo(h));
    CloseHandle(stop);

    // The queue keeps the newest reports; FlushQueue empties it.
    ASSERT_TRUE(HidD_SetNumInputBuffers(h, 2));
    // With room for two reports, counters 0 to 4 leave only 3 and 4, which the next read returns
    // together as 18 bytes.
    for (int i = 0; i < 5; ++i) PLT_HidSimPush(id, Report(3, i, 0, 0, 0));
    ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &got, &ov));
    ASSERT_EQ(got, 18u);
    EXPECT_EQ(buf[3], 3);
    EXPECT_EQ(buf[9 + 3], 4);
    PLT_HidSimPush(id, Report(3, 9, 0, 0, 0));
    EXPECT_TRUE(HidD_FlushQueue(h));
    // A read that stays pending proves that the flush removed the report pushed just before.
    EXPECT_FALSE(ReadFile(h, buf, sizeof buf, &got, &ov));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_IO_PENDING);
    // The read still refers to the local buffer and OVERLAPPED, so it is cancelled before the
    // function returns.
    CancelIo(h);
    CloseHandle(event);
}

TEST_F(HidTest, UnplugEndsReadsAndReplugListsTheUnitAgain) {
    const int id = PLT_HidSimAdd(kStarter);
    const std::wstring path = Paths().at(0);
    HANDLE h = Open(path);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    BYTE buf[100];
    OVERLAPPED ov{};
    ov.hEvent = event;
    DWORD got = 0;
    EXPECT_FALSE(ReadFile(h, buf, sizeof buf, &got, &ov));
    PLT_HidSimUnplug(id);
    // Unplugging must complete the pending read and signal its event; the failure shows only when
    // the result is fetched.
    EXPECT_EQ(WaitForSingleObject(event, 1000), WAIT_OBJECT_0);
    EXPECT_FALSE(GetOverlappedResult(h, &ov, &got, FALSE));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_DEVICE_NOT_CONNECTED);
    EXPECT_FALSE(ReadFile(h, buf, sizeof buf, &got, &ov));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_DEVICE_NOT_CONNECTED);
    EXPECT_TRUE(Paths().empty());
    EXPECT_EQ(Open(path), INVALID_HANDLE_VALUE);
    // A report pushed to an absent unit is refused rather than kept for later.
    EXPECT_FALSE(PLT_HidSimPush(id, Report(3, 0, 0, 0, 0)));

    PLT_HidSimReplug(id);
    ASSERT_EQ(Paths().size(), 1u);
    // The path from before the unplugging is used again, so replugging has to keep it unchanged.
    HANDLE again = Open(path);
    ASSERT_NE(again, INVALID_HANDLE_VALUE);
    PLT_HidSimPush(id, Report(3, 7, 0, 0, 0));
    ASSERT_TRUE(ReadFile(again, buf, sizeof buf, &got, &ov));
    EXPECT_EQ(got, 9u);
    EXPECT_FALSE(ReadFile(h, buf, sizeof buf, &got, &ov));  // the old handle stays dead
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_DEVICE_NOT_CONNECTED);
    CloseHandle(event);
}

TEST_F(HidTest, WritesAndFeatureReportsReachTheUnit) {
    PLT_HidSimUnit u = kStarter;
    u.outputLength = 3;
    const int id = PLT_HidSimAdd(u);
    HANDLE h = Open(Paths().at(0));
    DWORD n = 0;
    // The write must have the full output length of three, counting the leading id byte; the
    // two-byte write below is refused. The length is passed explicitly because the literal starts
    // with a zero byte.
    EXPECT_TRUE(WriteFile(h, "\0ab", 3, &n, nullptr));
    EXPECT_EQ(n, 3u);
    EXPECT_FALSE(WriteFile(h, "\0a", 2, &n, nullptr));
    char feature[4] = {1, 2, 3, 4};
    EXPECT_TRUE(HidD_SetFeature(h, feature, 4));
    PLT_HidSimSetFeature(id, std::string("\x05\x06", 2));
    // Filled with nines so that the check can see the third byte being cleared when the unit
    // supplies only two.
    char back[3] = {9, 9, 9};
    EXPECT_TRUE(HidD_GetFeature(h, back, 3));
    EXPECT_EQ(std::string(back, 3), std::string("\x05\x06\0", 3));
    // Output and feature reports share one list in the order sent, and the refused write leaves no
    // entry.
    EXPECT_EQ(PLT_HidSimOutputs(id), (std::vector<std::string>{std::string("\0ab", 3), std::string(feature, 4)}));
}

// Descriptors: lengths by report kind, the id byte counted, ids and Push/Pop.
TEST(HidDescriptor, LengthsAsWindowsCountsThem) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        PLT_HidReportLengths want;
    };
    // Each length is that of the largest report of its kind plus one id byte, which is counted
    // even when the descriptor has no ids. Eight input bytes give 9. With ids, inputs of 4 and 16
    // bytes give 17, not a sum, and an output of 2 gives 3. A kind that does not occur stays 0,
    // without the id byte.
    const std::vector<Case> cases = {
        {"8 input bytes, no ids",
         {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x75, 0x08, 0x95, 0x08, 0x81, 0x02, 0xC0},
         {9, 0, 0, false}},
        {"numbered: id 1 input 4, id 2 input 16, output 2",
         {0x85, 0x01, 0x75, 0x08, 0x95, 0x04, 0x81, 0x02, 0x85, 0x02, 0x95, 0x10, 0x81, 0x02, 0x95, 0x02, 0x91, 0x02},
         {17, 3, 0, true}},
        {"bits rounded up, push and pop",
         {0x75, 0x01, 0x95, 0x03, 0xA4, 0x75, 0x08, 0x95, 0x04, 0xB1, 0x02, 0xB4, 0x81, 0x02},
         {2, 0, 5, false}},
        {"a cut item ends the walk", {0x75, 0x08, 0x95, 0x02, 0x81, 0x02, 0x96, 0x01}, {3, 0, 0, false}},
        {"long item skipped", {0xFE, 0x02, 0x10, 0xAA, 0xBB, 0x75, 0x08, 0x95, 0x01, 0x81, 0x02}, {2, 0, 0, false}},
        {"empty", {}, {0, 0, 0, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // data() of an empty vector may be null, so the parser has to accept that together with a
        // length of zero.
        const PLT_HidReportLengths r = PLT_HidParseDescriptor(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(r.input, c.want.input);
        EXPECT_EQ(r.output, c.want.output);
        EXPECT_EQ(r.feature, c.want.feature);
        EXPECT_EQ(r.numbered, c.want.numbered);
    }
}

}  // namespace
