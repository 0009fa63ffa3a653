// The temperature test chamber driver: the serial frames on bytes of the
// test's own, then the simulated chamber framed on its serial line and bare
// on its network port: identification, temperatures and status, and the set
// mode's commands, which the monitor mode never sends.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "drivers/common/drv_clock.h"
#include "drivers/common/drv_stream.h"
#include "devices/comm_link.h"
#include "devices/comm_log.h"
#include "devices/device_lifecycle.h"
#include "devices/device_signals.h"
#include "devices/signals.h"
#include "drivers/dollar/dollar_test_util.h"
#include "drivers/meters/ctst40.h"
#include "foundation/clock.h"
#include "platform/core/winerror.h"
#include "sim/hash/hash_models.h"
#include "sim/meters/ctst40_model.h"
#include "sim/quiet_peers.h"

namespace {

enum {
    MODEL = 0, MODE = 1, CHAMBER = 2, SET_TEMPERATURE = 3, STATUS = 21, ERROR_NUMBER = 22, TEMPERATURE = 31,
    TEMPERATURE_SP = 32, CHAMBER_STATE = 33, INITIAL_STATE = 41, FINAL_STATE = 42, T_ALL = 45, PARAM_COUNT
};

std::string Bytes(std::initializer_list<int> list) {
    std::string s;
    for (int b : list) s += char(b);
    return s;
}

TEST(CtsT40Frames, CommandsAndReplies) {
    uint8_t out[16];
    ASSERT_EQ(CTST40_FrameCommand("A0", out, sizeof out), 6u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 6), Bytes({0x02, 0x81, 0xC1, 0xB0, 0xF0, 0x03}));
    EXPECT_EQ(CTST40_FrameCommand("toolong", out, 10), 0u);
    EXPECT_EQ(vsim::meters::CtsT40Frame("A0"), Bytes({0x02, 0x81, 0xC1, 0xB0, 0xF0, 0x03}));

    char text[64];
    const std::string good = vsim::meters::CtsT40Frame("A0 023.5 025.0");
    EXPECT_EQ(CTST40_UnframeReply(reinterpret_cast<const uint8_t*>(good.data()), good.size(), text, sizeof text), 0);
    EXPECT_STREQ(text, "A0 023.5 025.0");
    std::string badCheck = good;
    badCheck[badCheck.size() - 2] ^= 1;
    std::string noStx = good;
    noStx[0] = 0x01;
    std::string noAddress = good;
    noAddress[1] = 0x82;
    std::string noEtx = good;
    noEtx.back() = 0x04;
    for (const std::string& bad : {badCheck, noStx, noAddress, noEtx, Bytes({0x02, 0x81, 0x03}), std::string()}) {
        EXPECT_EQ(CTST40_UnframeReply(reinterpret_cast<const uint8_t*>(bad.data()), bad.size(), text, sizeof text),
                  ERROR_BAD_FORMAT);
        EXPECT_STREQ(text, "");
    }
    // The empty reply: STX, address, check, ETX.
    const std::string empty = vsim::meters::CtsT40Frame("");
    EXPECT_EQ(CTST40_UnframeReply(reinterpret_cast<const uint8_t*>(empty.data()), empty.size(), text, sizeof text), 0);
    EXPECT_EQ(CTST40_UnframeReply(reinterpret_cast<const uint8_t*>(good.data()), good.size(), text, 4),
              ERROR_BAD_FORMAT) << "no room";
}

