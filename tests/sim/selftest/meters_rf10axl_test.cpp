// The simulated fluorescence detector: the ENQ/ACK link with checked
// frames and EOT, answers in checked blocks, the settings commands, a scan
// that takes its time and its text, and the link's faults.
#include <string>

#include <gtest/gtest.h>

#include "sim/meters/rf10axl_model.h"
#include "sim/selftest/port_talk.h"

namespace vsim::meters {
namespace {

// The control bytes of the link. Either side opens with ENQ, each checked frame or block is
// answered by ACK or NAK, and EOT ends a turn or refuses a command. The fixture plays the
// station's half of this by hand, so the tests can also break it at a chosen byte.
constexpr char kStx = 0x02, kEtx = 0x03, kEot = 0x04, kEnq = 0x05, kAck = 0x06, kNak = 0x15;

// The check byte covers the text and the ETX but not the STX: the sum starts at 3, the value of
// kEtx, and keeps its low 7 bits. For "Z" that is 3 + 0x5A = 0x5D; for "Q1" it is 0x85, cut to
// 0x05.
std::string Frame(const std::string& cmd) {
    unsigned sum = 3;
    for (unsigned char b : cmd) sum += b;
    return std::string(1, kStx) + cmd + kEtx + char(sum & 0x7F);
}

class Rf10axl : public ::testing::Test {
protected:
    Rf10axl() : sim(Rf10axlModel()) {}
    void SetUp() override {
        sim.UseManualClock();
        ASSERT_TRUE(sim.Start());
        port = std::make_unique<test::PortTalk>(sim);
        ASSERT_TRUE(port->ok());
    }
    // Gives "" when no byte comes in time, which equals none of the control bytes, so callers see
    // silence as a failed comparison.
    std::string Byte() { return port->Read(1, 2000); }
    // The station's side of one exchange; the answer text of a query, or
    // "!" and the byte that ended it otherwise.
    std::string Exchange(const std::string& cmd, bool query) {
        port->Write(std::string(1, kEnq));
        if (Byte() != std::string(1, kAck)) return "!enq";
        port->Write(Frame(cmd));
        const std::string r = Byte();
        // A refusal gives "!" and EOT, a rejected frame "!" and NAK, and silence a bare "!".
        if (r != std::string(1, kAck)) return "!" + r;
        // The station's EOT hands over the turn; for a query the detector then opens its answer
        // with an ENQ of its own.
        port->Write(std::string(1, kEot));
        if (!query) return "";
        if (Byte() != std::string(1, kEnq)) return "!answer";
        port->Write(std::string(1, kAck));
        std::string text;
        // A long answer comes in several blocks. Each ACK asks for what follows, either another
        // STX or the EOT that completes the text.
        for (;;) {
            const std::string b = Byte();
            if (b == std::string(1, kEot)) return text;
            if (b != std::string(1, kStx)) return "!block";
            std::string block;
            // A timeout's "" differs from ETX too, so the body must test for it or the loop would
            // never end.
            for (std::string c = Byte(); c != std::string(1, kEtx); c = Byte()) {
                if (c.empty()) return "!short";
                block += c;
            }
            // The same check as in Frame, over this block's text alone.
            unsigned sum = 3;
            for (unsigned char ch : block) sum += ch;
            if (Byte() != std::string(1, char(sum & 0x7F))) {
                port->Write(std::string(1, kNak));
                return "!sum";
            }
            text += block;
            port->Write(std::string(1, kAck));
        }
    }
    DollarSim sim;
    std::unique_ptr<test::PortTalk> port;
};

TEST_F(Rf10axl, SettingsAndTheIntensityOverTheLink) {
    EXPECT_EQ(Exchange("Q1", false), "");
    EXPECT_EQ(Exchange("V", true), "123.456");
    const struct {
        const char* cmd;
        const char* name;
        double value;
    } cases[] = {{"WM350", "ex_wl", 350}, {"WX450", "em_wl", 450}, {"C4", "time_constant", 4},
                 {"G0", "sensitivity", 0}, {"I3", "gain", 3},       {"H1", "output_mode", 1}};
    for (const auto& c : cases) {
        EXPECT_EQ(Exchange(c.cmd, false), "") << c.cmd;
        EXPECT_EQ(sim.Get(c.name), c.value) << c.cmd;
    }
    // Values outside what a command takes, an unknown command, and FR0 before any scan has run are
    // all refused with EOT in place of ACK.
    for (const char* bad : {"WM150", "C5", "G3", "I0", "XYZ", "FR0"})
        EXPECT_EQ(Exchange(bad, false), std::string("!") + kEot) << bad;
    EXPECT_EQ(Exchange("Z", false), "");
    EXPECT_EQ(Exchange("ES", false), "");
    EXPECT_EQ(sim.Get("autozeros"), 1);
    EXPECT_EQ(sim.Get("events"), 1);
}

TEST_F(Rf10axl, TheLinksFaults) {
    sim.Set("nak_frames", 1);
    port->Write(std::string(1, kEnq));
    EXPECT_EQ(Byte(), std::string(1, kAck));
    port->Write(Frame("Z"));
    EXPECT_EQ(Byte(), std::string(1, kNak));
    // After a NAK the frame alone is repeated, without a new ENQ.
    port->Write(Frame("Z"));  // again: taken
    EXPECT_EQ(Byte(), std::string(1, kAck));
    port->Write(std::string(1, kEot));
    // Flipping the lowest bit turns the right check 0x5D into 0x5C, while the text stays whole.
    std::string bad = Frame("Z");
    bad.back() = char(bad.back() ^ 1);
    port->Write(std::string(1, kEnq));
    EXPECT_EQ(Byte(), std::string(1, kAck));
    port->Write(bad);
    EXPECT_EQ(Byte(), std::string(1, kNak));
    sim.Set("silent_enq", 1);
    port->Write(std::string(1, kEnq));
    EXPECT_EQ(port->Read(1, 300), "");
    sim.Set("eot_frames", 1);
    EXPECT_EQ(Exchange("Q1", false), std::string("!") + kEot);
    sim.Set("bad_sum_blocks", 1);
    // The fault was set for one block, so the same query succeeds on the next line.
    EXPECT_EQ(Exchange("V", true), "!sum");
    EXPECT_EQ(Exchange("V", true), "123.456");
    // "Z" went out three times, but only the frame that was acknowledged counts.
    EXPECT_EQ(sim.Get("autozeros"), 1);
}

TEST_F(Rf10axl, AScanTakesItsTimeAndIsReadInBlocks) {
    EXPECT_EQ(Exchange("M2", false), "");
    EXPECT_EQ(Exchange("KX400 450", false), std::string("!") + kEot);  // X runs the excitation side
    EXPECT_EQ(Exchange("KM400 450", false), "");
    EXPECT_EQ(Exchange("J2", false), "");
    EXPECT_EQ(Exchange("L", false), "");
    EXPECT_EQ(Exchange("FR0", true), std::string("!") + kEot);  // still scanning: 51 nm at 600 nm/min
    // 400 to 450 nm with both ends is 51 points; 600 nm/min is 10 nm a second, so the scan needs
    // 5.1 s.
    sim.AdvanceClock(5100);
    const std::string text = Exchange("FR0", true);
    // A 39-character head, then 8 characters a point: 39 + 408 = 447.
    ASSERT_EQ(text.size(), 39u + 8u * 51u);
    EXPECT_EQ(text.substr(0, 39), "S 2 400 450 350 450 051 10000 -1000 2 1");
    EXPECT_EQ(text.substr(39, 8), DollarFormat("%8.2f", Rf10axlSpectrum(1, 400)));
    // Points lie 1 nm apart, so number 20 is 400 + 20 = 420 nm.
    EXPECT_EQ(text.substr(39 + 8 * 20, 8), DollarFormat("%8.2f", Rf10axlSpectrum(1, 420)));
}

}  // namespace
}  // namespace vsim::meters
