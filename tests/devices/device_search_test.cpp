// Device search over scripted instruments: serial ports on ptys mapped to COM
// numbers, network searches on loopback, result order, time limits and the
// automatic detection over a test registry.
#include "devices/device_search.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cwchar>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "devices/comm_link.h"
#include "devices/device_context.h"
#include "devices/device_list.h"
#include "devices/link_test_util.h"
#include "devices/serial_port.h"
#include "foundation/item_list.h"
#include "platform/core/winerror.h"
#include "testdrivers/search_test_driver.h"
#include "sim/instrument_sim.h"
#include "support/test_support.h"
#include "testdrivers/test_driver.h"

using vsim::InstrumentSim;

namespace {

// Owns one result list for a test. The destructor destroys the list, so copying is deleted: two
// owners would destroy it twice. entries() copies the structs out in list order and passes over
// nodes with null data.
struct Results {
    ItemList* list = LST_Create(DEV_SearchEntryProc);
    Results() = default;
    Results(const Results&) = delete;
    Results& operator=(const Results&) = delete;
    ~Results() { LST_Destroy(list); }
    std::vector<DeviceSearchEntry> entries() const {
        std::vector<DeviceSearchEntry> v;
        for (ItemNode* n = list->first; n; n = n->next)
            if (n->data) v.push_back(*static_cast<DeviceSearchEntry*>(n->data));
        return v;
    }
};

// Owns a device made by name. Creation can yield null, so the tests assert on dev before they use
// operator->, which would otherwise hand out a null pointer.
struct Device {
    DeviceContext* dev;
    explicit Device(const wchar_t* id) : dev(DEV_CreateByName(id)) {}
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;
    ~Device() { DEV_Free(dev); }
    DeviceContext* operator->() const { return dev; }
};

// The port numbers are stored in the data pointers themselves, with no memory behind them, so the
// list gets no item procedure. The cast through intptr_t widens the int to pointer size first. The
// caller destroys the list.
ItemList* Ports(std::vector<int> numbers) {
    ItemList* l = LST_Create(nullptr);
    for (int n : numbers) LST_Append(l, reinterpret_cast<void*>(static_cast<intptr_t>(n)));
    return l;
}

// The condition is tested before the clock, so it runs at least once even with a limit of 0. It is
// a plain function pointer, so lambdas passed here cannot capture anything.
bool WaitFor(bool (*done)(), int limitMs = 10000) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Walks a run of null-terminated strings that ends with an empty one. It steps over i strings but
// stops at the first empty one, so an index past the end gives an empty string. Index 3 skips
// three strings and returns the fourth.
std::wstring IdItem(const wchar_t* list, int i) {
    const wchar_t* p = list;
    for (int k = 0; k < i && *p; ++k) p += std::wcslen(p) + 1;
    return p;
}

class DeviceSearchTest : public ::testing::Test {
protected:
    void SetUp() override {
        tdrv::Reset();
        sdrv::Reset();
        // The machine's own ports stay out of the search: only the mapped ptys exist.
        vtest::MapComPorts(tmp, {});
    }
    // The order matters: the held port is closed, the shared time limits are put back after a test
    // that shortened them, and then every search thread must end. The simulators are members and
    // die after this, and the next SetUp resets state that a late thread could still touch.
    void TearDown() override {
        if (holder) COM_SerialClose(holder);
        DEV_SetSearchTimeLimits(60000, 5000);
        EXPECT_TRUE(WaitFor([] { return DEV_CountSearchThreads() == 0; }));
    }

    // COM3 answers as the instrument, COM5 says nothing, COM6 is held open.
    void StartSerial() {
        answering = std::make_unique<InstrumentSim>(std::vector<vsim::SimEntry>{{"ID?", "VT-9,SN77\r"}});
        silent = std::make_unique<InstrumentSim>(std::vector<vsim::SimEntry>{});
        ASSERT_TRUE(answering->StartPty());
        ASSERT_TRUE(silent->StartPty());
        ASSERT_GE(busy.master, 0);
        linktest::MapPorts({{3, answering->path()}, {5, silent->path()}, {6, busy.path}});
        // COM6 only leads to the pty once MapPorts has run, so the open comes after it. The handle
        // stays open until TearDown, which is what makes the port count as in use during the
        // search.
        holder = COM_SerialOpen(6, 9600, 8, 0, 0, 0, 1024, 1024);
        ASSERT_NE(holder, nullptr);
    }

    // The simulator's port is only known once it has started, so it is passed on afterwards
    // through the shared driver state. This must also follow the reset in SetUp.
    void StartNetwork() {
        network = std::make_unique<InstrumentSim>(std::vector<vsim::SimEntry>{{"ID?", "VT-9,NET5\r"}});
        ASSERT_TRUE(network->StartTcp());
        calls.netPort = network->port();
    }

