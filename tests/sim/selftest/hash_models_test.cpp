// The list of "#" units: every name makes a unit that starts, runs its
// tick and stops; names are unique across both families of the engine.
#include <gtest/gtest.h>

#include <set>
#include <stdexcept>

#include "sim/hash/hash_models.h"

namespace vsim {
namespace {

TEST(HashModels, EveryNameStartsAUnitOfItsOwnName) {
    const std::vector<std::string> all = LineModelNames();
    EXPECT_EQ(std::set<std::string>(all.begin(), all.end()).size(), all.size());
    for (const std::string& name : HashModelNames()) {
        std::unique_ptr<DollarSim> sim = MakeLineSim(name);
        ASSERT_NE(dynamic_cast<HashSim*>(sim.get()), nullptr) << name;
        EXPECT_EQ(sim->model().name, name);
        // Lines end with LF; the pressure sensor only streams its samples.
        EXPECT_TRUE(sim->model().end == '\n' || sim->model().framing == DollarFraming::KeysOnly) << name;
        ASSERT_TRUE(sim->Start()) << name;
        sim->UseManualClock();
        sim->AdvanceClock(1000);
        sim->Stop();
    }
    EXPECT_EQ(dynamic_cast<HashSim*>(MakeLineSim("ZELM").get()), nullptr);
    EXPECT_THROW(MakeLineSim("DUNRA11"), std::invalid_argument);
    EXPECT_THROW(HashModelTcpPort("ZELM"), std::invalid_argument);
    EXPECT_EQ(HashModelTcpPort("DUNRA10"), 0);
    EXPECT_EQ(HashModelTcpPort("VARA7200"), 10001);
}

}  // namespace
}  // namespace vsim
