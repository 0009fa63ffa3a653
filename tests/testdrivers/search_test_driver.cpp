/*
 * Implements scripted instruments for search tests, all built on one common Build step that sets
 * up the link, timing and parameters. Each create function then adds its own info operation and,
 * where needed, open, close and search operations. The operations count their calls in one global
 * set of atomics, which the tests read and also use to steer them: netPort is copied into a device
 * when it is built, while holdSearch is polled during a running network search. Set netPort before
 * creating a device, and call Reset between tests, since the counters outlive the devices.
 */
#include "testdrivers/search_test_driver.h"

#include <chrono>
#include <cstring>
#include <cwchar>
#include <string>
#include <thread>

#include "devices/com_enum.h"
#include "devices/comm_link.h"
#include "devices/device_search.h"
#include "foundation/item_list.h"
#include "platform/core/winerror.h"
#include "testdrivers/driver_tables.h"
#include "testdrivers/test_driver.h"

namespace sdrv {

namespace {

Calls g_calls;

// Asks "ID?" over the open link; the reply "VT-9,<serial>" names the model.
int Identify(DeviceContext* dev, wchar_t* model, wchar_t*, wchar_t*, wchar_t*) {
    // Counted before any I/O, so failed attempts show up too. Both the framework, through
    // OpIdentify, and SearchNet, by a direct call, add to this count.
    ++g_calls.identify;
    CommLink& l = dev->link;
    COM_Purge(&l);
    uint32_t written = 0;
    if (COM_Write(&l, "ID?\r", 4, &written) != 0) return 0;
    char reply[64] = {};
    uint32_t got = 0;
    // One byte of the buffer is held back so that the terminator written at reply[got] still fits
    // after a full read of 63 bytes.
    if (COM_ReadUntil(&l, reply, sizeof reply - 1, &got, l.timeout) != 0) return 0;
    reply[got] = 0;
    if (std::strncmp(reply, "VT-9,", 5) != 0) return 0;
    std::wstring serial;
    for (const char* p = reply + 5; *p && *p != '\r'; ++p) serial += static_cast<wchar_t>(*p);
    // Builds a list of null-separated texts closed by an empty one. The reply "VT-9,123" gives
    // "VT-9", "A", "1.0" and "123", which with their terminators and the closing null take 16
    // characters. The nulls are added as single characters because a literal appended as a C
    // string would end at the first one.
    std::wstring list = std::wstring(L"VT-9") + L'\0' + L"A" + L'\0' + L"1.0" + L'\0' + serial + L'\0' + L'\0';
    // Clearing the whole field first and copying at most DEV_ID_LEN - 1 characters keeps the id
    // null-terminated even when a long serial is cut off.
    std::wmemset(dev->id, 0, DEV_ID_LEN);
    std::wmemcpy(dev->id, list.data(), std::min<size_t>(list.size(), DEV_ID_LEN - 1));
    if (model) std::wcscpy(model, L"VT-9");
    return 1;
}

// Handles only the loaded event and answers 0 to other codes. The event's argument is kept as
// loadedVersion, so a test can check what was passed as well as how often.
int Event(DeviceContext*, int code, int arg) {
    if (code != DEVE_LOADED) return 0;
    ++g_calls.loaded;
    g_calls.loadedVersion = arg;
    return 1;
}

int OpenTcp(DeviceContext* dev) { return COM_Open(&dev->link); }
int CloseTcp(DeviceContext* dev) {
    ++g_calls.close;
    COM_Close(&dev->link);
    return 0;
}

// Appends one entry to the results. The host and user id must fit the entry's fixed arrays, as
// wcscpy checks no length; unused texts are passed as empty strings, not null.
void Entry(ItemList* results, int kind, int port, const wchar_t* host, const wchar_t* userId) {
    DeviceSearchEntry e{};
    e.linkType = kind;
    e.comPort = port;
    std::wcscpy(e.host, host);
    std::wcscpy(e.userId, userId);
    e.state = 2;
    LST_Append(results, &e);
}

int SearchNet(DeviceContext* dev, ItemList* results) {
    ++g_calls.search;
    // Lets a test catch the search in progress: set holdSearch, wait for searchHeld, act, then
    // clear holdSearch. The flag is polled every 5 ms, and after 10 s the search goes on by
    // itself, so a failed test cannot block it forever.
    if (g_calls.holdSearch) {
        g_calls.searchHeld = true;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (g_calls.holdSearch && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        g_calls.searchHeld = false;
    }
    CommLink& l = dev->link;
    l.type = COML_TCP;
    std::wcscpy(l.host, L"127.0.0.1");
    // Opens and closes the link directly, not through OpenTcp and CloseTcp, so a search leaves the
    // close counter alone. The port is the one Build took from netPort.
    if (COM_Open(&l) != 0) return 0;
    const int known = Identify(dev, nullptr, nullptr, nullptr, nullptr);
    COM_Close(&l);
    if (!known) return 0;
    DeviceSearchEntry e{};
    e.linkType = COML_TCP;
    e.comPort = 1;
    std::wcscpy(e.host, L"127.0.0.1");
    std::wcscpy(e.settings, L"00:11:22:33:44:55");
    // Identify has just filled dev->id, so the entry carries the full id list, serial included.
    // The copy has to come after the successful identification above.
    std::wmemcpy(e.id, dev->id, DEV_ID_LEN);
    std::wcscpy(e.module, L"NET-1");
    e.state = 2;
    LST_Append(results, &e);
    return 1;
}

// Entries in no particular order, as a bus search might report them.
int SearchMixed(DeviceContext*, ItemList* results) {
    ++g_calls.search;
    Entry(results, COML_TCP, 1, L"10.0.0.9", L"");
    Entry(results, COML_USERID, 1, L"", L"B");
    Entry(results, COML_SERIAL, 7, L"", L"");
    Entry(results, COML_TCP, 1, L"10.0.0.1", L"");
    Entry(results, COML_USERID, 1, L"", L"A");
    return 5;
}

int FillInfo(DeviceInfo* out, const wchar_t* id, const wchar_t* name, uint32_t typeMask,
             const wchar_t* category = nullptr) {
    return testkit::FillInfo(out, id, name, L"2.7", typeMask, L"Search test device", L"For tests", L"Veltar",
                             category);
}

int Build(DeviceContext* dev, uint32_t kinds) {
    if (!dev) return ERROR_INVALID_HANDLE;
    dev->typeMask = DEVT_DETECTOR;
    CommLink& l = dev->link;
    l.kinds = kinds;
    // Anything without the serial bit falls back to TCP, which is why CreateBlind sets its link
    // type again afterwards.
    l.type = (kinds & COMK_SERIAL) ? COML_SERIAL : COML_TCP;
    l.timeout = 300;
    // 13 is the carriage return, the same character that ends the "ID?" request and at which
    // Identify stops reading the serial.
    l.terminator = 13;
    const uint32_t settings[6] = {1, 9600, 8, 0, 0, 0};
    // Has to run before the lines below, which add further choices to these masks: 19200 and
    // 115200 baud next to 9600, and one more parity and stop bit setting.
    COM_SettingsToMasks(settings, l.allowed);
    l.allowed[0] |= COM_BaudToMask(19200) | COM_BaudToMask(115200);
    l.allowed[2] |= COM_ParityToMask(2);
    l.allowed[3] |= COM_StopBitsToMask(2);
    l.port = g_calls.netPort.load();
    dev->minInterval = 50;
    dev->interval = 200;
    dev->interval2 = 400;
    dev->color = 0x00FF00;
    dev->dnAvailable = 1;
    std::wcscpy(dev->dnFormat, L"%n (%s)");

    ParamRecord* p = testkit::NewParams(dev, kParamCount);
    if (!p) return ERROR_OUTOFMEMORY;
    DEV_InitParam(&p[kGain], L"Gain", L"", L"", DPF_ADJUSTABLE | DPF_PROGRAM, DVT_DOUBLE);
    p[kGain].val.d = 1.0;
    DEV_InitParam(&p[kTag], L"Tag", L"", L"", DPF_ADJUSTABLE | DPF_INTERNAL, DVT_TEXT);
    // The literal holds four wide characters, a, b, the written null and the implicit one, which
    // matches the length given.
    p[kTag].val.blob.data = testkit::NewBlock(L"ab\0", 4 * sizeof(wchar_t));
    p[kTag].val.blob.len = 4 * sizeof(wchar_t);
    DEV_InitParam(&p[kCode], L"Code", L"", L"", DPF_ADJUSTABLE | DPF_INTERNAL, DVT_BLOB);
    p[kCode].val.blob.data = testkit::NewBlock("\xA0\xB1\xC2\xD3", 4);
    p[kCode].val.blob.len = 4;
    if (!p[kTag].val.blob.data || !p[kCode].val.blob.data) return ERROR_OUTOFMEMORY;
    DEV_InitParam(&p[kSignal], L"Absorbance", L"absorbance", L"AU", DPF_RECORDED | DPF_SIGNAL, DVT_DOUBLE);

    dev->ops.OpIdentify = Identify;
    dev->ops.OpEvent = Event;
    return 0;
}

}  // namespace

Calls& Counters() { return g_calls; }

// Clearing holdSearch also releases a search that is still waiting. A loadedVersion of -1 means
// that no loaded event has come in since. Devices already built keep the port they were given.
void Reset() {
    g_calls.identify = 0;
    g_calls.search = 0;
    g_calls.close = 0;
    g_calls.loaded = 0;
    g_calls.loadedVersion = -1;
    g_calls.holdSearch = false;
    g_calls.searchHeld = false;
    g_calls.netPort = 0;
}

int InfoSerial(DeviceContext*, DeviceInfo* out) { return FillInfo(out, L"VSER", L"Serial VT-9", DEVT_DETECTOR); }
int InfoNet(DeviceContext*, DeviceInfo* out) { return FillInfo(out, L"VNET", L"Network VT-9", DEVT_DETECTOR); }
int InfoMixed(DeviceContext*, DeviceInfo* out) { return FillInfo(out, L"VMIX", L"Mixed", DEVT_PUMP); }
int InfoBlind(DeviceContext*, DeviceInfo* out) { return FillInfo(out, L"VBLIND", L"Blind", DEVT_OVEN); }
int InfoHidden(DeviceContext*, DeviceInfo* out) {
    return FillInfo(out, L"VHIDE", L"Hidden", DEVT_DETECTOR | DEVT_NOSEARCH);
}
int InfoForeign(DeviceContext*, DeviceInfo* out) {
    return FillInfo(out, L"VCAT", L"Categorised", DEVT_DETECTOR, L"LAB_X");
}

// Sets no open, close or search operation, unlike CreateNet.
int CreateSerial(DeviceContext* dev, int) {
    const int err = Build(dev, COMK_SERIAL);
    if (err) return err;
    dev->ops.OpInfo = InfoSerial;
    return 0;
}

int CreateNet(DeviceContext* dev, int) {
    const int err = Build(dev, COMK_TCP);
    if (err) return err;
    dev->ops.OpInfo = InfoNet;
    dev->ops.OpOpen = OpenTcp;
    dev->ops.OpClose = CloseTcp;
    dev->ops.OpSearch = SearchNet;
    return 0;
}

int CreateMixed(DeviceContext* dev, int) {
    const int err = Build(dev, COMK_SERIAL);
    if (err) return err;
    dev->ops.OpInfo = InfoMixed;
    dev->ops.OpSearch = SearchMixed;
    return 0;
}

int CreateBlind(DeviceContext* dev, int) {
    const int err = Build(dev, COMK_USERID);
    if (err) return err;
    dev->link.type = COML_USERID;
    dev->ops.OpInfo = InfoBlind;
    return 0;
}

namespace {
// Reuses the serial instrument and swaps only the info function, so the NOSEARCH flag is the sole
// difference from it. CreateForeign does the same for the category.
int CreateHidden(DeviceContext* dev, int r) {
    const int err = CreateSerial(dev, r);
    if (!err) dev->ops.OpInfo = InfoHidden;
    return err;
}
int CreateForeign(DeviceContext* dev, int r) {
    const int err = CreateSerial(dev, r);
    if (!err) dev->ops.OpInfo = InfoForeign;
    return err;
}
}  // namespace

// The last real row comes from the other test driver, which counts in its own Calls; Reset here
// does not clear those. Readers find the end by the null row, so new rows go before it.
const DriverRegistryEntry kRegistry[] = {
    {InfoSerial, CreateSerial}, {InfoNet, CreateNet},         {InfoMixed, CreateMixed},
    {InfoBlind, CreateBlind},   {InfoHidden, CreateHidden},   {InfoForeign, CreateForeign},
    {tdrv::InfoDetector, tdrv::CreateDetector}, {nullptr, nullptr},
};

}  // namespace sdrv
