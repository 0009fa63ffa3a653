// The LAN modules in front of the simulated CCD units answer the search with
// the names the drivers' patterns look for.
#include "sim/ccd/ccd_lan.h"

#include <map>

#include <gtest/gtest.h>

#include "sim/selftest/net_talk.h"

namespace vsim::ccd {
namespace {

TEST(CcdLan, ModulesNameTheirUnits) {
    netmod::DiscoverySim lan;
    lan.AddGen1(CcdLanModule("MOLA18", "127.0.0.2"));
    lan.AddGen1(CcdLanModule("ORVAN-KESTREL", "127.0.0.3"));
    lan.AddGen1(CcdLanModule("VRELM-CCD", "127.0.0.4"));
    ASSERT_TRUE(lan.Start());
    test::UdpTalk station("127.0.0.1", netmod::kGen1ReplyPort);
    ASSERT_TRUE(station.ok());
    ASSERT_TRUE(station.SendTo("255.255.255.255", netmod::kGen1SearchPort,
                               test::Bytes("CD F1 00 00 00 00 00 09 F9 38 A8 DF")));
    // One answer from each module's address; read until all three came.
    std::map<std::string, std::string> data;
    for (int round = 0; round < 150 && data.size() < 3; ++round) {
        for (const auto& d : station.Collect(20)) {
            netmod::Frame f;
            ASSERT_EQ(netmod::TakeFrame(netmod::Proto::A, netmod::kMagicReplyA, d.bytes, netmod::kMaxDataA, f), 1);
            EXPECT_TRUE(data.emplace(d.from, f.data).second) << "a second answer from " << d.from;
        }
    }
    ASSERT_EQ(data.size(), 3u);
    for (const auto& [from, d] : data) EXPECT_EQ(d.substr(0, 7), std::string("WEXAR7\0", 7)) << from;
    EXPECT_EQ(data["127.0.0.2"].substr(96, 7), std::string("MOLA18\0", 7));
    EXPECT_EQ(data["127.0.0.3"].substr(116, 14), std::string("ORVAN_KESTREL\0", 14));
    EXPECT_EQ(data["127.0.0.4"].substr(116, 10), "VRELM06DAD");
}

}  // namespace
}  // namespace vsim::ccd
