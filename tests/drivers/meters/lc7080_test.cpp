// The LC-7080 system controller: its messages parsed, acted on and
// acknowledged on datagrams of the test's own (marks, run start and stop,
// pause, run end); then the simulated controller on the fixed ports in a
// network of the test's own, starting, marking and stopping the station.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "devices/comm_link.h"
#include "devices/device_lifecycle.h"
#include "devices/device_timers.h"
#include "devices/station_messages.h"
#include "drivers/kit/driver_fixture.h"
#include "drivers/meters/lc7080.h"
#include "foundation/clock.h"
#include "platform/core/winerror.h"
#include "sim/meters/lc7080_sim.h"
#include "sim/netmod/private_net.h"
#include "testdrivers/recording_window.h"

namespace {

using vsim::meters::Lc7080Message;

// Each case gives the bytes, the expected result, the four fields and the length consumed, which
// includes the closing slash: "@506,0,0,1/" is 11 bytes. The second case holds two messages but
// expects 12, so the parser stops behind the first and the caller can go on from there.
TEST(Lc7080Messages, ParsedFromTheStartOfTheBytes) {
    struct Case {
        std::string bytes;
        int ok;
        LC7080Message m;
        size_t length;
    } cases[] = {
        {"@506,0,0,1/", 1, {506, 0, 0, 1}, 11},
        {"@504,0,10,1/@505,0,0,1/", 1, {504, 0, 10, 1}, 12},
        {"@ 504,0,10,-1/", 1, {504, 0, 10, -1}, 14},
        {"@504x,0,10,1/", 0, {}, 0},   // a field garbled behind its digits
        {"@504,0,1 0,1/", 0, {}, 0},
        {"@504,0,,1/", 0, {}, 0},      // an empty field is no 0
        {"@504,0,10/", 0, {}, 0},   // a comma short
        {"@504,0,10,1", 0, {}, 0},  // no end
        {"@/", 0, {}, 0},
        {"/@1,2,3,4/", 0, {}, 0},  // the end at the first byte
        {"", 0, {}, 0},
    };
    for (const Case& c : cases) {
        LC7080Message m{};
        size_t length = 0;
        EXPECT_EQ(LC7080_ParseMessage(c.bytes.data(), c.bytes.size(), &m, &length), c.ok) << c.bytes;
        // A refused case is judged by its return value alone; what m and length then hold is not
        // checked.
        if (!c.ok) continue;
        EXPECT_EQ(m.code, c.m.code) << c.bytes;
        EXPECT_EQ(m.ack, c.m.ack) << c.bytes;
        EXPECT_EQ(m.sub, c.m.sub) << c.bytes;
        EXPECT_EQ(m.value, c.m.value) << c.bytes;
        EXPECT_EQ(length, c.length) << c.bytes;
    }
}

// A notice as the tests compare it, with a label of its own so that it can be kept after the
// message is handled. Times are compared exactly, which works because the tests pass them in as
// whole numbers and expect them back unchanged.
struct Mark {
    UINT msg;
    int kind, id;
    double time;
    std::wstring label;
    bool operator==(const Mark& o) const {
        return msg == o.msg && kind == o.kind && id == o.id && time == o.time && label == o.label;
    }
};
// Lets gtest print marks when a comparison fails. The label is left out, so two marks that differ
// only there print alike.
std::ostream& operator<<(std::ostream& out, const Mark& m) {
    return out << (m.msg == APPM_RECYCLEMARK ? "recycle " : "fraction ") << m.kind << " id " << m.id << " at "
               << m.time;
}

// A controller context without a socket and the station window it reports
// to: marks, external starts and stops.
class Lc7080Test : public ::testing::Test {
protected:
    // The window is set by hand instead of through DEV_Init, so no socket is opened and the tests
    // feed datagrams straight to the handler.
    void SetUp() override {
        dev = DEV_Create(LC7080_Create);
        ASSERT_NE(dev, nullptr);
        dev->notifyWnd = window.hwnd();
    }
    // Pumped before the context goes, so that a start or stop still queued reaches the window and
    // its time is taken.
    void TearDown() override {
        testkit::MessageWindow::Pump();
        DEV_Free(dev);
    }
    // The datagram at time t; its acknowledgement datagram.
    std::string Datagram(const std::string& bytes, double t) {
        char reply[4096];
        const size_t n = LC7080_HandleDatagram(dev, bytes.data(), bytes.size(), t, reply, sizeof reply);
        // Notices still queued for the window are recorded before the caller looks at marks or
        // runs. An empty string returned below means that nothing was acknowledged.
        testkit::MessageWindow::Pump();
        return std::string(reply, n);
    }
    // Empties the list as well, so each check sees only the marks since the one before.
    std::vector<Mark> TakeMarks() { return std::exchange(marks, {}); }