    // A reference to state shared with the test drivers: tests read counts from it and steer the
    // drivers through it, for instance with holdSearch. Search threads use it too, hence the
    // load() calls.
    sdrv::Calls& calls = sdrv::Counters();
    vtest::TempDir tmp;
    // Puts the test registry in place for the whole fixture. A test may nest a second
    // RegistryScope in its body; that one ends before this member does.
    tdrv::RegistryScope scope{sdrv::kRegistry};
    std::unique_ptr<InstrumentSim> answering, silent, network;
    vtest::Pty busy;
    HANDLE holder = nullptr;
};

TEST_F(DeviceSearchTest, SerialSearchFindsTheInstrumentOnItsPort) {
    StartSerial();
    Device templ(L"VSER");
    ASSERT_NE(templ.dev, nullptr);
    templ->link.baud = 19200;
    templ->link.parity = 2;
    Results results;
    // The starting values 7 and -1 differ from the expected 100 and 1, so the checks prove that
    // the search wrote both outputs.
    uint16_t percent = 7;
    int32_t found = -1;
    ASSERT_EQ(DEV_SearchDevice(templ.dev, results.list, 0, &percent, &found), 1);
    EXPECT_EQ(percent, 100);
    EXPECT_EQ(found, 1);
    const auto e = results.entries();
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].linkType, COML_SERIAL);
    EXPECT_EQ(e[0].comPort, 3);
    // The settings come from the template: baud 19200 and parity 2 turn up as "19200" and "even",
    // so the probe used the template's link and not the driver's defaults.
    EXPECT_EQ(std::wstring(e[0].settings), L"19200:8:even:1");
    EXPECT_EQ(IdItem(e[0].id, 0), L"VT-9");
    EXPECT_EQ(IdItem(e[0].id, 3), L"SN77");
    EXPECT_EQ(e[0].state, 1);
    // The silent port was asked and gave nothing; the busy one was not listed.
    EXPECT_EQ(silent->CommandCount(), 1u);
    // Of the three mapped ports, COM3 and COM5 are identified and COM6 is left out, which gives 2.
    EXPECT_EQ(calls.identify.load(), 2);
    EXPECT_EQ(templ->link.comPort, 1) << "the template is left as it was";

    // A port in use cannot be probed: no thread identifies anything there.
    ItemList* ports = Ports({6});
    percent = 0;
    // The return value counts what is in the list, not what this call found. The COM3 entry from
    // the first search is still there, so the result is 1 although nothing was probed.
    EXPECT_EQ(DEV_SearchPorts(templ.dev, ports, results.list, &percent, &found), 1) << "results kept";
    EXPECT_EQ(calls.identify.load(), 2);
    EXPECT_EQ(percent, 100);
    // Emptied first, because the kept COM3 entry could otherwise turn the expected 0 into a 1.
    LST_Clear(results.list);
    EXPECT_EQ(DEV_SearchPortsChecked(templ.dev, ports, results.list, nullptr, nullptr), 0);
    EXPECT_EQ(DEV_SearchPortsChecked(templ.dev, nullptr, results.list, nullptr, nullptr), 0);
    LST_Destroy(ports);
    EXPECT_EQ(DEV_SearchDevice(nullptr, results.list, 0, nullptr, nullptr), 0);
}

TEST_F(DeviceSearchTest, NetworkSearchOnLoopback) {
    StartNetwork();
    Device templ(L"VNET");
    ASSERT_NE(templ.dev, nullptr);
    templ->link.connectTimeout = 500;
    Results results;
    uint16_t percent = 0;
    int32_t found = 0;
    ASSERT_EQ(DEV_SearchDevice(templ.dev, results.list, 0, &percent, &found), 1);
    const auto e = results.entries();
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].linkType, COML_TCP);
    EXPECT_EQ(std::wstring(e[0].host), L"127.0.0.1");
    EXPECT_EQ(std::wstring(e[0].module), L"NET-1");
    EXPECT_EQ(IdItem(e[0].id, 3), L"NET5");
    EXPECT_EQ(calls.search.load(), 1);

    // Nothing listens: nothing is reported.
    templ->link.port = linktest::DeadPort();
    // The list still holds the NET5 entry here, yet 0 is expected: DEV_SearchDevice does not count
    // earlier results, whereas DEV_SearchPorts keeps them.
    EXPECT_EQ(DEV_SearchDevice(templ.dev, results.list, 0, &percent, &found), 0);
    EXPECT_EQ(found, 0);
    EXPECT_EQ(percent, 100);
}