// The temperature reply is "A0", the actual temperature and the set point,
// or "A0" and the temperature alone, which stands for both; each number
// whole with its point and decimal, and nothing more.
TEST(CtsT40Replies, TemperaturesAreWholeNumbersAndNothingMore) {
    struct Case {
        const char* reply;
        int result;
        double actual = 0, setPoint = 0;  // when taken
    };
    const Case cases[] = {
        {"A0 023.5 025.0", 0, 23.5, 25.0},
        {"A0 -05.0 -10.0", 0, -5.0, -10.0},
        {"A0  023.5  025.0 ", 0, 23.5, 25.0},  // blanks around the numbers
        {"A0 012.3", 0, 12.3, 12.3},            // the temperature alone: both
        {"A0 012.3 ", 0, 12.3, 12.3},
        {"A0 0", 2},                            // cut after the first digit
        {"A0 012.", 2},
        {"A0 012.3 01", 2},                     // cut inside the set point
        {"A0 012.3 012.", 2},
        {"A0 012.3 025", 2},
        {"A0 012.3 025.0 A0 013.0 025.0", 2},  // a second reply run into it
        {"A0 012.3 025.0 013.0", 2},
        {"A0 012.3 025.0x", 2},
        {"A0 012.3 -", 2},
        {"A0 01X.3 025.0", 2},
        {"A0 ", 2},
        {"A0", 2},
        {"", 2},
        {"A1 012.3 025.0", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        const std::string text = c.reply;  // exactly the reply and its NUL
        double actual = -1, setPoint = -1;
        EXPECT_EQ(CTST40_ParseTemperatures(text.c_str(), &actual, &setPoint), c.result);
        EXPECT_EQ(actual, c.result ? -1 : c.actual);
        EXPECT_EQ(setPoint, c.result ? -1 : c.setPoint);
    }
}

// The status reply: the running and error flags, and the error's number
// filling the reply from character 9 on; one garbled or cut behind its first
// digits is no number.
TEST(CtsT40Replies, StatusErrorNumberFillsTheReply) {
    struct Case {
        const char* reply;
        int result;
        uint32_t running = 0, error = 0;  // when taken
    };
    const Case cases[] = {
        {"S100000000", 0, 1, 0},
        {"S0100000017", 0, 0, 17},
        {"S00000000xyz", 0, 0, 0},  // no error: its number is not read
        {"S0100000017x", 2},
        {"S010000001 7", 2},
        {"S01000000", 2},  // nine characters
        {"S010000000-", 2},
        {"S11", 2},
        {"T0100000017", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        uint32_t running = 9, error = 9;
        EXPECT_EQ(CTST40_ParseStatus(c.reply, &running, &error), c.result);
        EXPECT_EQ(running, c.result ? 9 : c.running);
        EXPECT_EQ(error, c.result ? 9 : c.error);
    }
}

// Either link's reply goes on as text only when no NUL byte would end the
// text early; the bare reply is the bytes as they came, the framed one its
// text bytes.
TEST(CtsT40Replies, ReplyTextHoldsNoNul) {
    struct Case {
        const char* name;
        int framed;
        std::string bytes;
        int result;
        const char* text;
    };
    const std::string nul("A0 01\0 2.3 012.3", 16);
    const Case cases[] = {
        {"bare", 0, "A0 012.3 025.0", 0, "A0 012.3 025.0"},
        {"bare, empty", 0, "", 0, ""},
        {"bare, a NUL among the digits", 0, nul, ERROR_INVALID_DATA, ""},
        {"bare, a NUL behind it", 0, std::string("A0 012.3 025.0\0", 15), ERROR_INVALID_DATA, ""},
        {"bare, too long for the text", 0, std::string(64, '1'), ERROR_BAD_FORMAT, ""},
        {"framed", 1, vsim::meters::CtsT40Frame("A0 012.3 025.0"), 0, "A0 012.3 025.0"},
        {"framed, a NUL among the digits", 1, vsim::meters::CtsT40Frame(nul), ERROR_INVALID_DATA, ""},
        {"framed, a bad check", 1, vsim::meters::CtsT40Frame("A0").replace(4, 1, 1, char(0xF1)), ERROR_BAD_FORMAT,
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char text[32];
        std::memset(text, 'x', sizeof text);
        EXPECT_EQ(CTST40_ReplyText(c.framed, reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size(), text,
                                   sizeof text),
                  c.result);
        EXPECT_STREQ(text, c.text);
    }
}

class CtsT40Test : public dollartest::DriverTest {
protected:
    void SetUp() override {
        DriverTest::SetUp();
        sim = std::make_unique<vsim::DollarSim>(vsim::meters::CtsT40Model());
        ASSERT_TRUE(sim->Start());
        Create(CTST40_Create, dollartest::kComPort, sim->path(), false);
        dev->link.type = COML_SERIAL;
        ASSERT_EQ(dev->ops.OpOpen(dev), 0);
        DEV_BuildSignals(dev);
    }
    int Write(int index, double v) {
        ParamValue value{};
        if (index == SET_TEMPERATURE) value.d = v;
        else value.u = static_cast<uint32_t>(v);
        return dev->ops.OpWrite(dev, index, &value);
    }
};

TEST_F(CtsT40Test, CreateFollowsTheTables) {
    EXPECT_EQ(dev->paramCount, PARAM_COUNT);
    EXPECT_EQ(dev->actionCount, 4);
    EXPECT_EQ(dev->signalCount, 3);
    EXPECT_EQ(dev->readAllAtOnce, 1u);
    EXPECT_EQ(dev->typeMask, static_cast<uint32_t>(DEVT_OVEN));
    EXPECT_EQ(dev->link.baud, 19200u);
    EXPECT_EQ(dev->link.parity, 1u);
    EXPECT_EQ(dev->link.port, 1080);
    EXPECT_EQ(dev->link.terminator, 3u);
    for (int empty : {4, 20, 23, 30, 34, 40, 43, 44}) EXPECT_EQ(Param(empty).label[0], 0) << empty;
    EXPECT_NE(Param(T_ALL).val.blob.data, nullptr);
    EXPECT_EQ(DRV_PeekValue(&Param(SET_TEMPERATURE)), 25.0);
    EXPECT_EQ(Param(SET_TEMPERATURE).min.d, -40.0);
    EXPECT_EQ(Param(SET_TEMPERATURE).max.d, 185.0);
    EXPECT_EQ(Param(INITIAL_STATE).max.u, 3u);
    EXPECT_EQ(dev->ops.OpRead(dev, TEMPERATURE), 1);
}

TEST_F(CtsT40Test, IdentifiesAndReadsOverTheFramedLine) {
    wchar_t model[64], second[64], firmware[64], serial[64];
    ASSERT_EQ(dev->ops.OpIdentify(dev, model, second, firmware, serial), 1);
    EXPECT_STREQ(model, L"T-40/50");
    EXPECT_STREQ(second, L"CTS");
    EXPECT_STREQ(firmware, L"V2.31");
    EXPECT_STREQ(serial, L"n/a");
    EXPECT_EQ(sim->Received().substr(0, 5), vsim::meters::CtsT40Frame("C"));
    EXPECT_EQ(dev->link.logStyle, static_cast<uint32_t>(COMLOG_HEX));

    sim->Set("actual", -12.5);
    sim->Set("set_point", -20.0);
    double value = 0, time = 0;
    DataQueue* fifo = nullptr;
    EXPECT_EQ(dev->ops.OpGetSignal(dev, 1, 0, &value, &time, &fifo), 0);
    EXPECT_DOUBLE_EQ(value, -12.5);
    EXPECT_GT(time, 0);
    EXPECT_EQ(dev->ops.OpGetSignal(dev, 0, 1, &value, nullptr, nullptr), 0);
    EXPECT_DOUBLE_EQ(value, -20.0);
    EXPECT_DOUBLE_EQ(DRV_PeekValue(&Param(SET_TEMPERATURE)), -20.0);
    EXPECT_EQ(dev->ops.OpGetSignal(dev, 0, 3, &value, nullptr, nullptr), ERROR_INVALID_PARAMETER);

    sim->Set("running", 1);
    sim->Set("error", 17);
    EXPECT_EQ(dev->ops.OpRead(dev, STATUS), 0);
    EXPECT_EQ(DRV_PeekWord(&Param(STATUS)), 1u);
    EXPECT_EQ(DRV_PeekWord(&Param(CHAMBER)), 1u);
    EXPECT_EQ(DRV_PeekWord(&Param(ERROR_NUMBER)), 17u);

    // A spoilt check byte: 11, the records as they were.
    sim->Set("bad_checks", 1);
    sim->Set("running", 0);
    EXPECT_EQ(dev->ops.OpRead(dev, STATUS), ERROR_BAD_FORMAT);
    EXPECT_EQ(DRV_PeekWord(&Param(STATUS)), 1u);
    EXPECT_EQ(DRV_PeekStatus(&Param(STATUS)), 0u);
    EXPECT_EQ(COM_GetErrors(&dev->link), 1u) << "a spoilt frame is a failed exchange";
    EXPECT_EQ(dev->ops.OpRead(dev, STATUS), 0);
    EXPECT_EQ(DRV_PeekWord(&Param(STATUS)), 0u);
    EXPECT_EQ(COM_GetErrors(&dev->link), 0u);
}

TEST_F(CtsT40Test, MonitorModeNeverCommands) {
    const size_t before = sim->Received().size();
    for (int a = 0; a < 4; ++a) EXPECT_EQ(dev->ops.OpAction(dev, a), 1) << a;
    EXPECT_EQ(Write(CHAMBER, 1), 1);
    EXPECT_EQ(Write(SET_TEMPERATURE, 40), 1);
    EXPECT_EQ(Write(MODEL, 0), 0);
    dev->params[INITIAL_STATE].val.u = 2;
    dev->params[FINAL_STATE].val.u = 1;
    ASSERT_EQ(dev->ops.OpInit(dev, nullptr), 0);
    ASSERT_EQ(dev->ops.OpDeinit(dev, nullptr), 0);
    EXPECT_EQ(sim->Received().size() - before, vsim::meters::CtsT40Frame("C").size()) << "only the identification";
    EXPECT_EQ(sim->Int("running"), 0);
}

TEST_F(CtsT40Test, SetModeSwitchesPausesAndSetsThePoint) {
    dev->params[MODE].val.u = 1;
    dev->params[INITIAL_STATE].val.u = 2;  // on
    dev->params[FINAL_STATE].val.u = 1;    // off
    ASSERT_EQ(dev->ops.OpInit(dev, nullptr), 0);
    EXPECT_EQ(sim->Int("running"), 1);
    EXPECT_EQ(Write(SET_TEMPERATURE, -5.0), 0);
    EXPECT_EQ(sim->Get("set_point"), -5.0);
    EXPECT_EQ(Write(SET_TEMPERATURE, 25.0), 0);
    EXPECT_EQ(dev->ops.OpAction(dev, 2), 0);
    EXPECT_EQ(sim->Int("paused"), 1);
    EXPECT_EQ(dev->ops.OpAction(dev, 3), 0);
    EXPECT_EQ(sim->Int("paused"), 0);
    EXPECT_EQ(Write(CHAMBER, 0), 0);
    EXPECT_EQ(sim->Int("running"), 0);
    EXPECT_EQ(dev->ops.OpAction(dev, 0), 0);
    EXPECT_EQ(sim->Int("running"), 1);
    const std::string sent = sim->Received();
    EXPECT_NE(sent.find(vsim::meters::CtsT40Frame("a0 -05.0")), std::string::npos);
    EXPECT_NE(sent.find(vsim::meters::CtsT40Frame("a0 025.0")), std::string::npos);
    ASSERT_EQ(dev->ops.OpDeinit(dev, nullptr), 0);
    EXPECT_EQ(sim->Int("running"), 0);
    // Already running and asked to switch on: identification and status only.
    sim->Set("running", 1);
    const size_t before = sim->Received().size();
    ASSERT_EQ(dev->ops.OpInit(dev, nullptr), 0);
    EXPECT_EQ(sim->Received().substr(before), vsim::meters::CtsT40Frame("C") + vsim::meters::CtsT40Frame("S"));
}

TEST_F(CtsT40Test, ChamberStateIsQueuedWhenMeasured) {
    dev->signals[2].disabled = 0;
    ASSERT_NE(DEV_AttachDataQueue(&dev->params[CHAMBER_STATE]), nullptr);
    sim->Set("running", 1);
    ASSERT_EQ(dev->ops.OpRead(dev, STATUS), 0);
    {
        DataQueueUse use(&dev->params[CHAMBER_STATE]);
        ASSERT_NE(use.queue(), nullptr);
        DataBlock block{};
        ASSERT_TRUE(DEV_PopDataBlock(use.queue(), &block));
        EXPECT_EQ(block.values[0], 1.0);
        DEV_FreeDataBlock(&block);
        // Disabled: nothing more.
        dev->signals[2].disabled = 1;
        ASSERT_EQ(dev->ops.OpRead(dev, STATUS), 0);
        EXPECT_FALSE(DEV_PopDataBlock(use.queue(), &block));
    }
    DEV_DetachDataQueue(&dev->params[CHAMBER_STATE]);
}

// The same chamber on its network port: the commands bare.
class CtsT40TcpTest : public dollartest::DriverTest {};

TEST_F(CtsT40TcpTest, BareCommandsOverTcp) {
    // The quiet span behind each bare reply on the kit's clock: a third of
    // it, which the module's forwarding of a short reply never comes near.
    drvtest::TimeScale scale(1.0 / 3);
    vsim::HashSim chamber{vsim::meters::CtsT40Model()};
    ASSERT_TRUE(chamber.Start() && chamber.ServeTcp());
    dev = DEV_Create(CTST40_Create);
    ASSERT_NE(dev, nullptr);
    std::wcscpy(dev->link.host, L"127.0.0.1");
    dev->link.port = chamber.tcpPort();
    ASSERT_EQ(dev->ops.OpOpen(dev), 0);
    ASSERT_EQ(dev->ops.OpIdentify(dev, nullptr, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(dev->link.logStyle, static_cast<uint32_t>(COMLOG_TEXT));
    chamber.Set("actual", 30.25);
    double value = 0;
    EXPECT_EQ(dev->ops.OpGetSignal(dev, 1, 0, &value, nullptr, nullptr), 0);
    EXPECT_DOUBLE_EQ(value, 30.2) << "the chamber shows one decimal";
    EXPECT_EQ(chamber.Received(), "CA0");
    dev->ops.OpClose(dev);
    chamber.Stop();
}

// A chamber on loopback TCP that answers each "A0" by its script: parts sent
// after their delays (ms after the command), or nothing. A part with a
// silence comes after the part before it and that many ms of quiet, which
// the chamber tells the driver's waits (the links' silence probe): a wait
// with less time left ends at once, as its time-out would have; one that
// outlasts the silence asks again and gets the part then. So a pause costs
// the test no real time, whichever way the driver takes it. A chamber that
// tells nothing leaves every wait of the driver to run its real length.
// Each answer keeps when its command came and when its last part went out
// (CLK_NowMs, the clock readings are stamped on).
class ScriptedChamber {
public:
    struct Part {
        int delayMs;
        std::string text;
        int silentMs = 0;
    };
    explicit ScriptedChamber(std::vector<std::vector<Part>> script, bool tellsQuiet = true)
        : script_(std::move(script)), times_(script_.size()) {
        listen_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        bind(listen_, reinterpret_cast<sockaddr*>(&a), len);
        listen(listen_, 1);
        getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        // Quiet for good once every command came and every answer went.
        quietId_ = vsim::AddQuietPeer(vsim::TcpPeerName("127.0.0.1", port_), [this, tellsQuiet](uint64_t sent) {
            std::lock_guard<std::mutex> hold(lock_);
            if (!tellsQuiet) return 0.0;
            if (silentMs_ > 0) {
                // Asked again: the wait that heard of the silence went on,
                // so it outlasts it. (A first look may come while the part
                // before is still unread; it then goes on too.)
                if (++asks_ < 2) return double(silentMs_);
                held_.notify_all();
                return 0.0;
            }
            return sent == received_ && !busy_ ? vsim::kQuietForever : 0.0;
        });
        thread_ = std::thread([this] { Run(); });
    }
    ~ScriptedChamber() {
        {
            std::lock_guard<std::mutex> hold(lock_);
            stop_ = true;
        }
        held_.notify_all();
        thread_.join();
        vsim::RemoveQuietPeer(quietId_);
        close(listen_);
    }
    uint16_t port() const { return port_; }
    // When answer k's command came in full, and when its last part began to
    // go out.
    struct Times {
        double asked = -1, lastPart = -1;
    };
    Times TimesOf(size_t k) {
        std::lock_guard<std::mutex> hold(lock_);
        return times_.at(k);
    }

private:
    void Run() {
        int c = -1;
        std::string pending;
        size_t next = 0;
        while (!stop_) {
            pollfd p{c < 0 ? listen_ : c, POLLIN, 0};
            if (poll(&p, 1, 5) <= 0) continue;
            if (c < 0) {
                c = accept(listen_, nullptr, nullptr);
                continue;
            }
            char buf[64];
            const ssize_t n = recv(c, buf, sizeof buf, 0);
            if (n <= 0) break;
            pending.append(buf, size_t(n));
            while (pending.size() >= 2) {
                pending.erase(0, 2);
                {
                    std::lock_guard<std::mutex> hold(lock_);
                    received_ += 2;
                    busy_ = next < script_.size() && !script_[next].empty();
                }
                const auto start = std::chrono::steady_clock::now();
                if (next < script_.size()) {
                    SetTime(next, &Times::asked);
                    for (const Part& part : script_[next]) {
                        if (part.silentMs > 0) {
                            std::unique_lock<std::mutex> hold(lock_);
                            silentMs_ = part.silentMs;
                            asks_ = 0;
                            held_.wait(hold, [this] { return asks_ >= 2 || stop_; });
                            silentMs_ = 0;
                        } else {
                            std::this_thread::sleep_until(start + std::chrono::milliseconds(part.delayMs));
                        }
                        SetTime(next, &Times::lastPart);
                        send(c, part.text.data(), part.text.size(), MSG_NOSIGNAL);
                    }
                }
                ++next;
                std::lock_guard<std::mutex> hold(lock_);
                busy_ = false;
            }
        }
        if (c >= 0) close(c);
    }
    void SetTime(size_t k, double Times::*which) {
        std::lock_guard<std::mutex> hold(lock_);
        times_[k].*which = CLK_NowMs();
    }

    std::vector<std::vector<Part>> script_;
    std::vector<Times> times_;
    int listen_ = -1;
    uint16_t port_ = 0;
    int quietId_ = 0;
    std::mutex lock_;
    uint64_t received_ = 0;
    bool busy_ = false;
    int silentMs_ = 0;  // a part held behind a silence told to the driver
    int asks_ = 0;
    std::condition_variable held_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Bad answers on the network port, each followed by good readings: a
// reading is either the chamber's answer to that very query (temperature and
// set point) or a failure that leaves the last reading and its time as they
// were.
TEST_F(CtsT40TcpTest, EveryBadAnswerIsAFailedReadingAndTheNextReadingIsItsOwn) {
    constexpr int kTimeoutMs = 200;  // the quiet span behind a failure is 100 ms
    // A lost TCP segment comes again after the sender's retransmission
    // time-out, at least 200 ms on Linux.
    constexpr int kLostSegmentMs = 200;
    using Part = ScriptedChamber::Part;
    struct Case {
        const char* name;
        std::vector<Part> answer;
        double value;  // the answer's temperature when it is good, else NAN
        double setPoint = 25.0;
    };
    const std::string digits(3000, '9');
    const std::vector<Case> cases = {
        {"split over two segments", {{0, "A0 01"}, {30, "2.3 025.0"}}, 12.3},
        {"silent", {}, NAN},
        {"late, inside the quiet span", {{kTimeoutMs + 40, "A0 099.1 025.0"}}, NAN},
        {"late, past the quiet span", {{kTimeoutMs + 150, "A0 099.2 025.0"}}, NAN},
        {"letters", {{0, "A0 XYZ"}}, NAN},
        {"the head alone", {{0, "A0 "}}, NAN},
        {"a sign alone", {{0, "A0 - 025.0"}}, NAN},
        {"3,000 digits", {{0, "A0 " + digits}}, NAN},
        {"3,000 digits split", {{0, "A0 " + digits.substr(0, 900)}, {20, digits.substr(900) + " 025.0"}}, NAN},
        {"a set point with a tail", {{0, "A0 030.0 025.0x"}}, NAN},
        {"cut after a digit for good", {{0, "A0 0"}}, NAN},
        {"the temperature alone", {{0, "A0 012.3"}}, 12.3, 12.3},
        {"the set point cut by a pause past the quiet span", {{0, "A0 012.3 01"}, {0, "2.3", 2 * kLostSegmentMs}},
         NAN},
        {"the rest behind a lost segment", {{0, "A0 0"}, {0, "12.3 025.0", kLostSegmentMs}}, 12.3},
        {"the set point's end behind a lost segment", {{0, "A0 012.3 01"}, {0, "2.3", kLostSegmentMs}}, 12.3,
         12.3},
        {"a NUL among the digits", {{0, std::string("A0 01\0 2.3 012.3", 16)}}, NAN},
        {"two answers in one", {{0, "A0 012.3 025.0 A0 013.0 025.0"}}, NAN},
    };
    // Each case, then two good readings of their own.
    std::vector<std::vector<Part>> script;
    std::vector<double> expected, expectedSetPoint;
    for (size_t k = 0; k < cases.size(); ++k) {
        script.push_back(cases[k].answer);
        expected.push_back(cases[k].value);
        expectedSetPoint.push_back(cases[k].setPoint);
        for (int j = 1; j <= 2; ++j) {
            const double v = 40.0 + double(k) + j / 10.0;
            char text[40];
            std::snprintf(text, sizeof text, "A0 %05.1f 025.0", v);
            script.push_back({{0, text}});
            expected.push_back(v);
            expectedSetPoint.push_back(25.0);
        }
    }
    ScriptedChamber chamber(script);
    dev = DEV_Create(CTST40_Create);
    ASSERT_NE(dev, nullptr);
    std::wcscpy(dev->link.host, L"127.0.0.1");
    dev->link.port = chamber.port();
    dev->link.timeout = kTimeoutMs;
    ASSERT_EQ(dev->ops.OpOpen(dev), 0);
    int wrong = 0;
    double lastValue = 0, lastTime = 0;
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(cases[i / 3].name + std::string(i % 3 ? ", a following reading" : ""));
        double value = -1, time = -1, setPoint = -1;
        const int r = dev->ops.OpGetSignal(dev, 1, 0, &value, &time, nullptr);
        dev->ops.OpGetSignal(dev, 0, 1, &setPoint, nullptr, nullptr);
        if (r == 0) {
            const bool right = !std::isnan(expected[i]) && value == expected[i] &&
                               setPoint == expectedSetPoint[i] && time != lastTime;
            wrong += right ? 0 : 1;
            EXPECT_TRUE(right) << "read " << value << " (set point " << setPoint << ") with result 0";
            lastValue = value;
            lastTime = time;
        } else {
            EXPECT_EQ(value, lastValue) << "a failed reading keeps the last value";
            // A reply that is no reading marks the records (status 2) at its
            // time; a failed exchange read nothing and leaves them.
            if (r != 2) {
                EXPECT_EQ(time, lastTime) << "a failed reading gets no fresh time";
            }
            if (i % 3 == 0) {
                EXPECT_TRUE(std::isnan(expected[i])) << "a good answer failed: " << r;
            }
            if (i % 3 == 2) {
                ADD_FAILURE() << "the line never recovered: " << r;
            }
        }
    }
    EXPECT_EQ(wrong, 0) << "of " << expected.size() << " readings";
    dev->ops.OpClose(dev);
}

// A reading is stamped halfway between the query and the last byte of its
// reply. The quiet span that tells a bare reply is whole comes behind that
// byte, and a stamp at its end lay half the span late.
TEST_F(CtsT40TcpTest, ReadingIsStampedAtTheLastByteOfItsReply) {
    // The span at twice its length, and the chamber tells the driver's waits
    // nothing: the span passes in full on the clock of the stamps.
    drvtest::TimeScale scale(2);
    const double span = DRV_Ms(300);
    // The reply's rest comes well within the span, but after its first part.
    const int restMs = static_cast<int>(span / 4);
    ScriptedChamber chamber({{{0, "A0 01"}, {restMs, "2.3 025.0"}}}, false);
    dev = DEV_Create(CTST40_Create);
    ASSERT_NE(dev, nullptr);
    std::wcscpy(dev->link.host, L"127.0.0.1");
    dev->link.port = chamber.port();
    ASSERT_EQ(dev->ops.OpOpen(dev), 0);
    const double before = CLK_NowMs();
    double value = -1, time = -1;
    ASSERT_EQ(dev->ops.OpGetSignal(dev, 1, 0, &value, &time, nullptr), 0);
    EXPECT_EQ(value, 12.3);
    const ScriptedChamber::Times sent = chamber.TimesOf(0);
    // Not before the last part went out...
    EXPECT_GE(time, (before + sent.lastPart) / 2);
    // ...and without the quiet span behind it: a bound half a span short of
    // a stamp at the span's end, whatever the line's few ms.
    EXPECT_LT(time, (sent.asked + sent.lastPart) / 2 + span / 4);
    dev->ops.OpClose(dev);
}

// A reply the driver cannot take as text (a NUL among its bytes) is a failed
// exchange in the link's count of failures in a row, as a time-out is; a
// good exchange clears the count.
TEST_F(CtsT40TcpTest, AReplyWithANulIsAFailedExchange) {
    const std::string nul("A0 01\0 2.3 012.3", 16);
    ScriptedChamber chamber({{{0, "A0 012.3 025.0"}}, {{0, nul}}, {{0, nul}}, {{0, "A0 013.3 025.0"}}});
    dev = DEV_Create(CTST40_Create);
    ASSERT_NE(dev, nullptr);
    std::wcscpy(dev->link.host, L"127.0.0.1");
    dev->link.port = chamber.port();
    ASSERT_EQ(dev->ops.OpOpen(dev), 0);
    const std::pair<int, uint32_t> expected[] = {{0, 0}, {ERROR_INVALID_DATA, 1}, {ERROR_INVALID_DATA, 2}, {0, 0}};
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        double value = -1;
        EXPECT_EQ(dev->ops.OpGetSignal(dev, 1, 0, &value, nullptr, nullptr), expected[i].first);
        EXPECT_EQ(COM_GetErrors(&dev->link), expected[i].second);
    }
    dev->ops.OpClose(dev);
}

}  // namespace
