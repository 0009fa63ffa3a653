// Device contexts: defaults, creation from registry rows, opening and closing
// with the request worker (virtual devices, driver opens, serial ports on
// pseudo-terminals), accessors, link texts and copies of settings.
#include "devices/device_context.h"

#include <pty.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <memory>
#include <string>
#include <thread>

#include "devices/comm_log.h"
#include "devices/device_jobs.h"
#include "devices/device_params.h"
#include "devices/device_signals.h"
#include "foundation/msg_queue.h"
#include "platform/core/winerror.h"
#include "support/test_support.h"
#include "testdrivers/test_driver.h"

namespace {

// Frees through DEV_Free when a test ends or an ASSERT leaves it early. unique_ptr does not call
// the deleter for null, so a failed creation needs no special case.
struct DeviceDeleter {
    void operator()(DeviceContext* dev) const { DEV_Free(dev); }
};
using DevicePtr = std::unique_ptr<DeviceContext, DeviceDeleter>;

DevicePtr Make(DriverCreateFn create) { return DevicePtr(DEV_Create(create)); }

// Polls a counter that the worker thread raises, up to 500 times with 2 ms between, so for at
// least a second before giving up. The bound turns a stuck worker into a failed test instead of a
// hang. A counter already beyond the value also counts as reached.
bool WaitFor(const std::atomic<int>& counter, int value) {
    for (int i = 0; i < 500; ++i) {
        if (counter.load() >= value) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

// The scope member is built before SetUp runs and destroyed after the test body, so it outlives
// the devices a body holds. The reset before each test matters because the tests compare the
// driver's counters with absolute numbers.
class ContextTest : public ::testing::Test {
protected:
    void SetUp() override { tdrv::Reset(); }
    tdrv::RegistryScope scope;
};

TEST_F(ContextTest, InitContextSetsTheDefaults) {
    // Raw memory filled with 0x5A stands in for a context with leftover contents: a field that
    // DEV_InitContext failed to set would show the pattern instead of its default.
    auto* dev = static_cast<DeviceContext*>(std::malloc(sizeof(DeviceContext)));
    std::memset(static_cast<void*>(dev), 0x5A, sizeof(DeviceContext));
    ASSERT_EQ(DEV_InitContext(dev), 0);
    EXPECT_STREQ(dev->label, L"Device");
    const CommLink& l = dev->link;
    EXPECT_EQ(l.type, COML_SERIAL);
    EXPECT_EQ(l.kinds, 0u);
    EXPECT_EQ(l.reserved, 1u);
    EXPECT_EQ(l.logStyle, static_cast<uint32_t>(COMLOG_TEXT));
    EXPECT_EQ(l.comPort, 1);
    EXPECT_EQ(l.baud, 9600u);
    EXPECT_EQ(l.dataBits, 8u);
    EXPECT_EQ(l.parity, 0u);
    EXPECT_EQ(l.stopBits, 0u);
    EXPECT_EQ(l.handshake, 0u);
    EXPECT_EQ(l.inQueue, 1024u);
    EXPECT_EQ(l.outQueue, 1024u);
    EXPECT_GT(std::wcslen(l.host), 6u);
    EXPECT_EQ(l.tcpFlags & 1u, 1u);
    EXPECT_EQ(l.port, 1000);
    EXPECT_EQ(l.connectTimeout, 3500u);
    EXPECT_STREQ(l.userId, L"");
    EXPECT_EQ(l.timeout, 1000u);
    EXPECT_EQ(l.retries, 0u);
    // 13 is the carriage return.
    EXPECT_EQ(l.terminator, 13u);
    EXPECT_EQ(l.handle, 0u);
    EXPECT_EQ(dev->protocolFlags, 0u);
    EXPECT_EQ(dev->panelPeriod1, 125u);
    EXPECT_EQ(dev->panelPeriod2, 250u);
    EXPECT_EQ(dev->isOpen, 0u);
    EXPECT_EQ(dev->queue, nullptr);
    EXPECT_EQ(dev->params, nullptr);
    EXPECT_EQ(dev->ops.OpInfo, nullptr);
    for (unsigned char b : dev->driverArea) ASSERT_EQ(b, 0);
    // The memory came from malloc and holds no queue or parameter table, so plain free matches it.
    std::free(dev);
    EXPECT_EQ(DEV_InitContext(nullptr), ERROR_INVALID_HANDLE);
}

// A driver's state must never cover the framework's words: a driver that
// fills every byte of its state leaves the saved "Param", the frame flags and
// sequence, the frame libraries' words and the variant as they were.
TEST_F(ContextTest, DriverStateLiesAfterTheFrameworkWords) {
    DevicePtr dev = Make(tdrv::CreateDetector);
    ASSERT_TRUE(dev);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(dev->driverArea) % 8, 0u);
    EXPECT_EQ(dev->frameFlags, 1u);
    // Recognisable values go into the framework's words before the state is overwritten, so that a
    // changed word can be told from one that was merely zero.
    dev->protocolFlags = 7;
    dev->frameSeq = 9;
    dev->linkWords[1] = 11;
    // A type exactly as large as the driver's state, so the fill below reaches its last byte.
    struct Whole {
        unsigned char bytes[DEV_DRIVER_STATE_SIZE];
    };
    unsigned char* state = DEV_DriverState<Whole>(dev.get())->bytes;
    EXPECT_EQ(state, dev->driverArea + DEV_AREA_HEADER_SIZE);
    // With this alignment a driver can keep pointers and doubles in its state.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(state) % 8, 0u);
    std::memset(state, 0xEE, DEV_DRIVER_STATE_SIZE);
    EXPECT_EQ(dev->driverWord0, 0u);
    EXPECT_EQ(dev->protocolFlags, 7u);
    EXPECT_EQ(dev->frameFlags, 1u);
    EXPECT_EQ(dev->frameSeq, 9u);
    EXPECT_EQ(dev->linkWords[1], 11u);
    EXPECT_EQ(dev->driverVariant, nullptr);
    EXPECT_EQ(sizeof(dev->driverArea), static_cast<size_t>(DEV_DRIVER_AREA_SIZE)) << "the area keeps its size";
}

TEST_F(ContextTest, CreateRunsTheDriverAndFinishesTheContext) {
    DevicePtr dev = Make(tdrv::CreateDetector);
    ASSERT_TRUE(dev);
    EXPECT_STREQ(DEV_GetLabel(dev.get()), L"Test detector");
    EXPECT_STREQ(DEV_GetDriverId(dev.get()), L"TDET");
    EXPECT_STREQ(DEV_GetDriverName(dev.get()), L"Test detector");
    EXPECT_EQ(dev->typeMask, DEVT_DETECTOR);
    // This is the link's default settings as text: COM1, 9600 baud, 8 data bits. Parity 0 is
    // written as "none" and stop-bit setting 0 as "1".
    EXPECT_STREQ(dev->cid, L"COM1:9600:8:none:1");
    ASSERT_EQ(dev->signalCount, 2);
    EXPECT_STREQ(dev->signals[0].name, L"Pressure A");
    EXPECT_EQ(dev->signals[0].pidx, tdrv::kDouble);
    EXPECT_EQ(dev->signals[0].disabled, 0u);
    EXPECT_EQ(dev->signals[0].my, 1.0);
    EXPECT_STREQ(dev->signals[1].name, L"Absorbance");
    EXPECT_EQ(dev->signals[1].disabled, 1u);
    EXPECT_EQ(dev->signals[1].hidden, 1u);
    EXPECT_EQ(dev->signals[1].flag3, 1u);
    EXPECT_EQ(DEV_IsVirtual(dev.get()), 0);
    // Creating a context does not open it; DEV_Open is a separate step.
    EXPECT_EQ(DEV_IsOpen(dev.get()), 0);
    EXPECT_EQ(DEV_IsValidContext(dev.get()), 1);
}

TEST_F(ContextTest, CreateFailuresReportThroughTheLastError) {
    // Cleared before the call so that an error left by earlier code cannot satisfy the check. The
    // same is done before each lookup by name below.
    SetLastError(0);
    // The driver's tables are freed with the context (the leak checker watches).
    EXPECT_EQ(DEV_Create(tdrv::CreateFailing), nullptr);
    EXPECT_EQ(GetLastError(), DWORD{ERROR_OUTOFMEMORY});
    EXPECT_EQ(DEV_Create(nullptr), nullptr);
    EXPECT_EQ(GetLastError(), DWORD{ERROR_INVALID_HANDLE});

    SetLastError(0);
    EXPECT_EQ(DEV_CreateByName(L"missing"), nullptr);
    EXPECT_EQ(GetLastError(), DWORD{ERROR_INVALID_HANDLE});
    SetLastError(0);
    EXPECT_EQ(DEV_CreateByName(nullptr), nullptr);
    EXPECT_EQ(GetLastError(), DWORD{ERROR_INVALID_HANDLE});

    // The lookup goes by the driver's registered name, not its identifier, which is TSER.
    DevicePtr byName(DEV_CreateByName(L"serial meter"));
    ASSERT_TRUE(byName);
    EXPECT_STREQ(DEV_GetDriverId(byName.get()), L"TSER");
}

TEST_F(ContextTest, DriverWithoutOperationsKeepsTheDefaultLabel) {
    DevicePtr dev = Make(tdrv::CreateNoOps);
    ASSERT_TRUE(dev);
    EXPECT_STREQ(dev->label, L"Device");
    EXPECT_STREQ(DEV_GetDriverId(dev.get()), L"???");
    EXPECT_STREQ(DEV_GetDriverName(dev.get()), L"???");
    EXPECT_EQ(dev->signalCount, 0);
    EXPECT_EQ(dev->signals, nullptr);
    EXPECT_EQ(DEV_Identify(dev.get(), nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(DEV_Validate(dev.get(), -1), 1);
}

TEST_F(ContextTest, OpenUsesTheDriversOpenAndStartsTheWorker) {
    DevicePtr dev = Make(tdrv::CreateDetector);
    ASSERT_TRUE(dev);
    // An old error count must not survive into the new session; DEV_Open sets it back to zero.
    dev->link.errors = 5;
    ASSERT_EQ(DEV_Open(dev.get()), 0);
    EXPECT_EQ(DEV_IsOpen(dev.get()), 1);
    ASSERT_NE(dev->queue, nullptr);
    EXPECT_EQ(dev->link.errors, 0u);
    EXPECT_EQ(tdrv::Counters().open.load(), 1);

    // Opening an open device closes it (worker and link) first.
    MsgQueue* first = dev->queue;
    ASSERT_EQ(DEV_Open(dev.get()), 0);
    // The second open has called the driver's close once and its open again, so the counters stand
    // at 1 and 2.
    EXPECT_EQ(tdrv::Counters().close.load(), 1);
    EXPECT_EQ(tdrv::Counters().open.load(), 2);
    // Only the presence of a queue is checked. The new one may lie at the address of the old one,
    // so comparing the two pointers would prove nothing.
    EXPECT_NE(dev->queue, nullptr);
    (void)first;

    // Signalling the stop does not replace DEV_Close: Close must still work after it, clear the
    // queue and call the driver's close, the second such call in this test.
    EXPECT_EQ(DEV_SignalWorkerStop(dev.get()) != 0, true);
    EXPECT_EQ(DEV_Close(dev.get()), 0);
    EXPECT_EQ(dev->queue, nullptr);
    EXPECT_EQ(DEV_IsOpen(dev.get()), 0);
    EXPECT_EQ(tdrv::Counters().close.load(), 2);
    EXPECT_EQ(DEV_SignalWorkerStop(dev.get()), ERROR_INVALID_HANDLE);
}

TEST_F(ContextTest, FailedOpenStartsNothing) {
    DevicePtr dev = Make(tdrv::CreateDetector);
    ASSERT_TRUE(dev);
    // The driver's own result has to come back from DEV_Open unchanged, with no worker started.
    tdrv::Counters().openResult = 1006;
    EXPECT_EQ(DEV_Open(dev.get()), 1006);
    EXPECT_EQ(DEV_IsOpen(dev.get()), 0);
    EXPECT_EQ(dev->queue, nullptr);
    EXPECT_EQ(DEV_Open(nullptr), ERROR_INVALID_HANDLE);
    EXPECT_EQ(DEV_Close(nullptr), ERROR_INVALID_HANDLE);
    EXPECT_EQ(DEV_IsOpen(nullptr), 0);
}

// A virtual device skips both the port and the driver's open and close, so their counters stay at
// 0, yet it gets a worker queue and can run jobs.
TEST_F(ContextTest, VirtualDeviceOpensWithoutTouchingAPort) {
    DevicePtr dev = Make(tdrv::CreateVirtual);
    ASSERT_TRUE(dev);
    EXPECT_EQ(DEV_IsVirtual(dev.get()), 1);
    dev->link.comPort = 250;  // would fail if it were opened
    ASSERT_EQ(DEV_Open(dev.get()), 0);
    EXPECT_NE(dev->queue, nullptr);
    EXPECT_EQ(dev->link.handle, 0u);
    EXPECT_EQ(tdrv::Counters().open.load(), 0);
    EXPECT_EQ(DEV_Close(dev.get()), 0);
    EXPECT_EQ(tdrv::Counters().close.load(), 0);
}

TEST_F(ContextTest, WorkerRunsCallJobsInOrder) {
    DevicePtr dev = Make(tdrv::CreateVirtual);
    ASSERT_TRUE(dev);
    ASSERT_EQ(DEV_Open(dev.get()), 0);
    ASSERT_NE(dev->queue, nullptr);
    // A call job carries its target as integers, the context first and then the function, so the
    // function pointer is cast to intptr_t.
    const auto fn = reinterpret_cast<intptr_t>(dev->ops.OpAutozero);
    for (int i = 0; i < 3; ++i)
        MQ_Post(dev->queue, DJOB_CALL, reinterpret_cast<intptr_t>(dev.get()), fn, 0, 0, 3);
    // Waiting for all three calls before closing keeps the result independent of what DEV_Close
    // does with jobs still queued.
    EXPECT_TRUE(WaitFor(tdrv::Counters().autozero, 3));
    EXPECT_EQ(DEV_Close(dev.get()), 0);
    EXPECT_EQ(DEV_JobProc(MQM_START, 0, 0, 0, 0, MQF_EXECUTE), 0);
    // A discarded job must not be run: the context and function are both null here, so calling
    // through them would crash.
    EXPECT_EQ(DEV_JobProc(DJOB_CALL, 0, 0, 0, 0, MQF_DISCARD), 1);
}

// The pseudo-terminal's slave side plays the serial port. Its device name is bound to COM9 through
// the environment, as in "COM9=/dev/pts/3", which has to be in place before the device is opened.
TEST_F(ContextTest, SerialDeviceOpensItsPortThroughTheFramework) {
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    char name[256] = {};
    ASSERT_EQ(ttyname_r(slave, name, sizeof name), 0);
    vtest::TempDir tmp;
    // Points the configuration directory into the temporary one, so that the user's own settings
    // do not affect the test.
    setenv("XDG_CONFIG_HOME", tmp.file("config").c_str(), 1);
    const std::string table = std::string("COM9=") + name;
    setenv("VELTAR_COMPORTS", table.c_str(), 1);

    DevicePtr dev = Make(tdrv::CreateSerial);
    ASSERT_TRUE(dev);
    dev->link.comPort = 9;
    ASSERT_EQ(DEV_Open(dev.get()), 0);
    EXPECT_NE(dev->link.handle, 0u);
    EXPECT_NE(dev->queue, nullptr);
    // Purging reports 1 while the link has a handle and 0 once Close has cleared it.
    EXPECT_EQ(DEV_PurgeLink(dev.get()), 1);
    EXPECT_EQ(DEV_Close(dev.get()), 0);
    EXPECT_EQ(dev->link.handle, 0u);
    EXPECT_EQ(DEV_PurgeLink(dev.get()), 0);

    // A port that is not there: its error, and nothing started.
    dev->link.comPort = 77;
    const int err = DEV_Open(dev.get());
    // Just a nonzero result is required, not a particular error code.
    EXPECT_NE(err, 0);
    EXPECT_EQ(DEV_IsOpen(dev.get()), 0);
    EXPECT_EQ(dev->queue, nullptr);
    // The environment belongs to the whole process, so the mapping is removed before other tests
    // run.
    unsetenv("VELTAR_COMPORTS");
    close(master);
    close(slave);
}

TEST_F(ContextTest, LabelsAreCutAndDefaultToTheDriversName) {
    DevicePtr dev = Make(tdrv::CreateDetector);
    ASSERT_TRUE(dev);
    const std::wstring longText(70, L'x');
    ASSERT_EQ(DEV_SetLabel(dev.get(), longText.c_str()), 1);
    // A label holds 63 characters and its terminator, so 70 characters lose their last seven.
    EXPECT_EQ(std::wstring(dev->label), longText.substr(0, 63));
    // The source lies inside the label being written. Starting two characters in leaves 63 - 2 =
    // 61, and the copy must cope with the overlap.
    ASSERT_EQ(DEV_SetLabel(dev.get(), dev->label + 2), 1) << "overlapping text";
    EXPECT_EQ(std::wstring(dev->label), longText.substr(0, 61));
    ASSERT_EQ(DEV_ResetLabel(dev.get()), 1);
    EXPECT_STREQ(dev->label, L"Test detector");
    EXPECT_EQ(DEV_SetLabel(nullptr, L"x"), 0);
    // A null device yields an empty string instead of a null pointer, so the result can be used as
    // text directly.
    EXPECT_STREQ(DEV_GetLabel(nullptr), L"");
}

TEST_F(ContextTest, IdentificationItems) {
    DevicePtr dev = Make(tdrv::CreateDetector);
    ASSERT_TRUE(dev);
    // The items are empty until DEV_Identify has asked the driver.
    EXPECT_STREQ(DEV_GetModel(dev.get()), L"");
    EXPECT_STREQ(DEV_GetSerial(dev.get()), L"");
    wchar_t model[32] = {};
    // Each output can be left null. The call also stores the items in the context, where the
    // getters below find them, including those not requested here.
    EXPECT_EQ(DEV_Identify(dev.get(), model, nullptr, nullptr, nullptr), 1);
    EXPECT_STREQ(model, L"TD-1");
    EXPECT_STREQ(DEV_GetModel(dev.get()), L"TD-1");
    EXPECT_STREQ(DEV_GetModelVariant(dev.get()), L"rev B");
    EXPECT_STREQ(DEV_GetFirmware(dev.get()), L"fw 2.0");
    EXPECT_STREQ(DEV_GetSerial(dev.get()), L"SN42");
    EXPECT_STREQ(DEV_GetModel(nullptr), L"");
    // A field filled to its end without terminator reads as empty, not beyond.
    std::wmemset(dev->id, L'z', DEV_ID_LEN);
    EXPECT_STREQ(DEV_GetModel(dev.get()), L"");
    // The serial number lies in the filled area too: SN42, read above, is gone, and the missing
    // terminator makes it empty.
    EXPECT_STREQ(DEV_GetSerial(dev.get()), L"");
}

TEST_F(ContextTest, ValidContextLimits) {
    DevicePtr dev = Make(tdrv::CreateDetector);
    ASSERT_TRUE(dev);
    // 9 is the highest accepted value of this field and 10 the first refused one.
    dev->initialised = 9;
    EXPECT_EQ(DEV_IsValidContext(dev.get()), 1);
    dev->initialised = 10;
    EXPECT_EQ(DEV_IsValidContext(dev.get()), 0);
    dev->initialised = 0;
    // The real count is put back afterwards, so that the context is freed with the count its table
    // was made for.
    const uint16_t actions = dev->actionCount;
    dev->actionCount = 201;
    EXPECT_EQ(DEV_IsValidContext(dev.get()), 0);
    dev->actionCount = actions;
    EXPECT_EQ(DEV_IsValidContext(nullptr), 0);
    EXPECT_EQ(DEV_GetCommPageProc(nullptr), nullptr);
    EXPECT_EQ(DEV_GetPanelProc(dev.get()), nullptr);
}

TEST_F(ContextTest, LinkTexts) {
    DevicePtr dev = Make(tdrv::CreateDetector);
    ASSERT_TRUE(dev);
    wchar_t buf[40];
    dev->link.comPort = 12;
    dev->link.baud = 115200;
    dev->link.dataBits = 7;
    dev->link.parity = 2;
    dev->link.stopBits = 2;
    // The last argument chooses between the full settings and the port alone. Parity 2 is written
    // as "even".
    ASSERT_EQ(DEV_FormatLinkText(dev.get(), buf, 40, 1), 1);
    EXPECT_STREQ(buf, L"COM12:115200:7:even:2");
    ASSERT_EQ(DEV_FormatLinkText(dev.get(), buf, 40, 0), 1);
    EXPECT_STREQ(buf, L"COM12");

    dev->link.type = COML_TCP;
    std::wcscpy(dev->link.host, L"instrument-with-a-long-host-name.example");
    dev->link.port = 4001;
    // With room for 30 characters the host is cut to its first 20, and ":4001" brings the text to
    // 25.
    ASSERT_EQ(DEV_FormatLinkText(dev.get(), buf, 30, 1), 1);
    EXPECT_STREQ(buf, L"instrument-with-a-lo:4001") << "the host is cut to keep the port";
    // Without the port the host may fill the buffer: 29 characters and the terminator.
    ASSERT_EQ(DEV_FormatLinkText(dev.get(), buf, 30, 0), 1);
    EXPECT_STREQ(buf, L"instrument-with-a-long-host-n");
    std::wcscpy(dev->link.host, L"10.1.2.3");
    EXPECT_STREQ(DEV_GetLinkText(dev.get(), 1), L"10.1.2.3:4001");
    // Unlike DEV_GetLinkText, which returns the text, this stores it in the context's cid.
    ASSERT_EQ(DEV_UpdateLinkText(dev.get()), 1);
    EXPECT_STREQ(dev->cid, L"10.1.2.3:4001");

    dev->link.type = COML_USERID;
    std::wcscpy(dev->link.userId, L"USB-HID 0x1234");
    EXPECT_STREQ(DEV_GetLinkText(dev.get(), 1), L"USB-HID 0x1234");
    // A link type outside the known ones gives "?", the same text as a null device.
    dev->link.type = 5;
    EXPECT_STREQ(DEV_GetLinkText(dev.get(), 1), L"?");
    EXPECT_STREQ(DEV_GetLinkText(nullptr, 1), L"?");

    // A buffer of 23 characters is refused although the text for this link type is only "?", so
    // the limit applies to the buffer's size and not to the text.
    EXPECT_EQ(DEV_FormatLinkText(dev.get(), buf, 23, 1), 0);
    EXPECT_EQ(DEV_FormatLinkText(dev.get(), nullptr, 40, 1), 0);
    EXPECT_EQ(DEV_FormatLinkText(nullptr, buf, 40, 1), 0);
    EXPECT_EQ(DEV_UpdateLinkText(nullptr), 0);
}

// Serves only as a distinct address, to show whose tap slot survives the copy; the test does not
// call it.
int OtherTapBegin(DeviceContext*, int) { return 1; }

TEST_F(ContextTest, CopySettingsCopiesWhatTheUserSees) {
    DevicePtr src = Make(tdrv::CreateDetector);
    DevicePtr dst = Make(tdrv::CreateDetector);
    ASSERT_TRUE(src && dst);
    src->link.type = COML_TCP;
    src->link.baud = 19200;
    std::wcscpy(src->link.host, L"10.0.0.7");
    src->link.port = 5025;
    // A handle and an error count belong to a running link, not to its settings, so both must
    // arrive as 0 in the target.
    src->link.handle = 1234;
    src->link.errors = 3;
    src->protocolFlags = 0x77;
    // A newly created detector has 1 here, so a 0 in the target shows that the value was really
    // copied.
    src->frameFlags = 0;
    src->frameSeq = 42;
    src->driverArea[39] = 0xEE;  // last byte of the eight copied words
    src->driverArea[40] = 0xDD;  // first byte beyond them
    // A running thread's handle in the driver's state, and the twin's variant:
    // neither belongs to the settings.
    static const int kTwin = 0;
    src->driverVariant = &kTwin;
    *DEV_DriverState<HANDLE>(src.get()) = reinterpret_cast<HANDLE>(0x1234567890ull);
    DEV_SetLabel(src.get(), L"Left detector");
    src->interval = 1000;
    src->dnUse = 1;
    std::wcscpy(src->dnFormat, L"Abs {wl}");
    src->params[tdrv::kDouble].val.d = 2.0;
    ParamValue t{};
    const wchar_t text[] = L"copied";
    // The length is in bytes and includes the terminator: seven wide characters, 28 bytes with
    // Linux's four-byte wchar_t.
    t.blob.len = sizeof(text);
    t.blob.data = const_cast<wchar_t*>(text);
    ASSERT_EQ(DEV_SetParamValue(src.get(), tdrv::kText, &t), 0);
    std::wcscpy(src->signals[0].label, L"P1");
    src->ops.OpPanel = nullptr;
    dst->ops.OpTapBegin = OtherTapBegin;

    ASSERT_EQ(DEV_CopySettings(src.get(), dst.get()), 0);
    EXPECT_EQ(dst->link.type, COML_TCP);
    EXPECT_EQ(dst->link.baud, 19200u);
    EXPECT_STREQ(dst->link.host, L"10.0.0.7");
    EXPECT_EQ(dst->link.port, 5025);
    EXPECT_EQ(dst->link.handle, 0u);
    EXPECT_EQ(dst->link.errors, 0u);
    EXPECT_EQ(dst->protocolFlags, 0u) << "kept by the target";
    EXPECT_EQ(dst->frameFlags, 0u);
    EXPECT_EQ(dst->frameSeq, 42u);
    EXPECT_EQ(dst->driverArea[39], 0xEE);
    EXPECT_EQ(dst->driverArea[40], 0);
    EXPECT_EQ(*DEV_DriverState<HANDLE>(dst.get()), nullptr) << "no handle travels with the settings";
    EXPECT_EQ(dst->driverVariant, nullptr);
    EXPECT_STREQ(dst->label, L"Left detector");
    EXPECT_EQ(dst->interval, 1000);
    EXPECT_EQ(dst->dnUse, 1u);
    EXPECT_STREQ(dst->dnFormat, L"Abs {wl}");
    EXPECT_EQ(dst->params[tdrv::kDouble].val.d, 2.0);
    // The target needs its own copy of the text. With a shared pointer both contexts would refer
    // to one block, and freeing the first would leave the second dangling.
    EXPECT_NE(dst->params[tdrv::kText].val.blob.data, src->params[tdrv::kText].val.blob.data);
    EXPECT_STREQ(static_cast<const wchar_t*>(dst->params[tdrv::kText].val.blob.data), L"copied");
    EXPECT_STREQ(dst->signals[0].label, L"P1");
    EXPECT_EQ(dst->ops.OpInfo, src->ops.OpInfo);
    EXPECT_EQ(dst->ops.OpTapBegin, &OtherTapBegin) << "tap slots stay the target's";
    // The handle was made up, so it is cleared before the context is freed and nothing tries to
    // close it.
    src->link.handle = 0;
    EXPECT_EQ(DEV_CopySettings(nullptr, dst.get()), ERROR_INVALID_HANDLE);
    EXPECT_EQ(DEV_CopySettings(src.get(), nullptr), ERROR_INVALID_HANDLE);
}

TEST_F(ContextTest, CopySettingsNeverWritesBeyondTheTargetsTables) {
    DevicePtr src = Make(tdrv::CreateDetector);
    DevicePtr dst = Make(tdrv::CreateDetector);
    ASSERT_TRUE(src && dst);
    // A target whose tables are shorter than the source's.
    dst->paramCount = 3;
    // Only the counts are lowered; the tables keep their real size. The counts are what the copy
    // has to respect.
    dst->actionCount = 1;
    dst->signalCount = 1;
    // Index 2 is the last one within a count of 3, so it must still be copied.
    src->params[2].val.u = 42;
    ASSERT_EQ(DEV_CopySettings(src.get(), dst.get()), 0);
    // The target keeps its own count; taking over the source's would claim entries that its table
    // may not have.
    EXPECT_EQ(dst->paramCount, 3);
    EXPECT_EQ(dst->params[2].val.u, 42u);
    // Give the records back to the count that frees their texts.
    dst->paramCount = tdrv::kParamCount;
}

}  // namespace
