// The MOLA detectors behind the maker's LAN module: the search finds the
// modules whose type names one of the family's detectors, and a found one
// is identified over TCP on the module's fixed port. The program runs in a
// network namespace of its own, so the fixed ports meet nothing else.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cwchar>
#include <memory>
#include <string>
#include <vector>

#include "devices/comm_link.h"
#include "devices/device_context.h"
#include "devices/device_search.h"
#include "drivers/ccd/mola.h"
#include "drivers/kit/driver_fixture.h"
#include "foundation/item_list.h"
#include "sim/ccd/ccd_lan.h"
#include "sim/ccd/ccd_sim.h"
#include "sim/netmod/discovery_sim.h"
#include "sim/netmod/private_net.h"
#include "support/test_support.h"

namespace {

std::vector<std::wstring> Hosts(ItemList* list) {
    std::vector<std::wstring> out;
    for (uint32_t i = 0; i < LST_Count(list); ++i) {
        void* data = nullptr;
        LST_GetData(LST_NodeAt(list, i), &data);
        out.emplace_back(static_cast<DeviceSearchEntry*>(data)->host);
    }
    return out;
}

class MolaLan : public drvtest::DriverFixture {
protected:
    void SetUp() override {
        std::string why;
        // Before any thread of the test exists: a user namespace is only had
        // by a process of one thread.
        if (!entered_ && !vsim::netmod::EnterPrivateNetwork(&why)) GTEST_SKIP() << "unavailable here: " << why;
        entered_ = true;
        DriverFixture::SetUp();
    }
    static inline bool entered_ = false;
    vtest::ScopedEnv adapters{"VELTAR_LAN_ADDRESSES", "127.0.0.1"};
};

TEST_F(MolaLan, SearchFindsTheFamilysModulesAndIdentifiesOverTcp) {
    vsim::netmod::DiscoverySim lan;
    lan.AddGen1(vsim::ccd::CcdLanModule("MOLA18", "127.0.0.2"));
    lan.AddGen1(vsim::ccd::CcdLanModule("QOZ", "127.0.0.3"));
    lan.AddGen1(vsim::ccd::CcdLanModule("VRELM-CCD", "127.0.0.4"));  // another family
    ASSERT_TRUE(lan.Start());
    vsim::ccd::CcdSim det("MOLA18");
    ASSERT_TRUE(det.StartTcp("127.0.0.2", 10001));

    Create(MOLA_Create, 3, "/dev/null", false);
    ItemList* found = LST_Create(DEV_SearchEntryProc);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(dev->ops.OpSearch(dev, found), 2);
    LST_Sort(found, 0);
    EXPECT_EQ(Hosts(found), (std::vector<std::wstring>{L"127.0.0.2", L"127.0.0.3"}));
    LST_Destroy(found);
    // Nothing is opened while searching: the family's search does not identify.
    EXPECT_TRUE(det.Commands().empty());

    dev->link.type = COML_TCP;
    std::wcscpy(dev->link.host, L"127.0.0.2");
    ASSERT_EQ(MOLA_Open(dev), 0);
    ASSERT_EQ(MOLA_Identify(dev, nullptr, nullptr, nullptr, nullptr), 1);
    const auto cmds = det.Commands();
    ASSERT_GE(cmds.size(), 2u);
    EXPECT_EQ(cmds[0], "#MSwS0A0I0Q0");
    EXPECT_EQ(cmds[1], "#DTr");
    EXPECT_EQ(std::wstring(static_cast<const wchar_t*>(dev->params[86].val.blob.data)), L"MOLA18DAD400-S");
    MOLA_Close(dev);
    COM_FreeBuffers(&dev->link);
}

}  // namespace
