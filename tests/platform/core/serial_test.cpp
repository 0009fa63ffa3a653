// Serial ports on pseudo-terminals: the test holds the master side and plays
// the instrument; the port under test is the slave, reached through a COM
// number of VELTAR_COMPORTS. Enumeration runs on a private sysfs and /dev tree.
#include "platform/core/serial.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "support/test_support.h"

namespace {

// Checks the Win32 serial calls on real descriptors: opening by name, settings, timeouts,
// overlapped reads and waits, purging, and how ports get their numbers. The fixture maps COM5 and
// COM12 before each test but opens nothing; a test calls OpenPort(), which fills port, and sets
// timeouts before it reads. Bytes sent from the master arrive asynchronously, so tests that need
// them queued call AwaitQueued() first. The derived fixture builds its device tree in the same
// temporary folder, where plugging and unplugging an adapter means making and removing folders and
// links.
class SerialTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_GE(a.master, 0);
        ASSERT_GE(b.master, 0);
        vtest::MapComPorts(tmp, {{5, a.path}, {12, b.path}});
    }
    void TearDown() override {
        // A test that closes port itself must reopen it or set it back to INVALID_HANDLE_VALUE, or
        // the handle would be closed twice.
        if (port != INVALID_HANDLE_VALUE) CloseHandle(port);
    }
    HANDLE Open(const wchar_t* name = L"COM5", DWORD flags = 0) {
        return CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, flags, nullptr);
    }
    // Returns void because the ASSERT_ macros leave a function without a value. Open() returns a
    // handle and therefore leaves the check to its caller.
    void OpenPort(DWORD flags = 0) {
        port = Open(L"COM5", flags);
        ASSERT_NE(port, INVALID_HANDLE_VALUE) << GetLastError();
    }
    // Only the read side varies. The write side is fixed at 10 ms a byte plus 100 ms, so a 6-byte
    // write may take up to 160 ms.
    void SetTimeouts(DWORD interval, DWORD mult, DWORD constant) {
        COMMTIMEOUTS t{interval, mult, constant, 10, 100};
        ASSERT_TRUE(SetCommTimeouts(port, &t));
    }
    // Waits (bounded) until the port has n bytes queued.
    void AwaitQueued(DWORD n) {
        // Declared outside the loop so that the failure message can show the last count seen. The
        // loop makes 200 tries 5 ms apart, about one second in all.
        COMSTAT st{};
        for (int i = 0; i < 200; ++i) {
            DWORD errors = 0;
            ASSERT_TRUE(ClearCommError(port, &errors, &st));
            if (st.cbInQue >= n) return;
            usleep(5000);
        }
        FAIL() << "only " << st.cbInQue << " bytes arrived";
    }
    // Makes a single ReadFile of at most size bytes, so the timeouts in force decide when it ends.
    // A read that times out still succeeds, only with fewer bytes: an empty string means that
    // nothing came, not that the call failed.
    std::string ReadAll(DWORD size) {
        std::string buf(size, '\0');
        DWORD got = 0;
        EXPECT_TRUE(ReadFile(port, buf.data(), size, &got, nullptr)) << GetLastError();
        buf.resize(got);
        return buf;
    }

    vtest::TempDir tmp;
    vtest::Pty a, b;
    HANDLE port = INVALID_HANDLE_VALUE;
};

TEST_F(SerialTest, ParsesComNames) {
    const struct {
        const wchar_t* name;
        int number;
    } cases[] = {
        {L"COM1", 1}, {L"com9", 9}, {L"\\\\.\\COM10", 10}, {L"\\\\.\\com256", 256}, {L"COM3:", 3},
        {L"COM", 0},  {L"COMX", 0}, {L"COM1x", 0},         {L"LPT1", 0},            {L"", 0},
    };
    // 0 means "not a COM name". A number is required and one closing colon is accepted, but other
    // trailing text, as in COM1x, spoils the name.
    for (const auto& c : cases) EXPECT_EQ(PLT_ParseComName(c.name), c.number);
    EXPECT_EQ(PLT_ParseComName(nullptr), 0);
}

TEST_F(SerialTest, OpensByEveryNameForm) {
    // Widening byte by byte is right for ASCII only, which a pty path such as /dev/pts/3 is.
    const std::wstring path(a.path.begin(), a.path.end());
    const std::wstring names[] = {L"COM5", L"com5", L"\\\\.\\COM5", path};
    for (const auto& n : names) {
        HANDLE h = Open(n.c_str());
        ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
        // CreateFileW reports failure as INVALID_HANDLE_VALUE, so a null handle would pass the
        // check above.
        EXPECT_NE(h, nullptr);
        EXPECT_TRUE(CloseHandle(h));
    }
    HANDLE h = Open(L"\\\\.\\COM12");
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
}

