// The FC203B/FC204 driver against the simulated collector on its
// byte-by-byte line: unit selection, immediate replies acknowledged a
// character at a time, buffered commands echoed and retried while the unit is
// busy, the tube and valve commands, the 21LV racks, start-up and end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <optional>
#include <string>
#include <utility>

#include "devices/device_lifecycle.h"
#include "drivers/fluidics/fluidics_drivers.h"
#include "drivers/fluidics/fluidics_test_util.h"
#include "model/fraction_table.h"
#include "platform/core/serial.h"
#include "platform/core/winerror.h"
#include "sim/fluidics/collectors.h"

namespace {

using Cmds = std::vector<std::string>;
using fluidtest::GsiocCommands;

// Runs the driver against a simulated collector and checks both sides of each call: the bytes that
// went out, and the parameter records and results that came back. The enums follow the order of
// the driver's parameter and action tables, so a row added there has to be added here at the same
// place. A test notes the current end of the byte log with Mark(), calls an operation, and then
// reads only what was sent after it, as whole commands or as raw bytes. The last test does without
// the simulator and feeds the exchange functions from a scripted list of answers.
enum { ADDRESS = 0, TOTAL_VIALS, VIAL_POSITION, VALVE, T_VIAL, T_MOVING, T_CFG, T_MODEL, SPECIAL, PARAM_COUNT };
// These are passed to OpAction as they stand. A_BEEP is 7, the last of the eight actions, which
// makes 8 the first number without an action.
enum { A_START = 0, A_COLLECT, A_WASTE, A_NEXT, A_STOP, A_REMOTE, A_LOCAL, A_BEEP };

class Fc203bTest : public fluidtest::LineDriverTest {
protected:
    // The simulated model is built here from fc204_, so a derived fixture has to choose the model
    // before it calls this.
    void SetUp() override {
        LineDriverTest::SetUp();
        Start(vsim::fluidics::Fc203bModel(fc204_), FC203B_Create);
    }
    // The commands sent since the mark.
    Cmds Sent() const { return GsiocCommands(sim->Keys().substr(mark_)); }
    // Raw bytes, with the selection byte and the acknowledgements, for tests about the line
    // itself; Sent() serves those that only care which commands went out.
    std::string Bytes() const { return sim->Keys().substr(mark_); }
    void Mark() { mark_ = sim->KeyCount(); }
    CommLink* Link() { return &dev->link; }
    std::string Reply() const { return dev->link.rxText; }

