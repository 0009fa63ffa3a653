// The stand-alone simulator a user tries the station with: `--list` names
// the models of every family it serves, and a started model answers where
// its printed lines say: on the port that its VELTAR_COMPORTS line gives
// the station, through the program's own serial port, or at the IP and port
// it names for the device's setup, until it is stopped. (The network units
// on their drivers' fixed ports are in selftest/privnet/.)
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "sim/ccd/ccd_sim.h"
#include "sim/dollar/dollar_models.h"
#include "sim/hash/hash_models.h"
#include "sim/netmod/netmod_models.h"
#include "sim/selftest/net_talk.h"
#include "sim/selftest/tool_talk.h"
#include "support/test_support.h"

namespace {

using vsim::test::After;
using vsim::test::Tool;

const char kComLead[] = "start the station with: VELTAR_COMPORTS=\"";

// The pty entry of the second line (without the quotes) for COM n.
std::string ComEntry(Tool& tool, int n) {
    const std::string entry = After(tool.Line(), kComLead);
    const std::string com = "COM" + std::to_string(n) + "=";
    if (entry.size() < com.size() + 1 || entry.rfind(com, 0) != 0) return std::string();
    return entry.substr(com.size(), entry.size() - com.size() - 1);
}

// The pty entry a unit started on a pty prints for COM n, after its first
// line has named it ("" when the lines are not so).
std::string PtyOf(Tool& tool, const std::string& model, int n) {
    const std::string first = tool.Line();
    if (first.rfind(model + " on /dev/pts/", 0) != 0) {
        ADD_FAILURE() << first;
        return std::string();
    }
    return ComEntry(tool, n);
}

// The answer up to `end` to request on COM n at baud ("" without a port).
std::string AskCom(int n, DWORD baud, const std::string& request, char end) {
    HANDLE port = vsim::test::OpenCom(n, baud);
    if (port == INVALID_HANDLE_VALUE) {
        ADD_FAILURE() << "COM" << n << ": " << GetLastError();
        return std::string();
    }
    const vsim::test::Link link = vsim::test::ComLink(port);
    const std::string reply = link.write(request) ? vsim::test::ReadUntil(link, end) : std::string();
    CloseHandle(port);
    return reply;
}

// "NAME on ADDRESS port PORT (...)": the address and port.
bool Where(const std::string& line, const std::string& name, std::string* address, int* port) {
    char a[64] = "";
    const std::string format = name + " on %63s port %d (";
    return std::sscanf(line.c_str(), format.c_str(), a, port) == 2 && (*address = a, true);
}

TEST(VeltarSimTool, ListNamesTheModelsOfEveryFamily) {
    Tool tool({"--list"});
    std::vector<std::string> lines;
    for (std::string line = tool.Line(); !line.empty(); line = tool.Line()) lines.push_back(line);
    const auto named = [&](const std::string& model) {
        return std::find_if(lines.begin(), lines.end(), [&](const std::string& l) {
                   return l.substr(0, l.find(' ')) == model;
               }) != lines.end();
    };
    for (const std::string& model : vsim::LineModelNames()) EXPECT_TRUE(named(model)) << model;
    for (const std::string& model : vsim::ccd::CcdModelNames()) EXPECT_TRUE(named(model)) << model;
    for (const auto& m : vsim::netmod::NetmodModels()) EXPECT_TRUE(named(m.name)) << m.name;
    for (const char* other : {"BAROVEL1", "MODBUS-RTU", "WEZO2800", "YL9160", "LOOPSM", "NVV7000", "LC-7080"})
        EXPECT_TRUE(named(other)) << other;
    // The links only the program stands in for say how to switch it on.
    for (const char* inside : {"BREMO30HID", "LCT5100"}) {
        EXPECT_TRUE(named(inside)) << inside;
        for (const std::string& l : lines)
            if (l.rfind(inside, 0) == 0) EXPECT_NE(l.find("start the station with VELTAR_"), std::string::npos) << l;
    }
    EXPECT_EQ(tool.Stop(), 0);
}

TEST(VeltarSimTool, TheModelAnswersOnThePortItsLineNames) {
    vtest::TempDir tmp;
    Tool tool({"ZELM", "--com", "3"});
    const std::string pty = PtyOf(tool, "ZELM", 3);
    ASSERT_FALSE(pty.empty());
    vtest::MapComPorts(tmp, {{3, pty}});
    EXPECT_EQ(AskCom(3, 9600, "$?IT\r", '\r'), "$ZELM-A-SW1.2-SN0815\r");
    EXPECT_EQ(tool.Stop(), 0);
    EXPECT_EQ(tool.Line(), "1 commands, 0 key bytes, 0 ignored for line settings");
}

// A network module that also has a serial line serves it when a COM number
// is asked for, and two of them take the numbers they were given.
TEST(VeltarSimTool, NetworkModulesOnAPtyTakeTheComNumbersAsked) {
    vtest::TempDir tmp;
    Tool pda({"NVDA7000", "--com", "4"});
    Tool valve({"NVVA7000", "--com", "5"});
    const std::string pdaPty = PtyOf(pda, "NVDA7000", 4);
    const std::string valvePty = PtyOf(valve, "NVVA7000", 5);
    ASSERT_FALSE(pdaPty.empty());
    ASSERT_FALSE(valvePty.empty());
    vtest::MapComPorts(tmp, {{4, pdaPty}, {5, valvePty}});
    for (const auto& [com, baud, stem] : {std::tuple{4, 230400, "NVDA7"}, std::tuple{5, 115200, "NVVA7"}}) {
        SCOPED_TRACE(com);
        HANDLE port = vsim::test::OpenCom(com, static_cast<DWORD>(baud));
        ASSERT_NE(port, INVALID_HANDLE_VALUE) << GetLastError();
        EXPECT_EQ(vsim::test::AskFrameA(vsim::test::ComLink(port), 0x0000).substr(0, 5), stem);
        CloseHandle(port);
    }
    EXPECT_EQ(pda.Stop(), 0);
    EXPECT_EQ(valve.Stop(), 0);
}

// On the network each unit prints the IP and port to enter on the device's
// "Communication" page, and answers there; units with a serial line beside
// it are told to be switched to "Ethernet". The network modules and
// ORVAN-KESTREL are there unless asked otherwise, the other CCD units with
// --tcp.
TEST(VeltarSimTool, NetworkUnitsPrintWhatToEnterInTheDeviceSetup) {
    using vsim::test::Link;
    struct Case {
        std::vector<std::string> args;
        bool alsoSerial;
        std::function<std::string(const Link&)> ask;  // its answer's start; null: connecting is enough
        const char* answer;
    };
    const Case cases[] = {
        {{"NVDA7000"}, true, [](const Link& l) { return vsim::test::AskFrameA(l, 0x0000).substr(0, 5); }, "NVDA7"},
        {{"ORVAN-KESTREL"}, true, nullptr, ""},
        {{"QOZ", "--tcp"}, true,
         [](const Link& l) { return l.write("#DTr\n") ? vsim::test::ReadUntil(l, '\n').substr(0, 6) : ""; }, "DTrQOZ"},
        {{"WEZO2800"}, false, nullptr, ""},
        {{"YL9160"}, false, nullptr, ""},
    };
    for (const Case& c : cases) {
        const std::string model = c.args.front();
        SCOPED_TRACE(model);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--port", "0"});
        Tool tool(args);
        std::string address;
        int port = 0;
        ASSERT_TRUE(Where(tool.Line(), model, &address, &port));
        EXPECT_EQ(address, "127.0.0.1");
        EXPECT_EQ(tool.Line(), std::string("on the device's \"Communication\" page ") +
                                   (c.alsoSerial ? "choose \"Ethernet\" and " : "") + "enter IP " + address +
                                   " (port " + std::to_string(port) + ")");
        const int fd = vsim::test::ConnectTcp(address, static_cast<uint16_t>(port));
        ASSERT_GE(fd, 0);
        if (c.ask) EXPECT_EQ(c.ask(vsim::test::SocketLink(fd)), c.answer);
        close(fd);
        EXPECT_EQ(tool.Stop(), 0);
    }
}

TEST(VeltarSimTool, CcdUnitsServeTheirSerialLine) {
    vtest::TempDir tmp;
    Tool tool({"MOLA18", "--com", "2", "--set", "model=7"});
    const std::string pty = PtyOf(tool, "MOLA18", 2);
    ASSERT_FALSE(pty.empty());
    vtest::MapComPorts(tmp, {{2, pty}});
    EXPECT_EQ(AskCom(2, 57600, "#MDr\n", '\n').rfind("MDr", 0), 0u);
    EXPECT_EQ(tool.Stop(), 0);
}

// The loop plug's entry carries its lines file: the program's serial port
// then sees the plug's echo and the input it was started with.
TEST(VeltarSimTool, TheLoopPlugEchoesAndDrivesItsInputs) {
    vtest::TempDir tmp;
    Tool tool({"LOOPSM", "--com", "6", "--set", "inputs=1"});
    const std::string entry = PtyOf(tool, "LOOPSM", 6);
    ASSERT_NE(entry.find(",lines="), std::string::npos) << entry;
    vtest::MapComPorts(tmp, {{6, entry}});
    HANDLE port = vsim::test::OpenCom(6, 9600);
    ASSERT_NE(port, INVALID_HANDLE_VALUE) << GetLastError();
    const vsim::test::Link link = vsim::test::ComLink(port);
    ASSERT_TRUE(link.write("ABCDE\r"));
    EXPECT_EQ(vsim::test::ReadUntil(link, '\r'), "ABCDE\r");
    DWORD status = 0;
    ASSERT_TRUE(GetCommModemStatus(port, &status));
    EXPECT_EQ(status & (MS_CTS_ON | MS_DSR_ON), MS_CTS_ON);
    CloseHandle(port);
    EXPECT_EQ(tool.Stop(), 0);
}

TEST(VeltarSimTool, UnknownModelsAndOptionsAreRefused) {
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"NO-SUCH-MODEL"}, {"ZELM", "--tcp"}, {"NVLM7000", "--tcp"}, {"YL9160", "--com", "2"},
             {"NVDA7000", "--set", "x=1"}, {"NVDA7000", "--pty", "--tcp"}}) {
        SCOPED_TRACE(args.front() + " " + (args.size() > 1 ? args[1] : ""));
        Tool tool(args);
        EXPECT_EQ(tool.Exit(), 2);
    }
}

// A unit the program stands in for itself is not started: the tool says
// how to start the station instead.
TEST(VeltarSimTool, InProgramStandInsAreNamedInsteadOfStarted) {
    Tool tool({"BREMO30HID"}, true);
    const std::string text = tool.Line();
    EXPECT_NE(text.find("start the station with VELTAR_HID=sim"), std::string::npos) << text;
    EXPECT_EQ(tool.Exit(), 1);
}

}  // namespace
