// The serial routines of the link layer on pseudo-terminals: the test holds
// the master side as the instrument; COM9 and COM10 map to the slaves.
#include "devices/serial_port.h"

#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/test_support.h"

namespace {

// The pseudo-terminals are members, so they exist before SetUp maps them. TearDown runs before
// they are destroyed, so h is closed while its terminal still exists.
class SerialPortTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_GE(a.master, 0);
        ASSERT_GE(b.master, 0);
        vtest::MapComPorts(tmp, {{9, a.path}, {10, b.path}});
    }
    void TearDown() override {
        // Only h is closed here: a test that opens a second port closes that handle itself, and
        // one that closes h must set it to null to avoid a second close.
        if (h) COM_SerialClose(h);
    }
    void Open9() {
        // A failed ASSERT leaves only this helper, not the test that called it.
        h = COM_SerialOpen(9, 9600, 8, 0, 0, 0, 1024, 1024);
        ASSERT_NE(h, nullptr) << GetLastError();
    }
    void AwaitAvailable(int n) {
        // Bytes sent by the master need not be readable at once, so this polls up to 200 times at
        // 5 ms, about one second. The check after it wants exactly n, so surplus bytes fail too.
        for (int i = 0; i < 200 && COM_SerialAvailable(h) < n; ++i) usleep(5000);
        ASSERT_EQ(COM_SerialAvailable(h), n);
    }

    vtest::TempDir tmp;
    vtest::Pty a, b;
    HANDLE h = nullptr;
};

TEST_F(SerialPortTest, Port9OpensByTheShortNameAndPort10ByTheDeviceForm) {
    Open9();
    HANDLE h10 = COM_SerialOpen(10, 19200, 7, 2, 0, 0, 1024, 1024);
    ASSERT_NE(h10, nullptr) << GetLastError();
    EXPECT_EQ(COM_SerialIsValid(h10), 1);
    EXPECT_EQ(COM_SerialClose(h10), 1);
    EXPECT_EQ(COM_SerialIsValid(nullptr), 0);
    EXPECT_EQ(COM_SerialClose(nullptr), 0);
}