    // The window's handler writes to marks and runs, so both are declared ahead of it: members are
    // built in order and destroyed in reverse, and the window must go first.
    std::vector<Mark> marks;
    std::vector<std::pair<UINT, double>> runs;
    testkit::MessageWindow window{[this](UINT msg, WPARAM w, LPARAM l) -> std::optional<LRESULT> {
        if (msg == APPM_FRACTIONMARK || msg == APPM_RECYCLEMARK) {
            // The notice is copied field by field while the message is being handled; a null label
            // becomes an empty one.
            const auto* n = reinterpret_cast<const MarkNotice*>(w);
            marks.push_back({msg, n->kind, n->id, n->time, n->label ? n->label : L""});
            return 0;
        }
        if (msg == APPM_EXTSTART || msg == APPM_EXTSTOP) {
            // For run messages the time comes through a pointer in the LPARAM, and
            // DEV_TakeEventTime turns it into the value.
            runs.push_back({msg, DEV_TakeEventTime(reinterpret_cast<double*>(l))});
            return 0;
        }
        return std::nullopt;
    }};
    DeviceContext* dev = nullptr;
};

// As the tests below show, kind 4 opens a fraction, 6 moves it to another tube and 5 closes it;
// for recycles 8 opens and 9 closes. The id is the tube for a fraction and the running count for a
// recycle.
Mark Fraction(int kind, int id, double t) { return {APPM_FRACTIONMARK, kind, id, t, L"Collection"}; }
Mark Recycle(int kind, int id, double t) { return {APPM_RECYCLEMARK, kind, id, t, L"Recycle"}; }

// In a 506 message sub 0 is the valve and sub 1 the tube. The acknowledgement repeats the message
// with its second field set to 1, and messages sharing a datagram are acknowledged together, in
// order.
TEST_F(Lc7080Test, ValveAndTubeMessagesOpenStepAndCloseFractions) {
    EXPECT_EQ(Datagram("@506,0,0,1/@506,0,1,3/", 1000), "@506,1,0,1/@506,1,1,3/");
    EXPECT_EQ(TakeMarks(), std::vector<Mark>{Fraction(4, 3, 1000)}) << "the fraction starts with its tube";
    EXPECT_EQ(dev->params[LC7080_COLLECT].val.u, 1u);
    EXPECT_EQ(dev->params[LC7080_TUBE].val.u, 3u);
    EXPECT_EQ(dev->params[LC7080_STATUS].val.u, 1u);
    EXPECT_EQ(dev->params[LC7080_TUBE].time, 1000.0);

    EXPECT_EQ(Datagram("@506,0,1,4/", 1500), "@506,1,1,4/");
    EXPECT_EQ(TakeMarks(), std::vector<Mark>{Fraction(6, 4, 1500)});
    EXPECT_EQ(Datagram("@506,0,0,0/", 1800), "@506,1,0,0/");
    // The closing message names no tube; the mark carries 4, the last one reported.
    EXPECT_EQ(TakeMarks(), std::vector<Mark>{Fraction(5, 4, 1800)});
    EXPECT_EQ(dev->params[LC7080_COLLECT].val.u, 0u);

    // With the valve closed a tube is only remembered.
    EXPECT_EQ(Datagram("@506,0,1,7/", 1900), "@506,1,1,7/");
    EXPECT_TRUE(TakeMarks().empty());
    EXPECT_EQ(LC7080_Tube(dev), 7u);

    // The valve opens at 2000, the needle reaches its tube at 2400: the
    // fraction begins when the valve opened.
    Datagram("@506,0,0,1/", 2000);
    // Tube 7 is remembered from before, yet opening the valve marks nothing: the fraction waits
    // for the next tube message, so it is recorded under 8 and not under 7.
    EXPECT_TRUE(TakeMarks().empty());
    Datagram("@506,0,1,8/", 2400);
    EXPECT_EQ(TakeMarks(), std::vector<Mark>{Fraction(4, 8, 2000)});
}

// The message only says on or off, so the id is the driver's own count: it rises with each recycle
// opened, and a repeated "on" leaves it alone.
TEST_F(Lc7080Test, RecyclesAreCountedPerRun) {
    EXPECT_EQ(Datagram("@505,0,0,1/", 100), "@505,1,0,1/");
    EXPECT_EQ(Datagram("@505,0,0,1/", 200), "@505,1,0,1/") << "acknowledged though it changes nothing";
    EXPECT_EQ(TakeMarks(), std::vector<Mark>{Recycle(8, 1, 100)});
    Datagram("@505,0,0,0/@505,0,0,1/", 300);
    // Off and on within one datagram still make two marks, the old recycle closed as 1 before the
    // new one opens as 2, both at the datagram's time.
    EXPECT_EQ(TakeMarks(), (std::vector<Mark>{Recycle(9, 1, 300), Recycle(8, 2, 300)}));
    EXPECT_EQ(dev->params[LC7080_RECYCLE].val.u, 1u);

    // A run ending with an open fraction and an open recycle closes both.
    Datagram("@506,0,0,1/@506,0,1,2/", 400);
    // Drops the mark that opened the fraction at 400, leaving only what ending the run adds.
    TakeMarks();
    LC7080_EndRun(dev, 500);
    EXPECT_EQ(TakeMarks(), (std::vector<Mark>{Fraction(5, 2, 500), Recycle(9, 2, 500)}));
    LC7080_StartRun(dev, 600);
    LC7080_UpdateStatus(dev, 600);
    EXPECT_EQ(dev->params[LC7080_STATUS].val.u, 2u);
    Datagram("@505,0,0,1/", 700);
    // An uncleared count would give 3 here, and a recycle still held open would give no mark at
    // all.
    EXPECT_EQ(TakeMarks(), std::vector<Mark>{Recycle(8, 1, 700)}) << "a new run counts from 1";
}

TEST_F(Lc7080Test, RunMessagesStartAndStopTheStationAndOthersAreIgnored) {
    EXPECT_EQ(Datagram("@504,0,10,1/", 100), "@504,1,10,1/");
    EXPECT_EQ(Datagram("@504,0,10,0/", 900), "@504,1,10,0/");
    // Starts and stops are waited for, as they need not have arrived when Datagram returns.
    ASSERT_TRUE(testkit::MessageWindow::PumpUntil([&] { return runs.size() == 2; }, 2000));
    EXPECT_EQ(runs[0], (std::pair<UINT, double>{APPM_EXTSTART, 100.0}));
    EXPECT_EQ(runs[1], (std::pair<UINT, double>{APPM_EXTSTOP, 900.0}));

    // In turn: a 504 with another sub, a message that is itself an acknowledgement, an unknown
    // code, a 505 with another sub, text ahead of the message, a message cut off, and one a field
    // short. Answering an acknowledgement could set both ends replying to each other.
    const char* const ignored[] = {"@504,0,9,1/", "@506,1,0,1/", "@507,0,0,1/", "@505,0,1,1/", "xx@506,0,0,1/",
                                   "@5", "@506,0,0/"};
    for (const char* bytes : ignored) EXPECT_EQ(Datagram(bytes, 1000), "") << bytes;
    // An ignored message does not end the datagram; a non-message does.
    EXPECT_EQ(Datagram("@504,0,9,1/@505,0,0,1/junk@505,0,0,0/", 1100), "@505,1,0,1/");
    // Neither 504 with sub 9 started a run.
    EXPECT_TRUE(runs.size() == 2);
}

TEST_F(Lc7080Test, WhilePausedMessagesAreAcknowledgedButChangeNothing) {
    LC7080_SetPaused(dev, 1);
    EXPECT_EQ(Datagram("@506,0,0,1/@506,0,1,3/@505,0,0,1/", 100), "@506,1,0,1/@506,1,1,3/@505,1,0,1/");
    EXPECT_TRUE(TakeMarks().empty());
    EXPECT_EQ(LC7080_Tube(dev), 0u) << "not even the tube is kept";
    LC7080_SetPaused(dev, 0);
    Datagram("@505,0,0,1/", 200);
    // Id 1 shows that the paused message neither opened a recycle, which would make this one a
    // repeat without a mark, nor raised the count, which would give 2.
    EXPECT_EQ(TakeMarks(), std::vector<Mark>{Recycle(8, 1, 200)});
}

TEST_F(Lc7080Test, ActionsAndIdentification) {
    EXPECT_EQ(dev->ops.OpAction(dev, 0), 1) << "the beep";
    EXPECT_EQ(dev->ops.OpAction(dev, 1), 2);
    EXPECT_EQ(dev->ops.OpAction(dev, 2), 0);
    wchar_t model[32], firmware[32];
    // No socket is open in this fixture, so the model, the firmware and the read below are
    // answered without the controller. Outputs the caller does not want may be null.
    EXPECT_EQ(dev->ops.OpIdentify(dev, model, nullptr, firmware, nullptr), 1);
    EXPECT_STREQ(model, L"LC-7080");
    EXPECT_STREQ(firmware, L"1.0");
    EXPECT_EQ(dev->ops.OpRead(dev, LC7080_STATUS), 1);
}

// ---- On the fixed ports -----------------------------------------------------------------

class Lc7080NetworkTest : public drvtest::DriverFixture {
protected:
    void SetUp() override {
        std::string why;
        // Comes before the base fixture and the driver, because a user namespace can be entered
        // only while the process has a single thread.
        if (!vsim::netmod::EnterPrivateNetwork(&why)) GTEST_SKIP() << "unavailable here: " << why;
        DriverFixture::SetUp();
        dev = DEV_Create(LC7080_Create);
        ASSERT_NE(dev, nullptr);
        // The host is the local address the driver listens on, as the last test shows by naming
        // one that no interface has.
        std::wcscpy(dev->link.host, L"127.0.0.1");
    }
    void StopSimulator() override { controller.Stop(); }

