// The LAN search of both generations against simulated modules answering on
// the loopback: the loopback address stands in for the adapter list, so no
// datagram leaves the machine. Every test here holds the discovery port lock.
//
// The search's listening window and pauses are rule durations on the kit's
// clock, run here at a tenth: 300 ms of answers is still far more than a
// simulated module on the loopback needs on a loaded machine. Probes of ports
// where nothing listens fail at once under the silence probe instead of at
// their time-out; what they report stays the same.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "devices/comm_link.h"
#include "devices/device_context.h"
#include "devices/device_search.h"
#include "drivers/common/drv_clock.h"
#include "drivers/frame_a/dla_frame.h"
#include "drivers/frame_a/module_search.h"
#include "drivers/kit/driver_fixture.h"
#include "drivers/kit/quiet_probe.h"
#include "foundation/item_list.h"
#include "drivers/virtual/ethernet_adc.h"
#include "sim/adc/eth_adc_sim.h"
#include "sim/netmod/discovery_sim.h"
#include "sim/netmod/module_sim.h"
#include "support/test_support.h"

using vsim::netmod::DiscoverySim;
using vsim::netmod::Gen1Module;
using vsim::netmod::Gen2Module;

namespace {

std::vector<DeviceSearchEntry> Entries(ItemList* list) {
    std::vector<DeviceSearchEntry> out;
    for (uint32_t i = 0; i < LST_Count(list); ++i) {
        void* data = nullptr;
        LST_GetData(LST_NodeAt(list, i), &data);
        out.push_back(*static_cast<DeviceSearchEntry*>(data));
    }
    return out;
}

// The identification items of an entry.
std::vector<std::wstring> Ids(const DeviceSearchEntry& e) {
    std::vector<std::wstring> items;
    const wchar_t* p = e.id;
    while (p < e.id + DEV_SEARCH_ID_LEN && *p) {
        items.emplace_back(p);
        p += std::wcslen(p) + 1;
    }
    return items;
}

// What the test driver's identification saw.
int g_identifyCalls = 0;

// A frame-A driver in miniature: it opens the module over TCP and takes the
// module query's reply as its identification.
int OpenModule(DeviceContext* dev) {
    DLA_InitLink(&dev->link);
    return COM_Open(&dev->link);
}
int CloseModule(DeviceContext* dev) {
    DLA_DoneLink();
    COM_Close(&dev->link);
    return 0;
}
int IdentifyModule(DeviceContext* dev, wchar_t*, wchar_t*, wchar_t*, wchar_t*) {
    ++g_identifyCalls;
    uint16_t len = 0;
    if (DLA_Transact(&dev->link, DLA_CMD_FIND, 0, &len, 500) || len < DLA_FIND_DATA) return 0;
    const uint8_t* d = DLA_ReplyData(&dev->link);
    std::wmemset(dev->id, 0, DEV_ID_LEN);
    for (int i = 0; i < 16 && d[116 + i]; ++i) dev->id[i] = d[116 + i];
    std::wcscat(dev->id, L"-checked");
    return 1;
}

class ModuleSearch : public ::testing::Test {
protected:
    void SetUp() override {
        drvtest::UseQuietPeers();
        dev.reset(static_cast<DeviceContext*>(calloc(1, sizeof(DeviceContext))));
        DEV_InitContext(dev.get());
        dev->link.type = COML_TCP;
        dev->link.port = 1;  // nothing listens there
        dev->link.connectTimeout = 500;
        dev->link.timeout = 500;
        dev->ops.OpOpen = OpenModule;
        dev->ops.OpClose = CloseModule;
        dev->ops.OpIdentify = IdentifyModule;
        out = LST_Create(DEV_SearchEntryProc);
        g_identifyCalls = 0;
    }
    void TearDown() override { LST_Destroy(out); }
    vtest::ScopedEnv adapters{"VELTAR_LAN_ADDRESSES", "127.0.0.1"};
    drvtest::TimeScale scale{0.1};
    std::unique_ptr<DeviceContext, int (*)(DeviceContext*)> dev{nullptr, DEV_Free};
    ItemList* out = nullptr;
};

// Searches on a rule clock that stands still while the search listens, on
// its own thread; the listening window closes once the simulated modules
// have had `queries` queries in all and sent every answer, however slow the
// machine. The clock then moves on until the search has ended: the search
// may start its window only after the answers came.
class PacedSearch : public ModuleSearch {
protected:
    int SearchUntilAnswered(DiscoverySim& lan, size_t queries, const std::function<int()>& search) {
        auto found = std::async(std::launch::async, search);
        EXPECT_TRUE(lan.WaitForQueries(queries));
        EXPECT_TRUE(lan.WaitIdle());
        // Each step closes the window the search listens in; the next comes
        // only after the search had a second to take what waits for it. Once
        // it has seen its window closed, a clock moved on again ends its
        // listening: stepped every few milliseconds, a search slowed down by
        // a sanitizer was cut off after the first of two waiting answers.
        do clock.Advance(DLA_FIND_LISTEN_MS);
        while (found.wait_for(std::chrono::seconds(1)) != std::future_status::ready);
        return found.get();
    }
    drvtest::StillClock clock;
};

Gen1Module Gen1(const char* address, const char* net, const char* model, uint8_t macLast) {
    Gen1Module m;
    m.address = address;
    m.id.netName = net;
    m.id.type = model;
    m.id.model = model;
    m.id.mac[5] = macLast;
    return m;
}

}  // namespace

