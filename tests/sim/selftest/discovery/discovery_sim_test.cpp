// The simulated modules' answers to the LAN search, over the loopback: a
// socket bound to 127.0.0.1 broadcasts the search exactly as written in the
// protocol description and collects what comes back. These tests bind the
// fixed search ports (CTest lock "veltar_discovery_port").
#include "sim/netmod/discovery_sim.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "sim/selftest/net_talk.h"

namespace vsim::netmod {
namespace {

// The answers to the queries the simulator has heard so far: once it has
// `queries` and nothing waits to go out, exactly the datagrams it sent since
// `from` (moved on here) are taken. Nothing waits for a silence.
std::vector<test::UdpTalk::Datagram> Answers(test::UdpTalk& station, const DiscoverySim& lan, size_t queries,
                                             size_t& from) {
    // The query count has to come first: before the broadcast arrives the simulator is idle too,
    // and WaitIdle alone could return with nothing answered yet.
    EXPECT_TRUE(lan.WaitForQueries(queries));
    EXPECT_TRUE(lan.WaitIdle());
    const size_t sent = lan.AnswersSent();
    // AnswersSent counts from the simulator's start, so the difference is what this round brought.
    // With two answers to a first query and one to a second, the totals 2 and 3 make the second
    // call take one datagram.
    auto got = station.Take(sent - from);
    EXPECT_EQ(got.size(), sent - from);
    from = sent;
    return got;
}

using test::Bytes;
using test::Hex;
using test::UdpTalk;

// Type and model get the same text. Only the last byte of the hardware address is set, which lets
// a test match an answer to the module that sent it.
Gen1Module Gen1(const std::string& address, const std::string& netName, const std::string& model,
                uint8_t macLast) {
    Gen1Module m;
    m.address = address;
    m.id.netName = netName;
    m.id.type = model;
    m.id.model = model;
    m.id.mac[5] = macLast;
    return m;
}

TEST(DiscoverySim, FirstGenerationModulesAnswerTheBroadcastFromTheirOwnAddresses) {
    DiscoverySim lan;
    lan.AddGen1(Gen1("127.0.0.2", "WEXAR5", "NVDA7000", 0x02));
    lan.AddGen1(Gen1("127.0.0.3", "WEXAR5", "NVDA7000", 0x03));
    lan.AddGen1(Gen1("127.0.0.4", "WEXAR7", "NVDC7000", 0x04));  // another model
    Gen1Module short191 = Gen1("127.0.0.5", "WEXAR5", "NVLM7000", 0x05);
    // One byte short of the 192 the other modules send.
    short191.dataSize = 191;
    lan.AddGen1(short191);
    Gen1Module badCrc = Gen1("127.0.0.6", "WEXAR5", "NVLM7000", 0x06);
    badCrc.badCrc = true;
    lan.AddGen1(badCrc);
    ASSERT_TRUE(lan.Start());

    // The station is bound to the port on which the answers arrive, and the simulator must see
    // that same port as the query's source.
    UdpTalk station("127.0.0.1", kGen1ReplyPort);
    ASSERT_TRUE(station.ok());
    ASSERT_TRUE(station.SendTo("255.255.255.255", kGen1SearchPort, Bytes("CD F1 00 00 00 00 00 09 F9 38 A8 DF")));
    size_t from = 0;
    const auto answers = Answers(station, lan, 1, from);
    const DiscoveryQuery q = lan.Queries().at(0);
    EXPECT_EQ(q.from, "127.0.0.1");
    EXPECT_EQ(q.fromPort, kGen1ReplyPort);

    std::map<std::string, Frame> byAddress;
    for (const auto& d : answers) {
        Frame f;
        // A frame with a wrong checksum still counts as taken and returns 1; only crcOk tells it
        // apart, which the last check of this test relies on.
        ASSERT_EQ(TakeFrame(Proto::A, kMagicReplyA, d.bytes, kMaxDataA, f), 1) << Hex(d.bytes);
        byAddress[d.from] = f;
    }
    ASSERT_EQ(byAddress.size(), 5u);
    // The short answer and the one with the bad checksum are left out here and checked on their
    // own below.
    for (const char* a : {"127.0.0.2", "127.0.0.3", "127.0.0.4"}) {
        SCOPED_TRACE(a);
        const Frame& f = byAddress[a];
        EXPECT_TRUE(f.crcOk);
        EXPECT_EQ(f.cmd, kCmdFind);
        EXPECT_EQ(f.seq, 0);
        EXPECT_EQ(f.data.size(), 192u);
        EXPECT_EQ(uint8_t(f.data[77]), uint8_t(a[8] - '0'));
    }
    // The explicit length keeps the zero byte in the expected string, so the name's terminator is
    // compared as well.
    EXPECT_EQ(byAddress["127.0.0.4"].data.substr(0, 7), std::string("WEXAR7\0", 7));
    EXPECT_EQ(byAddress["127.0.0.4"].data.substr(116, 8), "NVDC7000");
    EXPECT_EQ(byAddress["127.0.0.5"].data.size(), 191u);
    EXPECT_FALSE(byAddress["127.0.0.6"].crcOk);
}

TEST(DiscoverySim, SecondGenerationModulesGiveAddressAndNameAnswers) {
    DiscoverySim lan;
    Gen2Module converter;
    converter.address = "127.0.0.7";
    converter.id.deviceName = "Tavo;WEZO2800";
    converter.id.further = "SN 1001";
    converter.id.mac = {0, 0x50, 0xC2, 0, 0, 7};
    lan.AddGen2(converter);
    Gen2Module unnamed;  // gives its address, never its name
    unnamed.address = "127.0.0.8";
    unnamed.nameAnswer = false;
    unnamed.id.mac = {0, 0x50, 0xC2, 0, 0, 8};
    lan.AddGen2(unnamed);
    ASSERT_TRUE(lan.Start());

    UdpTalk station("127.0.0.1", kGen2ReplyPort);
    ASSERT_TRUE(station.ok());
    ASSERT_TRUE(station.SendTo("127.255.255.255", kGen2SearchPort, Bytes("00 01 00 F6")));
    size_t from = 0;
    auto first = Answers(station, lan, 1, from);
    ASSERT_TRUE(station.SendTo("127.255.255.255", kGen2SearchPort, Bytes("00 01 00 E2")));
    // Queries are counted from the simulator's start, so the second round waits for two in all,
    // while from skips the address answers already taken.
    auto second = Answers(station, lan, 2, from);
    ASSERT_EQ(first.size(), 2u);
    for (const auto& d : first) {
        EXPECT_EQ(d.bytes.size(), 30u);
        EXPECT_EQ(Hex(d.bytes.substr(0, 4)), "00 00 00 F7");
        EXPECT_EQ(d.bytes[8], 'X');
        // The last of the 30 bytes is the last byte of the module's hardware address.
        EXPECT_EQ(uint8_t(d.bytes[29]), d.from == "127.0.0.7" ? 7 : 8);
    }
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].from, "127.0.0.7");
    EXPECT_EQ(Hex(second[0].bytes.substr(0, 4)), "00 00 00 D2");
    EXPECT_EQ(second[0].bytes.substr(97, 14), std::string("Tavo;WEZO2800\0", 14));
    EXPECT_EQ(second[0].bytes.substr(31, 8), std::string("SN 1001\0", 8));
    EXPECT_EQ(lan.Queries().size(), 2u);
}