TEST_F(SerialTest, OpenFailuresGiveWindowsErrors) {
    vtest::WriteFileBytes(tmp.file("plain"), "x");
    const std::wstring plain = tmp.wfile(L"plain");
    // A name that leads to no device gives ERROR_FILE_NOT_FOUND, while a file that exists but is
    // not a terminal gives ERROR_INVALID_FUNCTION.
    const struct {
        std::wstring name;
        DWORD error;
    } cases[] = {
        {L"COM77", ERROR_FILE_NOT_FOUND},
        {L"/no/such/device", ERROR_FILE_NOT_FOUND},
        {L"NUL", ERROR_FILE_NOT_FOUND},
        {plain, ERROR_INVALID_FUNCTION},
    };
    for (const auto& c : cases) {
        // Cleared each time because neighbouring cases expect the same code, and one left over
        // from the case before would satisfy the check.
        SetLastError(0);
        EXPECT_EQ(Open(c.name.c_str()), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), c.error);
    }
}

TEST_F(SerialTest, SecondOpenIsRefusedUntilClosed) {
    OpenPort();
    // Both spellings lead to the same device, so the second form must not get round the refusal.
    for (const wchar_t* n : {L"COM5", L"\\\\.\\COM5"}) {
        SetLastError(0);
        EXPECT_EQ(Open(n), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
    }
    ASSERT_TRUE(CloseHandle(port));
    port = Open();
    EXPECT_NE(port, INVALID_HANDLE_VALUE) << GetLastError();
}

TEST_F(SerialTest, SettingsRoundTrip) {
    OpenPort();
    const struct {
        DWORD baud;
        BYTE size, parity, stop;
        bool cts;
        int dtr, rts;
    } cases[] = {
        {9600, 8, NOPARITY, ONESTOPBIT, false, DTR_CONTROL_ENABLE, RTS_CONTROL_ENABLE},
        {19200, 7, EVENPARITY, ONESTOPBIT, false, DTR_CONTROL_ENABLE, RTS_CONTROL_ENABLE},
        {250000, 8, ODDPARITY, TWOSTOPBITS, false, DTR_CONTROL_ENABLE, RTS_CONTROL_ENABLE},
        {5250000, 6, MARKPARITY, ONESTOPBIT, false, DTR_CONTROL_ENABLE, RTS_CONTROL_ENABLE},
        {110, 5, SPACEPARITY, ONE5STOPBITS, false, DTR_CONTROL_ENABLE, RTS_CONTROL_ENABLE},
        {115200, 8, NOPARITY, ONESTOPBIT, true, DTR_CONTROL_ENABLE, RTS_CONTROL_HANDSHAKE},
        {38400, 8, NOPARITY, ONESTOPBIT, false, DTR_CONTROL_HANDSHAKE, RTS_CONTROL_ENABLE},
        {57600, 8, EVENPARITY, TWOSTOPBITS, true, DTR_CONTROL_HANDSHAKE, RTS_CONTROL_HANDSHAKE},
    };
    // The cases share one open port, so each starts from the settings of the one before. The 38400
    // case, for example, must switch off the CTS flow that the 115200 case switched on.
    for (const auto& c : cases) {
        DCB d{};
        ASSERT_TRUE(GetCommState(port, &d));
        d.BaudRate = c.baud;
        d.ByteSize = c.size;
        d.Parity = c.parity;
        d.StopBits = c.stop;
        d.fOutxCtsFlow = c.cts;
        // DSR output flow is set together with the DTR handshake, so the two directions of that
        // handshake go on and off as a pair.
        d.fOutxDsrFlow = c.dtr == DTR_CONTROL_HANDSHAKE;
        d.fDtrControl = c.dtr;
        d.fRtsControl = c.rts;
        ASSERT_TRUE(SetCommState(port, &d)) << c.baud << " " << GetLastError();
        DCB r{};
        ASSERT_TRUE(GetCommState(port, &r));
        EXPECT_EQ(r.BaudRate, c.baud);
        EXPECT_EQ(r.ByteSize, c.size);
        EXPECT_EQ(r.Parity, c.parity);
        EXPECT_EQ(r.StopBits, c.stop);
        EXPECT_EQ(r.fOutxCtsFlow, c.cts ? 1u : 0u);
        EXPECT_EQ((int)r.fDtrControl, c.dtr);
        EXPECT_EQ((int)r.fRtsControl, c.rts);
        EXPECT_EQ(r.fOutxDsrFlow, d.fOutxDsrFlow);
        // The test never sets fBinary; it comes from GetCommState, and Win32 knows no other mode
        // than binary.
        EXPECT_EQ(r.fBinary, 1u);
    }
}

TEST_F(SerialTest, InvalidSettingsAreRefusedAndKeepTheOldOnes) {
    OpenPort();
    DCB good{};
    ASSERT_TRUE(GetCommState(port, &good));
    // No refused case below uses 4800, so a baud rate applied before the refusal would show in the
    // read-back.
    good.BaudRate = 4800;
    good.ByteSize = 8;
    good.Parity = NOPARITY;
    good.StopBits = ONESTOPBIT;
    ASSERT_TRUE(SetCommState(port, &good));
    // Each case breaks one rule: 1.5 stop bits with 8 data bits, 2 stop bits with 5, sizes outside
    // 5 to 8, a parity and a stop code past the last constant, and a zero baud rate.
    const struct {
        DWORD baud;
        BYTE size, parity, stop;
    } cases[] = {
        {9600, 8, NOPARITY, ONE5STOPBITS}, {9600, 5, NOPARITY, TWOSTOPBITS}, {9600, 9, NOPARITY, ONESTOPBIT},
        {9600, 4, NOPARITY, ONESTOPBIT},   {9600, 8, 5, ONESTOPBIT},         {9600, 8, NOPARITY, 3},
        {0, 8, NOPARITY, ONESTOPBIT},
    };
    for (const auto& c : cases) {
        DCB d = good;
        d.BaudRate = c.baud;
        d.ByteSize = c.size;
        d.Parity = c.parity;
        d.StopBits = c.stop;
        SetLastError(0);
        EXPECT_FALSE(SetCommState(port, &d));
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
        DCB r{};
        ASSERT_TRUE(GetCommState(port, &r));
        EXPECT_EQ(r.BaudRate, 4800u);
        EXPECT_EQ(r.ByteSize, 8);
    }
}

TEST_F(SerialTest, TimeoutsAreKeptPerHandle) {
    OpenPort();
    COMMTIMEOUTS t{20, 10, 500, 10, 100}, r{};
    ASSERT_TRUE(SetCommTimeouts(port, &t));
    ASSERT_TRUE(GetCommTimeouts(port, &r));
    EXPECT_EQ(r.ReadIntervalTimeout, 20u);
    EXPECT_EQ(r.ReadTotalTimeoutConstant, 500u);
    EXPECT_EQ(r.WriteTotalTimeoutConstant, 100u);
}

TEST_F(SerialTest, ReturnAtOnceTakesWhatWaits) {
    OpenPort();
    // An interval of MAXDWORD with both totals zero makes a read return at once with whatever is
    // queued, possibly nothing.
    SetTimeouts(MAXDWORD, 0, 0);
    EXPECT_EQ(ReadAll(16), "");
    ASSERT_TRUE(a.Send("12345"));
    // Without this wait the read could run before the pty has handed the bytes over, and would
    // come back empty.
    AwaitQueued(5);
    EXPECT_EQ(ReadAll(3), "123");
    EXPECT_EQ(ReadAll(16), "45");
}

TEST_F(SerialTest, TotalTimeoutEndsAReadWithWhatCame) {
    OpenPort();
    // With no interval and no multiplier, the 50 ms constant alone ends the read. Two bytes out of
    // the eight asked for are then a success, not an error.
    SetTimeouts(0, 0, 50);
    EXPECT_EQ(ReadAll(8), "");
    ASSERT_TRUE(a.Send("AB"));
    AwaitQueued(2);
    EXPECT_EQ(ReadAll(8), "AB");
}

TEST_F(SerialTest, ReadEndsWhenTheBufferIsFull) {
    OpenPort();
    SetTimeouts(0, 0, 5000);
    ASSERT_TRUE(a.Send("ABCDEF"));
    AwaitQueued(6);
    EXPECT_EQ(ReadAll(4), "ABCD");
    // Fewer bytes are left than the next read asks for, so under the 5000 ms total it would sit
    // out the whole time.
    SetTimeouts(MAXDWORD, 0, 0);
    EXPECT_EQ(ReadAll(16), "EF");
}

TEST_F(SerialTest, SplitReplyIsJoinedUntilTheIntervalPasses) {
    OpenPort();
    // The interval runs between bytes, so a late start of the thread does no harm. The 20 ms gap
    // is under 200 ms and joins the two parts; the read then ends about 200 ms after the last
    // byte, well before the 5000 ms total.
    SetTimeouts(200, 0, 5000);
    std::thread instrument([&] {
        ASSERT_TRUE(a.Send("12"));
        usleep(20000);
        ASSERT_TRUE(a.Send("3\r"));
    });
    const std::string got = ReadAll(64);
    instrument.join();
    EXPECT_EQ(got, "123\r");
}

TEST_F(SerialTest, AnyByteModeReturnsOnTheFirstChunk) {
    OpenPort();
    // MAXDWORD for both interval and multiplier means: take what is there, or else wait for the
    // first byte, at most as long as the constant. The second setting cuts that to 30 ms, with
    // nothing sent.
    SetTimeouts(MAXDWORD, MAXDWORD, 3000);
    ASSERT_TRUE(a.Send("X"));
    EXPECT_EQ(ReadAll(16), "X");
    SetTimeouts(MAXDWORD, MAXDWORD, 30);
    EXPECT_EQ(ReadAll(16), "");
}

TEST_F(SerialTest, OverlappedReadThatWaitedIsPendingWithItsResultStored) {
    OpenPort(FILE_FLAG_OVERLAPPED);
    SetTimeouts(0, 0, 30);
    HANDLE ev = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(ev, nullptr);
    OVERLAPPED ov{};
    ov.hEvent = ev;
    char buf[8];
    // A value no result here can have, so the 0 checked later must have been written by the call.
    DWORD got = 99;
    // Nothing is queued, so the read cannot complete at once and reports ERROR_IO_PENDING. The
    // timeout then counts as normal completion: the event is set, and GetOverlappedResult succeeds
    // with 0 bytes.
    EXPECT_FALSE(ReadFile(port, buf, sizeof buf, &got, &ov));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_IO_PENDING);
    EXPECT_EQ(WaitForSingleObject(ev, 2000), WAIT_OBJECT_0);
    EXPECT_TRUE(GetOverlappedResult(port, &ov, &got, TRUE));
    EXPECT_EQ(got, 0u);

    // Data already waiting completes at once.
    ASSERT_TRUE(a.Send("OK"));
    AwaitQueued(2);
    // The event is manual-reset and still set from the first read. The OVERLAPPED is cleared too,
    // so that no result of that read can pass for one of the next.
    ResetEvent(ev);
    ov = OVERLAPPED{};
    ov.hEvent = ev;
    // Asks for exactly the two bytes queued. A larger request would not be full and would have to
    // wait for its timeout.
    EXPECT_TRUE(ReadFile(port, buf, 2, &got, &ov));
    EXPECT_EQ(got, 2u);
    EXPECT_EQ(std::string(buf, 2), "OK");
    EXPECT_TRUE(GetOverlappedResult(port, &ov, &got, FALSE));
    EXPECT_EQ(got, 2u);
    CloseHandle(ev);
}

