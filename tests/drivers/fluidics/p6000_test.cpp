// The P6000 driver against the simulated preparative pump: frames byte for
// byte with their decimal checksums, the address learned at identification,
// "#" waits that take pressure reports on the way, the status number, the
// model ranges, start-up and stop with the report period, pause and resume.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "devices/comm_link.h"
#include "devices/device_lifecycle.h"
#include "devices/device_signals.h"
#include "devices/signals.h"
#include "drivers/common/drv_describe.h"
#include "drivers/fluidics/fluidics_test_util.h"
#include "drivers/fluidics/p6000.h"
#include "platform/core/winerror.h"
#include "sim/fluidics/pumps.h"

namespace {

using vsim::fluidics::P6000Frame;
using vsim::fluidics::P6000Number;
using Cmds = std::vector<std::string>;

// These are indexes into the driver's record table and must match it. The gaps are records with an
// empty label, which TablesLinkAndModelRanges checks by number: eleven named here and ten empty
// ones make up PARAM_COUNT.
enum {
    MODEL = 0, PUMP = 4, SET_FLOW = 6, LOW_LIMIT = 8, HIGH_LIMIT = 9, STATUS = 15, PRESSURE = 16,
    INITIAL_STATE = 17, FINAL_STATE = 18, ADDRESS = 19, T_PAUSE = 20, PARAM_COUNT = 21
};

// A frame as the simulator records it: without its LF.
std::string Sent(unsigned address, unsigned command, const std::string& data) {
    std::string f = P6000Frame(address, command, data);
    f.pop_back();
    return f;
}
// Right-aligns the number in the six-character data field, so 1523 goes out as "  1523". A literal
// 0 as third argument picks this overload, because an integer conversion ranks ahead of building a
// string from a null pointer.
std::string Sent(unsigned address, unsigned command, long number) {
    return Sent(address, command, P6000Number(number));
}

class P6000Test : public fluidtest::LineDriverTest {
protected:
    void SetUp() override {
        LineDriverTest::SetUp();
        Start(vsim::fluidics::P6000Model(), P6000_Create);
        // The driver opens its link itself, on the link's own buffers.
        COM_Close(&dev->link);
        // Set before the open, so that the pointer check below shows OpOpen itself leaving txBuf
        // on the link's txText.
        dev->link.dynBuffers = 1;
        ASSERT_EQ(dev->ops.OpOpen(dev), 0);
        ASSERT_EQ(dev->link.txBuf, dev->link.txText);
    }
    int Read(int index) { return dev->ops.OpRead(dev, index); }
    // With null for all the texts, this also holds the driver to accept a caller that wants just
    // the yes or no.
    int Identify() { return dev->ops.OpIdentify(dev, nullptr, nullptr, nullptr, nullptr); }
    // The address a test's commands go to, as an identification would learn it.
    void Learn() { dev->params[ADDRESS].val.u = 5; }
    DeviceProgress progress{1, 0, nullptr};
};

TEST_F(P6000Test, TablesLinkAndModelRanges) {
    DeviceInfo info{};
    EXPECT_EQ(P6000_Info(nullptr, &info), 1);
    EXPECT_STREQ(info.id, L"P6000");
    EXPECT_STREQ(info.version, L"1.2");
    EXPECT_STREQ(info.description, L"Under developement.");
    EXPECT_STREQ(info.maker, L"CXTH");
    EXPECT_EQ(P6000_Create(nullptr, 0), ERROR_INVALID_HANDLE);
    EXPECT_EQ(dev->link.timeout, 1000u);
    EXPECT_EQ(dev->link.terminator, 10u);
    EXPECT_EQ(dev->link.kinds & COMK_TCP, 0u);
    EXPECT_EQ(dev->typeMask, static_cast<uint32_t>(DEVT_PUMP | DEVT_NOSEARCH));
    EXPECT_EQ(dev->minInterval, 50);
    EXPECT_EQ(dev->interval, 100);
    EXPECT_EQ(dev->panelPeriod1, 100u);
    ASSERT_EQ(dev->paramCount, PARAM_COUNT);
    for (int empty : {1, 2, 3, 5, 7, 10, 11, 12, 13, 14}) EXPECT_EQ(Param(empty).label[0], 0) << empty;
    EXPECT_EQ(Param(SET_FLOW).flags, 0x1038ABu);
    EXPECT_EQ(Param(HIGH_LIMIT).flags, 0x203083u);
    EXPECT_EQ(Param(PRESSURE).flags, 0x200110u);
    EXPECT_EQ(Param(STATUS).flags, 0x805u);
    EXPECT_EQ(Param(MODEL).val.u, 3u);
    ASSERT_EQ(dev->actionCount, 3);
    EXPECT_STREQ(dev->actions[2].label, L"Test");
    const size_t before = Commands().size();
    // Three actions exist, so 3 is one past the end; it too must return 0, and none of the four
    // may put a frame on the line.
    for (int a = 0; a < 4; ++a) EXPECT_EQ(dev->ops.OpAction(dev, a), 0);
    EXPECT_EQ(Commands().size(), before);

    struct Case {
        uint32_t model;
        double flow, pressure;
    } cases[] = {{0, 99.9, 20}, {1, 299.9, 15}, {2, 599.5, 15}, {3, 999.9, 10}, {4, 2999.9, 10}, {9, 999.9, 10}};
    // Model 9 is not in the driver's list and must get the ranges of model 3, which is also the
    // value the record starts with.
    for (const Case& c : cases) {
        dev->params[MODEL].val.u = c.model;
        EXPECT_EQ(dev->ops.OpValidate(dev, -1), 1);
        EXPECT_EQ(Param(SET_FLOW).max.d, c.flow) << c.model;
        EXPECT_EQ(Param(SET_FLOW).min.d, 0.0);
        EXPECT_EQ(Param(LOW_LIMIT).max.d, c.pressure) << c.model;
        EXPECT_EQ(Param(HIGH_LIMIT).max.d, c.pressure) << c.model;
        EXPECT_EQ(DPF_GETDECIMALS(Param(HIGH_LIMIT).flags), 2u);
        EXPECT_EQ(DPF_GETDECIMALS(Param(SET_FLOW).flags), 1u);
    }
}

TEST_F(P6000Test, FramesByteForByte) {
    Learn();
    EXPECT_EQ(Write(PUMP, 1), 0);
    // The last three digits are the sum of the characters before them modulo 256. Here "!05015"
    // adds up to 284 and the six blanks to 192; 476 - 256 = 220.
    EXPECT_EQ(Commands().back(), "!05015      220");
    EXPECT_EQ(sim->Get("state"), 1);
    EXPECT_EQ(Write(SET_FLOW, 123.4), 0);
    // Flow travels in tenths, 123.4 as 1234. The characters add up to 545, and 545 - 512 = 33 goes
    // out padded to three digits as "033".
    EXPECT_EQ(Commands().back(), "!05010  1234033");
    EXPECT_EQ(sim->Get("flow10"), 1234);
    // Pressure limits travel in hundredths, so 8.504 becomes 850. The record must then hold 8.5,
    // the value the pump was given, and not the one that was typed.
    EXPECT_EQ(Write(HIGH_LIMIT, 8.504), 0);
    EXPECT_EQ(Commands().back(), Sent(5, 13, 850));
    EXPECT_DOUBLE_EQ(Param(HIGH_LIMIT).val.d, 8.5);
    // A half rounds up: 25.5 hundredths go out as 26, and the record follows with 0.26.
    EXPECT_EQ(Write(LOW_LIMIT, 0.255), 0);
    EXPECT_EQ(Commands().back(), Sent(5, 14, 26));
    EXPECT_DOUBLE_EQ(Param(LOW_LIMIT).val.d, 0.26);
    EXPECT_EQ(sim->Get("low"), 26);
    EXPECT_EQ(Write(PUMP, 0), 0);
    EXPECT_EQ(Commands().back(), Sent(5, 16, ""));
    EXPECT_EQ(sim->Get("bad_frames"), 0);
    EXPECT_EQ(Write(STATUS, 1), 1);
    EXPECT_EQ(Write(MODEL, 1), 1);
}

// One status request, command 4, answers for the pump state, the flow and the status together.
// Reading any of the three records therefore refreshes them all under a single time stamp.
TEST_F(P6000Test, StatusNumberIntoThreeRecords) {
    Learn();
    sim->Set("state", 1);
    sim->Set("flow10", 1234);
    for (int index : {PUMP, SET_FLOW, STATUS}) {
        // Cleared on each pass, so that the 1 expected below must come from this read and not from
        // the one before.
        dev->params[STATUS].val.u = 0;
        EXPECT_EQ(Read(index), 0);
        EXPECT_EQ(Commands().back(), Sent(5, 4, ""));
        EXPECT_EQ(Param(STATUS).val.u, 1u);
        EXPECT_EQ(Param(PUMP).val.u, 1u);
        EXPECT_DOUBLE_EQ(Param(SET_FLOW).val.d, 123.4);
        EXPECT_GT(Param(PUMP).time, 0);
        EXPECT_EQ(Param(PUMP).time, Param(STATUS).time);
    }
    sim->Set("state", 0);
    EXPECT_EQ(Read(STATUS), 0);
    EXPECT_EQ(Param(PUMP).val.u, 0u);
    const size_t before = Commands().size();
    // Records without a read of their own return 1 and send nothing, and so does 40, which lies
    // beyond the table.
    for (int index : {int(MODEL), int(LOW_LIMIT), int(PRESSURE), 40}) EXPECT_EQ(Read(index), 1) << index;
    EXPECT_EQ(Commands().size(), before);
}

// Each pass starts from records that hold state 1 and flow 50.0, while the simulator is moved to
// other values. A failed read that still stored something would show up as a changed record.
TEST_F(P6000Test, ReplyFaultsTable) {
    Learn();
    sim->Set("state", 1);
    sim->Set("flow10", 500);
    ASSERT_EQ(Read(STATUS), 0);
    struct Case {
        const char* fault;
        int read;   // the status read's result
        int write;  // a flow write's result
    } cases[] = {
        {"bad_sum", ERROR_CRC, 0},       // only replies with frames are spoilt
        {"other_frame", 0, DRV_REFUSED},  // another frame where "#" is due: 13, reported as 1
        {"silent", ERROR_TIMEOUT, ERROR_TIMEOUT},
    };
    for (const Case& c : cases) {
        sim->Set("state", 0);
        sim->Set("flow10", 1);
        sim->Set(c.fault, 1);
        EXPECT_EQ(Read(STATUS), c.read) << c.fault;
        if (c.read) {
            EXPECT_EQ(Param(STATUS).val.u, 1u) << "records stay as they were: " << c.fault;
            EXPECT_DOUBLE_EQ(Param(SET_FLOW).val.d, 50.0) << c.fault;
            EXPECT_EQ(Param(STATUS).status, static_cast<uint32_t>(c.read));
        }
        // A write is answered by a bare "#", which has no checksum to spoil, so it succeeds under
        // "bad_sum" although the read fails.
        EXPECT_EQ(Write(SET_FLOW, 10), c.write) << c.fault;
        sim->Set(c.fault, 0);
        sim->Set("state", 1);
        sim->Set("flow10", 500);
        // Restores the starting records for the next case. It is needed after "other_frame" above
        // all, where the read succeeds and has taken over the simulator's 0 and 0.1.
        ASSERT_EQ(Read(STATUS), 0) << c.fault;
    }
    sim->Set("silent", 1);
    const uint32_t errors = dev->link.errors;
    EXPECT_EQ(Write(PUMP, 1), ERROR_TIMEOUT);
    EXPECT_GT(dev->link.errors, errors);
    // A failed limit write also leaves its error code in the record's own status, not just in the
    // return value.
    EXPECT_EQ(Write(HIGH_LIMIT, 5), ERROR_TIMEOUT);
    EXPECT_EQ(Param(HIGH_LIMIT).status, static_cast<uint32_t>(ERROR_TIMEOUT));
}

// P6000_CheckFrame returns 1 for a good frame. A wrong sum and a sum with a letter in it both
// count as ERROR_CRC, while a frame that does not end in LF is ERROR_INVALID_DATA.
TEST_F(P6000Test, CheckedFramesRead) {
    struct Case {
        std::string bytes;
        int result;
        unsigned address, command;
        const char* data;
    } cases[] = {
        {P6000Frame(30, 90, P6000Number(1523)), 1, 30, 90, "  1523"},
        {P6000Frame(5, 6, "  V3.1"), 1, 5, 6, "  V3.1"},
        {"!05015      221\n", ERROR_CRC, 0, 0, ""},
        {"!05015      2x0\n", ERROR_CRC, 0, 0, ""},
        {"!05015      220\r", ERROR_INVALID_DATA, 0, 0, ""},
    };
    for (const Case& c : cases) {
        unsigned address = 0, command = 0;
        char data[8] = {};
        EXPECT_EQ(P6000_CheckFrame(reinterpret_cast<const uint8_t*>(c.bytes.data()), &address, &command, data),
                  c.result)
            << c.bytes;
        // The address, command and data are compared for good frames alone; nothing is asked of
        // them after an error.
        if (c.result != 1) continue;
        EXPECT_EQ(address, c.address);
        EXPECT_EQ(command, c.command);
        EXPECT_STREQ(data, c.data);
    }
    EXPECT_EQ(P6000_FieldNumber(" -0042", 6), -42);
    // Blanks convert to 0 here, so this number alone cannot tell "no data" from a true zero.
    // P6000_TakeReportField has to make that distinction, as the next test shows.
    EXPECT_EQ(P6000_FieldNumber("      ", 6), 0);
}

// A report whose data hold no number (six blanks are the pump's "no data")
// is no pressure of 0: "Pressure" keeps its value and data queue, status 2.
TEST_F(P6000Test, ReportsWithoutANumberAreNoPressure) {
    Learn();
    ASSERT_NE(DEV_AttachDataQueue(&dev->params[PRESSURE]), nullptr);
    struct Case {
        const char* data;
        double value;
        uint32_t status, points;
    } cases[] = {{"   250", 2.5, 0, 1}, {"      ", 2.5, 2, 0}, {"  -12x", -0.12, 0, 1},
                 {"  abc ", -0.12, 2, 0}, {"    - ", -0.12, 2, 0}, {"000777", 7.77, 0, 1}};
    // The order of the cases matters, since a refused field must leave the value of the case
    // before: 2.5 outlasts the blanks, and -0.12 outlasts two fields without digits. In "  -12x"
    // the digits before the letter count, giving -12 hundredths.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.data);
        // Emptied for each case, so that the count below is 1 for a report that was taken and 0
        // for one that was refused.
        DEV_ClearDataQueue(Param(PRESSURE).queue);
        P6000_TakeReportField(dev, c.data);
        EXPECT_DOUBLE_EQ(Param(PRESSURE).val.d, c.value);
        EXPECT_EQ(Param(PRESSURE).status, c.status);
        EXPECT_EQ(DEV_CountQueuedPoints(Param(PRESSURE).queue), c.points);
    }
}

