// The HT3X0L autosampler driver against the simulated instrument: frames
// byte for byte, the replies it refuses, the status word turned into the
// sequence's state, vial numbering, the method block in both scalings, and
// identification with the method's configuration check.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "devices/comm_port.h"
#include "devices/device_lifecycle.h"
#include "drivers/common/drv_describe.h"
#include "drivers/fluidics/fluidics_test_util.h"
#include "drivers/fluidics/ht3x0l.h"
#include "platform/core/winerror.h"
#include "sim/fluidics/autosampler.h"

namespace {

using Cmds = std::vector<std::string>;
using vsim::DollarFault;
using vsim::fluidics::Ht3x0lFrame;

// The record OpAsState fills through a void pointer: the sampler's state first, its error second,
// both 32 bits wide. The -1 defaults are no answer the tests expect, so a field the driver left
// untouched shows up at once.
struct Query {
    int32_t state = -1;
    int32_t error = -1;
};

// Starts the simulated autosampler, creates the driver on it and calls the driver through its
// operation table, as the framework would. The tests prepare one side by writing parameter records
// or simulator variables, run an operation, then look at the result, the records and the frames
// the simulator took.
class Ht3x0lTest : public fluidtest::LineDriverTest {
protected:
    void SetUp() override {
        LineDriverTest::SetUp();
        Start(vsim::fluidics::Ht3x0lModel(ModelCode()), HT3X0L_Create);
    }
    // SetUp asks for the code after construction, so a derived fixture can override it and have
    // its own model running before the test body starts.
    virtual int ModelCode() const { return 1; }
    int Action(int index) { return dev->ops.OpAction(dev, index); }
    int ReadStatus() { return dev->ops.OpRead(dev, HT3_STATUS); }
    // Asking is not free of effects: a reported error loses its latch bit, so a test that wants to
    // see the latched word must look at State() before it calls this.
    Query AsState() {
        Query q;
        EXPECT_EQ(dev->ops.OpAsState(dev, &q), 0);
        return q;
    }
    // The instrument shows this status word at the next status read.
    void Show(int state, bool failed = false, bool checkBit = false, bool checkFailed = false) {
        // This changes the simulator alone. The driver's records follow at the next ReadStatus(),
        // so the order in a test is Show, ReadStatus, then State or AsState.
        sim->Set("state", state);
        sim->Set("failed", failed);
        sim->Set("check_bit", checkBit);
        sim->Set("check_failed", checkFailed);
        sim->Set("phase_until", -1);
    }
    // The word has three parts: the state in the low byte, 0x100 as the latch of an error not yet
    // reported, and the error code in the upper 16 bits. 0x30108 is state 8, latched, error 3;
    // once reported it reads 0x30008.
    uint32_t State() const { return Param(HT3_STATE).val.u; }
    std::vector<uint8_t> MethodOfSim() const {
        const std::string hex = sim->Text("method");
        std::vector<uint8_t> out;
        // Two hex digits make one byte. The bound i + 1 < size also ends the loop at once on an
        // empty text and leaves out a last digit without a partner.
        for (size_t i = 0; i + 1 < hex.size(); i += 2)
            out.push_back(uint8_t(std::stoul(hex.substr(i, 2), nullptr, 16)));
        return out;
    }
    DeviceProgress progress{1, 0, nullptr};
};

// Everything looked at here comes from the info function and from the create call in SetUp.
// Neither may talk to the instrument, which the empty command list at the end confirms.
TEST_F(Ht3x0lTest, CreateFollowsTheTables) {
    DeviceInfo info{};
    ASSERT_EQ(HT3X0L_Info(nullptr, &info), 1);
    EXPECT_EQ(HT3X0L_Info(nullptr, nullptr), 0);
    EXPECT_STREQ(info.id, L"HT3X0L");
    EXPECT_STREQ(info.version, L"1.5");
    EXPECT_STREQ(info.title, L"Autosampler");
    EXPECT_STREQ(info.maker, L"HTA s.r.l.");
    EXPECT_EQ(info.typeMask, DEVT_AUTOSAMPLER);
    EXPECT_NE(std::wcsstr(info.description, L"Supported and tested models: HT300L, HT310L, HT300LV.\r\n\r\n"
                                            L"Vial positions:"),
              nullptr);
    EXPECT_NE(std::wcsstr(info.description, L"40\t0-39 (40-43)\t0-3, 10-13, ..., 90-93  (110-113)"), nullptr);
    EXPECT_EQ(HT3X0L_Create(nullptr, 0), ERROR_INVALID_HANDLE);

    // Fatal on purpose: the rows below index the parameter array, so a wrong count has to stop the
    // test before they are read.
    ASSERT_EQ(dev->paramCount, 42);
    struct Row {
        int index;
        const wchar_t* name;
        uint32_t flags;
        uint32_t type;
        // One double serves both kinds of default, since a 32-bit unsigned value fits in it
        // exactly.
        double value;
    } rows[] = {
        {HT3_MODEL, L"Model", DPF_RECORDED | DPF_WRITABLE, DVT_UINT, 0},
        {HT3_SYRINGE, L"Syringe type", DPF_RECORDED | DPF_WRITABLE, DVT_UINT, 5},
        {HT3_TRAY, L"Tray type", DPF_RECORDED | DPF_WRITABLE, DVT_UINT, 2},
        {HT3_EMPTY4, L"", 0, 0, 0},
        {HT3_SAMPLE_VIAL, L"Sample vial", DPF_RECORDED | DPF_WRITABLE | DPF_PROGRAM | DPF_HASMIN | DPF_HASMAX,
         DVT_UINT, 0},
        {HT3_SAMPLE_VOLUME, L"Sample volume", DPF_RECORDED | DPF_WRITABLE | DPF_HASMIN | DPF_HASMAX |
                                                  DPF_MAKEDECIMALS(1), DVT_DOUBLE, 50},
        {HT3_FILL_SPEED, L"Fill speed", DPF_RECORDED | DPF_WRITABLE | DPF_HASMIN | DPF_HASMAX | DPF_MAKEDECIMALS(2),
         DVT_DOUBLE, 20},
        {HT3_INJECTION_VOLUME, L"Injection volume", DPF_RECORDED | DPF_WRITABLE | DPF_HASMIN | DPF_HASMAX |
                                                        DPF_MAKEDECIMALS(1), DVT_DOUBLE, 20},
        {HT3_DERIV_TIME, L"Derivatization time", DPF_RECORDED | DPF_WRITABLE | DPF_HASMIN | DPF_HASMAX |
                                                     DPF_MAKEDECIMALS(1), DVT_DOUBLE, 1.0},
        {HT3_WASH_CYCLES, L"Simple wash cycles", DPF_RECORDED | DPF_WRITABLE | DPF_PROGRAM | DPF_HASMIN | DPF_HASMAX,
         DVT_UINT, 1},
        {HT3_STATUS, L"Status", DPF_RECORDED | 0x4 | DPF_INITREAD, DVT_UINT, 0},
        {HT3_ERROR, L"Error", DPF_RECORDED | 0x4, DVT_UINT, 0},
        {HT3_STATE, L"State", 0, DVT_UINT, 0},
        {HT3_INJECTOR_DEPTH, L"Injector depth", DPF_RECORDED | 0x4, DVT_UINT, 0},
        {HT3_SECTOR_NUMBERING, L"Vial number means sector number", DPF_RECORDED | DPF_WRITABLE, DVT_BOOL, 0},
        {HT3_LOCK_KEYBOARD, L"Lock keyboard", DPF_RECORDED | DPF_WRITABLE, DVT_BOOL, 0},
        {HT3_UNLOCK_KEYBOARD, L"Unlock keyboard", DPF_RECORDED | DPF_WRITABLE, DVT_BOOL, 1},
    };
    for (const Row& r : rows) {
        EXPECT_STREQ(Param(r.index).label, r.name) << r.index;
        EXPECT_EQ(Param(r.index).flags, r.flags) << r.index;
        EXPECT_EQ(Param(r.index).type, r.type) << r.index;
        // The value is a union, so the record's type decides which member may be read; taking
        // val.u from a DVT_DOUBLE record would compare part of the bits of the double.
        const double v = r.type == DVT_DOUBLE ? Param(r.index).val.d : Param(r.index).val.u;
        EXPECT_DOUBLE_EQ(v, r.value) << r.index;
    }
    EXPECT_EQ(Param(HT3_MODEL).guit, static_cast<uint32_t>(DPK_LIST));
    // An offset of 14 characters skips two six-letter texts with their NULs, 2 * 7, as the list
    // keeps its texts one behind the other.
    EXPECT_STREQ(Param(HT3_MODEL).guid + 14, L"HT310LV") << "the third list text";
    EXPECT_EQ(Param(HT3_STATUS).guit, static_cast<uint32_t>(DPK_READOUT));
    EXPECT_STREQ(Param(HT3_SAMPLE_VOLUME).quant, L"volume");
    EXPECT_STREQ(Param(HT3_FILL_SPEED).unit, L"\u00b5l/s");
    // The 100 µl syringe: volumes 10 .. 100, speeds 1 .. 100 for a 50 µl sample.
    EXPECT_DOUBLE_EQ(Param(HT3_PREWASH_VOLUME).min.d, 10);
    EXPECT_DOUBLE_EQ(Param(HT3_PREWASH_VOLUME).max.d, 100);
    // The injection volume is the exception to the rule that a volume starts at a tenth of the
    // syringe: its minimum is 0.1 whatever syringe is chosen.
    EXPECT_DOUBLE_EQ(Param(HT3_INJECTION_VOLUME).min.d, 0.1);
    EXPECT_DOUBLE_EQ(Param(HT3_INJECTION_SPEED).min.d, 1);
    EXPECT_DOUBLE_EQ(Param(HT3_INJECTION_SPEED).max.d, 100);
    EXPECT_EQ(Param(HT3_SAMPLE_VIAL).max.u, 109u);

    ASSERT_EQ(dev->actionCount, 9);
    const wchar_t* actions[] = {L"Abort injection", L"Make an injection", L"Make washing",
                                L"Write method0",   L"Read method0",      L"Lock keyboard",
                                L"Unlock keyboard", L"Reset error",       L"Increment sample"};
    for (int i = 0; i < 9; ++i) {
        EXPECT_STREQ(dev->actions[i].label, actions[i]);
        // These two flags tie the driver to the framework: the action with DAF_PREPARE writes the
        // method block when an analysis is prepared, and the one with DAF_READALL fetches it when
        // all parameters are read. Moving an action in the table means moving its flag with it.
        const uint32_t flags = i == 3 ? DAF_PREPARE : i == 4 ? DAF_READALL : 0;
        EXPECT_EQ(dev->actions[i].flags, flags) << i;
    }

    EXPECT_EQ(dev->link.baud, 9600u);
    EXPECT_EQ(dev->link.timeout, 300u);
    EXPECT_EQ(dev->link.retries, 0u);
    // 13 is the carriage return that ends each frame on this line.
    EXPECT_EQ(dev->link.terminator, 13u);
    EXPECT_EQ(dev->link.inQueue, 1024u);
    EXPECT_EQ(dev->link.outQueue, 512u);
    EXPECT_EQ(dev->link.kinds, static_cast<uint32_t>(COMK_SERIAL));
    EXPECT_EQ(dev->typeMask & DEVT_AUTOSAMPLER, static_cast<uint32_t>(DEVT_AUTOSAMPLER));
    EXPECT_EQ(dev->minInterval, 200);
    EXPECT_EQ(dev->interval, 200);
    EXPECT_EQ(dev->interval2, 500);
    EXPECT_EQ(dev->color, 0x0000FFu);
    const DeviceOps& ops = dev->ops;
    // The operations have different signatures, so they are cast to plain pointers to be checked
    // in one loop.
    for (const void* slot : {(const void*)ops.OpInfo, (const void*)ops.OpIdentify, (const void*)ops.OpValidate,
                             (const void*)ops.OpInit, (const void*)ops.OpDeinit, (const void*)ops.OpAction,
                             (const void*)ops.OpRead, (const void*)ops.OpWrite, (const void*)ops.OpAsInfo,
                             (const void*)ops.OpAsState, (const void*)ops.OpAsInject, (const void*)ops.OpAsStop})
        EXPECT_NE(slot, nullptr);
    EXPECT_EQ(ops.OpAutozero, nullptr);
    EXPECT_EQ(ops.OpGetSignal, nullptr);
    EXPECT_EQ(ops.OpPrepare, nullptr) << "the framework's preparation";
    EXPECT_TRUE(Commands().empty());
}

// A frame is "$", the command, further header digits, the length, the data and a checksum, all in
// hex. The length counts the characters behind "$" without the CR: 16 (0x10) with no data, and two
// more for each data byte, so one byte gives 0x12 and five give 0x1A. The checksum is the XOR of
// the character codes between "$" and itself. For the abort frame the "A" (0x41), the "1" and
// twelve zeros give 0x70.
TEST_F(Ht3x0lTest, RequestsAreFramedByteForByte) {
    // A request without data is 17 characters and CR.
    EXPECT_EQ(ReadStatus(), 0);
    ASSERT_EQ(Commands().back(), "$0100000000001000");
    EXPECT_EQ(Commands().back().size(), 17u);
    // The raw bytes still have the CR that Commands() takes off. As they hold this one frame and
    // nothing before it, creating the driver and opening its port sent nothing.
    EXPECT_EQ(sim->Received(), "$0100000000001000\r");

    struct Case {
        int action;
        const char* frame;
    } cases[] = {
        {HT3A_LOCK, "$020000000000120100"},
        {HT3A_ABORT, "$0A00000000001070"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Action(c.action), 0);
        EXPECT_EQ(Commands().back(), c.frame);
    }
    EXPECT_EQ(sim->Int("locked"), 1);
    EXPECT_EQ(sim->Int("bad_requests"), 0);

    // Each exchange is one line of the communication log.
    const auto log = LogRecords();
    // The status read, the lock and the abort make three exchanges.
    ASSERT_GE(log.size(), 3u);

    char line[128];
    const uint8_t inject[5] = {0, 11, 0, 1, 2};
    // The 28 counts the CR but not the NUL: 1 for "$", 16 fixed characters, 10 for five data bytes
    // and the CR. The buffer therefore needs 29, and one of 28 is refused with 0 rather than cut
    // short.
    ASSERT_EQ(HT3X0L_FormatRequest(0x09, inject, 5, line, sizeof line), 28u);
    EXPECT_STREQ(line, "$0900000000001A000B00010208\r");
    EXPECT_EQ(HT3X0L_FormatRequest(0x09, inject, 5, line, 28), 0u) << "no room for the NUL";
    // A data count without data is refused in the same way, by a length of 0.
    EXPECT_EQ(HT3X0L_FormatRequest(0x09, nullptr, 5, line, sizeof line), 0u);
}

// The decoder is first tried alone on prepared texts, then the same kinds of damage are sent
// through the line to see what they do to the records.
TEST_F(Ht3x0lTest, RepliesThatAreRefused) {
    uint8_t buf[600];
    uint16_t status = 0;
    int n = -1;
    // Ten data bytes make this an acceptable status reply, and the value 0x0203 has two different
    // bytes, so swapping them would be noticed.
    const std::string good = Ht3x0lFrame(0x01, 0x0203, std::vector<uint8_t>(10, 0));
    ASSERT_EQ(HT3X0L_DecodeReply(good.c_str(), 0x01, buf, sizeof buf, &status, &n), 0);
    EXPECT_EQ(status, 0x0203);
    EXPECT_EQ(n, 10);

    // Puts a matching checksum on an altered frame. Without it the damaged copies would be refused
    // for their sum, and the test would say nothing about the check it is meant for. The frame
    // must have at least the two checksum characters that are replaced.
    auto resum = [](std::string frame) {
        uint8_t x = 0;
        for (size_t i = 1; i + 2 < frame.size(); ++i) x ^= uint8_t(frame[i]);
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02X", x);
        frame.replace(frame.size() - 2, 2, hex);
        return frame;
    };
    std::string byte1 = good, byte2 = good, sum = good, lower = good;
    byte1[4] = '1';
    byte2[6] = '4';
    // Picks a digit that differs from the present one whatever the sum happens to be.
    sum.back() = sum.back() == '0' ? '1' : '0';
    struct Case {
        std::string text;
        uint8_t command;
        int result;
    } cases[] = {
        {good, 0x02, ERROR_INVALID_DATA},                          // another command's echo
        {resum(byte1), 0x01, ERROR_INVALID_DATA},                  // second byte not zero, sum right
        {resum(byte2), 0x01, ERROR_INVALID_DATA},                  // third byte not zero, sum right
        {sum, 0x01, ERROR_INVALID_DATA},                           // checksum
        {good.substr(1), 0x01, ERROR_INVALID_DATA},                // no "$"
        {"$0100000000001000", 0x01, 0},                            // 17 characters: no data
        {"$010000000000100", 0x01, ERROR_INVALID_DATA},            // 16 characters
        {"", 0x01, ERROR_INVALID_DATA},
        {resum("$01000000000012zz00"), 0x01, 0},                   // a stray character counts as 0
    };
    for (const Case& c : cases) {
        // Set back for each case, so that a count left by the case before cannot pass for one the
        // decoder has just written.
        n = -1;
        EXPECT_EQ(HT3X0L_DecodeReply(c.text.c_str(), c.command, buf, sizeof buf, &status, &n), c.result) << c.text;
        if (c.result == 0) {
            EXPECT_GE(n, 0) << c.text;
        }
    }
    // The frame itself is good; its ten data bytes do not fit in eight, and the decoder refuses it
    // instead of filling what room there is.
    EXPECT_EQ(HT3X0L_DecodeReply(good.c_str(), 0x01, buf, 8, &status, &n), ERROR_INVALID_DATA) << "no room";

    // Through the line: each fault of the instrument gives 13, and the status
    // records keep what they had.
    dev->params[HT3_STATUS].val.u = 0x77;
    // A value the instrument is not showing and a clean status: if a refused reply touched the
    // record, one of the two would change.
    dev->params[HT3_STATUS].status = 0;
    for (const char* fault : {"echo_other", "nonzero_byte", "bad_sum"}) {
        sim->Set(fault, 1);
        EXPECT_EQ(ReadStatus(), ERROR_INVALID_DATA) << fault;
        EXPECT_EQ(Param(HT3_STATUS).val.u, 0x77u) << fault;
        EXPECT_EQ(Param(HT3_STATUS).status, 0u) << fault;
        // The simulator takes the fault back once it has used it, so each round spoils one reply
        // and the next starts with a sound instrument.
        EXPECT_EQ(sim->Int(fault), 0) << fault;
    }
    sim->SetFault("", DollarFault::Silent().Times(1));
    EXPECT_EQ(ReadStatus(), ERROR_TIMEOUT);
    // The link counts a silent exchange as an error, and the next good reply sets the count back
    // to 0.
    EXPECT_GT(dev->link.errors, 0u);
    EXPECT_EQ(ReadStatus(), 0);
    EXPECT_EQ(dev->link.errors, 0u);
    // Ten data bytes are the least a status has.
    sim->Set("short_status", 1);
    // A frame can be sound and still carry too little. Unlike the refused frames above, this one
    // does mark the three status records, with the same 2 that the read returns.
    EXPECT_EQ(ReadStatus(), 2);
    for (int i : {HT3_STATUS, HT3_ERROR, HT3_STATE}) EXPECT_EQ(Param(i).status, 2u) << i;
}

// With vial numbering on tray type 1, four vials share a sector and sectors are ten apart: vial 5
// is 5 / 4 = 1 and remainder 1, position 11. Numbers past the sample vials go on at 110, so vial
// 41 is 111 there, and vial 12 of the ten-vial tray 0 is 112. With sector numbering the number is
// already the position. In both cases 113 is the ceiling.
TEST_F(Ht3x0lTest, VialNumbersBecomeTrayPositions) {
    struct Case {
        uint32_t tray;
        bool sectors;
        uint32_t vial;
        uint32_t position;
    } cases[] = {
        {1, false, 0, 0},    {1, false, 5, 11},   {1, false, 39, 93},  {1, false, 40, 110}, {1, false, 41, 111},
        {1, false, 43, 113}, {1, false, 50, 113}, {1, true, 57, 57},   {0, false, 9, 9},    {0, false, 12, 112},
        {0, false, 14, 113}, {0, true, 12, 12},   {2, false, 109, 109}, {2, false, 120, 113}, {2, true, 300, 113},
    };
    for (const Case& c : cases) {
        dev->params[HT3_TRAY].val.u = c.tray;
        dev->params[HT3_SECTOR_NUMBERING].val.u = c.sectors;
        EXPECT_EQ(HT3X0L_VialPosition(dev, c.vial), c.position) << c.tray << " " << c.sectors << " " << c.vial;
        // The same vial is also sent as an injection, so the position is checked in what the
        // instrument receives as well as in the function's result.
        ASSERT_EQ(dev->ops.OpAsInject(dev, c.vial), 0);
        EXPECT_EQ(sim->Int("last_vial"), static_cast<long>(c.position)) << c.vial;
    }

    struct Limit {
        uint32_t tray;
        bool sectors;
        uint32_t lastVial;
        uint32_t lastDeriv;
    } limits[] = {{0, false, 9, 13}, {1, false, 39, 43}, {1, true, 93, 113}, {2, false, 109, 113}, {0, true, 9, 113}};
    for (const Limit& l : limits) {
        dev->params[HT3_TRAY].val.u = l.tray;
        dev->params[HT3_SECTOR_NUMBERING].val.u = l.sectors;
        // The limits are worked out by validation and not when the tray is set, so it has to run
        // before they are read.
        EXPECT_EQ(dev->ops.OpValidate(dev, -1), 1);
        EXPECT_EQ(Param(HT3_SAMPLE_VIAL).max.u, l.lastVial);
        EXPECT_EQ(Param(HT3_DERIV_VIAL).max.u, l.lastDeriv);
        // OpAsInfo fills two numbers, the first and the last vial a sequence may use.
        uint32_t info[2] = {9, 9};
        EXPECT_EQ(dev->ops.OpAsInfo(dev, info), 0);
        EXPECT_EQ(info[0], 0u);
        EXPECT_EQ(info[1], l.lastVial);
    }
    EXPECT_EQ(dev->ops.OpAsInfo(dev, nullptr), 0);
    EXPECT_EQ(HT3X0L_AsInfo(nullptr, nullptr), ERROR_INVALID_HANDLE);

    // "Increment sample" stops at the last vial.
    dev->params[HT3_TRAY].val.u = 0;
    dev->params[HT3_SECTOR_NUMBERING].val.u = 0;
    // One below the last vial of tray 0: the first increment reaches 9, the second is refused and
    // leaves 9 in place. Neither sends anything.
    dev->params[HT3_SAMPLE_VIAL].val.u = 8;
    const size_t before = Commands().size();
    EXPECT_EQ(Action(HT3A_INCREMENT_SAMPLE), 0);
    EXPECT_EQ(Param(HT3_SAMPLE_VIAL).val.u, 9u);
    EXPECT_EQ(Action(HT3A_INCREMENT_SAMPLE), ERROR_INVALID_DATA);
    EXPECT_EQ(Param(HT3_SAMPLE_VIAL).val.u, 9u);
    EXPECT_EQ(Commands().size(), before);
}

TEST_F(Ht3x0lTest, InjectionAndWashingCarryTheirRecords) {
    dev->params[HT3_TRAY].val.u = 1;
    dev->params[HT3_DERIV_VIAL].val.u = 41;
    dev->params[HT3_PRESOLVENT].val.u = 2;
    dev->params[HT3_POSTSOLVENT].val.u = 7;  // only the two low bits go out
    dev->params[HT3_SAMPLE_VIAL].val.u = 5;
    dev->params[HT3_NO_GCREADY].val.u = 0;
    EXPECT_EQ(Action(HT3A_INJECT), 0);
    // HT3_NO_GCREADY chooses the command: 0x09 when it is 0, 0x06 when it is set. The data bytes
    // are built alike for both.
    EXPECT_EQ(sim->Int("last_cmd"), 0x09);
    // Vial 5 has become position 11 and derivatization vial 41 position 111; the postsolvent 7 is
    // masked to 3.
    EXPECT_EQ(Commands().back(), Ht3x0lFrame(0x09, 0, {0, 11, 111, 2, 3}));
    dev->params[HT3_NO_GCREADY].val.u = 1;
    // The sequence passes its own vial. Position 12 belongs to the argument 6, while the sample
    // vial record still holds 5.
    EXPECT_EQ(dev->ops.OpAsInject(dev, 6), 0);
    EXPECT_EQ(Commands().back(), Ht3x0lFrame(0x06, 0, {0, 12, 111, 2, 3}));

    dev->params[HT3_POSTWASH_VOLUME].val.d = 25.55;
    dev->params[HT3_WASH_CYCLES].val.u = 3;
    EXPECT_EQ(Action(HT3A_WASH), 0);
    // 25.55 ul is 255.5 units; the half is cut off and 255 goes out as 0x00 0xFF, high byte first.
    EXPECT_EQ(Commands().back(), Ht3x0lFrame(0x0B, 0, {3, 0x00, 0xFF, 3, 0})) << "255 units of 0.1 ul";
    EXPECT_EQ(sim->Int("washes"), 1);

    // A failed exchange is 1 to the sequence, whatever the link said.
    sim->SetFault("", DollarFault::Silent().Times(2));
    // Two replies are withheld, one for the injection and one for the stop, so the second stop is
    // the first call to succeed. The sequence gets a plain 1 and not the link's ERROR_TIMEOUT.
    EXPECT_EQ(dev->ops.OpAsInject(dev, 1), 1);
    EXPECT_EQ(dev->ops.OpAsStop(dev), 1);
    EXPECT_EQ(dev->ops.OpAsStop(dev), 0);
    EXPECT_EQ(Commands().back(), "$0A00000000001070");
    EXPECT_EQ(HT3X0L_AsStop(nullptr), ERROR_INVALID_HANDLE);
    EXPECT_EQ(HT3X0L_AsInject(nullptr, 1), 1);

    // Only the values the next injection or washing takes are written, and
    // those without an exchange.
    const size_t before = Commands().size();
    for (int i : {HT3_SAMPLE_VIAL, HT3_PRESOLVENT, HT3_POSTSOLVENT, HT3_DERIV_VIAL, HT3_WASH_CYCLES}) {
        // Any value but 0 would do: the write has to clear an old error as well as store the new
        // value and its time.
        dev->params[i].status = 9;
        EXPECT_EQ(Write(i, 3), 0) << i;
        EXPECT_EQ(Param(i).val.u, 3u) << i;
        EXPECT_EQ(Param(i).status, 0u) << i;
        EXPECT_GT(Param(i).time, 0.0) << i;
    }
    for (int i : {HT3_MODEL, HT3_SAMPLE_VOLUME, HT3_STATUS, HT3_LOCK_KEYBOARD}) EXPECT_EQ(Write(i, 1), 1) << i;
    for (int i : {HT3_MODEL, HT3_STATE, HT3_SAMPLE_VIAL}) EXPECT_EQ(dev->ops.OpRead(dev, i), 1) << i;
    // The actions run from 0 to 8, so 9 is one past the end; it is ignored with 0 and sends
    // nothing.
    EXPECT_EQ(Action(9), 0);
    EXPECT_EQ(Commands().size(), before);
}

// The status words a sequence sees through OpAsState, in the order the
// instrument gives them.
TEST_F(Ht3x0lTest, StatusWordsBecomeTheSequencesState) {
    // One status word shown by the instrument and what must follow from it. The steps of a run
    // depend on each other, because the driver judges a new word by what the records kept from the
    // last one.
    struct Step {
        int state;
        bool failed, checkBit, checkFailed;
        uint32_t stateWord;    // "State" after the read
        int32_t asState, asError;  // what the runner is told next
    };
    // The runner hears 0 for idle, 1 for busy and 2 for an error with its code: 1 for state 8
    // without the failure bit, 2 for a vial not found, 3 for a failed injection. On an error the
    // driver puts 8 in the low byte itself, so instrument state 0 after a vial check still becomes
    // 0x20108. While the latch is set, a state 0 does not wipe the error; after the report it
    // does.
    const std::vector<std::vector<Step>> runs = {
        // An injection failure: reported once, then kept until a status
        // word with state 0 and no failure bits comes.
        {{3, false, true, false, 3, 1, 0},
         {1, false, false, false, 1, 1, 0},
         {8, true, false, false, 0x30108, 2, 3},
         {8, true, false, false, 0x30108, 2, 3},
         {0, false, false, false, 0, 0, 0}},
        // The same word with state 0 before the report leaves the error.
        {{1, false, false, false, 1, 1, 0}, {8, false, false, false, 0x10108, -1, -1},
         {0, false, false, false, 0x10108, 2, 1}},
        // State 0 right after a vial check: the vial was not found.
        {{3, false, true, false, 3, 1, 0}, {0, false, false, false, 0x20108, 2, 2}},
        {{3, false, false, false, 3, 1, 0}, {0, false, false, false, 0, 0, 0}},
        // The vial-check failure bit wins over any state but a failed injection.
        {{1, false, false, true, 0x20108, 2, 2}, {1, true, false, true, 0x30108, 2, 3}},
        // Other codes are busy while nothing is latched; 9 counts as idle.
        {{7, false, false, false, 7, 1, 0}, {10, false, false, false, 10, 1, 0}, {9, false, false, false, 9, 0, 0},
         {2, false, false, false, 2, 1, 0}},
    };
    int n = 0;
    for (const auto& run : runs) {
        ++n;
        // Starts the run with no history. A vial check or an error left by the run before would
        // change the meaning of the first word.
        dev->params[HT3_STATE].val.u = 0;
        dev->params[HT3_STATUS].val.u = 0;
        for (const Step& s : run) {
            Show(s.state, s.failed, s.checkBit, s.checkFailed);
            ASSERT_EQ(ReadStatus(), 0);
            EXPECT_EQ(State(), s.stateWord) << "run " << n << " state " << s.state;
            EXPECT_EQ(Param(HT3_ERROR).val.u, s.stateWord >> 16) << "run " << n;
            // The status record keeps the instrument's own state in its low byte, even where the
            // driver has put 8 into "State"; the bits above it are masked off here.
            EXPECT_EQ(Param(HT3_STATUS).val.u & 0xFFu, static_cast<uint32_t>(s.state));
            // Not asking is part of the case: the question would clear the latch and let the
            // following state 0 erase the error.
            if (s.asState < 0) continue;
            const Query q = AsState();
            EXPECT_EQ(q.state, s.asState) << "run " << n << " state " << s.state;
            EXPECT_EQ(q.error, s.asError) << "run " << n << " state " << s.state;
        }
    }
    // Reporting clears the latch but not the error; "Reset error" does the same.
    dev->params[HT3_STATE].val.u = 0x30108;
    AsState();
    EXPECT_EQ(State(), 0x30008u);
    dev->params[HT3_STATE].val.u = 0x20108;
    EXPECT_EQ(Action(HT3A_RESET_ERROR), 0);
    EXPECT_EQ(State(), 0x20008u);
    // An injection or an abort clears it too, whatever the exchange gave.
    dev->params[HT3_STATE].val.u = 0x30108;
    sim->SetFault("", DollarFault::Silent().Times(1));
    // The reply is lost and the injection fails, yet the latch is gone: clearing it does not wait
    // for the instrument to agree.
    EXPECT_EQ(dev->ops.OpAsInject(dev, 1), 1);
    EXPECT_EQ(State(), 0x30008u);

    // Without an open port the sampler is not ready (4).
    COM_CloseLinkPort(&dev->link);
    const Query closed = AsState();
    EXPECT_EQ(closed.state, 2);
    EXPECT_EQ(closed.error, 4);
    EXPECT_EQ(HT3X0L_AsState(dev, nullptr), ERROR_INVALID_HANDLE);
    EXPECT_EQ(HT3X0L_AsState(nullptr, nullptr), ERROR_INVALID_HANDLE);
}

// The values are chosen to differ where they can, so that two fields exchanged in the block would
// show. Encoding goes through the write action and decoding through the read action, with the
// simulator holding the bytes in between.
TEST_F(Ht3x0lTest, MethodBlockRoundTrip) {
    dev->params[HT3_SAMPLE_VOLUME].val.d = 25;
    dev->params[HT3_FILL_SPEED].val.d = 12.345;
    dev->params[HT3_INJECTION_SPEED].val.d = 20;
    dev->params[HT3_PREWASH_CYCLES].val.u = 2;
    dev->params[HT3_POSTWASH_CYCLES].val.u = 5;
    dev->params[HT3_PREWASH_MODE].val.u = 1;
    dev->params[HT3_POSTWASH_MODE].val.u = 1;
    dev->params[HT3_WASTE_INTO_LOOP].val.u = 1;
    dev->params[HT3_LOOPWASH_CYCLES].val.u = 4;
    dev->params[HT3_SAMPLEWASH_CYCLES].val.u = 6;
    dev->params[HT3_PULLUP_STROKES].val.u = 7;
    dev->params[HT3_VISCOSITY_DELAY].val.u = 8;
    dev->params[HT3_DERIV_CYCLES].val.u = 3;
    dev->params[HT3_DERIV_TIME].val.d = 2.5;
    dev->params[HT3_PREWASH_VOLUME].val.d = 30;
    dev->params[HT3_POSTWASH_VOLUME].val.d = 40;
    dev->params[HT3_PULLUP_VOLUME].val.d = 15;
    dev->params[HT3_DERIV_VOLUME].val.d = 11;
    dev->params[HT3_SAMPLEWASH_VOLUME].val.d = 12;
    dev->params[HT3_LOOPWASH_VOLUME].val.d = 13;
    // This record has no place in the block. The odd value would show up in the bytes if it were
    // sent, and after the records are cleared it must stay 0.
    dev->params[HT3_INJECTION_VOLUME].val.d = 99;  // goes nowhere
    ASSERT_EQ(Action(HT3A_WRITE_METHOD), 0);
    const std::vector<uint8_t> expect = {0,    0x83, 0x25, 0x19, 0x01, 0x2C, 0x01, 0x90, 0x46, 0x78,
                                         0x04, 0xD2, 0x07, 0xD0, 0x00, 0xFA, 0,    0,    0x00, 0x96,
                                         0,    0,    25,   0x00, 0x6E, 0x00, 0x78, 0x00, 0x82};
    // Volumes are in tenths, high byte first: prewash 30 ul is 300, 0x012C, at bytes 4 and 5.
    // Speeds are in hundredths: 12.345 is cut to 1234, 0x04D2. Small counts share a byte, one
    // digit each: 2 prewash and 5 postwash cycles are 0x25, 4 loop and 6 sample washes are 0x46.
    // The derivatization time 2.5 is the single byte 25.
    EXPECT_EQ(MethodOfSim(), expect);
    // After writing, the record holds what the instrument has stored, 1234 hundredths, and no
    // longer the 12.345 that was entered.
    EXPECT_DOUBLE_EQ(Param(HT3_FILL_SPEED).val.d, 12.34) << "the echo is taken back";
    EXPECT_EQ(Param(HT3_SAMPLE_VOLUME).status, 0u);
    EXPECT_GT(Param(HT3_SAMPLE_VOLUME).time, 0.0);

    // Read back into cleared records.
    for (int i = HT3_SAMPLE_VOLUME; i <= HT3_DERIV_TIME; ++i) dev->params[i].val.u64 = 0;
    ASSERT_EQ(Action(HT3A_READ_METHOD), 0);
    EXPECT_EQ(Commands().back(), Ht3x0lFrame(0x12, 0, {0}));
    EXPECT_DOUBLE_EQ(Param(HT3_SAMPLE_VOLUME).val.d, 25);
    EXPECT_DOUBLE_EQ(Param(HT3_INJECTION_SPEED).val.d, 20);
    EXPECT_DOUBLE_EQ(Param(HT3_DERIV_TIME).val.d, 2.5);
    EXPECT_DOUBLE_EQ(Param(HT3_LOOPWASH_VOLUME).val.d, 13);
    EXPECT_EQ(Param(HT3_DERIV_CYCLES).val.u, 3u);
    EXPECT_EQ(Param(HT3_PREWASH_CYCLES).val.u, 2u);
    EXPECT_EQ(Param(HT3_POSTWASH_CYCLES).val.u, 5u);
    EXPECT_EQ(Param(HT3_WASTE_INTO_LOOP).val.u, 1u);
    EXPECT_EQ(Param(HT3_PREWASH_MODE).val.u, 1u);
    EXPECT_EQ(Param(HT3_VISCOSITY_DELAY).val.u, 8u);
    EXPECT_EQ(Param(HT3_INJECTION_VOLUME).val.u64, 0u) << "not in the block";

    // A short block leaves the values and marks them 13.
    sim->Set("short_method", 1);
    // A value the instrument does not have, so that a partial decode of the short block could not
    // go unnoticed.
    dev->params[HT3_SAMPLE_VOLUME].val.d = 77;
    EXPECT_EQ(Action(HT3A_READ_METHOD), ERROR_INVALID_DATA);
    EXPECT_DOUBLE_EQ(Param(HT3_SAMPLE_VOLUME).val.d, 77);
    EXPECT_EQ(Param(HT3_SAMPLE_VOLUME).status, 13u);
    EXPECT_EQ(Param(HT3_LOOPWASH_VOLUME).status, 13u);
    EXPECT_EQ(Param(HT3_DERIV_VIAL).status, 0u) << "not a block record";

    // A 10 ml syringe in 0.1 ul units does not fit 16 bits: it stays the
    // largest volume the field holds instead of wrapping.
    dev->params[HT3_SAMPLE_VOLUME].val.d = 10000;
    uint8_t block[HT3_METHOD_BLOCK];
    // 10000 ul would be 100000 units, and 16 bits end at 65535. Wrapped, the instrument would be
    // told 34464 units, about a third of the volume, without any error.
    HT3X0L_EncodeMethod(dev, block);
    EXPECT_EQ(block[14], 0xFF);
    EXPECT_EQ(block[15], 0xFF);
}

// Model 2 takes volumes and speeds in whole units, the other two in tenths and hundredths. 250 ul
// is therefore 0x00FA for model 2 and 2500, 0x09C4, for the others; a speed of 20 is 0x14 or 2000,
// 0x07D0. Decoding has to use the same model, or the value would come back wrong by the scale.
TEST_F(Ht3x0lTest, LvModelSendsWholeUnits) {
    struct Case {
        uint32_t model;
        std::vector<uint8_t> volume, speed;
    } cases[] = {
        {2, {0x00, 0xFA}, {0x00, 0x14}},
        {0, {0x09, 0xC4}, {0x07, 0xD0}},
        {1, {0x09, 0xC4}, {0x07, 0xD0}},
    };
    for (const Case& c : cases) {
        dev->params[HT3_MODEL].val.u = c.model;
        dev->params[HT3_SAMPLE_VOLUME].val.d = 250;
        dev->params[HT3_INJECTION_SPEED].val.d = 20;
        uint8_t b[HT3_METHOD_BLOCK];
        HT3X0L_EncodeMethod(dev, b);
        EXPECT_EQ(std::vector<uint8_t>(b + 14, b + 16), c.volume) << c.model;
        EXPECT_EQ(std::vector<uint8_t>(b + 12, b + 14), c.speed) << c.model;
        HT3X0L_DecodeMethod(dev, b);
        EXPECT_DOUBLE_EQ(Param(HT3_SAMPLE_VOLUME).val.d, 250);
    }

    // A whole number of units stays whole, though its product is not in binary.
    dev->params[HT3_MODEL].val.u = 0;
    // In binary 0.29 * 100 comes out just under 29 and 0.57 * 100 just under 57, so plain
    // truncation would send 28 and 56. Rounding to the nearest is no way out, as real fractions
    // are still cut: 25.55 ul goes out as 255 units.
    dev->params[HT3_FILL_SPEED].val.d = 0.29;
    dev->params[HT3_INJECTION_SPEED].val.d = 0.57;
    uint8_t b[HT3_METHOD_BLOCK];
    HT3X0L_EncodeMethod(dev, b);
    EXPECT_EQ(b[11], 29);
    EXPECT_EQ(b[13], 57);

    // Speed limits from the sample volume and the model.
    struct Limits {
        uint32_t model;
        // The lower limits fit a two-hundredth of the sample volume, but not less than 1: 2500 /
        // 200 = 12.5, 1000 / 200 = 5, while 50 / 200 is raised to 1. The upper limit depends on
        // the model too: 1000 ul stays at 100 on model 0.
        double sample, lo, hi;
    } limits[] = {{0, 50, 1, 100}, {0, 10, 1, 50}, {2, 2500, 12.5, 2500}, {2, 100, 1, 100}, {0, 1000, 5, 100}};
    for (const Limits& l : limits) {
        dev->params[HT3_MODEL].val.u = l.model;
        dev->params[HT3_SAMPLE_VOLUME].val.d = l.sample;
        dev->ops.OpValidate(dev, -1);
        EXPECT_DOUBLE_EQ(Param(HT3_FILL_SPEED).min.d, l.lo) << l.sample;
        EXPECT_DOUBLE_EQ(Param(HT3_FILL_SPEED).max.d, l.hi) << l.sample;
        EXPECT_DOUBLE_EQ(Param(HT3_INJECTION_SPEED).max.d, l.hi) << l.sample;
    }
    // Volume limits follow the syringe; an unknown one counts as 100 ul.
    for (auto [syringe, v] : {std::pair{9u, 2500.0}, std::pair{0u, 1.0}, std::pair{14u, 100.0}}) {
        // The largest volume is the syringe's own and the smallest a tenth of it, so type 9 gives
        // 250 to 2500. Type 14 is not in the driver's table and falls back to 100.
        dev->params[HT3_SYRINGE].val.u = syringe;
        dev->ops.OpValidate(dev, -1);
        EXPECT_DOUBLE_EQ(Param(HT3_LOOPWASH_VOLUME).max.d, v);
        EXPECT_DOUBLE_EQ(Param(HT3_LOOPWASH_VOLUME).min.d, 0.1 * v);
        EXPECT_DOUBLE_EQ(Param(HT3_INJECTION_VOLUME).min.d, 0.1);
    }
    dev->params[HT3_SYRINGE].val.u = 5;
    dev->params[HT3_MODEL].val.u = 0;
    // Twice what the 100 ul syringe holds. Validation moves the limits and still returns 1,
    // leaving the entered value alone.
    dev->params[HT3_SAMPLE_VOLUME].val.d = 200;
    EXPECT_EQ(dev->ops.OpValidate(dev, 7), 1);
    EXPECT_DOUBLE_EQ(Param(HT3_SAMPLE_VOLUME).val.d, 200) << "values are not clamped";
}

// Identification is tried first by itself, then as the opening part of initiation, which goes on
// to compare the configuration, lock the keyboard and start the instrument up.
TEST_F(Ht3x0lTest, IdentificationAndInitiation) {
    struct Case {
        int side;
        // The serial number is what follows the "H" in the answer, so "SN H0612345" gives 0612345.
        // Without an "H", or with an answer too short, it is "n/a" and identification still
        // succeeds.
        const char* serialText;  // what the instrument answers to 0xFF
        const wchar_t *second, *serial;
    } cases[] = {
        {1, "SN H0612345", L"L", L"0612345"},
        {0, "no letter aitch", L"R", L"n/a"},  // no "H": nothing behind it
        {1, "short", L"L", L"n/a"},            // 8 data bytes or fewer
    };
    for (const Case& c : cases) {
        sim->Set("side", c.side);
        sim->SetText("serial", c.serialText);
        wchar_t model[32], second[32], firmware[32], serial[32];
        const size_t before = Commands().size();
        ASSERT_EQ(dev->ops.OpIdentify(dev, model, second, firmware, serial), 1);
        EXPECT_STREQ(model, L"HT300L");
        EXPECT_STREQ(second, c.second);
        EXPECT_STREQ(firmware, L"2.14") << "leading blanks left out";
        EXPECT_STREQ(serial, c.serial) << c.serialText;
        EXPECT_EQ(CommandsSince(before), (Cmds{Ht3x0lFrame(0x03, 0, {}), Ht3x0lFrame(0x03, 0, {}),
                                               Ht3x0lFrame(0xFF, 0, std::vector<uint8_t>(9, 0))}))
            << "a caller's model buffer: no configuration read";
    }

    // The first reply is ignored: only a short second one fails.
    sim->Set("short_ident", 1);
    EXPECT_EQ(dev->ops.OpIdentify(dev, nullptr, nullptr, nullptr, nullptr), 1);
    wchar_t model[32];
    // Lets the first identification reply through and withholds the second, the one that counts.
    sim->SetFault("", DollarFault::Silent().Skip(1).Times(1));
    EXPECT_EQ(dev->ops.OpIdentify(dev, model, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(dev->id[0], 0) << "the list is emptied";
    sim->Set("model_code", 2);
    EXPECT_EQ(dev->ops.OpIdentify(dev, model, nullptr, nullptr, nullptr), 0);

    // Initiation: the method's model, syringe and tray must be the instrument's.
    sim->Set("model_code", 17);
    sim->Set("tray", 0x10);
    sim->Set("syringe", 3);
    dev->params[HT3_MODEL].val.u = 1;
    dev->params[HT3_SYRINGE].val.u = 3;
    dev->params[HT3_TRAY].val.u = 0;
    dev->params[HT3_LOCK_KEYBOARD].val.u = 1;
    size_t before = Commands().size();
    EXPECT_EQ(dev->ops.OpInit(dev, &progress), 0);
    EXPECT_EQ(sim->Int("startups"), 1);
    EXPECT_EQ(sim->Int("locked"), 1);
    auto sent = CommandsSince(before);
    // Two identifications, the configuration, the serial number, the lock and the start-up. The
    // count is fatal because the entries are picked by index next.
    ASSERT_EQ(sent.size(), 6u);
    EXPECT_EQ(sent[2], Ht3x0lFrame(0x11, 0, {}));
    EXPECT_EQ(sent[4], Ht3x0lFrame(0x02, 0, {1}));
    EXPECT_EQ(sent[5], "$0700000000001C00000000000174");
    EXPECT_EQ(Param(HT3_VIAL_DEPTH).val.u, 40u);
    EXPECT_EQ(Param(HT3_INJECTOR_DEPTH).val.u, 30u);
    EXPECT_EQ(Param(HT3_VIAL_TYPE).val.u, 1u);
    EXPECT_EQ(Param(HT3_INJECTOR_SPEED).val.u, 5u);
    EXPECT_GT(Param(HT3_TRAY).time, 0.0);

    struct Mismatch {
        uint32_t model, syringe, tray;
    } mismatches[] = {{0, 3, 0}, {1, 5, 0}, {1, 3, 2}};
    for (const Mismatch& m : mismatches) {
        dev->params[HT3_MODEL].val.u = m.model;
        dev->params[HT3_SYRINGE].val.u = m.syringe;
        dev->params[HT3_TRAY].val.u = m.tray;
        // Cleared so that the 40 found afterwards can only come from the configuration read of
        // this refused initiation.
        dev->params[HT3_VIAL_DEPTH].val.u = 0;
        EXPECT_EQ(dev->ops.OpInit(dev, &progress), ERROR_INVALID_PARAMETER);
        EXPECT_EQ(Param(HT3_MODEL).val.u, m.model);
        EXPECT_EQ(Param(HT3_SYRINGE).val.u, m.syringe);
        EXPECT_EQ(Param(HT3_TRAY).val.u, m.tray);
        EXPECT_EQ(Param(HT3_VIAL_DEPTH).val.u, 40u) << "the instrument's readouts stay";
    }
    // Still the one from the successful initiation: a mismatch is found before the start-up
    // command is sent.
    EXPECT_EQ(sim->Int("startups"), 1);

    // A configuration reply too short marks the configuration records.
    dev->params[HT3_MODEL].val.u = 1;
    dev->params[HT3_SYRINGE].val.u = 3;
    dev->params[HT3_TRAY].val.u = 0;
    sim->Set("short_config", 1);
    // With no usable configuration there is nothing to compare, and initiation goes on. The
    // records marked 13 are the sign that the check did not take place.
    EXPECT_EQ(dev->ops.OpInit(dev, &progress), 0);
    EXPECT_EQ(Param(HT3_TRAY).status, 13u);
    EXPECT_EQ(Param(HT3_INJECTORS).status, 13u);

    sim->Set("model_code", 5);
    // A model code the driver does not know ends initiation with an error of its own, different
    // from a mismatch, and the method's model is kept.
    EXPECT_EQ(dev->ops.OpInit(dev, &progress), ERROR_FILE_INVALID);
    EXPECT_EQ(Param(HT3_MODEL).val.u, 1u);

    // A failed start-up still counts as initiated.
    sim->Set("model_code", 17);
    // The fault is tied to the complete start-up frame, so the exchanges that come before it are
    // answered as usual.
    sim->SetFault("$0700000000001C00000000000174", DollarFault::Silent().Times(1));
    EXPECT_EQ(dev->ops.OpInit(dev, &progress), 0);

    before = Commands().size();
    EXPECT_EQ(dev->ops.OpDeinit(dev, &progress), 0);
    EXPECT_EQ(CommandsSince(before), (Cmds{Ht3x0lFrame(0x02, 0, {0})}));
    EXPECT_EQ(sim->Int("locked"), 0);
    dev->params[HT3_UNLOCK_KEYBOARD].val.u = 0;
    EXPECT_EQ(dev->ops.OpDeinit(dev, &progress), 0);
    // The count has grown by the one unlock of the first call; with the option off, the second
    // call sent nothing.
    EXPECT_EQ(Commands().size(), before + 1);
}

// The framework's own preparation and read-all, which the driver leaves to
// it: the status and the method block before every analysis.
TEST_F(Ht3x0lTest, FrameworkPreparesWithTheMethodBlock) {
    // The syringe and the tray have to match the driver's defaults, type 5 and tray type 2, or
    // initiation would be refused and no preparation would follow.
    sim->Set("syringe", 5);
    sim->Set("tray", 0x6E);
    dev->params[HT3_SAMPLE_VOLUME].val.d = 42;
    ASSERT_EQ(DEV_Init(dev, nullptr, 1, nullptr), 0);
    // The seventh command is the method block. Waiting for it and for the line to fall idle keeps
    // the list from being read while commands are still coming in.
    ASSERT_TRUE(sim->WaitForCommands(7));
    ASSERT_TRUE(sim->WaitIdle());
    std::vector<std::string> heads;
    for (const std::string& c : Commands()) heads.push_back(c.substr(0, 3));
    // Identification twice, configuration, serial number and start-up come from the driver; no
    // lock is sent as it is off by default. The status read and the method write at the end are
    // the framework's preparation.
    EXPECT_EQ(heads, (Cmds{"$03", "$03", "$11", "$FF", "$07", "$01", "$13"}));
    // Byte 15 is the low half of the sample volume: 420 is 0x01A4.
    EXPECT_EQ(MethodOfSim()[15], 0xA4) << "420 units of 0.1 ul";
    EXPECT_EQ(DEV_Deinit(dev, nullptr), 0);
    EXPECT_EQ(Commands().back(), Ht3x0lFrame(0x02, 0, {0}));

    const size_t before = Commands().size();
    int failed = -1;
    // Changed behind the instrument's back: reading all must bring back the 42 written during
    // preparation.
    dev->params[HT3_SAMPLE_VOLUME].val.d = 1;
    EXPECT_EQ(DEV_ReadAllParams(dev, &failed, nullptr), 0);
    EXPECT_EQ(failed, 0);
    heads.clear();
    for (const std::string& c : CommandsSince(before)) heads.push_back(c.substr(0, 3));
    // The two commands are looked for anywhere in the list, as their place among the reads is not
    // what matters here.
    EXPECT_NE(std::find(heads.begin(), heads.end(), "$01"), heads.end());
    EXPECT_NE(std::find(heads.begin(), heads.end(), "$12"), heads.end());
    EXPECT_DOUBLE_EQ(Param(HT3_SAMPLE_VOLUME).val.d, 42);
}

class Ht3x0lLvTest : public Ht3x0lTest {
protected:
    // Chosen before SetUp starts the simulator, so the driver meets this model from its first
    // exchange.
    int ModelCode() const override { return 18; }
};

TEST_F(Ht3x0lLvTest, TheLvIsTheThirdModel) {
    wchar_t model[32];
    // With no buffers given, the result stays with the device: the model goes into its parameter,
    // as 2, and the texts into the identification list, from which the name is then copied.
    ASSERT_EQ(dev->ops.OpIdentify(dev, nullptr, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(Param(HT3_MODEL).val.u, 2u);
    DRV_CopyIdFields(dev, model, nullptr, nullptr, nullptr);
    EXPECT_STREQ(model, L"HT300LV");
}

}  // namespace