TEST_F(DeviceSearchTest, DriverWithoutSerialLinksOrOwnSearchFindsNothingAtOnce) {
    Device templ(L"VBLIND");
    ASSERT_NE(templ.dev, nullptr);
    Results results;
    ItemList* ports = Ports({1, 2, 3});
    uint16_t percent = 0;
    int32_t found = -1;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(DEV_SearchPorts(templ.dev, ports, results.list, &percent, &found), 0);
    // The bound separates an early return from one that starts threads and waits for them.
    // Progress must still end at 100, so a caller that shows it sees the search complete.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
    EXPECT_EQ(percent, 100);
    EXPECT_EQ(found, 0);
    LST_Destroy(ports);
}

TEST_F(DeviceSearchTest, ResultsComeBackSorted) {
    StartSerial();
    Device templ(L"VMIX");
    ASSERT_NE(templ.dev, nullptr);
    Results results;
    // The ports are given in descending order, so the ascending result cannot just mirror the
    // input. COM7 is not in this list at all, so its entry must come from the driver's own search.
    ItemList* ports = Ports({5, 3});
    ASSERT_EQ(DEV_SearchPorts(templ.dev, ports, results.list, nullptr, nullptr), ERROR_INVALID_HANDLE);
    LST_Destroy(ports);
    const auto e = results.entries();
    // Expected order: link type first, then the COM port for serial entries, the host for TCP and
    // the user ID for the last kind. Serial entries have an empty host, so their address is empty.
    const struct {
        int kind, port;
        const wchar_t* address;
    } want[] = {{COML_SERIAL, 3, L""},          {COML_SERIAL, 7, L""},   {COML_TCP, 1, L"10.0.0.1"},
                {COML_TCP, 1, L"10.0.0.9"},     {COML_USERID, 1, L"A"},  {COML_USERID, 1, L"B"}};
    // Must stop the test on a mismatch: the loop runs over e but also indexes want, and a longer
    // result would read past the array.
    ASSERT_EQ(e.size(), std::size(want));
    for (size_t i = 0; i < e.size(); ++i) {
        EXPECT_EQ(e[i].linkType, want[i].kind) << i;
        EXPECT_EQ(e[i].comPort, want[i].port) << i;
        EXPECT_EQ(std::wstring(e[i].linkType == COML_USERID ? e[i].userId : e[i].host), want[i].address) << i;
    }
}

TEST_F(DeviceSearchTest, ThreadLeftRunningFreesItsOwnDevice) {
    StartNetwork();
    // With holdSearch set the driver's search blocks, so these short limits run out and
    // DEV_SearchPorts returns while its thread is still alive. That is the state this test needs.
    DEV_SetSearchTimeLimits(150, 100);
    calls.holdSearch = true;
    Device templ(L"VNET");
    ASSERT_NE(templ.dev, nullptr);
    {
        Results results;
        uint16_t percent = 0;
        int32_t found = -1;
        EXPECT_EQ(DEV_SearchPorts(templ.dev, nullptr, results.list, &percent, &found), 0);
        EXPECT_EQ(percent, 100);
        EXPECT_EQ(found, 0);
        EXPECT_TRUE(calls.searchHeld.load());
        EXPECT_EQ(DEV_CountSearchThreads(), 1);
        EXPECT_EQ(calls.close.load(), 0) << "the device is still in use";
    }
    // The caller's results list is gone; the late thread must not need it.
    calls.holdSearch = false;
    // The thread count has to reach 0 before close is read, because the close happens on that
    // thread. The template is still alive at this point, so the single close belongs to the
    // thread's own device.
    ASSERT_TRUE(WaitFor([] { return DEV_CountSearchThreads() == 0; }));
    EXPECT_EQ(calls.close.load(), 1) << "freed by its own thread";
    EXPECT_EQ(network->CommandCount(), 1u) << "the late search still ran to its end";
}