TEST_F(SerialTest, WritesReachTheInstrument) {
    OpenPort();
    SetTimeouts(MAXDWORD, 0, 0);
    DWORD written = 99;
    // An empty write is a success that reports 0 bytes, replacing the 99 set above.
    EXPECT_TRUE(WriteFile(port, "", 0, &written, nullptr));
    EXPECT_EQ(written, 0u);
    EXPECT_TRUE(WriteFile(port, "HELLO\r", 6, &written, nullptr));
    EXPECT_EQ(written, 6u);
    EXPECT_EQ(a.Receive(6), "HELLO\r");
}

TEST_F(SerialTest, PurgeDropsPendingInput) {
    OpenPort();
    ASSERT_TRUE(a.Send("stale reply"));
    // All 11 bytes must be in before the purge, because any arriving after it would rightly stay
    // in the queue.
    AwaitQueued(11);
    ASSERT_TRUE(PurgeComm(port, PURGE_RXCLEAR | PURGE_TXCLEAR));
    COMSTAT st{};
    DWORD errors = 1;
    ASSERT_TRUE(ClearCommError(port, &errors, &st));
    EXPECT_EQ(st.cbInQue, 0u);
    EXPECT_EQ(errors, 0u);
    // 0x100 is none of the four PURGE_ flags, so the call is refused.
    EXPECT_FALSE(PurgeComm(port, 0x100));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
}