    std::vector<std::pair<UINT, double>> runs;
    // Whole notices are copied here, label pointer included but not its text, so the tests read
    // only kind and id.
    std::vector<MarkNotice> marks;
    testkit::MessageWindow window{[this](UINT msg, WPARAM w, LPARAM l) -> std::optional<LRESULT> {
        if (msg == APPM_FRACTIONMARK || msg == APPM_RECYCLEMARK) {
            marks.push_back(*reinterpret_cast<const MarkNotice*>(w));
            return 0;
        }
        if (msg == APPM_EXTSTART || msg == APPM_EXTSTOP) {
            runs.push_back({msg, DEV_TakeEventTime(reinterpret_cast<double*>(l))});
            return 0;
        }
        return std::nullopt;
    }};
    vsim::meters::Lc7080Sim controller;
};

TEST_F(Lc7080NetworkTest, TheControllerStartsMarksAndStopsTheRunAndHearsItsAcknowledgements) {
    DeviceProgress progress{1, 0, nullptr};
    ASSERT_EQ(DEV_Init(dev, window.hwnd(), 0, &progress), 0);
    ASSERT_TRUE(controller.Start());
    // Taken before the controller sends, so the start's time cannot be earlier if the driver
    // stamps it on arrival.
    const double before = CLK_NowMs();
    controller.RunStart();
    ASSERT_TRUE(testkit::MessageWindow::PumpUntil([&] { return runs.size() == 1; }, 3000));
    EXPECT_EQ(runs[0].first, static_cast<UINT>(APPM_EXTSTART));
    EXPECT_GE(runs[0].second, before);
    ASSERT_TRUE(controller.WaitForDatagrams(1));
    EXPECT_EQ(controller.Received()[0].bytes, "@504,1,10,1/");

    // Two messages in one Send travel as one datagram and get one acknowledgement datagram.
    // WaitForDatagrams counts from the controller's start, hence 2 here, and 4 after the valve and
    // stop messages.
    controller.Send({{506, 0, 0, 1}, {506, 0, 1, 3}});
    ASSERT_TRUE(testkit::MessageWindow::PumpUntil([&] { return marks.size() == 1; }, 3000));
    EXPECT_EQ(marks[0].kind, 4);
    EXPECT_EQ(marks[0].id, 3);
    ASSERT_TRUE(controller.WaitForDatagrams(2));
    EXPECT_EQ(controller.Received()[1].bytes, "@506,1,0,1/@506,1,1,3/");
    controller.Collect(false);
    controller.RunStop();
    // Both counts are awaited together, since the closing mark and the stop are recorded in
    // separate lists.
    ASSERT_TRUE(testkit::MessageWindow::PumpUntil([&] { return runs.size() == 2 && marks.size() == 2; }, 3000));
    EXPECT_EQ(marks[1].kind, 5);
    EXPECT_EQ(runs[1].first, static_cast<UINT>(APPM_EXTSTOP));
    ASSERT_TRUE(controller.WaitForDatagrams(4));
    EXPECT_EQ(controller.Acknowledged(),
              (std::vector<Lc7080Message>{{504, 1, 10, 1}, {506, 1, 0, 1}, {506, 1, 1, 3}, {506, 1, 0, 0},
                                          {504, 1, 10, 0}}));

    // Datagrams of any size: nothing is answered that is not a message.
    controller.SendRaw(std::string(1500, '@'));
    controller.SendRaw("");
    controller.SendRaw(std::string(1, '@'));
    // A valid message sent last: its answer shows that the driver still listens after the empty
    // and the malformed datagrams, and a total of 5 that none of those was answered.
    controller.Tube(5);
    ASSERT_TRUE(controller.WaitForDatagrams(5));
    EXPECT_EQ(controller.Received().back().bytes, "@506,1,1,5/");
    EXPECT_EQ(controller.Received().size(), 5u);

    // Set afresh for the second use, as DEV_Init was given the same structure.
    progress = {1, 0, nullptr};
    DEV_Deinit(dev, &progress);
    bool listened = false;
    for (const auto& record : LogRecords())
        if (record.size() > 4 && record[4] == "listen") listened = true;
    EXPECT_TRUE(listened);
}

// Opening has to fail at once with an error and leave the link's handle at 0, so that the link
// does not pass for open.
TEST_F(Lc7080NetworkTest, AnAddressOfNoInterfaceCannotBeListenedOn) {
    std::wcscpy(dev->link.host, L"10.255.0.7");
    EXPECT_EQ(dev->ops.OpOpen(dev), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(dev->link.handle, 0u);
}

}  // namespace