TEST_F(ModuleSearch, FirstGenerationModulesFilteredByPatternAndName) {
    DiscoverySim lan;
    lan.AddGen1(Gen1("127.0.0.2", "WEXAR5", "NVDA7000", 0x01));
    lan.AddGen1(Gen1("127.0.0.4", "WEXAR5", "NVDA7000", 0x02));
    lan.AddGen1(Gen1("127.0.0.5", "WEXAR5", "NVLM7000", 0x03));
    lan.AddGen1(Gen1("127.0.0.6", "WEXAR7", "NVDA7000", 0x04));
    Gen1Module shortOne = Gen1("127.0.0.7", "WEXAR5", "NVDA7000", 0x05);
    shortOne.dataSize = 191;
    lan.AddGen1(shortOne);
    Gen1Module damaged = Gen1("127.0.0.8", "WEXAR5", "NVDA7000", 0x06);
    damaged.badCrc = true;
    lan.AddGen1(damaged);
    ASSERT_TRUE(lan.Start());

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(DLA_FindModules(dev.get(), out, L"*NVDA7*", 0, nullptr), 2);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(ms, DRV_Ms(2900));
    EXPECT_LT(ms, DRV_Ms(6000));
    ASSERT_EQ(lan.Queries().size(), 1u);
    EXPECT_EQ(lan.Queries()[0].from, "127.0.0.1");
    EXPECT_EQ(lan.Queries()[0].fromPort, DLA_FIND_LOCAL_PORT);
    EXPECT_EQ(lan.Queries()[0].bytes, std::string("\xCD\xF1\x00\x00\x00\x00\x00\x09\xF9\x38\xA8\xDF", 12));

    LST_Sort(out, 0);
    const auto found = Entries(out);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_STREQ(found[0].host, L"127.0.0.2");
    EXPECT_STREQ(found[1].host, L"127.0.0.4");
    EXPECT_EQ(found[0].linkType, COML_TCP);
    EXPECT_EQ(found[0].comPort, 1);
    EXPECT_STREQ(found[0].settings, L"0050C2112201");
    EXPECT_STREQ(found[0].module, L"NVDA7000-A");
    EXPECT_EQ(Ids(found[0]), (std::vector<std::wstring>{L"NVDA7000-A", L"n/a", L"291", L"00012345"}));
    EXPECT_EQ(found[0].state, 3);
}

// The window closes while the search pauses between polls: the answers that
// came in that pause are still taken.
TEST_F(PacedSearch, AnswersWaitingWhenTheWindowClosesAreTaken) {
    DiscoverySim lan;
    Gen1Module late = Gen1("127.0.0.2", "WEXAR5", "NVDA7000", 0x01);
    late.delayMs = 20;  // after the search's first poll
    lan.AddGen1(late);
    Gen2Module gen2;
    gen2.id.deviceName = "Tavo;WEZO2800";
    gen2.delayMs = 20;
    lan.AddGen2(gen2);
    ASSERT_TRUE(lan.Start());
    EXPECT_EQ(SearchUntilAnswered(lan, 1, [&] { return DLA_FindModules(dev.get(), out, nullptr, 0, nullptr); }), 1);
    EXPECT_EQ(SearchUntilAnswered(lan, 3, [&] { return DLB_FindModules(dev.get(), out, L"*WEZO*", 0); }), 1);
    EXPECT_EQ(LST_Count(out), 2u);
}