TEST_F(SerialTest, APurgeRightAfterAWriteLeavesTheWrittenBytesWithTheInstrument) {
    // The kernel hands a pty's bytes across on a worker of its own: an output
    // flush at once behind the write used to take some of them back.
    OpenPort();
    SetTimeouts(MAXDWORD, 0, 0);
    // Whether bytes get lost depends on timing, hence the many rounds. Each command carries its
    // number and is read in full before the next, so leftovers of an earlier round cannot pass for
    // the present one.
    for (int i = 0; i < 500; ++i) {
        const std::string command = "C" + std::to_string(i) + "\r";
        DWORD written = 0;
        ASSERT_TRUE(WriteFile(port, command.data(), DWORD(command.size()), &written, nullptr));
        ASSERT_TRUE(PurgeComm(port, PURGE_RXCLEAR | PURGE_TXCLEAR));
        ASSERT_EQ(a.Receive(command.size()), command) << "write " << i;
    }
}

TEST_F(SerialTest, ModemLinesOnAPtyAreQuietSuccesses) {
    OpenPort();
    for (DWORD f : {SETDTR, CLRDTR, SETRTS, CLRRTS}) EXPECT_TRUE(EscapeCommFunction(port, f)) << f;
    // An unknown function code fails even here, where the known ones succeed without a line to
    // drive.
    EXPECT_FALSE(EscapeCommFunction(port, 77));
    DWORD status = 99;
    EXPECT_TRUE(GetCommModemStatus(port, &status));
    EXPECT_TRUE(SetupComm(port, 512, 512));
}

