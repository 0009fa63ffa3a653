// The valve actuators' search: the LAN search of the maker's first-generation
// modules against simulated modules on the loopback (the loopback address
// stands in for the adapter list, so no datagram leaves the machine): the
// modules named "WEXAR7" whose name or model matches "*VICI*", "*NVCM*" or
// "NVV7*" are found, without opening them. Holds the discovery port lock.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "devices/comm_link.h"
#include "devices/device_context.h"
#include "devices/device_search.h"
#include "drivers/fluidics/vici.h"
#include "foundation/item_list.h"
#include "sim/netmod/discovery_sim.h"
#include "support/test_support.h"

namespace {

using vsim::netmod::DiscoverySim;
using vsim::netmod::LoopbackGen1;

TEST(ViciSearch, FindsTheValvesModulesByNameAndPattern) {
    const vtest::ScopedEnv adapters("VELTAR_LAN_ADDRESSES", "127.0.0.1");
    for (DriverCreateFn create : {VICI_Create, NVV7000_Create}) {
        std::unique_ptr<DeviceContext, int (*)(DeviceContext*)> dev(DEV_Create(create), DEV_Free);
        ASSERT_NE(dev, nullptr);
        ItemList* out = LST_Create(DEV_SearchEntryProc);
        DiscoverySim lan;
        lan.AddGen1(LoopbackGen1("127.0.0.2", "WEXAR7", "VICI-A1"));
        lan.AddGen1(LoopbackGen1("127.0.0.3", "WEXAR7", "NVCM2001"));
        lan.AddGen1(LoopbackGen1("127.0.0.4", "WEXAR7", "NVV7000"));
        lan.AddGen1(LoopbackGen1("127.0.0.5", "WEXAR5", "NVV7000"));   // another module name
        lan.AddGen1(LoopbackGen1("127.0.0.6", "WEXAR7", "NVDA7000"));  // another instrument
        lan.AddGen1(LoopbackGen1("127.0.0.7", "WEXAR7", "XNVV7000"));  // the third pattern is anchored
        ASSERT_TRUE(lan.Start());
        EXPECT_EQ(dev->ops.OpSearch(dev.get(), out), 3);
        LST_Sort(out, 0);
        std::wstring hosts;
        for (uint32_t i = 0; i < LST_Count(out); ++i) {
            void* data = nullptr;
            LST_GetData(LST_NodeAt(out, i), &data);
            const auto* e = static_cast<const DeviceSearchEntry*>(data);
            hosts += std::wstring(e->host) + L" ";
            EXPECT_EQ(e->linkType, COML_TCP);
        }
        EXPECT_EQ(hosts, L"127.0.0.2 127.0.0.3 127.0.0.4 ");
        LST_Destroy(out);
    }
}

}  // namespace
