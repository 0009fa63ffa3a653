// The simulated USB-HID starter and marker through the platform's HID calls:
// found in the interface list by its ids and product string, its reports
// taken apart by the report layout, unplugged and plugged in again.
#include "sim/unit/hid_starter_sim.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <vector>

#include <gtest/gtest.h>

namespace vsim {
namespace {

class HidStarterSimTest : public ::testing::Test {
protected:
    void SetUp() override { PLT_HidSimReset(); }
    void TearDown() override {
        for (HANDLE h : opened) CloseHandle(h);
        PLT_HidSimReset();
        unsetenv("VELTAR_HID");
    }
    // Paths of the interfaces with the unit's ids and product string.
    std::vector<std::wstring> Matches() {
        GUID hid;
        HidD_GetHidGuid(&hid);
        HDEVINFO set = SetupDiGetClassDevsW(&hid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
        std::vector<std::wstring> out;
        SP_DEVICE_INTERFACE_DATA data{};
        data.cbSize = sizeof data;
        for (DWORD i = 0; SetupDiEnumDeviceInterfaces(set, nullptr, &hid, i, &data); ++i) {
            std::vector<BYTE> buf(1024);
            auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buf.data());
            detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
            if (!SetupDiGetDeviceInterfaceDetailW(set, &data, detail, DWORD(buf.size()), nullptr, nullptr)) continue;
            HANDLE h = CreateFileW(detail->DevicePath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
            if (h == INVALID_HANDLE_VALUE) continue;
            HIDD_ATTRIBUTES at{};
            WCHAR product[64] = {};
            if (HidD_GetAttributes(h, &at) && at.VendorID == 0x03EB && at.ProductID == 0x2013 &&
                HidD_GetProductString(h, product, sizeof product) && std::wstring(product) == L"BREMO30HID")
                out.push_back(detail->DevicePath);
            CloseHandle(h);
        }
        SetupDiDestroyDeviceInfoList(set);
        return out;
    }
    HANDLE Open(const std::wstring& path) {
        HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                               FILE_FLAG_OVERLAPPED, nullptr);
        if (h != INVALID_HANDLE_VALUE) opened.push_back(h);
        return h;
    }
    // Reads for up to ms: every report that came, or the error that ended it.
    DWORD ReadFor(HANDLE h, int ms, std::string& got) {
        HANDLE ev = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        DWORD err = 0;
        while (std::chrono::steady_clock::now() < until && !err) {
            OVERLAPPED ov{};
            ov.hEvent = ev;
            BYTE buf[1000];
            DWORD n = 0;
            if (!ReadFile(h, buf, sizeof buf, &n, &ov)) {
                if (GetLastError() != ERROR_IO_PENDING) {
                    err = GetLastError();
                    break;
                }
                if (WaitForSingleObject(ev, 80) != WAIT_OBJECT_0) CancelIo(h);
                if (!GetOverlappedResult(h, &ov, &n, TRUE)) {
                    if (GetLastError() != ERROR_OPERATION_ABORTED) err = GetLastError();
                    continue;
                }
            }
            got.append(reinterpret_cast<char*>(buf), n);
        }
        CloseHandle(ev);
        return err;
    }
    std::vector<HANDLE> opened;
};

TEST_F(HidStarterSimTest, ReportsCarryKindCounterInputsAndVoltage) {
    HidStarterSim unit;
    unit.SetInputs([](double) { return 2; });
    unit.SetVoltage([](double) { return 812.0; });
    ASSERT_TRUE(unit.Start());
    const auto paths = Matches();
    ASSERT_EQ(paths.size(), 1u);
    HANDLE h = Open(paths[0]);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    PHIDP_PREPARSED_DATA pp = nullptr;
    ASSERT_TRUE(HidD_GetPreparsedData(h, &pp));
    HIDP_CAPS caps{};
    HidP_GetCaps(pp, &caps);
    HidD_FreePreparsedData(pp);
    EXPECT_EQ(caps.InputReportByteLength, 9);
    WCHAR serial[64];
    ASSERT_TRUE(HidD_GetSerialNumberString(h, serial, sizeof serial));
    EXPECT_STREQ(serial, L"B30H-0042");

    std::string got;
    EXPECT_EQ(ReadFor(h, 300, got), 0u);
    ASSERT_EQ(got.size() % 9, 0u);
    ASSERT_GE(got.size() / 9, 10u);
    int prev = -1;
    std::vector<int> steps;
    for (size_t i = 0; i < got.size(); i += 9) {
        const auto b = [&](size_t k) { return int(static_cast<unsigned char>(got[i + k])); };
        EXPECT_EQ(b(0), 0);
        EXPECT_EQ(b(1), 3);
        EXPECT_EQ(b(2), 0);  // the counter stays below 256
        EXPECT_EQ(b(4), 0);
        EXPECT_EQ(b(5), 1);
        EXPECT_EQ(b(6) << 8 | b(7), 812);
        if (prev >= 0) steps.push_back((b(3) - prev + 256) % 256);
        prev = b(3);
    }
    // A report every 10 ms: the middle step is about 10, whatever a busy
    // machine does to single ones.
    std::sort(steps.begin(), steps.end());
    EXPECT_GE(steps[steps.size() / 2], 7);
    EXPECT_LE(steps[steps.size() / 2], 14);
}

TEST_F(HidStarterSimTest, OtherKindsUnplugReplugAndTwoUnits) {
    HidStarterSim first, second;
    // Silent from the start, so that the first reports a handle gets are the
    // ones the test asks for: a unit hands a report built before a change of
    // its stream on after it.
    first.SetStreaming(false);
    second.SetStreaming(false);
    ASSERT_TRUE(first.Start());
    ASSERT_TRUE(second.Start());
    const auto paths = Matches();
    ASSERT_EQ(paths.size(), 2u);
    EXPECT_EQ(paths[0], L"\\\\?\\hid#sim#" + std::to_wstring(first.id()));

    HANDLE h = Open(paths[0]);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    first.SendOtherKind(2);
    first.SetStreaming(true);
    std::string got;
    ReadFor(h, 100, got);
    ASSERT_GE(got.size(), 27u);
    EXPECT_EQ(got[1], 2);
    EXPECT_EQ(got[9 + 1], 2);
    EXPECT_EQ(got[18 + 1], 3);

    first.Unplug();
    got.clear();
    EXPECT_EQ(ReadFor(h, 200, got), (DWORD)ERROR_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(Matches().size(), 1u);
    first.Replug();  // still streaming
    ASSERT_EQ(Matches().size(), 2u);
    HANDLE again = Open(paths[0]);
    ASSERT_NE(again, INVALID_HANDLE_VALUE);
    got.clear();
    EXPECT_EQ(ReadFor(again, 100, got), 0u);
    EXPECT_GE(got.size(), 9u);

    HANDLE quiet = Open(paths[1]);
    got.clear();
    EXPECT_EQ(ReadFor(quiet, 120, got), 0u);
    EXPECT_EQ(got, "");
}

TEST(HidStarterReport, Layout) {
    const std::string r = HidStarterSim::Report(3, 250, 3, 4096);
    EXPECT_EQ(r, std::string("\0\x03\x00\xFA\x01\x01\x10\x00\x00", 9));
    EXPECT_EQ(HidStarterSim::Report(3, 0, 0, 0, 12).size(), 12u);
}

}  // namespace
}  // namespace vsim
