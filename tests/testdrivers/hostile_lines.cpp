#include "testdrivers/hostile_lines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "platform/core/winerror.h"

namespace hostile {

namespace {

vsim::DollarFault Filled(vsim::DollarFault f, char fill) {
    f.fill = fill;
    return f;
}

}  // namespace

std::vector<LineFault> LineFaults() {
    using vsim::DollarFault;
    constexpr int kTimeout = static_cast<int>(kTimeoutMs);
    constexpr int kQuiet = kTimeout / 2;
    const std::vector<int> late = {ERROR_TIMEOUT, 0};
    const std::vector<int> lines = {ERROR_INVALID_DATA, 0};
    return {
        // The reply comes inside the quiet span behind its time-out.
        {"late inside the quiet span", DollarFault::Late(kTimeout + kQuiet / 2), late, true},
        // It comes after the line went quiet, as the next command goes out.
        {"late past the quiet span", DollarFault::Late(kTimeout + kQuiet + kTimeout * 4 / 5), late, false},
        // Digits to the end: read as a number, an absurd one.
        {"over-long", Filled(DollarFault::OverLong(1500), '9'), {ERROR_MORE_DATA}, true},
        {"a stream of bytes behind the reply", DollarFault::Stream(30000), {0}, true},
        {"a stream of lines behind the reply", DollarFault::Stream(20000, "99999"), lines, true},
        {"a second line behind the reply", DollarFault::Stream(1, "99999"), lines, true},
        // A line of the instrument's own a little after a good reply, before
        // the next poll: dropped, never the next exchange's answer (a reader
        // held up past it reads it with the reply: two lines, no reply).
        {"a line unasked 5 ms behind the reply", DollarFault::LineAfter(5, "99999"), lines, true, true},
        {"a line unasked 40 ms behind the reply", DollarFault::LineAfter(40, "99999"), lines, true, true},
        {"a line unasked 150 ms behind the reply", DollarFault::LineAfter(150, "99999"), lines, true, true},
        // ... or just after the next command went out, with its answer on
        // its heels: two lines where one was asked for.
        {"a line unasked with the reply", DollarFault::LineBefore("99999"), {ERROR_INVALID_DATA}, true},
    };
}

void CheckExchange(vsim::DollarSim& sim, const std::string& command, const Exchange& exchange) {
    auto oneOf = [](int result, const std::vector<int>& allowed) {
        return std::find(allowed.begin(), allowed.end(), result) != allowed.end();
    };
    int step = 0;
    for (const LineFault& f : LineFaults()) {
        SCOPED_TRACE(f.name);
        std::vector<int> results;
        for (int i = 0; i < 5; ++i, ++step) {
            if (exchange.answer) exchange.answer(step);
            if (i == 0) sim.SetFault(command, vsim::DollarFault(f.fault).Times(1));
            double value = NAN;
            results.push_back(exchange.run(step, &value));
            if (i == 0 && f.polledLater) EXPECT_TRUE(sim.WaitIdle()) << "the instrument never said all of it";
            const double expected = exchange.expected ? exchange.expected(step) : NAN;
            if (results.back() == 0 && !std::isnan(expected)) {
                EXPECT_NEAR(value, expected, 1e-9) << "exchange " << i << " took another reply";
            }
            if (i >= 2 && results.back() == 0) break;
        }
        EXPECT_TRUE(oneOf(results[0], f.first)) << results[0];
        const std::vector<int> next = f.nextClean ? std::vector<int>{0, ERROR_TIMEOUT}
                                                  : std::vector<int>{0, ERROR_TIMEOUT, ERROR_INVALID_DATA};
        EXPECT_TRUE(oneOf(results[1], next)) << results[1];
        EXPECT_EQ(results.back(), 0) << "the line never recovered";
    }
}

}  // namespace hostile