TEST_F(PacedSearch, PatternListsAndAnyNetworkModuleName) {
    DiscoverySim lan;
    lan.AddGen1(Gen1("127.0.0.2", "WEXAR5", "NVDA7000", 0x01));
    lan.AddGen1(Gen1("127.0.0.5", "WEXAR7", "NVDC7000", 0x03));
    lan.AddGen1(Gen1("127.0.0.6", "WEXAR7", "NVLM7000", 0x04));
    ASSERT_TRUE(lan.Start());
    EXPECT_EQ(SearchUntilAnswered(lan, 1, [&] { return DLA_FindModules(dev.get(), out, L"*NVDC7*|*NVDA7*|", 0, "WEXAR*"); }), 2);
    LST_Sort(out, 0);
    const auto found = Entries(out);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_STREQ(found[1].host, L"127.0.0.5");
    EXPECT_EQ(Ids(found[1])[2], L"123");  // firmware in hex for "WEXAR7"
}

TEST_F(ModuleSearch, IdentifyModeOpensEachModuleThroughTheDriver) {
    vsim::netmod::ModuleSim module(vsim::netmod::Proto::A);
    ASSERT_TRUE(module.Start("127.0.0.2", 0));
    vsim::netmod::Gen1Identity id;
    id.model = "NVDA7000";
    module.SetIdentity(id);
    dev->link.port = module.port();
    std::wcscpy(dev->link.host, L"10.1.2.3");
    DiscoverySim lan;
    lan.AddGen1(Gen1("127.0.0.2", "WEXAR5", "NVDA7000", 0x01));
    lan.AddGen1(Gen1("127.0.0.4", "WEXAR5", "NVDA7000", 0x02));  // nothing listens: not kept
    ASSERT_TRUE(lan.Start());
    EXPECT_EQ(DLA_FindModules(dev.get(), out, nullptr, 1, nullptr), 1);
    EXPECT_EQ(g_identifyCalls, 1);
    const auto found = Entries(out);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_STREQ(found[0].id, L"NVDA7000-checked");
    EXPECT_EQ(found[0].state, 1);  // the device port answers
    EXPECT_STREQ(dev->link.host, L"10.1.2.3");
    EXPECT_EQ(dev->link.type, COML_TCP);
}

TEST_F(ModuleSearch, ServicePortOnlyGivesStateTwo) {
    DiscoverySim lan;
    lan.AddGen1(Gen1("127.0.0.2", "WEXAR5", "NVDA7000", 0x01));
    ASSERT_TRUE(lan.Start());  // the fixed service port is under its lock too
    vsim::netmod::ModuleSim service(vsim::netmod::Proto::A);
    ASSERT_TRUE(service.Start("127.0.0.2", DLA_SERVICE_PORT));
    ASSERT_EQ(DLA_FindModules(dev.get(), out, nullptr, 0, nullptr), 1);
    EXPECT_EQ(Entries(out)[0].state, 2);
}

TEST_F(ModuleSearch, NothingAnsweringEndsInTime) {
    DiscoverySim lan;  // no module, but the search ports are ours
    ASSERT_TRUE(lan.Start());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(DLA_FindModules(dev.get(), out, nullptr, 0, nullptr), 0);
    EXPECT_EQ(DLB_FindModules(dev.get(), out, L"*WEZO*", 2), 0);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(ms, DRV_Ms(9000));
    EXPECT_EQ(LST_Count(out), 0u);
}

TEST_F(ModuleSearch, NoAdapterNoSearch) {
    vtest::ScopedEnv none("VELTAR_LAN_ADDRESSES", "");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(DLA_FindModules(dev.get(), out, nullptr, 0, nullptr), 0);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(ms, 500);
}