TEST_F(SerialTest, CallsOnAClosedOrForeignHandleFail) {
    HANDLE ev = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DCB d{};
    COMMTIMEOUTS t{};
    // Three kinds of wrong handle: null, a live handle of another type, and a value that no call
    // returned.
    for (HANDLE h : {(HANDLE)nullptr, ev, (HANDLE)(uintptr_t)0x7777770}) {
        SetLastError(0);
        EXPECT_FALSE(GetCommState(h, &d));
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
        EXPECT_FALSE(SetCommTimeouts(h, &t));
        EXPECT_FALSE(PurgeComm(h, PURGE_RXCLEAR));
    }
    CloseHandle(ev);
    OpenPort();
    // The copy keeps the old value for the last check, while port is reset so that TearDown() does
    // not close it again.
    HANDLE h = port;
    ASSERT_TRUE(CloseHandle(h));
    port = INVALID_HANDLE_VALUE;
    EXPECT_FALSE(GetCommState(h, &d));
}

TEST_F(SerialTest, WaitCommEventSeesReceivedBytes) {
    OpenPort(FILE_FLAG_OVERLAPPED);
    ASSERT_TRUE(SetCommMask(port, EV_RXCHAR));
    HANDLE ev = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    OVERLAPPED ov{};
    ov.hEvent = ev;
    DWORD mask = 0;
    // The wait completes later and stores its result in mask then, so mask and ov must live until
    // it has ended. The byte is sent only once the wait is pending, which makes its arrival what
    // ends the wait.
    ASSERT_FALSE(WaitCommEvent(port, &mask, &ov));
    ASSERT_EQ(GetLastError(), (DWORD)ERROR_IO_PENDING);
    ASSERT_TRUE(a.Send("!"));
    EXPECT_EQ(WaitForSingleObject(ev, 5000), WAIT_OBJECT_0);
    DWORD n = 0;
    EXPECT_TRUE(GetOverlappedResult(port, &ov, &n, TRUE));
    EXPECT_EQ(mask, (DWORD)EV_RXCHAR);

    // Data already there: at once.
    mask = 0;
    // The "!" was never read and is still queued, so this wait is satisfied without new input.
    EXPECT_TRUE(WaitCommEvent(port, &mask, nullptr));
    EXPECT_EQ(mask, (DWORD)EV_RXCHAR);
    CloseHandle(ev);
}

TEST_F(SerialTest, PendingWaitEndsOnNewMaskAndOnCancel) {
    OpenPort(FILE_FLAG_OVERLAPPED);
    ASSERT_TRUE(SetCommMask(port, EV_RXCHAR | EV_CTS));
    HANDLE ev = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    OVERLAPPED ov{};
    ov.hEvent = ev;
    DWORD mask = 99;
    ASSERT_FALSE(WaitCommEvent(port, &mask, &ov));
    // Setting a mask ends a pending wait, even one that no event has met. It ends as a success
    // with mask 0, which is why mask starts at 99.
    ASSERT_TRUE(SetCommMask(port, EV_RXCHAR));
    EXPECT_EQ(WaitForSingleObject(ev, 5000), WAIT_OBJECT_0);
    DWORD n = 0;
    EXPECT_TRUE(GetOverlappedResult(port, &ov, &n, TRUE));
    EXPECT_EQ(mask, 0u);

    ov = OVERLAPPED{};
    ov.hEvent = ev;
    ResetEvent(ev);
    ASSERT_FALSE(WaitCommEvent(port, &mask, &ov));
    ASSERT_TRUE(CancelIo(port));
    // Unlike a wait ended by a new mask, a cancelled one counts as failed, with
    // ERROR_OPERATION_ABORTED.
    EXPECT_FALSE(GetOverlappedResult(port, &ov, &n, TRUE));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_OPERATION_ABORTED);
    CloseHandle(ev);
}

