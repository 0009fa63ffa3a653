// The hostile replies every command/response exchange of a line instrument
// must survive, and the check that runs an exchange of a real driver
// through them: a reply that comes after its time-out (inside the quiet span
// the link waits out, or after it), an over-long reply, a stream of bytes or
// lines behind a reply, a second line behind it. The faulty exchange fails
// with the link's result, and neither it nor the next one takes a stale or
// cut reply for its own.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sim/dollar/dollar_sim.h"

namespace hostile {

// The link time-out the exchanges run with (the quiet span is half of it).
constexpr uint32_t kTimeoutMs = 200;

struct LineFault {
    const char* name;
    vsim::DollarFault fault;
    // What the faulty exchange may give: the fault's result; a reply that is
    // only late may still come in time for a reader held up past it; lines
    // behind a good reply are refused where they are read together (the
    // link API) and leave the reply good where only the first is read.
    std::vector<int> first;
    bool nextClean;  // the next exchange is answered or at worst times out
    // The next exchange goes out only once the instrument has said all it
    // had to (a later poll), not at once.
    bool polledLater = false;
};
std::vector<LineFault> LineFaults();

// One exchange as a driver makes it.
struct Exchange {
    // Tells the instrument what to answer at this step (may be empty).
    std::function<void(int step)> answer;
    // The exchange: its result, and the value it took in *value.
    std::function<int(int step, double* value)> run;
    // The value the instrument answers at this step (NaN: the exchange reads none).
    std::function<double(int step)> expected;
};

// For each fault: the fault on `command` for one exchange, then the next,
// then up to three more until one succeeds (on a machine that is not loaded,
// the first of them). No exchange may take another one's reply (a value
// other than the one the instrument answered at its step), and the line
// recovers. A failure is reported with the fault's name.
void CheckExchange(vsim::DollarSim& sim, const std::string& command, const Exchange& exchange);

}  // namespace hostile