TEST_F(DeviceSearchTest, DetectionAddsWhatItFinds) {
    StartSerial();
    StartNetwork();
    // The filter is a list of strings closed by an empty one; the literal's own terminator
    // supplies that last null. "vser" in lower case still selects VSER, so matching ignores case.
    const wchar_t filter[] = L"vser\0VNET\0VHIDE\0";
    DeviceList list{0, nullptr};
    uint16_t percent = 0;
    const wchar_t* current = nullptr;
    int32_t count = -1;
    ASSERT_EQ(DEV_SearchAll(&list, nullptr, &percent, &current, &count, filter, nullptr), 2);
    EXPECT_EQ(percent, 100);
    ASSERT_NE(current, nullptr);
    // The name left behind is that of the last driver searched. VHIDE comes later in the filter
    // but is not searched, so it never shows up here.
    EXPECT_EQ(std::wstring(current), L"VNET");
    ASSERT_EQ(list.count, 2);
    EXPECT_EQ(std::wstring(DEV_GetDriverId(list.items[0])), L"VSER");
    EXPECT_EQ(list.items[0]->link.comPort, 3);
    EXPECT_EQ(list.items[0]->link.baud, 9600u);
    EXPECT_EQ(std::wstring(DEV_GetSerial(list.items[0])), L"SN77");
    EXPECT_EQ(std::wstring(DEV_GetDriverId(list.items[1])), L"VNET");
    EXPECT_EQ(list.items[1]->link.type, COML_TCP);
    EXPECT_EQ(std::wstring(DEV_GetSerial(list.items[1])), L"NET5") << "identified after the search";
    EXPECT_EQ(DEV_ValidateList(&list), 1);
    DEV_ClearList(&list);
    EXPECT_EQ(DEV_SearchAll(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
}

TEST_F(DeviceSearchTest, DetectionFilters) {
    StartSerial();
    // The null pair ends the table. The serial and the hidden row use the same create function, as
    // does the categorised one, so differences in the results come from the info functions alone.
    static const DriverRegistryEntry rows[] = {
        {sdrv::InfoSerial, sdrv::CreateSerial},
        {sdrv::InfoHidden, sdrv::CreateSerial},
        {sdrv::InfoForeign, sdrv::CreateSerial},
        {sdrv::InfoBlind, sdrv::CreateBlind},
        {nullptr, nullptr},
    };
    tdrv::RegistryScope only(rows);
    const struct {
        const wchar_t* ids;
        const wchar_t* categories;
        int added;
    } cases[] = {
        {nullptr, nullptr, 1},                    // searchable rows without category
        {L"All\0", nullptr, 1},
        {L"All\0", L"lab_x\0", 2},                // the categorised row joins
        {L"VBLIND\0", L"LAB_X\0", 0},
        {L"VHIDE\0All\0", nullptr, 1},            // never the no-search row
    };
    for (const auto& c : cases) {
        DeviceList list{0, nullptr};
        // Worked example: "All" with category "lab_x" takes the plain serial row and the
        // categorised row. Both find the instrument on COM3, so 2 devices are added.
        EXPECT_EQ(DEV_SearchAll(&list, nullptr, nullptr, nullptr, nullptr, c.ids, c.categories), c.added);
        EXPECT_EQ(list.count, c.added);
        DEV_ClearList(&list);
    }
    int go = 0;
    // The cases above have already probed ports, so the counter is cleared to make the 0 below
    // meaningful.
    calls.identify = 0;
    DeviceList list{0, nullptr};
    uint16_t percent = 55;
    EXPECT_EQ(DEV_SearchAll(&list, &go, &percent, nullptr, nullptr, nullptr, nullptr), 0);
    // Progress is set to 0 from its old 55 even though no driver is searched, so a caller sees no
    // stale value.
    EXPECT_EQ(percent, 0);
    EXPECT_EQ(calls.identify.load(), 0) << "nothing probed once go is clear";
}

TEST_F(DeviceSearchTest, ClearingGoStopsBeforeTheNextDriver) {
    StartSerial();
    StartNetwork();
    static const DriverRegistryEntry rows[] = {
        {sdrv::InfoNet, sdrv::CreateNet},
        {sdrv::InfoSerial, sdrv::CreateSerial},
        {nullptr, nullptr},
    };
    tdrv::RegistryScope only(rows);
    calls.holdSearch = true;
    static int go = 1;
    // The static initialiser runs only once per process, so this assignment is what restores the
    // flag when the test is repeated.
    go = 1;
    DeviceList list{0, nullptr};
    int added = -1;
    std::thread detection([&] { added = DEV_SearchAll(&list, &go, nullptr, nullptr, nullptr, nullptr, nullptr); });
    ASSERT_TRUE(WaitFor([] { return sdrv::Counters().searchHeld.load(); }));
    // The flag is cleared before the hold is lifted. The other way round, detection could finish
    // VNET and move on to the serial driver before it sees the stop. The store is atomic because
    // the detection thread reads the flag.
    __atomic_store_n(&go, 0, __ATOMIC_SEQ_CST);
    calls.holdSearch = false;
    // added and list are written by the detection thread, so they may only be read after the join.
    detection.join();
    EXPECT_EQ(added, 1);
    ASSERT_EQ(list.count, 1) << "the device found before the stop stays";
    EXPECT_EQ(std::wstring(DEV_GetDriverId(list.items[0])), L"VNET");
    EXPECT_EQ(answering->CommandCount(), 0u) << "the serial driver was never searched";
    DEV_ClearList(&list);
}

}  // namespace
