// Modules on the fixed port their drivers insist on, inside a network of
// the test's own: two modules on 10001 at two loopback addresses, each
// reached and answering as itself.
#include <gtest/gtest.h>

#include "sim/netmod/nvd7000_sim.h"
#include "sim/netmod/nvo7000_sim.h"
#include "sim/netmod/private_net.h"
#include "sim/selftest/frame_talk.h"

namespace vsim::netmod {
namespace {

TEST(PrivateNetwork, ModulesShareTheFixedPortAtTheirOwnAddresses) {
    std::string why;
    if (!EnterPrivateNetwork(&why)) GTEST_SKIP() << "unavailable here: " << why;
    Nvo7000Sim oven;
    Nvd7000Sim detector;
    ASSERT_TRUE(oven.Start("127.0.0.1", 10001));
    ASSERT_TRUE(detector.Start("127.0.0.2", 10001));
    Nvo7000Sim second;
    EXPECT_FALSE(second.Start("127.0.0.1", 10001));  // taken, as on any network
    test::FrameTalk a(oven), b(detector);
    ASSERT_TRUE(a.ok());
    ASSERT_TRUE(b.ok());
    EXPECT_EQ(a.Ask(0x0000).data.substr(0, 4), "NVO7");
    EXPECT_EQ(b.Ask(0x0000).data.substr(0, 4), "NVD7");
}

}  // namespace
}  // namespace vsim::netmod
