// Simulated modem lines: a port whose VELTAR_COMPORTS entry names a lines
// file reads and drives its lines there. The test maps the file itself and
// plays the far side; then the loop plug of tests/sim does the same through
// a real port.
#include <endian.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/core/serial.h"
#include "sim/unit/line_plug_sim.h"
#include "support/test_support.h"

namespace {

// The far side's view of a lines file: four little-endian words.
class LinesView {
public:
    explicit LinesView(const std::string& path) {
        const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) return;
        if (ftruncate(fd, 16) == 0) {
            void* m = mmap(nullptr, 16, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            if (m != MAP_FAILED) w_ = static_cast<uint32_t*>(m);
        }
        close(fd);
    }
    ~LinesView() {
        if (w_) munmap(w_, 16);
    }
    bool ok() const { return w_ != nullptr; }
    uint32_t Get(int i) const { return le32toh(__atomic_load_n(&w_[i], __ATOMIC_SEQ_CST)); }
    void Put(int i, uint32_t v) { __atomic_store_n(&w_[i], htole32(v), __ATOMIC_SEQ_CST); }

private:
    uint32_t* w_ = nullptr;
};

class SerialLinesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(pty.ok());
        file = tmp.file("com7.lines");
        vtest::MapComPorts(tmp, {{7, pty.path + ",lines=" + file}, {8, pty.path}});
        port = CreateFileW(L"COM7", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(port, INVALID_HANDLE_VALUE) << GetLastError();
        view = std::make_unique<LinesView>(file);
        ASSERT_TRUE(view->ok());
    }
    void TearDown() override {
        if (port != INVALID_HANDLE_VALUE) CloseHandle(port);
    }
    DWORD Status() {
        DWORD s = 0xFFFF;
        EXPECT_TRUE(GetCommModemStatus(port, &s));
        return s;
    }
    vtest::TempDir tmp;
    vtest::Pty pty;
    std::string file;
    HANDLE port = INVALID_HANDLE_VALUE;
    std::unique_ptr<LinesView> view;
};

TEST_F(SerialLinesTest, OutputsGoToTheFileAndTheOpenRaisesDtrAndRts) {
    EXPECT_EQ(view->Get(0), PLT_LINE_DTR | PLT_LINE_RTS);
    struct Step {
        DWORD function;
        uint32_t after;
    };
    const Step steps[] = {
        {CLRDTR, PLT_LINE_RTS},
        {CLRRTS, 0},
        {SETRTS, PLT_LINE_RTS},
        {SETBREAK, PLT_LINE_RTS | PLT_LINE_BREAK},
        {CLRBREAK, PLT_LINE_RTS},
        {SETDTR, PLT_LINE_DTR | PLT_LINE_RTS},
    };
    for (const Step& s : steps) {
        ASSERT_TRUE(EscapeCommFunction(port, s.function)) << s.function;
        EXPECT_EQ(view->Get(0), s.after) << s.function;
    }
    DCB dcb{};
    ASSERT_TRUE(GetCommState(port, &dcb));
    dcb.fDtrControl = DTR_CONTROL_DISABLE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    ASSERT_TRUE(SetCommState(port, &dcb));
    EXPECT_EQ(view->Get(0), PLT_LINE_RTS);
    // The close leaves the lines as they were last driven.
    CloseHandle(port);
    port = INVALID_HANDLE_VALUE;
    EXPECT_EQ(view->Get(0), PLT_LINE_RTS);
}

TEST_F(SerialLinesTest, InputsAndWiresReachGetCommModemStatus) {
    EXPECT_EQ(Status(), 0u);
    view->Put(1, MS_CTS_ON | MS_DSR_ON | 0x3);  // bits other than the four lines are not inputs
    EXPECT_EQ(Status(), MS_CTS_ON | MS_DSR_ON);
    view->Put(1, MS_RING_ON | MS_RLSD_ON);
    EXPECT_EQ(Status(), MS_RING_ON | MS_RLSD_ON);
    view->Put(1, 0);
    view->Put(3, PLT_WIRE_RING_FROM_RTS);
    EXPECT_EQ(Status(), MS_RING_ON);  // RTS is on since the open
    ASSERT_TRUE(EscapeCommFunction(port, CLRRTS));
    EXPECT_EQ(Status(), 0u);
    view->Put(1, MS_RING_ON);  // a wired input ignores what the far side drives
    EXPECT_EQ(Status(), 0u);
    view->Put(3, PLT_WIRE_CTS_FROM_RTS | PLT_WIRE_DSR_FROM_DTR | PLT_WIRE_DCD_FROM_DTR);
    EXPECT_EQ(Status(), MS_RING_ON | MS_DSR_ON | MS_RLSD_ON);
    ASSERT_TRUE(EscapeCommFunction(port, SETRTS));
    ASSERT_TRUE(EscapeCommFunction(port, CLRDTR));
    EXPECT_EQ(Status(), MS_RING_ON | MS_CTS_ON);
}