    DeviceProgress progress{1, 0, nullptr};
    // Stays 0 until Mark() is called, so a test that never marks sees everything sent since the
    // start.
    size_t mark_ = 0;
    bool fc204_ = false;
};

class Fc204Test : public Fc203bTest {
protected:
    void SetUp() override {
        // Has to come before the base SetUp, which builds the collector from this flag; set
        // afterwards, the test would run against an FC203B.
        fc204_ = true;
        Fc203bTest::SetUp();
    }
};

TEST_F(Fc203bTest, CreateFollowsTheTables) {
    DeviceInfo info{};
    ASSERT_EQ(FC203B_Info(nullptr, &info), 1);
    EXPECT_STREQ(info.id, L"FC203B");
    EXPECT_STREQ(info.version, L"2.3");
    EXPECT_STREQ(info.maker, L"Gilson");
    EXPECT_STREQ(info.description, L"Supported models: FC203B and FC204.");
    EXPECT_EQ(info.typeMask, DEVT_FRACTION);
    ASSERT_EQ(dev->paramCount, PARAM_COUNT);
    EXPECT_EQ(Param(ADDRESS).val.u, 6u);
    EXPECT_EQ(Param(ADDRESS).max.u, 32u);
    EXPECT_EQ(Param(TOTAL_VIALS).val.u, 80u);
    EXPECT_EQ(Param(TOTAL_VIALS).min.u, 10u);
    EXPECT_EQ(Param(VIAL_POSITION).flags, DPF_PROGRAM | DPF_INITREAD);
    // Unlike the position, the valve has no DPF_INITREAD: it can only be set, and OpRead on it
    // gives 1.
    EXPECT_EQ(Param(VALVE).flags, DPF_PROGRAM);
    // Both low bits are set by default. With the value cleared to 0 the end of a run no longer
    // sends the L command.
    EXPECT_EQ(Param(T_CFG).val.u, 3u);
    EXPECT_EQ(Param(T_MODEL).flags, DPF_RECORDED | 0x4u);
    EXPECT_STREQ(Param(SPECIAL).label, L"Special option");
    EXPECT_EQ(Param(SPECIAL).guit, static_cast<uint32_t>(DPK_LIST));
    EXPECT_EQ(dev->link.baud, 19200u);
    EXPECT_EQ(dev->link.parity, static_cast<uint32_t>(EVENPARITY));
    EXPECT_EQ(dev->link.timeout, 100u);
    EXPECT_EQ(dev->interval, 100);
    EXPECT_EQ(dev->interval2, 500);
    EXPECT_EQ(dev->actionCount, 8);
    EXPECT_STREQ(dev->actions[7].label, L"Make a beep");
    EXPECT_EQ(dev->ops.OpGetSignal, nullptr);
    FractionCollectorInfo fi{};
    EXPECT_EQ(dev->ops.OpFcInfo(dev, &fi), 0);
    EXPECT_EQ(fi.lastVial, 80u);
    EXPECT_EQ(fi.cwMode, 1u);
    // A missing result structure is accepted, while a missing device is an error.
    EXPECT_EQ(dev->ops.OpFcInfo(dev, nullptr), 0);
    EXPECT_EQ(dev->ops.OpFcInfo(nullptr, &fi), ERROR_INVALID_HANDLE);
    EXPECT_EQ(dev->ops.OpFcNext(nullptr), ERROR_INVALID_HANDLE);
}

TEST_F(Fc203bTest, SelectionAndImmediateRepliesByteByByte) {
    sim->Set("tube", 123);
    Mark();
    ASSERT_EQ(FC203B_Immediate(Link(), 6, 'T'), 0);
    // The last character of a reply arrives with its high bit set: "3" is 0x33 and comes as 0xB3.
    // The driver strips the bit and ends there, so this character gets no acknowledgement.
    EXPECT_EQ(Reply(), "123");
    // Unit 6 is selected with 0x86; the first two characters are acknowledged.
    EXPECT_EQ(Bytes(), std::string("\x86T\x06\x06"));
    EXPECT_EQ(dev->link.errors, 0u);
}

TEST_F(Fc203bTest, ImmediateTriesTwiceThenGivesTheLastFailure) {
    // Spoils one selection echo, so the first attempt fails and the second gets through. The value
    // 2 further down spoils both attempts.
    sim->Set("wrong_echo", 1);
    Mark();
    ASSERT_EQ(FC203B_Immediate(Link(), 6, '%'), 0) << "the second attempt answers";
    EXPECT_EQ(Reply(), "203Bv4.10");
    sim->Set("wrong_echo", 2);
    // An echo that came but was wrong gives 1; silence gives the time-out instead, as the unit 5
    // case shows.
    EXPECT_EQ(FC203B_Immediate(Link(), 6, '%'), 1);
    EXPECT_EQ(Reply(), "");
    EXPECT_GE(dev->link.errors, 1u);
    // Another unit's address: nobody answers, the link's time-out is the result.
    Mark();
    EXPECT_EQ(FC203B_Immediate(Link(), 5, '%'), ERROR_TIMEOUT);
    // One selection byte for each of the two attempts. The command letter is held back until the
    // unit has echoed its address.
    EXPECT_EQ(Bytes(), std::string("\x85\x85"));
}

TEST_F(Fc203bTest, BufferedCommandsEchoAndWaitWhileBusy) {
    Mark();
    ASSERT_EQ(FC203B_Buffered(Link(), 6, "V0\r"), 0);
    // The selection comes first, then an LF that asks whether the unit is ready, then the command
    // with its CR, one character at a time.
    EXPECT_EQ(Bytes(), std::string("\x86\nV0\r"));
    // The command digit is the reverse of the valve state: V0 opens to collect (1) and V1 goes to
    // waste (0).
    EXPECT_EQ(sim->Get("valve"), 1);
    // Busy for three LFs: asked again every 20 ms until it opens.
    sim->Set("busy_lfs", 3);
    Mark();
    ASSERT_EQ(FC203B_Buffered(Link(), 6, "V1\r"), 0);
    // Three LFs are answered as busy and the fourth is accepted, which makes four in the log. The
    // selection is not repeated while waiting.
    EXPECT_EQ(Bytes(), std::string("\x86\n\n\n\nV1\r"));
    EXPECT_EQ(sim->Get("valve"), 0);
    // A wrong echo of the selection ends the command at once.
    sim->Set("wrong_echo", 1);
    Mark();
    EXPECT_EQ(FC203B_Buffered(Link(), 6, "V0\r"), 1);
    // There is no second attempt here, unlike with an immediate command, and the LF is not sent
    // either.
    EXPECT_EQ(Bytes(), std::string("\x86"));
    EXPECT_EQ(sim->Get("valve"), 0);
    EXPECT_EQ(FC203B_Buffered(nullptr, 6, "V0\r"), ERROR_INVALID_HANDLE);
}

TEST_F(Fc203bTest, BusyPastFiveSecondsGivesOne) {
    // Has to exist before the command starts, since the wait is measured on this clock: 5000 ms
    // become 50 ms and the 20 ms pauses 0.2 ms.
    drvtest::FastClock fast(0.01);  // the 5000 ms limit and 20 ms steps a hundredth as long
    sim->Set("busy_lfs", 1e9);
    const uint32_t errorsBefore = dev->link.errors;
    EXPECT_EQ(FC203B_Buffered(Link(), 6, "V0\r"), 1);
    EXPECT_GT(dev->link.errors, errorsBefore);
    const std::string sent = sim->Keys();
    // Only a lower bound, because the number of LFs that fit in the limit depends on timing. Two
    // are enough to show that the driver asked again.
    EXPECT_GE(std::count(sent.begin(), sent.end(), '\n'), 2);
    EXPECT_EQ(sim->Get("valve"), 0);
}

TEST_F(Fc203bTest, IdentificationReplies) {
    // The name is "FC" and whatever stands before the "v", the firmware is what follows it:
    // "203Bv4.10" gives FC203B and 4.10. The third row has 24 firmware characters, of which 20 are
    // kept.
    struct Case {
        const char* reply;
        int result;
        uint32_t model;
        const wchar_t* name;
        const wchar_t* firmware;
    } cases[] = {
        {"203Bv4.10", 1, 0, L"FC203B", L"4.10"},
        {"204v2.06", 1, 1, L"FC204", L"2.06"},
        {"203v123456789012345678901234", 1, 0, L"FC203", L"12345678901234567890"},
        {"v203", 0, 0, nullptr, nullptr},  // the "v" is looked for from the second character
        {"203B4.10", 0, 0, nullptr, nullptr},
        {"205v1.0", 0, 0, nullptr, nullptr},
        {"", 0, 0, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        wchar_t list[DEV_ID_LEN];
        // 9 is no model number, so the check below passes only if the parser has written the
        // model.
        uint32_t model = 9;
        ASSERT_EQ(FC203B_ParseIdent(c.reply, list, DEV_ID_LEN, &model), c.result) << c.reply;
        if (!c.result) continue;
        EXPECT_EQ(model, c.model) << c.reply;
        EXPECT_STREQ(list, c.name);
        // The list holds its texts one behind the other, each with its own terminator; length plus
        // one steps to the next text.
        const wchar_t* second = list + std::wcslen(list) + 1;
        EXPECT_STREQ(second, L"n/a");
        EXPECT_STREQ(second + std::wcslen(second) + 1, c.firmware) << c.reply;
    }
    EXPECT_EQ(FC203B_ParseIdent(nullptr, nullptr, 0, nullptr), 0);
}

TEST_F(Fc203bTest, InitTakesRemoteControlAndGoesToTheDrain) {
    sim->Set("tube", 12);
    sim->Set("valve", 1);
    ASSERT_EQ(DEV_Init(dev, nullptr, 0, &progress), 0);
    // The identification is asked twice, remote control is taken with L0, the valve goes to waste
    // with V1 before KE sends the arm home, and the three status questions follow. Moving with the
    // valve still open would carry liquid across the tubes.
    EXPECT_EQ(Sent(), (Cmds{"?%", "?%", "L0", "V1", "KE", "?Y", "?X", "?T"}));
    EXPECT_EQ(sim->Get("remote"), 1);
    EXPECT_EQ(sim->Get("tube"), 0);
    EXPECT_EQ(Param(T_MODEL).val.u, 0u);
    EXPECT_EQ(Param(VIAL_POSITION).val.u, 0u);
    wchar_t model[64] = {}, firmware[64] = {};
    EXPECT_EQ(dev->ops.OpIdentify(dev, model, nullptr, firmware, nullptr), 1);
    EXPECT_STREQ(model, L"FC203B");
    EXPECT_STREQ(firmware, L"4.10");
    Mark();
    EXPECT_EQ(DEV_Deinit(dev, &progress), 0);
    // The same route to the drain as at the start, with L1 at the very end, so the collector stays
    // under remote control until the move and its status read are done.
    EXPECT_EQ(Sent(), (Cmds{"V1", "KE", "?Y", "?X", "?T", "L1"}));
    EXPECT_EQ(sim->Get("remote"), 0);
}

TEST_F(Fc204Test, SwapsRemoteAndLocalAndClearedBitsSendNeither) {
    ASSERT_EQ(DEV_Init(dev, nullptr, 0, &progress), 0);
    EXPECT_EQ(Param(T_MODEL).val.u, 1u);
    // The first two commands are the identification, so index 2 is the remote command. On this
    // model L1 takes remote control, where the FC203B uses L0.
    EXPECT_EQ(Sent()[2], "L1");
    EXPECT_EQ(sim->Get("remote"), 1);
    EXPECT_EQ(dev->ops.OpAction(dev, A_LOCAL), 0);
    EXPECT_EQ(sim->Get("remote"), 0);
    SetFlag(T_CFG, 0);
    Mark();
    EXPECT_EQ(DEV_Deinit(dev, &progress), 0);
    EXPECT_EQ(Sent(), (Cmds{"V1", "KE", "?Y", "?X", "?T"}));
}

TEST_F(Fc203bTest, InitFailsForAnotherUnit) {
    // The simulated unit listens at address 6, so the identification gets no answer and the
    // initiation ends with it.
    SetFlag(ADDRESS, 7);
    EXPECT_EQ(DEV_Init(dev, nullptr, 0, &progress), ERROR_FILE_INVALID);
    EXPECT_EQ(dev->ops.OpIdentify(dev, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(dev->id[0], 0);
}

TEST_F(Fc203bTest, TubesValveAndStatusRead) {
    // Moves now last 1000 ms of simulated time, and stay unfinished until AdvanceClock passes that
    // time.
    sim->Set("move_ms", 1000);
    Mark();
    ASSERT_EQ(dev->ops.OpFcStart(dev, 4), 0);
    // The status read after the move stops at the first "M".
    EXPECT_EQ(Sent(), (Cmds{"V1", "T004", "?Y"}));
    EXPECT_EQ(Param(T_MOVING).val.u, 1u);
    // The tube asked for is recorded right away, while the arm is still on its way.
    EXPECT_EQ(Param(T_VIAL).val.u, 4u);
    sim->AdvanceClock(1000);
    Mark();
    ASSERT_EQ(dev->ops.OpRead(dev, VIAL_POSITION), 0);
    // With the arm at rest no answer stops the sequence, so all three questions are sent and ?T
    // supplies the position.
    EXPECT_EQ(Sent(), (Cmds{"?Y", "?X", "?T"}));
    EXPECT_EQ(Param(VIAL_POSITION).val.u, 4u);
    EXPECT_EQ(Param(T_MOVING).val.u, 0u);
    EXPECT_EQ(Param(VIAL_POSITION).status, 0u);

    Mark();
    EXPECT_EQ(dev->ops.OpFcCollect(dev, 1), 0);
    EXPECT_EQ(Param(VALVE).val.u, 1u);
    EXPECT_EQ(dev->ops.OpFcNext(dev), 0);
    sim->AdvanceClock(1000);
    EXPECT_EQ(dev->ops.OpFcStop(dev), 0);
    EXPECT_EQ(Param(VALVE).val.u, 0u);
    // Collect is V0 alone. Next goes from the recorded tube 4 to T005, and stop sends V1 before
    // KE. Both moves last 1000 ms, so each status read ends after ?Y.
    EXPECT_EQ(Sent(), (Cmds{"V0", "T005", "?Y", "V1", "KE", "?Y"}));

    ParamValue v{};
    v.u = 7;
    sim->AdvanceClock(1000);
    Mark();
    EXPECT_EQ(dev->ops.OpWrite(dev, VIAL_POSITION, &v), 0);
    v.u = 1;
    EXPECT_EQ(dev->ops.OpWrite(dev, VALVE, &v), 0);
    EXPECT_EQ(dev->ops.OpWrite(dev, TOTAL_VIALS, &v), 1);
    EXPECT_EQ(dev->ops.OpRead(dev, VALVE), 1);
    EXPECT_EQ(dev->ops.OpAction(dev, A_BEEP), 0);
    EXPECT_EQ(dev->ops.OpAction(dev, 8), 0);
    // Four operations leave no trace here: writing the total, reading the valve, and the action
    // number 8 send nothing, and the beep is the single G008.
    EXPECT_EQ(Sent(), (Cmds{"T007", "?Y", "V0", "G008"}));
    EXPECT_EQ(sim->Get("beeps"), 1);
}

TEST_F(Fc203bTest, NextPastTheLastTubeSendsNothing) {
    // The next tube is counted from T_VIAL, not from the position read back: 80 + 1 = 81 is above
    // the total of 80 and is refused.
    SetFlag(T_VIAL, 80);
    Mark();
    EXPECT_EQ(dev->ops.OpAction(dev, A_NEXT), 1);
    ParamValue v{};
    v.u = 81;
    EXPECT_EQ(dev->ops.OpWrite(dev, VIAL_POSITION, &v), 1);
    EXPECT_EQ(Bytes(), "");
    // The limit includes the last tube: 79 + 1 = 80 still goes out.
    SetFlag(T_VIAL, 79);
    EXPECT_EQ(dev->ops.OpAction(dev, A_NEXT), 0);
    EXPECT_EQ(sim->Get("tube"), 80);
}

TEST_F(Fc203bTest, TwentyOneLvRacksCountInFours) {
    SetFlag(SPECIAL, 1);
    Mark();
    ASSERT_EQ(dev->ops.OpFcStart(dev, 5), 0);
    // Tube 5 is sent as 5 * 4 = 020, and the 20 read back is divided by 4 to give 5 again. Both
    // records keep the user's count.
    EXPECT_EQ(Sent(), (Cmds{"V1", "T020", "?Y", "?X", "?T"}));
    EXPECT_EQ(sim->Get("tube"), 20);
    EXPECT_EQ(Param(VIAL_POSITION).val.u, 5u);
    EXPECT_EQ(Param(T_VIAL).val.u, 5u);
    ASSERT_EQ(dev->ops.OpAction(dev, A_STOP), 0);
    EXPECT_EQ(Param(VIAL_POSITION).val.u, 0u) << "a reported 0 stays 0";
    // With multiples on, the division drops the remainder, so 22 / 4 gives 5. The whole text has
    // to be digits: a sign, a leading space, a trailing letter or an empty reply gives 2 and
    // leaves the caller's tube at 77.
    struct Case {
        const char* reply;
        bool multiple;
        uint32_t tube;
        int result;
    } cases[] = {{"20", true, 5, 0},  {"0", true, 0, 0},  {"22", true, 5, 0},
                 {"20", false, 20, 0}, {"7x", false, 77, 2}, {"", false, 77, 2},
                 {" 7", false, 77, 2}, {"-7", false, 77, 2}};
    for (const Case& c : cases) {
        uint32_t tube = 77;
        EXPECT_EQ(FC203B_ParseTube(c.reply, c.multiple, &tube), c.result) << c.reply;
        EXPECT_EQ(tube, c.tube) << c.reply;
    }
}

// The byte exchange of a caller: a script of answers, one a byte written.
struct Script {
    explicit Script(std::string a) : answers(std::move(a)) {}
    std::string answers;
    std::string written;
    size_t at = 0;
    // Has the signature the driver expects of a byte exchange. The byte written is recorded before
    // the answer is looked up, so a byte that met silence is in the log too. Once the script has
    // run out, every call times out and leaves *in alone.
    static int Next(void* self, uint8_t out, uint8_t* in) {
        auto* s = static_cast<Script*>(self);
        s->written += static_cast<char>(out);
        if (s->at >= s->answers.size()) return ERROR_TIMEOUT;
        *in = static_cast<uint8_t>(s->answers[s->at++]);
        return 0;
    }
};

TEST(Fc203bLine, RepliesAreCutToTheirBuffers) {
    // 1500 characters and the closing one: the reply keeps 1023 of them.
    Script s{std::string("\x86") + std::string(1500, 'a') + "\xE2"};
    // Larger than 1023 characters, so the cut tested here is the driver's own limit and not the
    // size of this buffer.
    char reply[1100];
    ASSERT_EQ(FC203B_ImmediateOn(Script::Next, &s, 6, 'T', reply, sizeof reply), 0);
    EXPECT_EQ(std::strlen(reply), 1023u);
    EXPECT_EQ(s.written.size(), 2u + 1023u) << "selection, letter, and an ACK after each character kept";
    // A small buffer takes what fits.
    Script shortReply{std::string("\x86") + "12\xB3"};
    // Exactly three digits and the terminator.
    char four[4];
    ASSERT_EQ(FC203B_ImmediateOn(Script::Next, &shortReply, 6, 'T', four, sizeof four), 0);
    EXPECT_STREQ(four, "123");
    // Silence after the first selection, then no echo to the second: the
    // time-out, an empty reply.
    Script silent{std::string("\x86")};
    // Old content that has to be gone after the failure.
    std::strcpy(four, "xyz");
    EXPECT_EQ(FC203B_ImmediateOn(Script::Next, &silent, 6, 'T', four, sizeof four), ERROR_TIMEOUT);
    EXPECT_STREQ(four, "");
    EXPECT_EQ(silent.written, std::string("\x86T\x86"));
    // A garbled echo of a buffered command's character.
    Script garbled{std::string("\x86\nV1")};
    // The script answers "1" where the echo of "0" is due. The CR that would carry out the command
    // is therefore not sent.
    EXPECT_EQ(FC203B_BufferedOn(Script::Next, &garbled, 6, "V0\r"), 1);
    EXPECT_EQ(garbled.written, std::string("\x86\nV0")) << "nothing after the garbled character";
    EXPECT_EQ(FC203B_BufferedOn(nullptr, nullptr, 6, "V0\r"), ERROR_INVALID_HANDLE);
}

}  // namespace