TEST_F(SerialPortTest, OpenFailuresLeaveTheSystemError) {
    const struct {
        int port;
        DWORD error;
    } cases[] = {{77, ERROR_FILE_NOT_FOUND}, {0, ERROR_FILE_NOT_FOUND}, {-3, ERROR_FILE_NOT_FOUND}};
    for (const auto& c : cases) {
        // Clearing the error before each call keeps a code left by the previous row from passing
        // for this one.
        SetLastError(0);
        EXPECT_EQ(COM_SerialOpen(c.port, 9600, 8, 0, 0, 0, 1024, 1024), nullptr);
        EXPECT_EQ(GetLastError(), c.error) << c.port;
    }
    Open9();
    SetLastError(0);
    // h still holds port 9, and a port has one owner at a time, so the second open is denied
    // rather than not found.
    EXPECT_EQ(COM_SerialOpen(9, 9600, 8, 0, 0, 0, 1024, 1024), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
    // A configuration the port refuses closes it again with that error.
    SetLastError(0);
    EXPECT_EQ(COM_SerialOpen(10, 9600, 8, 0, 1, 0, 1024, 1024), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
    // A handle left over from the refused open would make this probe answer 0, as it does for a
    // held port.
    EXPECT_EQ(COM_SerialProbe(10), 1);
}

TEST_F(SerialPortTest, ProbeSeesFreeAndHeldPorts) {
    EXPECT_EQ(COM_SerialProbe(9), 1);
    EXPECT_EQ(COM_SerialProbe(9), 1);  // the probe let it go again
    Open9();
    EXPECT_EQ(COM_SerialProbe(9), 0);
    EXPECT_EQ(COM_SerialProbeName(L"\\\\.\\COM10"), 1);
    // A missing port gives 0 just like a held one, so the answer alone does not tell the two
    // apart.
    EXPECT_EQ(COM_SerialProbeName(L"COM77"), 0);
}

TEST_F(SerialPortTest, ConfigureAndReadBack) {
    Open9();
    const struct {
        DWORD baud, data, parity, stop, handshake;
    } cases[] = {
        {9600, 8, 0, 0, 0},    {19200, 7, 2, 0, 1},  {115200, 8, 1, 2, 2}, {1500000, 6, 3, 0, 3},
        {300, 5, 4, 1, 0},     {250000, 8, 0, 2, 1},
    };
    // The rows run on one open handle, so each configuration must fully replace the one before it.
    for (const auto& c : cases) {
        ASSERT_EQ(COM_SerialConfigure(h, c.baud, c.data, c.parity, c.stop, c.handshake, 512, 512), 0) << c.baud;
        // No row uses 9 for parity, stop or handshake, so an output that was not written shows up.
        DWORD baud = 0, data = 0, parity = 9, stop = 9, hs = 9;
        ASSERT_EQ(COM_SerialGetSettings(h, &baud, &data, &parity, &stop, &hs), 0);
        EXPECT_EQ(baud, c.baud);
        EXPECT_EQ(data, c.data);
        EXPECT_EQ(parity, c.parity);
        EXPECT_EQ(stop, c.stop);
        EXPECT_EQ(hs, c.handshake);
    }
    EXPECT_EQ(COM_SerialGetSettings(h, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(COM_SerialSetBaud(h, 38400), 0);
    DWORD baud = 0, data = 0;
    ASSERT_EQ(COM_SerialGetSettings(h, &baud, &data, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(baud, 38400u);
    // The 8 data bits come from the last row, 250000 baud; changing the rate must leave them
    // alone.
    EXPECT_EQ(data, 8u);
}

TEST_F(SerialPortTest, InvalidSettingsAreRefused) {
    Open9();
    const struct {
        // Stop value 1 is refused with 8 data bits and 2 with 5. 264 is 256 + 8 and would pass as
        // 8 if it were cut to a byte before the range check. Parity 5, stop 3 and handshake 4 lie
        // one above the highest values ConfigureAndReadBack uses.
        DWORD data, parity, stop, handshake;
    } cases[] = {{8, 0, 1, 0}, {5, 0, 2, 0}, {9, 0, 0, 0}, {264, 0, 0, 0}, {8, 5, 0, 0}, {8, 0, 3, 0}, {8, 0, 0, 4}};
    for (const auto& c : cases)
        EXPECT_EQ(COM_SerialConfigure(h, 9600, c.data, c.parity, c.stop, c.handshake, 0, 0), ERROR_INVALID_PARAMETER)
            << c.data << " " << c.parity << " " << c.stop << " " << c.handshake;
    EXPECT_EQ(COM_SerialSetBaud(h, 0), ERROR_INVALID_PARAMETER);
}

TEST_F(SerialPortTest, TimeoutsAsTheLinkSetsThem) {
    Open9();
    DWORD ms = 99;
    ASSERT_EQ(COM_SerialGetReadTimeout(h, &ms), 0);
    EXPECT_EQ(ms, 0u);  // opened with reads that return at once
    ASSERT_EQ(COM_SerialSetTimeouts(h, 500), 0);
    ASSERT_EQ(COM_SerialGetReadTimeout(h, &ms), 0);
    EXPECT_EQ(ms, 500u);
    // A null output pointer is reported as an invalid handle although h itself is good.
    EXPECT_EQ(COM_SerialGetReadTimeout(h, nullptr), ERROR_INVALID_HANDLE);
}

TEST_F(SerialPortTest, WritesAndReads) {
    Open9();
    DWORD n = 99;
    EXPECT_EQ(COM_SerialWrite(h, "x", 0, &n), 0);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(COM_SerialWrite(h, nullptr, 5, &n), 0);
    EXPECT_EQ(COM_SerialWrite(h, "HELLO\r", 6, &n), 0);
    EXPECT_EQ(n, 6u);
    EXPECT_EQ(a.Receive(6), "HELLO\r");

    char buf[32];
    n = 99;
    EXPECT_EQ(COM_SerialRead(h, buf, sizeof buf, &n), 0);  // nothing waits: at once, empty
    EXPECT_EQ(n, 0u);
    ASSERT_TRUE(a.Send("1.23\r"));
    AwaitAvailable(5);
    DWORD queued = 0;
    EXPECT_EQ(COM_SerialQueued(h, &queued), 0);
    EXPECT_EQ(queued, 5u);
    // A short read takes 3 of the 5 bytes and leaves "3\r" queued; the next read returns those 2
    // without waiting to fill its 32 bytes.
    EXPECT_EQ(COM_SerialRead(h, buf, 3, &n), 0);
    EXPECT_EQ(std::string(buf, n), "1.2");
    EXPECT_EQ(COM_SerialRead(h, buf, sizeof buf, &n), 0);
    EXPECT_EQ(std::string(buf, n), "3\r");
    EXPECT_EQ(COM_SerialRead(h, nullptr, 8, &n), 0);
    EXPECT_EQ(n, 0u);
}

TEST_F(SerialPortTest, ReadWithTimeoutsOfThePortApiTakesTheWholeReply) {
    Open9();
    ASSERT_EQ(COM_SerialSetTimeouts(h, 2000), 0);
    ASSERT_TRUE(a.Send("ABCDEFGH"));
    // Waiting for the 8 bytes first means that the read finds the whole reply and does not depend
    // on the 2000 ms running out.
    AwaitAvailable(8);
    char buf[8];
    DWORD n = 0;
    EXPECT_EQ(COM_SerialRead(h, buf, sizeof buf, &n), 0);
    EXPECT_EQ(std::string(buf, n), "ABCDEFGH");
}

TEST_F(SerialPortTest, PurgeAndModemLines) {
    Open9();
    ASSERT_TRUE(a.Send("junk"));
    AwaitAvailable(4);
    EXPECT_EQ(COM_SerialPurge(h), 0);
    EXPECT_EQ(COM_SerialAvailable(h), 0);
    EXPECT_NE(COM_SerialSetDtr(h, 1), 0);
    EXPECT_NE(COM_SerialSetDtr(h, 0), 0);
    EXPECT_NE(COM_SerialSetRts(h, 1), 0);
    EXPECT_NE(COM_SerialSetRts(h, 2), 0);
}

TEST_F(SerialPortTest, ClosedHandleIsAnErrorNotAnEmptyRead) {
    Open9();
    HANDLE old = h;
    ASSERT_EQ(COM_SerialClose(h), 1);
    h = nullptr;
    char buf[4];
    // The 7 must be overwritten: a failed read still sets the count to 0.
    DWORD n = 7;
    EXPECT_EQ(COM_SerialRead(old, buf, sizeof buf, &n), ERROR_INVALID_HANDLE);
    EXPECT_EQ(n, 0u);
    // The -1 lets a polling caller tell a closed port from a quiet one, which gives 0.
    EXPECT_EQ(COM_SerialAvailable(old), -1);
    EXPECT_EQ(COM_SerialWrite(old, "x", 1, &n), ERROR_INVALID_HANDLE);
    EXPECT_EQ(COM_SerialProbe(9), 1);  // closing let the port go
}

// The fixture maps only ports 9 and 10, so the self-test finds no COM3 to open.
TEST_F(SerialPortTest, SelfTestWithoutCom3) { EXPECT_EQ(COM_SerialTest(), ERROR_INVALID_HANDLE); }

}  // namespace