// ---- Port table and enumeration on a private sysfs ---------------------------
class SerialEnumTest : public SerialTest {
protected:
    // The target is stored as given, so a relative one is resolved from the folder that holds the
    // link: "../../ttyUSB0" in dev/serial/by-id leads to dev/ttyUSB0.
    void Link(const std::string& target, const std::string& at) {
        ASSERT_EQ(symlink(target.c_str(), tmp.file(at).c_str()), 0) << at;
    }
    // Creates the missing parents too: for "sys/class/tty" it makes sys, sys/class and
    // sys/class/tty in turn. A folder that already exists only makes mkdir fail, which is ignored.
    void Dir(const std::string& at) {
        std::string path = tmp.file(at);
        for (size_t i = tmp.path().size() + 1; i <= path.size(); ++i)
            if (i == path.size() || path[i] == '/') mkdir(path.substr(0, i).c_str(), 0700);
    }
    // Files in sysfs end with a newline, which must not turn up in the descriptions and hardware
    // ids built from them.
    void Attr(const std::string& at, const std::string& value) { vtest::WriteFileBytes(tmp.file(at), value + "\n"); }
    // A USB adapter ttyUSB<n> behind the pty p.
    void PlugUsb(int n, const vtest::Pty& p, const std::string& serial) {
        const std::string tty = "ttyUSB" + std::to_string(n);
        const std::string usb = "sys/devices/usb1/1-" + std::to_string(n);
        // The id files lie two levels above the folder that the tty's device link leads to, so
        // finding them means climbing from the port to the USB device.
        Dir(usb + "/1-x:1.0/" + tty);
        Attr(usb + "/idVendor", "0403");
        Attr(usb + "/idProduct", "6001");
        Attr(usb + "/bcdDevice", "0600");
        Attr(usb + "/product", "FT232R USB UART");
        Dir("sys/class/tty/" + tty);
        Link(tmp.file(usb + "/1-x:1.0/" + tty), "sys/class/tty/" + tty + "/device");
        Link(p.path, "dev/" + tty);
        Dir("dev/serial/by-id");
        // This name holds the adapter's serial but not its tty number, so it stays the same when
        // the adapter comes back as another ttyUSB.
        Link("../../" + tty, "dev/serial/by-id/usb-FTDI_FT232R_" + serial + "-if00-port0");
    }
    void Unplug(int n, const std::string& serial) {
        const std::string tty = "ttyUSB" + std::to_string(n);
        // The link goes first because rmdir removes only an empty folder. The entries under
        // sys/devices stay behind, with no class entry leading to them.
        unlink(tmp.file("sys/class/tty/" + tty + "/device").c_str());
        rmdir(tmp.file("sys/class/tty/" + tty).c_str());
        unlink(tmp.file("dev/" + tty).c_str());
        unlink(tmp.file("dev/serial/by-id/usb-FTDI_FT232R_" + serial + "-if00-port0").c_str());
    }
    // The pointer leads into v and is good only until v is filled again. Null means that the
    // number is not listed.
    const PLT_SerialPortInfo* Find(const std::vector<PLT_SerialPortInfo>& v, int n) {
        for (const auto& p : v)
            if (p.comNumber == n) return &p;
        return nullptr;
    }

    vtest::Pty c, d, e;
};

