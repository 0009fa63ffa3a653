// The single-number commands by name against the simulated detector: the
// request bytes, the value read back in the record's type and scaling, the
// echo a write stores, and the stored answer of a read without fetch.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "devices/comm_link.h"
#include "devices/device_context.h"
#include "drivers/ccd/mola.h"
#include "drivers/ccd/mola_test_util.h"
#include "drivers/common/drv_describe.h"
#include "drivers/kit/driver_fixture.h"
#include "platform/core/winerror.h"
#include "sim/ccd/ccd_sim.h"

namespace {

class MolaNumbers : public molatest::PolledMola {
protected:
    void SetUp() override {
        PolledMola::SetUp();
        StartMola(3);
    }
    // The commands sent since the last call.
    std::vector<std::string> Sent() {
        const std::vector<std::string> all = sim->Commands();
        std::vector<std::string> fresh(all.begin() + long(seen), all.end());
        seen = all.size();
        return fresh;
    }

    size_t seen = 0;
};

// Both directions of one command, the value widened to double for the table.
struct Named {
    std::function<int(DeviceContext*, double*, double*)> read;
    std::function<int(DeviceContext*, double)> write;
};

template <typename T>
Named Fetched(int (*r)(DeviceContext*, int, T*, double*), int (*w)(DeviceContext*, T)) {
    return {[r](DeviceContext* d, double* v, double* t) {
                T x{};
                const int res = r(d, 1, &x, t);
                *v = double(x);
                return res;
            },
            [w](DeviceContext* d, double v) { return w(d, T(v)); }};
}

template <typename T>
Named Asked(int (*r)(DeviceContext*, T*, double*), int (*w)(DeviceContext*, T)) {
    return {[r](DeviceContext* d, double* v, double* t) {
                T x{};
                const int res = r(d, &x, t);
                *v = double(x);
                return res;
            },
            [w](DeviceContext* d, double v) { return w(d, T(v)); }};
}

struct NumberCase {
    const char* letters;
    Named fn;
    const char* key;   // the simulator's value behind the command
    double raw;        // what the detector holds before the read
    double read;       // the value the read hands back
    double written;    // the value the write sends
    const char* request;
    double rawAfter;   // the detector's value after the write
};

TEST_F(MolaNumbers, EachCommandSendsItsLineAndKeepsItsScaling) {
    const NumberCase cases[] = {
        {"BW", Fetched(MOLA_CmdBWr, MOLA_CmdBWw), "band", 6, 6, 10, "#BWw10", 10},
        {"TC", Fetched(MOLA_CmdTCr, MOLA_CmdTCw), "tc", 5, 5, 3, "#TCw3", 3},
        {"SF", Fetched(MOLA_CmdSFr, MOLA_CmdSFw), "rate", 4, 2, 1, "#SFw02", 2},
        {"OD", Asked(MOLA_CmdODr, MOLA_CmdODw), "d_function", 6, 6, 9, "#ODw9", 9},
        {"OT", Asked(MOLA_CmdOTr, MOLA_CmdOTw), "d_threshold", 1250, 12.5, 1, "#OTw00100", 100},
        {"OM", Asked(MOLA_CmdOMr, MOLA_CmdOMw), "d_mult", -500, -0.5, 2.5, "#OMw+02500", 2500},
        {"OO", Asked(MOLA_CmdOOr, MOLA_CmdOOw), "d_offset", 125, 12.5, -3.5, "#OOw-00035", -35},
        {"AL", Asked(MOLA_CmdALr, MOLA_CmdALw), "lamp_power_on", 1, 1, 0, "#ALw0", 0},
        {"BM", Asked(MOLA_CmdBMr, MOLA_CmdBMw), "sound_mask", 0x1A, 0x1A, 0x15, "#BMw15", 0x15},
        {"NR", Asked(MOLA_CmdNRr, MOLA_CmdNRw), "neg_range", 2, 2, 1, "#NRw1", 1},
        {"LM", Asked(MOLA_CmdLMr, MOLA_CmdLMw), "leak_use", 3, 3, 1, "#LMw1", 1},
        {"RK", Asked(MOLA_CmdRKr, MOLA_CmdRKw), "keylock", 0, 0, 2, "#RKw2", 2},
        {"RS", Asked(MOLA_CmdRSr, MOLA_CmdRSw), "stray", 1, 1, 0, "#RSw0", 0},
        {"LU", Asked(MOLA_CmdLUr, MOLA_CmdLUw), "lamp_use", 1, 1, 0, "#LUw0", 0},
    };
    for (const NumberCase& c : cases) {
        SCOPED_TRACE(c.letters);
        const int index = MOLA_NumberIndex(c.letters);
        ASSERT_GE(index, 0);
        sim->Set(c.key, c.raw);
        double value = -1, time = 0;
        ASSERT_EQ(c.fn.read(dev, &value, &time), 0);
        EXPECT_DOUBLE_EQ(value, c.read);
        EXPECT_GT(time, 0);
        EXPECT_EQ(dev->params[index].status, 0u);
        EXPECT_EQ(Sent(), std::vector<std::string>{std::string("#") + c.letters + "r"});
        ASSERT_EQ(c.fn.write(dev, c.written), 0);
        EXPECT_EQ(Sent(), std::vector<std::string>{c.request});
        EXPECT_DOUBLE_EQ(sim->Get(c.key), c.rawAfter);
        // The write stores the echo; the read after it agrees with it.
        ASSERT_EQ(c.fn.read(dev, &value, nullptr), 0);
        EXPECT_DOUBLE_EQ(value, c.written);
        Sent();
    }
}

TEST_F(MolaNumbers, ReadsWithoutFetchAnswerFromTheRecord) {
    sim->Set("band", 7);
    int32_t band = 0;
    ASSERT_EQ(MOLA_CmdBWr(dev, 1, &band, nullptr), 0);
    sim->Set("band", 9);
    double time = 0;
    band = 0;
    EXPECT_EQ(MOLA_CmdBWr(dev, 0, &band, &time), 0);
    EXPECT_EQ(band, 7);
    EXPECT_GT(time, 0);
    EXPECT_EQ(MOLA_CmdTCr(dev, 2, nullptr, nullptr), 0);
    EXPECT_EQ(MOLA_CmdSFr(dev, 0, nullptr, nullptr), 0);
    EXPECT_EQ(Sent(), std::vector<std::string>{"#BWr"});
}

TEST_F(MolaNumbers, GatesAndRefusalsKeepTheirAnswers) {
    // Firmware 1.32 has no multiplier: nothing sent, the value untouched.
    mp->firmware = 0x132;
    double mult = 42;
    EXPECT_EQ(MOLA_CmdOMr(dev, &mult, nullptr), 0);
    EXPECT_EQ(MOLA_CmdOMw(dev, 3.0), 0);
    // A board without I/O reports leakage as a warning.
    mp->noIoBoard = 1;
    int32_t leak = 0;
    EXPECT_EQ(MOLA_CmdLMr(dev, &leak, nullptr), 0);
    EXPECT_EQ(leak, 2);
    // The QOZ boards refuse the display commands without traffic.
    mp->qozBoard = 1;
    EXPECT_EQ(MOLA_CmdBMr(dev, nullptr, nullptr), 1);
    EXPECT_EQ(MOLA_CmdRKw(dev, 1), 1);
    EXPECT_TRUE(Sent().empty());
    mp->qozBoard = 0;
    mp->noIoBoard = 0;
    mp->firmware = 0x160;
    // The detector's refusal is 1, another echo 2; the record keeps its value.
    sim->SetFault("#NRw", vsim::DollarFault::Refused());
    EXPECT_EQ(MOLA_CmdNRw(dev, 1), 1);
    sim->SetFault("#ODr", vsim::DollarFault::Answer("OXr5"));
    int32_t d = -1;
    EXPECT_EQ(MOLA_CmdODr(dev, &d, nullptr), 2);
    EXPECT_EQ(dev->params[MOLA_NumberIndex("OD")].status, 2u);
    int32_t untouched = 77;
    EXPECT_EQ(MOLA_CmdALr(nullptr, &untouched, nullptr), ERROR_INVALID_HANDLE);
    EXPECT_EQ(untouched, 77);
}

// A reply with its letters and no number (or letters, or thirty digits) is
// an unexpected reply: 2, every record it would fill keeps its value.
TEST_F(MolaNumbers, FieldsWithoutTheirNumberStoreNothing) {
    mp->firmware = 0x160;
    const struct {
        const char* request;
        std::string reply;
        std::function<int()> read;
        std::vector<int> records;
    } cases[] = {
        {"#ODr", "ODr", [&] { return MOLA_CmdODr(dev, nullptr, nullptr); }, {MOLA_NumberIndex("OD")}},
        {"#BWr", "BWrxx", [&] { return MOLA_CmdBWr(dev, 1, nullptr, nullptr); }, {MOLA_NumberIndex("BW")}},
        {"#OTr", "OTr" + std::string(30, '9'), [&] { return MOLA_CmdOTr(dev, nullptr, nullptr); },
         {MOLA_NumberIndex("OT")}},
        {"#BMr", "BMrZZ", [&] { return MOLA_CmdBMr(dev, nullptr, nullptr); }, {MOLA_NumberIndex("BM")}},
        {"#RSr", "RSrx", [&] { return MOLA_CmdRSr(dev, nullptr, nullptr); }, {MOLA_NumberIndex("RS")}},
        {"#FTr", "FTrA     B     ", [&] { return MOLA_CmdFTr(dev, nullptr, nullptr); }, {30, 31}},
        {"#LLr", "LLrL1 Hxx", [&] { return MOLA_CmdLLr(dev, 1, nullptr, nullptr); }, {53, 57}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        sim->ClearFaults();
        ASSERT_EQ(c.read(), 0);
        std::vector<double> before;
        for (int index : c.records) before.push_back(DRV_LoadValue(&dev->params[index]));
        sim->SetFault(c.request, vsim::DollarFault::Answer(c.reply.c_str()));
        EXPECT_EQ(c.read(), 2);
        for (size_t i = 0; i < c.records.size(); ++i)
            EXPECT_EQ(DRV_LoadValue(&dev->params[c.records[i]]), before[i]) << c.records[i];
    }
}

}  // namespace