TEST_F(PacedSearch, SecondGenerationModes) {
    DiscoverySim lan;
    Gen2Module named;
    named.address = "127.0.0.3";
    named.id.deviceName = "Tavo;WEZO2800";
    named.id.mac[5] = 0x10;
    lan.AddGen2(named);
    Gen2Module other;
    other.address = "127.0.0.9";
    other.id.deviceName = "Tavo;NVD7000";
    lan.AddGen2(other);
    Gen2Module unnamed;
    unnamed.address = "127.0.0.2";
    unnamed.nameAnswer = false;
    lan.AddGen2(unnamed);
    vsim::netmod::ModuleSim module(vsim::netmod::Proto::A);
    ASSERT_TRUE(module.Start("127.0.0.2", 0));
    dev->link.port = module.port();
    ASSERT_TRUE(lan.Start());

    // Mode 2: the named match is listed unopened, the unnamed module is
    // identified through the driver, the other model is left out.
    EXPECT_EQ(SearchUntilAnswered(lan, 2, [&] { return DLB_FindModules(dev.get(), out, L"*WEZO*", 2); }), 2);
    EXPECT_EQ(g_identifyCalls, 1);
    LST_Sort(out, 0);
    auto found = Entries(out);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_STREQ(found[0].host, L"127.0.0.2");
    EXPECT_STREQ(found[0].id, L"NVDA7000-checked");
    EXPECT_EQ(found[0].state, 1);
    EXPECT_STREQ(found[1].host, L"127.0.0.3");
    EXPECT_EQ(Ids(found[1]), (std::vector<std::wstring>{L"WEZO2800", L"n/a", L"n/a", L"0042"}));
    EXPECT_STREQ(found[1].settings, L"0050C2445510");
    EXPECT_EQ(found[1].comPort, 0);
    EXPECT_EQ(found[1].state, 3);

    const auto queries = lan.Queries();
    ASSERT_EQ(queries.size(), 2u);
    EXPECT_EQ(queries[0].bytes, std::string("\x00\x01\x00\xF6", 4));
    EXPECT_EQ(queries[1].bytes, std::string("\x00\x01\x00\xE2", 4));
    EXPECT_GE(queries[1].ms - queries[0].ms, DRV_Ms(450));

    // Mode 0 with the pattern: only the named match.
    LST_Clear(out);
    g_identifyCalls = 0;
    EXPECT_EQ(SearchUntilAnswered(lan, 4, [&] { return DLB_FindModules(dev.get(), out, L"*WEZO*", 0); }), 1);
    EXPECT_EQ(g_identifyCalls, 0);
}

TEST_F(ModuleSearch, EthernetConverterIsFoundThroughItsDriver) {
    vsim::EthAdcSim unnamed;
    ASSERT_TRUE(unnamed.Start("127.0.0.2", 0));
    std::unique_ptr<DeviceContext, int (*)(DeviceContext*)> adc(DEV_Create(W28_Create), DEV_Free);
    ASSERT_NE(adc, nullptr);
    adc->link.port = unnamed.port();
    adc->link.connectTimeout = 500;
    DiscoverySim lan;
    Gen2Module named;
    named.address = "127.0.0.3";
    named.id.deviceName = "Tavo;WEZO2800";
    lan.AddGen2(named);
    Gen2Module silent;
    silent.address = "127.0.0.2";
    silent.nameAnswer = false;
    lan.AddGen2(silent);
    ASSERT_TRUE(lan.Start());
    EXPECT_EQ(adc->ops.OpSearch(adc.get(), out), 2);
    LST_Sort(out, 0);
    const auto found = Entries(out);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(Ids(found[0]), (std::vector<std::wstring>{L"WEZO2800", L"1.2", L"3.4", L"123"}));
    EXPECT_EQ(found[0].state, 1);
    EXPECT_EQ(Ids(found[1])[0], L"WEZO2800");
    EXPECT_EQ(unnamed.Commands(), (std::vector<std::string>{"#ETX00", "#INTRO"}));
}

TEST_F(ModuleSearch, OnlyTheFirstSixAdaptersAreAsked) {
    vtest::ScopedEnv eight("VELTAR_LAN_ADDRESSES",
                           "127.0.0.1;127.0.0.2;127.0.0.3;127.0.0.4;127.0.0.5;127.0.0.6;127.0.0.7;127.0.0.8");
    DiscoverySim lan;
    ASSERT_TRUE(lan.Start());
    EXPECT_EQ(DLA_FindModules(dev.get(), out, nullptr, 0, nullptr), 0);
    std::vector<std::string> senders;
    for (const auto& q : lan.Queries()) senders.push_back(q.from);
    std::sort(senders.begin(), senders.end());
    EXPECT_EQ(senders, (std::vector<std::string>{"127.0.0.1", "127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5",
                                                 "127.0.0.6"}));
}