TEST_F(SerialEnumTest, ListsUartsAdaptersAndExplicitEntries) {
    // ttyS0 has a UART (COM1), ttyS1 none.
    Dir("sys/devices/pnp0/00:05");
    Attr("sys/devices/pnp0/00:05/id", "PNP0501");
    Dir("sys/class/tty/ttyS0");
    Attr("sys/class/tty/ttyS0/type", "4");
    Link(tmp.file("sys/devices/pnp0/00:05"), "sys/class/tty/ttyS0/device");
    Link(c.path, "dev/ttyS0");
    Dir("sys/class/tty/ttyS1");
    Attr("sys/class/tty/ttyS1/type", "0");
    Link(e.path, "dev/ttyS1");
    PlugUsb(0, d, "A1");

    std::vector<PLT_SerialPortInfo> ports;
    ASSERT_EQ(PLT_EnumSerialPorts(ports), 0u);
    // The list is in order of number: 1 for the UART, 3 for the adapter, 5 and 12 from the
    // environment. ttyS1 is left out although its /dev link leads to a working pty.
    ASSERT_EQ(ports.size(), 4u);
    EXPECT_EQ(ports[0].comNumber, 1);
    EXPECT_EQ(ports[1].comNumber, 3);
    EXPECT_EQ(ports[2].comNumber, 5);
    EXPECT_EQ(ports[3].comNumber, 12);

    EXPECT_EQ(ports[0].description, L"Communications Port (ttyS0)");
    ASSERT_EQ(ports[0].hardwareIds.size(), 2u);
    EXPECT_EQ(ports[0].hardwareIds[0], L"ACPI\\PNP0501");
    EXPECT_EQ(ports[1].description, L"FT232R USB UART (ttyUSB0)");
    EXPECT_EQ(ports[1].ttyName, L"ttyUSB0");
    ASSERT_EQ(ports[1].hardwareIds.size(), 2u);
    EXPECT_EQ(ports[1].hardwareIds[0], L"USB\\VID_0403&PID_6001&REV_0600");
    EXPECT_EQ(ports[1].hardwareIds[1], L"USB\\VID_0403&PID_6001");
    EXPECT_EQ(ports[2].description, L"Serial port (" + std::wstring(a.path.begin(), a.path.end()) + L")");
    for (const auto& p : ports) EXPECT_FALSE(p.inUse()) << p.comNumber;

    // The adapter's number is remembered by its by-id name.
    const std::string ini = vtest::ReadFileBytes(tmp.file("config/VELTAR/comports.ini"));
    EXPECT_NE(ini.find("COM3=" + tmp.file("dev/serial/by-id/usb-FTDI_FT232R_A1-if00-port0")), std::string::npos)
        << ini;

    HANDLE h = Open(L"COM3");
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    // A port that is open, even in this process, stays in the list, marked as in use and with the
    // error that a second open gets.
    ASSERT_EQ(PLT_EnumSerialPorts(ports), 0u);
    ASSERT_NE(Find(ports, 3), nullptr);
    EXPECT_TRUE(Find(ports, 3)->inUse());
    EXPECT_EQ(Find(ports, 3)->openError, (DWORD)ERROR_ACCESS_DENIED);
    CloseHandle(h);
}