TEST_F(SerialLinesTest, ErrorCountersBecomeClearCommErrorBits) {
    view->Put(2, 0x01000000);  // a break before... the open's own base is taken at open
    DWORD errors = 0;
    COMSTAT st{};
    ASSERT_TRUE(ClearCommError(port, &errors, &st));
    EXPECT_EQ(errors, (DWORD)CE_BREAK);
    ASSERT_TRUE(ClearCommError(port, &errors, &st));
    EXPECT_EQ(errors, 0u);
    view->Put(2, 0x01000000 | 0x00010000 | 0x00000201);  // overrun, parity, frame
    ASSERT_TRUE(ClearCommError(port, &errors, &st));
    EXPECT_EQ(errors, (DWORD)(CE_FRAME | CE_RXPARITY | CE_OVERRUN));
}

TEST_F(SerialLinesTest, WaitCommEventSeesALineChange) {
    ASSERT_TRUE(SetCommMask(port, EV_CTS | EV_DSR));
    std::thread far([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        view->Put(1, MS_DSR_ON);
    });
    DWORD events = 0;
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(WaitCommEvent(port, &events, nullptr));
    far.join();
    EXPECT_EQ(events, (DWORD)EV_DSR);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
}

TEST_F(SerialLinesTest, APlainEntryKeepsNoLinesAndABadFileRefusesTheOpen) {
    HANDLE plain = CreateFileW(L"COM8", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    // COM8 is the same pty, held by COM7: refused as any second open.
    EXPECT_EQ(plain, INVALID_HANDLE_VALUE);
    CloseHandle(port);
    port = INVALID_HANDLE_VALUE;
    plain = CreateFileW(L"COM8", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(plain, INVALID_HANDLE_VALUE);
    view->Put(1, MS_CTS_ON);
    DWORD s = 7;
    EXPECT_TRUE(GetCommModemStatus(plain, &s));
    EXPECT_EQ(s, 0u);
    ASSERT_TRUE(EscapeCommFunction(plain, CLRRTS));
    EXPECT_EQ(view->Get(0) & PLT_LINE_RTS, PLT_LINE_RTS);  // the file is not this port's
    CloseHandle(plain);

    vtest::MapComPorts(tmp, {{7, pty.path + ",lines=" + tmp.file("no/such/folder/x.lines")}});
    EXPECT_EQ(CreateFileW(L"COM7", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
    // The port was given back: a plain open works at once.
    vtest::MapComPorts(tmp, {{7, pty.path}});
    plain = CreateFileW(L"COM7", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(plain, INVALID_HANDLE_VALUE);
    CloseHandle(plain);
}

// The loop plug of tests/sim through a real port: the echo, RING after RTS,
// inputs on a script, and the record of what the port drove.
class LinePlugTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(plug.Start());
        vtest::MapComPorts(tmp, {{7, plug.ComEntry()}});
        port = CreateFileW(L"COM7", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(port, INVALID_HANDLE_VALUE) << GetLastError();
        COMMTIMEOUTS t{0, 0, 300, 0, 300};
        ASSERT_TRUE(SetCommTimeouts(port, &t));
    }
    void TearDown() override {
        if (port != INVALID_HANDLE_VALUE) CloseHandle(port);
    }
    std::string Echo(const std::string& text) {
        DWORD n = 0;
        EXPECT_TRUE(WriteFile(port, text.data(), DWORD(text.size()), &n, nullptr));
        std::string got(text.size(), '\0');
        EXPECT_TRUE(ReadFile(port, got.data(), DWORD(got.size()), &n, nullptr));
        got.resize(n);
        return got;
    }
    DWORD Status() {
        DWORD s = 0;
        EXPECT_TRUE(GetCommModemStatus(port, &s));
        return s;
    }
    vtest::TempDir tmp;
    vsim::LinePlug plug{tmp.file("plug.lines")};
    HANDLE port = INVALID_HANDLE_VALUE;
};

TEST_F(LinePlugTest, EchoesAndLoopsRtsToRing) {
    EXPECT_EQ(Echo("ABCDE\r"), "ABCDE\r");
    ASSERT_TRUE(EscapeCommFunction(port, SETDTR));
    ASSERT_TRUE(EscapeCommFunction(port, CLRRTS));
    EXPECT_EQ(Status() & MS_RING_ON, 0u);
    ASSERT_TRUE(EscapeCommFunction(port, SETRTS));
    EXPECT_EQ(Status() & MS_RING_ON, (DWORD)MS_RING_ON);
    EXPECT_EQ(plug.Received(), "ABCDE\r");

    plug.SetEcho(false);
    EXPECT_EQ(Echo("ABCDE\r"), "");
    plug.SetRingFromRts(false);
    EXPECT_EQ(Status() & MS_RING_ON, 0u);
}

TEST_F(LinePlugTest, PlaysInputsAndRecordsOutputs) {
    // The port's reads, timed from just before Play(). A busy machine may
    // hold either thread back, so the plug's own record of when it played
    // each step decides which states the reads cannot have missed: those
    // held longer than the longest pause between two reads.
    struct Read {
        DWORD inputs;
        double ms;  // when the read had returned
    };
    using Clock = std::chrono::steady_clock;
    const Clock::time_point t0 = Clock::now();
    auto sinceT0 = [&] { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); };
    const std::vector<vsim::LinePlug::Step> script{{0, MS_CTS_ON | MS_DSR_ON}, {150, MS_DSR_ON}, {300, 0}};
    plug.Play(script);
    std::vector<Read> reads;
    double lastStart = 0, longestPause = 0;
    auto read = [&] {
        const double start = sinceT0();
        const DWORD s = Status() & (MS_CTS_ON | MS_DSR_ON);
        const double end = sinceT0();
        longestPause = std::max(longestPause, end - lastStart);
        lastStart = start;
        reads.push_back({s, end});
    };
    read();
    for (int i = 0; i < 1000 && !plug.ScriptDone(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        read();
    }
    read();  // after the last step, which ScriptDone() reports only once it is in the file

    const auto played = plug.Played();
    ASSERT_EQ(played.size(), script.size());
    for (size_t i = 0; i < script.size(); ++i) {
        EXPECT_EQ(played[i].inputs, script[i].inputs) << i;
        EXPECT_GE(played[i].ms, script[i].ms) << i;
    }
    // Every read is a step of the script, in order, and none came before its
    // step's time. Zeros ahead of any step read, and returned before the last
    // step was played, are the file as it was before the first step.
    size_t at = 0;
    std::vector<bool> wasRead(script.size());
    for (const Read& r : reads) {
        if (at == 0 && !wasRead[0] && r.inputs == 0 && r.ms < played.back().ms) continue;
        while (at < script.size() && script[at].inputs != r.inputs) ++at;
        ASSERT_LT(at, script.size()) << "read out of order: " << r.inputs << " at " << r.ms << " ms";
        EXPECT_GE(r.ms, script[at].ms) << r.inputs;
        wasRead[at] = true;
    }
    for (size_t i = 0; i < script.size(); ++i) {
        const double held = (i + 1 < played.size() ? played[i + 1].ms : reads.back().ms) - played[i].ms;
        if (held > longestPause + 1) {
            EXPECT_TRUE(wasRead[i]) << "step " << i << " held " << held << " ms";
        }
    }
    EXPECT_TRUE(wasRead.back());

    ASSERT_TRUE(EscapeCommFunction(port, CLRDTR));
    for (int i = 0; i < 200 && plug.OutputLog().back().outputs != PLT_LINE_RTS; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const auto log = plug.OutputLog();
    // Before the open, the open (DTR and RTS up), the DTR drop.
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].outputs, 0u);
    EXPECT_EQ(log[1].outputs, PLT_LINE_DTR | PLT_LINE_RTS);
    EXPECT_EQ(log[2].outputs, PLT_LINE_RTS);
    EXPECT_LE(log[1].ms, log[2].ms);
    EXPECT_TRUE(plug.Rts());
    EXPECT_FALSE(plug.Dtr());
}

}  // namespace