// A report may arrive ahead of the "#" of a write or the frame of a status read. Both waits must
// store it and go on to their own reply; 1523 hundredths become 15.23.
TEST_F(P6000Test, PressureReportsTakenByEveryWait) {
    Learn();
    sim->Set("pressure", 1523);
    sim->Set("reports_first", 1);
    EXPECT_EQ(Write(PUMP, 1), 0);
    EXPECT_DOUBLE_EQ(Param(PRESSURE).val.d, 15.23);
    EXPECT_EQ(Param(PRESSURE).status, 0u);
    sim->Set("pressure", 250);
    sim->Set("reports_first", 1);
    EXPECT_EQ(Read(STATUS), 0);
    EXPECT_DOUBLE_EQ(Param(PRESSURE).val.d, 2.5);

    // Reports that arrive between commands wait in the port for the signal read.
    ASSERT_NE(DEV_AttachDataQueue(&dev->params[PRESSURE]), nullptr);
    sim->Set("pressure", 777);
    sim->Send(P6000Frame(30, 90, P6000Number(777)) + P6000Frame(30, 90, P6000Number(778)));
    double value = 0, time = 0;
    DataQueue* queue = nullptr;
    // Waits up to half a second for 32 bytes, two frames of 16, so that a single signal read finds
    // both reports in the port.
    for (int i = 0; i < 50 && COM_Available(&dev->link) < 32; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(dev->ops.OpGetSignal(dev, 1, 0, &value, &time, &queue), 1) << "an emptied port ends with 1";
    // The drain returns the newest pressure, while both reports go into the data queue, so no
    // point is lost between two signal reads.
    EXPECT_DOUBLE_EQ(value, 7.78);
    EXPECT_EQ(queue, Param(PRESSURE).queue);
    EXPECT_EQ(DEV_CountQueuedPoints(queue), 2u);
    EXPECT_EQ(dev->ops.OpGetSignal(dev, 0, 0, &value, &time, &queue), 0);

    // A frame with a bad checksum ends the drain with 23.
    std::string spoilt = P6000Frame(30, 90, P6000Number(1));
    // Index 14 is the last checksum digit. It is changed to another digit, 9 wrapping to 0, so the
    // frame keeps its form and fails on the sum itself.
    spoilt[14] = spoilt[14] == '9' ? '0' : char(spoilt[14] + 1);
    sim->Send(spoilt);
    for (int i = 0; i < 50 && COM_Available(&dev->link) < 16; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(dev->ops.OpGetSignal(dev, 1, 0, &value, &time, &queue), ERROR_CRC);
    EXPECT_DOUBLE_EQ(value, 7.78);
    DEV_DetachDataQueue(&dev->params[PRESSURE]);
}

// The first frame goes to address 0, as the pump's own is not known yet. The reply brings 7, and
// the next frame must already carry it.
TEST_F(P6000Test, IdentificationLearnsTheAddress) {
    sim->Set("address", 7);
    wchar_t model[64] = {}, firmware[64] = {}, serial[64] = {};
    EXPECT_EQ(dev->ops.OpIdentify(dev, model, nullptr, firmware, serial), 1);
    const Cmds cmds = Commands();
    ASSERT_GE(cmds.size(), 5u);
    EXPECT_EQ(cmds[0], Sent(0, 1, ""));
    EXPECT_EQ(cmds[1], Sent(7, 18, 0));
    EXPECT_EQ(Param(ADDRESS).val.u, 7u);
    EXPECT_STREQ(model, L"P6000");
    EXPECT_STREQ(firmware, L"V3.1");
    EXPECT_STREQ(serial, L"12000345");

    sim->Set("silent", 1);
    EXPECT_EQ(Identify(), 0);
    // A failed identification must also leave the device's id empty, so no earlier name stays
    // behind.
    EXPECT_EQ(dev->id[0], 0);
}

// Learn() is not called here, so the start-up has to arrive at address 5 by itself before it can
// send these frames.
TEST_F(P6000Test, StartUpAndStopSendTheReportPeriod) {
    dev->params[INITIAL_STATE].val.u = 1;
    dev->params[FINAL_STATE].val.u = 2;
    EXPECT_EQ(dev->ops.OpInit(dev, &progress), 0);
    EXPECT_EQ(progress.percent, 100);
    EXPECT_GT(dev->initTime, 0u);
    Cmds cmds = Commands();
    ASSERT_GE(cmds.size(), 2u);
    // The run command comes first and the report period last; the frames before them are left
    // open.
    EXPECT_EQ(cmds[cmds.size() - 2], Sent(5, 15, ""));
    EXPECT_EQ(cmds.back(), Sent(5, 18, 2));
    EXPECT_EQ(sim->Get("report_code"), 2);

    const size_t before = Commands().size();
    EXPECT_EQ(dev->ops.OpDeinit(dev, &progress), 0);
    cmds = CommandsSince(before);
    // The whole sequence is fixed here: the report period goes to 0 first, and then the pump is
    // stopped.
    EXPECT_EQ(cmds, (Cmds{Sent(5, 18, 0), Sent(5, 16, "")}));
    EXPECT_EQ(sim->Get("state"), 0);

    sim->Set("silent", 1);
    EXPECT_EQ(dev->ops.OpInit(dev, &progress), ERROR_FILE_INVALID);
}

// OpPause takes 0 for pause and 1 for resume; another value, such as 7, returns 0 and sends
// nothing.
TEST_F(P6000Test, PauseResumeAndCriticalStop) {
    Learn();
    dev->params[PUMP].val.u = 0;
    EXPECT_EQ(dev->ops.OpPause(dev, 0), 0);
    // The stop goes out even though the record says the pump is already off.
    EXPECT_EQ(Commands().back(), Sent(5, 16, ""));
    size_t before = Commands().size();
    EXPECT_EQ(dev->ops.OpPause(dev, 1), 0);
    EXPECT_EQ(Commands().size(), before) << "a stopped pump is not started by a resume";
    dev->params[PUMP].val.u = 1;
    EXPECT_EQ(dev->ops.OpPause(dev, 0), 0);
    // The pause keeps the pump's state in T_PAUSE, which is what lets the resume send the run
    // command again.
    EXPECT_EQ(Param(T_PAUSE).val.u, 1u);
    EXPECT_EQ(dev->ops.OpPause(dev, 1), 0);
    EXPECT_EQ(Commands().back(), Sent(5, 15, ""));
    before = Commands().size();
    EXPECT_EQ(dev->ops.OpPause(dev, 7), 0);
    EXPECT_EQ(Commands().size(), before);
    EXPECT_EQ(dev->ops.OpCriticalStop(dev, 0), 0);
    EXPECT_EQ(Commands().back(), Sent(5, 16, ""));
    EXPECT_EQ(dev->ops.OpPause(nullptr, 0), ERROR_INVALID_HANDLE);
}

}  // namespace