TEST_F(SerialEnumTest, AdapterKeepsItsNumberAcrossReplugging) {
    PlugUsb(0, c, "A1");
    std::string dev;
    // Gives A1 the number 3 before B2 is plugged in, so that B2 has to take 4.
    ASSERT_EQ(PLT_ResolveComPort(3, dev), 0u);  // numbered on first use
    PlugUsb(1, d, "B2");
    std::vector<PLT_SerialPortInfo> ports;
    ASSERT_EQ(PLT_EnumSerialPorts(ports, false), 0u);
    ASSERT_NE(Find(ports, 4), nullptr);
    EXPECT_EQ(Find(ports, 4)->ttyName, L"ttyUSB1");

    Unplug(0, "A1");
    ASSERT_EQ(PLT_EnumSerialPorts(ports, false), 0u);
    EXPECT_EQ(Find(ports, 3), nullptr);
    EXPECT_EQ(PLT_ResolveComPort(3, dev), 0u);  // still reserved for that adapter
    SetLastError(0);
    // Resolving the number and opening the port are separate steps: the first still succeeds for
    // the absent adapter, and only the open finds no device.
    EXPECT_EQ(Open(L"COM3"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);

    // Back in another socket, as ttyUSB2: same number.
    PlugUsb(2, e, "A1");
    // The by-id name is made from the serial A1 again, and that name, not ttyUSB2, brings back
    // number 3.
    ASSERT_EQ(PLT_EnumSerialPorts(ports, false), 0u);
    ASSERT_NE(Find(ports, 3), nullptr);
    EXPECT_EQ(Find(ports, 3)->ttyName, L"ttyUSB2");
    ASSERT_NE(Find(ports, 4), nullptr);
    HANDLE h = Open(L"COM3");
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    CloseHandle(h);
}

TEST_F(SerialEnumTest, ExplicitIniEntriesComeBeforeUarts) {
    Dir("sys/class/tty/ttyS0");
    Attr("sys/class/tty/ttyS0/type", "4");
    Link(c.path, "dev/ttyS0");
    Dir("config/VELTAR");
    // COM1 is claimed by both the table and the UART, COM5 by both the table and the environment,
    // so each lookup below shows which source goes first.
    vtest::WriteFileBytes(tmp.file("config/VELTAR/comports.ini"), "[Ports]\r\nCOM1=" + d.path + "\r\nCOM5=/ignored\r\n");
    std::string dev;
    ASSERT_EQ(PLT_ResolveComPort(1, dev), 0u);
    EXPECT_EQ(dev, d.path);
    ASSERT_EQ(PLT_ResolveComPort(5, dev), 0u);
    EXPECT_EQ(dev, a.path);  // the environment wins
    EXPECT_EQ(PLT_ResolveComPort(2, dev), (DWORD)ERROR_FILE_NOT_FOUND);
}

TEST_F(SerialEnumTest, Rs485OptionIsReadKeptAndHarmlessOnAPortWithoutIt) {
    Dir("config/VELTAR");
    vtest::WriteFileBytes(tmp.file("config/VELTAR/comports.ini"),
                          "[Ports]\r\nCOM3.rs485=1\r\nCOM4.RS485 = 0\r\nCOM9.rs485=1\r\nCOM9.other=x\r\n");
    EXPECT_TRUE(PLT_ComPortRs485(3));
    EXPECT_FALSE(PLT_ComPortRs485(4));
    EXPECT_TRUE(PLT_ComPortRs485(9));
    // A port without an option line reads as off, and so does 0, the number PLT_ParseComName()
    // gives for a name that is no port.
    EXPECT_FALSE(PLT_ComPortRs485(5));
    EXPECT_FALSE(PLT_ComPortRs485(0));
    // The adapter numbered COM3 rewrites the table; the options stay.
    PlugUsb(0, c, "A1");
    std::string dev;
    // Resolving COM3 numbers the adapter and so writes the table. The number entry must join the
    // option lines, including COM9.other.
    ASSERT_EQ(PLT_ResolveComPort(3, dev), 0u);
    const std::string ini = vtest::ReadFileBytes(tmp.file("config/VELTAR/comports.ini"));
    EXPECT_NE(ini.find("COM3=" + tmp.file("dev/serial/by-id/usb-FTDI_FT232R_A1-if00-port0")), std::string::npos);
    EXPECT_NE(ini.find("COM3.rs485=1"), std::string::npos) << ini;
    EXPECT_NE(ini.find("COM9.other=x"), std::string::npos) << ini;
    EXPECT_TRUE(PLT_ComPortRs485(3));
    // A pty cannot switch a transceiver: the open goes on without it.
    HANDLE h = Open(L"COM3");
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    CloseHandle(h);
}

// The table of the adapters' numbers is a whole file: a link at its name is
// replaced by the table, never written through, and a disk that fills while
// the table is written leaves the table as it was.
TEST_F(SerialEnumTest, TheNumbersTableIsWrittenWholeAndNeverThroughALink) {
    PlugUsb(0, c, "A1");
    Dir("config/VELTAR");
    const std::string table = tmp.file("config/VELTAR/comports.ini");
    const std::string numbered = "COM3=" + tmp.file("dev/serial/by-id/usb-FTDI_FT232R_A1-if00-port0");
    // Each use numbers the adapter anew from a table without it (a link at
    // the name is left for the use to find).
    const auto numberAnew = [&] {
        // is_symlink looks at the name itself, not at what it leads to, so a link is left alone
        // even if its target does not exist.
        if (!std::filesystem::is_symlink(table)) vtest::WriteFileBytes(table, "[Ports]\r\nCOM9.other=x\r\n");
        std::string dev;
        return PLT_ResolveComPort(3, dev) == 0;
    };
    vtest::ExpectSavesNeverFollowLinks(table, numberAnew,
                                       [&] { return vtest::ReadFileBytes(table).find(numbered) != std::string::npos; });

    // remove() deletes a link rather than its target, so the write after it starts from a plain
    // file whatever stood at the name.
    std::filesystem::remove(table);
    vtest::WriteFileBytes(table, "[Ports]\r\nCOM9.other=x\r\n");
    const int verdict = vtest::RunWithFilesThatCannotGrow([&] {
        std::string dev;
        PLT_ResolveComPort(3, dev);
        // Only the bytes of the table are judged. Whether the number could still be resolved
        // without being saved is left open.
        return vtest::ReadFileBytes(table) == "[Ports]\r\nCOM9.other=x\r\n" ? 0 : 1;
    });
    EXPECT_EQ(verdict, 0) << "1: the table was changed by a write that failed, -1: the child did not end";
}

}  // namespace
