// Every simulated CCD unit starts, answers on its own line and can be
// started the way the stand-alone program starts it.
#include <gtest/gtest.h>

#include "sim/ccd/ccd_frames.h"
#include "sim/ccd/ccd_sim.h"
#include "sim/selftest/net_talk.h"
#include "sim/selftest/port_talk.h"

namespace vsim::ccd {
namespace {

using test::PortTalk;

TEST(CcdUnits, EveryUnitStartsAndAnswers) {
    const std::vector<std::string> names = CcdModelNames();
    ASSERT_EQ(names.size(), 19u);
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(IsCcdModel(name));
        EXPECT_FALSE(CcdModelSummary(name).empty());
        CcdSim unit(name);
        // The tester sends its module's status from its first tick on, which
        // on a loaded machine comes before the port below has set the line's
        // rate: that frame would wait on the line as noise ahead of the reply.
        if (name == "ORVAN-KESTREL") unit.Set("status_period_ms", 0);
        ASSERT_TRUE(unit.Start());
        PortTalk port(unit.line());
        if (name == "DUNOK-CCD") {
            port.Write("1234");
            EXPECT_EQ(port.Read(2), "\xE1\x98");
        } else if (name == "ORVAN-KESTREL") {
            port.Write(OrvkFrame(kOrvkRequestMagic, kOrvkIdentify, ""));
            const std::string reply = port.Read(72);
            EXPECT_EQ(reply.substr(0, 4), "\x10\x32\xCD\xF1");
            OrvkParsed f;
            ASSERT_EQ(TakeOrvkFrame(reply, kOrvkReplyMagic, f), 1);
            EXPECT_EQ(f.cmd, kOrvkIdentify);
            EXPECT_TRUE(f.crcOk);
        } else {
            EXPECT_EQ(port.Ask("#DTr\n").substr(0, 3), "DTr");
        }
    }
    EXPECT_FALSE(IsCcdModel("ZELM"));
    EXPECT_THROW(CcdSim("NO-SUCH"), std::invalid_argument);
}

TEST(CcdUnits, StartedAsTheStandAloneProgramDoes) {
    std::string error;
    EXPECT_EQ(StartCcdSim("NO-SUCH", -1, "", {}, &error), nullptr);
    EXPECT_NE(error.find("NO-SUCH"), std::string::npos);
    EXPECT_EQ(StartCcdSim("QOZ", -1, "", {{"no_such_knob", 1}}, &error), nullptr);
    EXPECT_NE(error.find("no_such_knob"), std::string::npos);
    std::unique_ptr<CcdSim> pty = StartCcdSim("MOLA20", -1, "", {{"model", 7}}, &error);
    ASSERT_NE(pty, nullptr);
    PortTalk port(pty->line());
    EXPECT_EQ(port.Ask("#DTr\n"), "DTrMOLA20DAD600");
    std::unique_ptr<CcdSim> tcp = StartCcdSim("VRELM10DAD", 0, "127.0.0.1", {}, &error);
    ASSERT_NE(tcp, nullptr);
    ASSERT_TRUE(tcp->tcp());
    PortTalk link(test::ConnectTcp("127.0.0.1", tcp->port()), '\n', true);
    EXPECT_EQ(link.Ask("#XNr\n"), "XNrVRELM10DAD");
}

}  // namespace
}  // namespace vsim::ccd