TEST(DiscoverySim, OtherQueriesGetNoAnswerAndNobodyAnswersWhenNoModuleIsThere) {
    DiscoverySim lan;
    lan.AddGen1(Gen1("127.0.0.2", "WEXAR5", "NVDA7000", 2));
    ASSERT_TRUE(lan.Start());
    UdpTalk station("127.0.0.1", kGen1ReplyPort);
    // Only the last byte differs from the search that modules answer: DE instead of DF.
    std::string wrongCrc = Bytes("CD F1 00 00 00 00 00 09 F9 38 A8 DE");
    ASSERT_TRUE(station.SendTo("255.255.255.255", kGen1SearchPort, wrongCrc));
    // This one is properly encoded but carries a command other than kCmdFind. Both queries are
    // recorded although neither is answered.
    ASSERT_TRUE(station.SendTo("255.255.255.255", kGen1SearchPort, EncodeA(kMagicRequestA, 0, 0x0901, "")));
    size_t from = 0;
    EXPECT_TRUE(Answers(station, lan, 2, from).empty());
    EXPECT_EQ(lan.Queries().size(), 2u);
    EXPECT_EQ(lan.AnswersSent(), 0u);
    // The first simulator has to give up the search port before the next one can start.
    lan.Stop();

    DiscoverySim empty;
    ASSERT_TRUE(empty.Start());
    ASSERT_TRUE(station.SendTo("255.255.255.255", kGen1SearchPort, Bytes("CD F1 00 00 00 00 00 09 F9 38 A8 DF")));
    // A new simulator counts its answers from zero, so the old position must not be carried over.
    from = 0;
    EXPECT_TRUE(Answers(station, empty, 1, from).empty());
    // With no answers counted, Answers takes no datagrams and would miss a stray one; this look at
    // the socket would find it.
    EXPECT_TRUE(station.Collect(20).empty());
}

TEST(DiscoverySim, ASecondSimulatorWaitsForTheFirstToStop) {
    DiscoverySim first;
    ASSERT_TRUE(first.Start());
    DiscoverySim impatient;
    // The ports are still held by the first simulator, so a start with this short limit gives up.
    EXPECT_FALSE(impatient.Start(40));
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        // The flag is set before the ports are released. The other way round, the second simulator
        // could start and the check could run while the flag was still false.
        stopped = true;
        first.Stop();
    });
    DiscoverySim second;
    // This is deliberately not a fatal assertion: leaving the test before the join would destroy a
    // running thread object, which ends the program.
    EXPECT_TRUE(second.Start());
    EXPECT_TRUE(stopped);  // it got the ports only once the first gave them up
    stopper.join();
}

TEST(DiscoverySim, AnswersCanComeLate) {
    DiscoverySim lan;
    Gen1Module slow = Gen1("127.0.0.2", "WEXAR5", "NVDA7000", 2);
    slow.delayMs = 100;
    lan.AddGen1(slow);
    ASSERT_TRUE(lan.Start());
    UdpTalk station("127.0.0.1", kGen1ReplyPort);
    // The time is taken before the search goes out, so the module's whole delay lies inside the
    // measured span.
    const auto asked = std::chrono::steady_clock::now();
    ASSERT_TRUE(station.SendTo("255.255.255.255", kGen1SearchPort, EncodeA(kMagicRequestA, 0, kCmdFind, "")));
    size_t from = 0;
    // WaitIdle inside Answers holds until the delayed answer has gone out, so no extra wait is
    // needed here.
    EXPECT_EQ(Answers(station, lan, 1, from).size(), 1u);
    EXPECT_GE(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(100));
}

}  // namespace
}  // namespace vsim::netmod
