// The family's exchanges ("$" timed queries and commands, the "#" pump line)
// against hostile instruments: a reply that comes after its time-out, an
// over-long one, a stream or a second line behind a reply. The exchange
// fails with the link's result (the reading keeps its value), and the next
// one never takes a stale or cut reply for its own.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "devices/comm_port.h"
#include "drivers/dollar/dollar_drivers.h"
#include "drivers/dollar/dollar_line.h"
#include "drivers/dollar/dollar_test_util.h"
#include "drivers/dollar/hash_line.h"
#include "drivers/dollar/zelm.h"
#include "testdrivers/hostile_lines.h"

namespace {

enum { SOLKA_PUMP = 1, SOLKA_FLOW = 2 };

class ExchangeFaults : public dollartest::DriverTest {
protected:
    void Run(const char* model, DriverCreateFn create, const std::string& command,
             const hostile::Exchange& exchange) {
        Start(model, create);
        COM_SetLinkTimeout(&dev->link, hostile::kTimeoutMs);
        hostile::CheckExchange(*sim, command, exchange);
        EXPECT_LE(std::strlen(dev->link.rxText), 1024u);
    }
};

TEST_F(ExchangeFaults, DollarTimedQueryOfADetector) {
    Run("ZELM", ZELM_Create, "$?DA",
        {[this](int step) {
             sim->Set("lamp", 2);
             sim->Set("mode", 2);
             sim->Set("absorbance", 10.5 + step);
         },
         [this](int, double* v) { return ZELM_GetSignal(dev, 1, 0, v, nullptr, nullptr); },
         [](int step) { return 10.5 + step; }});
}

TEST_F(ExchangeFaults, DollarTimedQueryOfAPump) {
    Run("ZANTO", ZANTO_Create, "$?P",
        {[this](int step) {
             sim->Set("resistance", -1);
             sim->Set("pressure", 120 + step);
         },
         [this](int, double* v) { return ZANTO_GetSignal(dev, 1, 0, v, nullptr, nullptr); },
         [](int step) { return 12.0 + step / 10.0; }});
}

TEST_F(ExchangeFaults, DollarCommand) {
    Run("ZELM", ZELM_Create, "$BEEP", {nullptr, [this](int, double*) { return DOL_Command(dev, "$BEEP\r"); }, nullptr});
}

TEST_F(ExchangeFaults, HashTimedQuery) {
    Run("SOLKA", SOLKA_Create, "#FLr",
        {[this](int step) { sim->Set("flow", 500 + step); },
         [this](int, double* v) {
             const int r = dev->ops.OpRead(dev, SOLKA_FLOW);
             *v = dev->params[SOLKA_FLOW].val.d;
             return r;
         },
         [](int step) { return 5.0 + step / 100.0; }});
}

// The motor's echo is the state taken: a stale "MRwT" must not pass for
// the answer to "#MRwF".
TEST_F(ExchangeFaults, HashWriteWithItsEcho) {
    Run("SOLKA", SOLKA_Create, "#MRw",
        {nullptr,
         [this](int step, double* v) {
             const int r = HSH_SetPump(dev, SOLKA_PUMP, step % 2);
             *v = dev->params[SOLKA_PUMP].val.u;
             return r;
         },
         [](int step) { return double(step % 2); }});
}

}  // namespace
