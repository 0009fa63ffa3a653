// A "#" line detector streams until it reads a stream's switch-off, so the
// lines it had on their way come ahead of its answer. The cases every driver
// that switches its streams off polled must pass: the lines are passed over
// whichever stream is switched, the answer counts as it would alone, and
// nothing of the exchange answers the next command.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/core/winerror.h"
#include "sim/ccd/ccd_sim.h"

namespace ccdtest {

struct SwitchOffCase {
    enum Answer { Own, Refused, NotUnderstood, Silent };
    const char* what;
    int stream;     // 0 absorbance, 1 intensity, 2 spectra
    long lines;     // stream lines the unit sends ahead of its answer
    Answer answer;  // anything but its own answer stands in for it, the lines still sent
    int result;     // of the driver's switch-off
};

inline constexpr SwitchOffCase kSwitchOffCases[] = {
    {"absorbance off", 0, 3, SwitchOffCase::Own, 0},
    {"absorbance refused", 0, 1, SwitchOffCase::Refused, 1},
    {"intensity off", 1, 2, SwitchOffCase::Own, 0},
    {"spectra off", 2, 2, SwitchOffCase::Own, 0},
    {"not understood", 1, 1, SwitchOffCase::NotUnderstood, 2},
    {"only stream lines", 0, 2, SwitchOffCase::Silent, ERROR_TIMEOUT},
};

// The unit's switch-offs by stream.
struct SwitchOffUnit {
    const char* offs[3];      // "#AXu", "#IXu", "#SAu"
    const char* counters[3];  // the unit's count of the lines sent ahead of each
};

// Every case on `sim`: switchOff runs the driver's switch-off of a stream;
// next runs a command that must get its own answer (checking its value) and
// gives the command's text.
inline void RunSwitchOffCases(vsim::ccd::CcdSim& sim, const SwitchOffUnit& unit,
                              const std::function<int(int stream)>& switchOff,
                              const std::function<std::string()>& next) {
    for (const SwitchOffCase& c : kSwitchOffCases) {
        SCOPED_TRACE(c.what);
        const char* off = unit.offs[c.stream];
        const char* counter = unit.counters[c.stream];
        const long before = sim.Int(counter);
        const size_t heard = sim.Commands().size();
        sim.Set("lines_ahead_off", double(c.lines));
        if (c.answer != SwitchOffCase::Own) {
            vsim::DollarFault fault = c.answer == SwitchOffCase::Refused ? vsim::DollarFault::Answer(std::string(off + 1) + "ERR")
                                      : c.answer == SwitchOffCase::NotUnderstood ? vsim::DollarFault::Answer("???")
                                                                                 : vsim::DollarFault::Silent();
            sim.SetFault(off, fault.TakeEffect(true).Times(1));
        }
        EXPECT_EQ(switchOff(c.stream), c.result);
        EXPECT_EQ(sim.Int(counter), before + c.lines);
        sim.Set("lines_ahead_off", 0);
        sim.ClearFaults();
        const std::string command = next();
        const auto all = sim.Commands();
        EXPECT_EQ(std::vector<std::string>(all.begin() + long(heard), all.end()),
                  (std::vector<std::string>{off, command}));
    }
}

}  // namespace ccdtest
