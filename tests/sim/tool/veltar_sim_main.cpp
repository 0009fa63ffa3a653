// A simulated instrument for trying the program by hand, without hardware:
// it starts the named model, prints where it is and what the station needs
// to reach it, and runs until Ctrl-C.
//
//   veltar_sim MODEL [--com N] [--link PATH] [--baud N] [--pty | --tcp] [--address A] [--port N]
//                    [--clock FACTOR] [--set NAME=NUMBER]... [--text NAME=TEXT]...
//   veltar_sim --list      every model with how it talks
//
// Serial instruments answer on a pseudo-terminal and print the
// VELTAR_COMPORTS line that gives the station that pty as COM N (--com N, 1
// unless given; --link PATH adds a fixed name for the pty). Network
// instruments listen on the port their drivers use (10001, the YL9160's
// 1004) on the first loopback address 127.0.0.x where it is free, so that
// several run side by side, and print the IP to enter on the device's
// "Communication" page; --address and --port choose others. A unit with both
// ways in takes its driver's: --pty, or --com N, asks for its serial line,
// --tcp for its network port. --set and --text change the state before it
// starts (the names are those of the model's file in tests/sim/): for
// example --set control=1 for a detector already under remote control, or
// --set inputs=1 for a starter box whose start input is closed. --clock
// runs a network module's clock faster. The few links that only the program
// can stand in for (a USB-HID unit, the column oven's module bus) are listed
// with the setting that switches the program's own stand-in on. A model that
// serves a row the device list hides (the maker's internal category) says
// how to have the list show it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <csignal>
#include <pthread.h>
#include <signal.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/core/plt_files.h"
#include "platform/core/serial.h"
#include "sim/adc/eth_adc_sim.h"
#include "sim/ccd/ccd_sim.h"
#include "sim/dollar/dollar_models.h"
#include "sim/dollar/dollar_sim.h"
#include "sim/fluidics/autosampler.h"
#include "sim/fluidics/collectors.h"
#include "sim/fluidics/cpc.h"
#include "sim/fluidics/pumps.h"
#include "sim/fluidics/register_units.h"
#include "sim/fluidics/valves.h"
#include "sim/hash/hash_models.h"
#include "sim/meters/almemo_model.h"
#include "sim/meters/balance_model.h"
#include "sim/meters/bk1823a_model.h"
#include "sim/meters/centor_model.h"
#include "sim/meters/ctst40_model.h"
#include "sim/meters/digimatic_model.h"
#include "sim/meters/dt8852_model.h"
#include "sim/meters/hm8135_model.h"
#include "sim/meters/hp34401a_model.h"
#include "sim/meters/lc7080_sim.h"
#include "sim/meters/ms8218_model.h"
#include "sim/meters/rf10axl_model.h"
#include "sim/meters/ri2012_model.h"
#include "sim/meters/ri700_model.h"
#include "sim/meters/sedex_model.h"
#include "sim/meters/shodex_model.h"
#include "sim/meters/tm917_model.h"
#include "sim/meters/u1280_model.h"
#include "sim/meters/usbph_model.h"
#include "sim/meters/yl9160_sim.h"
#include "sim/netmod/netmod_models.h"
#include "sim/unit/gauge_sim.h"
#include "sim/unit/line_plug_sim.h"
#include "sim/unit/modbus_sim.h"

namespace {

volatile std::sig_atomic_t g_stop = 0;

void OnSignal(int) { g_stop = 1; }

// "9600 baud, "$" lines with CR", as the model's line reads.
std::string LineText(const vsim::DollarModel& m) {
    auto end = [](char e) { return std::string(e == '\n' ? "LF" : e == '\r' ? "CR" : "?"); };
    auto form = [&](char lead, char e) { return vsim::Cat('"', lead, "\" lines with ", end(e)); };
    std::string text = std::to_string(m.line.baud) + " baud, " + (m.line.stopBits == 2 ? "2 stop bits, " : "");
    if (m.commands.empty())
        text += m.keyCodes.empty() ? "sends unasked, takes no commands" : "takes key bytes";
    else if (m.framing == vsim::DollarFraming::TwoBytes)
        text += "\"" + std::string(1, m.lead) + "\" and one letter";
    else
        text += form(m.lead, m.end);
    if (m.altLead != 0) text += " and " + form(m.altLead, m.altEnd);
    if (!m.keyCodes.empty()) text += ", key bytes " + m.keyCodes;
    return text;
}

// The serial instruments that are not models of the line engine's list:
// each made on its own, still played by that engine.
struct Other {
    const char* name;
    const char* talk;
    // Made as a shared pointer, which deletes the unit as what it was made
    // as (the engine's destructor is not virtual).
    std::function<std::shared_ptr<vsim::DollarSim>()> serial;
};

const std::vector<Other>& Others() {
    static const std::vector<Other> others = {
        {"BAROVEL1", "115200 baud, frame A registers, sample stream",
         [] { return std::shared_ptr<vsim::DollarSim>(std::make_shared<vsim::GaugeSim>()); }},
        {"MODBUS-RTU", "19200 baud, Modbus RTU, one pressure sensor at address 1",
         [] {
             auto bus = std::make_shared<vsim::ModbusSim>();
             bus->AddSensor(1);
             return std::shared_ptr<vsim::DollarSim>(std::move(bus));
         }},
        {"ICPC", "19200 baud, Modbus RTU: an iCPC with its pressure transmitter and temperature controller",
         [] {
             auto bus = std::make_shared<vsim::ModbusSim>();
             vsim::fluidics::AddCpcSystem(*bus, vsim::fluidics::CpcModel::ICpc, true, true);
             return std::shared_ptr<vsim::DollarSim>(std::move(bus));
         }},
        {"FCPC-A", "19200 baud, Modbus RTU: the FCPC system at station 1",
         [] {
             auto bus = std::make_shared<vsim::ModbusSim>();
             vsim::fluidics::AddFcpcA(*bus, 1);
             return std::shared_ptr<vsim::DollarSim>(std::move(bus));
         }},
        {"SEDEX", "115200 baud, commands ending in \"A\", replies without an end, 12-byte data packets",
         [] { return std::shared_ptr<vsim::DollarSim>(std::make_shared<vsim::DollarSim>(vsim::meters::SedexModel())); }},
        {"SHODEX-RI10X", "9600 baud, 2 stop bits, LF-ended commands, replies ended by 0x1A",
         [] { return std::shared_ptr<vsim::DollarSim>(std::make_shared<vsim::DollarSim>(vsim::meters::ShodexRiModel())); }},
        {"RI2012", "9600 baud, one- and three-letter commands without an end, CR LF replies",
         [] { return std::shared_ptr<vsim::DollarSim>(std::make_shared<vsim::DollarSim>(vsim::meters::Ri2012Model(0))); }},
        {"RI2000", "9600 baud, one- and three-letter commands without an end, CR LF replies",
         [] { return std::shared_ptr<vsim::DollarSim>(std::make_shared<vsim::DollarSim>(vsim::meters::Ri2012Model(1))); }},
        {"RI-700II", "38400 baud, \"/\" commands with CR, replies with CR LF",
         [] { return std::shared_ptr<vsim::DollarSim>(std::make_shared<vsim::DollarSim>(vsim::meters::Ri700Model())); }},
        {"CENTOR-EASY", "9600 baud, a reading line every 50 ms, takes no commands",
         [] { return std::shared_ptr<vsim::DollarSim>(std::make_shared<vsim::DollarSim>(vsim::meters::CentorModel())); }},
        {"DT8852", "9600 baud, bursts of A5-marked messages, key bytes 99/77/88",
         [] { return std::shared_ptr<vsim::DollarSim>(std::make_shared<vsim::DollarSim>(vsim::meters::Dt8852Model())); }},
        {"TM917", "9600 baud, one 16-byte temperature frame a second, takes no commands",
         [] { return std::shared_ptr<vsim::DollarSim>(std::make_shared<vsim::DollarSim>(vsim::meters::Tm917Model())); }},
        {"ALMEMO2490", "9600 baud, commands without an end, echo and output ended by ETX",
         [] { return std::shared_ptr<vsim::DollarSim>(std::make_shared<vsim::DollarSim>(vsim::meters::AlmemoModel(0))); }},
        {"USB-pH-Meter", "9600 baud, CR-ended commands and reply lines",
         [] { return std::shared_ptr<vsim::DollarSim>(std::make_shared<vsim::DollarSim>(vsim::meters::UsbPhModel())); }},
        {"BK1823A", "9600 baud, CR-ended commands, \"D1\" answered with the display",
         [] { return std::shared_ptr<vsim::DollarSim>(std::make_shared<vsim::DollarSim>(vsim::meters::Bk1823aModel())); }},
        {"U1280", "9600 baud, SCPI-style commands ended by CR LF",
         [] { return std::shared_ptr<vsim::DollarSim>(std::make_shared<vsim::DollarSim>(vsim::meters::U1280Model())); }},
        {"PB3002", "2400 baud, MT-SICS commands ended by CR LF",
         [] { return std::shared_ptr<vsim::DollarSim>(std::make_shared<vsim::DollarSim>(vsim::meters::BalanceModel(0))); }},
        {"PX5202", "9600 baud, MT-SICS commands ended by CR LF",
         [] { return std::shared_ptr<vsim::DollarSim>(std::make_shared<vsim::DollarSim>(vsim::meters::BalanceModel(1))); }},
        {"CTS-T40", "19200 baud, framed commands with bit 7 and a check byte",
         [] { return std::shared_ptr<vsim::DollarSim>(std::make_shared<vsim::DollarSim>(vsim::meters::CtsT40Model())); }},
        {"MS8218", "2400 baud, 8-byte frames back to back, takes no commands",
         [] { return std::shared_ptr<vsim::DollarSim>(std::make_shared<vsim::DollarSim>(vsim::meters::Ms8218Model())); }},
        {"HM8135", "19200 baud, LF-ended SCPI, answers between XOFF and XON",
         [] { return std::shared_ptr<vsim::DollarSim>(std::make_shared<vsim::DollarSim>(vsim::meters::Hm8135Model())); }},
        {"HP34401A", "9600 baud, 2 stop bits, LF-ended SCPI, readings pushed after READ?",
         [] { return std::shared_ptr<vsim::DollarSim>(std::make_shared<vsim::DollarSim>(vsim::meters::Hp34401aModel(0))); }},
        {"CHF122SC", "4800 baud, 2 stop bits, CR-ended words",
         [] { return std::shared_ptr<vsim::DollarSim>(std::make_shared<vsim::DollarSim>(vsim::fluidics::Chf122scModel())); }},
        {"FC20", "9600 baud, \"$\" commands ended by CR",
         [] { return std::shared_ptr<vsim::DollarSim>(std::make_shared<vsim::DollarSim>(vsim::fluidics::Fc20Model())); }},
        {"FC203B", "19200 baud, byte-by-byte unit selection, immediate and buffered commands",
         [] { return std::shared_ptr<vsim::DollarSim>(std::make_shared<vsim::DollarSim>(vsim::fluidics::Fc203bModel(false))); }},
        {"FC204", "19200 baud, as the FC203B with remote and local swapped",
         [] { return std::shared_ptr<vsim::DollarSim>(std::make_shared<vsim::DollarSim>(vsim::fluidics::Fc203bModel(true))); }},
        {"P6000", "9600 baud, 16-byte checked frames, \"#\" acknowledgements, pressure reports",
         [] { return std::shared_ptr<vsim::DollarSim>(std::make_shared<vsim::DollarSim>(vsim::fluidics::P6000Model())); }},
        {"LINAR1000", "9600 baud, CR-ended register commands, hex replies",
         [] { return std::shared_ptr<vsim::DollarSim>(std::make_shared<vsim::DollarSim>(vsim::fluidics::Linar1000Model())); }},
        {"SEPAR3", "9600 baud, \"$\" commands, three heads",
         [] { return std::shared_ptr<vsim::DollarSim>(std::make_shared<vsim::DollarSim>(vsim::fluidics::SeparPumpModel(0))); }},
        {"SEPAR-T", "9600 baud, \"$\" commands, three channels, piston gauge",
         [] { return std::shared_ptr<vsim::DollarSim>(std::make_shared<vsim::DollarSim>(vsim::fluidics::SeparPumpModel(1))); }},
        {"SEPAR-T2", "9600 baud, \"$\" commands, three channels, oil gauge",
         [] { return std::shared_ptr<vsim::DollarSim>(std::make_shared<vsim::DollarSim>(vsim::fluidics::SeparPumpModel(2))); }},
        {"PCPP2C", "9600 baud, \"$\" commands, wash, sample and gradient inlets",
         [] { return std::shared_ptr<vsim::DollarSim>(std::make_shared<vsim::DollarSim>(vsim::fluidics::Pcpp2cModel())); }},
        {"PP03C-G", "9600 baud, CR-ended register commands, gradient program of 11 segments",
         [] { return std::shared_ptr<vsim::DollarSim>(std::make_shared<vsim::DollarSim>(vsim::fluidics::Pp03Model())); }},
        {"SEPARFLOW", "9600 baud, CR-ended register commands, valve time table",
         [] { return std::shared_ptr<vsim::DollarSim>(std::make_shared<vsim::DollarSim>(vsim::fluidics::SeparflowModel())); }},
        {"HT300L", "9600 baud, hex frames with XOR checksums behind \"$\", injections and washing",
         [] { return std::shared_ptr<vsim::DollarSim>(std::make_shared<vsim::DollarSim>(vsim::fluidics::Ht3x0lModel(1))); }},
        {"VICI-ACTUATOR", "9600 baud, CR-ended commands after the module's id character, a 10-position valve",
         [] { return std::shared_ptr<vsim::DollarSim>(std::make_shared<vsim::DollarSim>(vsim::fluidics::ValveActuatorModel(0, 10, 0))); }},
        {"NVV7000", "9600 baud, the VICI-ACTUATOR's module under the maker's name, a 10-position valve",
         [] { return std::shared_ptr<vsim::DollarSim>(std::make_shared<vsim::DollarSim>(vsim::fluidics::ValveActuatorModel(0, 10, 0))); }},
        {"DIGIMATIC", "9600 baud, \"1\" CR answered with the reading",
         [] { return std::shared_ptr<vsim::DollarSim>(std::make_shared<vsim::DollarSim>(vsim::meters::DigimaticModel())); }},
        {"RF-10AXL", "9600 baud, ENQ/ACK link with checked STX frames, spectrum scans",
         [] { return std::shared_ptr<vsim::DollarSim>(std::make_shared<vsim::DollarSim>(vsim::meters::Rf10axlModel())); }},
    };
    return others;
}

const Other* OtherNamed(const std::string& name) {
    for (const Other& o : Others())
        if (name == o.name) return &o;
    return nullptr;
}

// Units on the network alone, on their drivers' fixed port.
struct NetworkUnit {
    const char* name;
    const char* talk;
    uint16_t port;
};
const NetworkUnit kEthAdc = {"WEZO2800", "\"#\" commands, packet stream of channels A and B", 10001};
const NetworkUnit kYl9160 = {"YL9160", "diode-array detector, 824-byte frames both ways, data frames while it runs",
                             vsim::meters::Yl9160Sim::kPort};

// The COM loop plug of the loop starter and marker: a pty for the bytes and
// a lines file for the modem lines.
const char kLoopPlug[] = "LOOPSM";
const char kLoopTalk[] =
    "COM loop plug: every byte comes back, RING follows RTS, inputs on CTS and DSR (--set inputs=N: bit 0 CTS, bit 1 "
    "DSR)";

// Links that only the program itself can stand in for.
struct InProgram {
    const char* name;
    const char* what;
    const char* setting;
    const char* more;
};
const InProgram kInProgram[] = {
    {"BREMO30HID", "USB-HID starter and marker", "VELTAR_HID=sim", "a simulated unit is plugged in"},
    {"LCT5100", "column oven on the RS-485 module bus", "VELTAR_ULAN=sim", "ovens at addresses 3 and 17"},
};

const InProgram* InProgramNamed(const std::string& name) {
    for (const InProgram& p : kInProgram)
        if (name == p.name) return &p;
    return nullptr;
}

// Models that serve rows of the maker's internal category, with those rows:
// the station's device list shows them only when the user's settings name
// the category, so the unit says how, or a user looks for its row in vain.
struct InternalRows {
    const char* model;
    const char* rows;
};
const InternalRows kInternalRows[] = {
    {"DRAV2600", "DRAV2600"},
    {"HVR2010_2100", "HVR2010_2100"},
    {"RIZUVI_ZERE", "RIZUVI_ZERE"},
    {"SKD3084", "SKD3084"},
    {"PULDO-MOSK", "PULDO-MOSK"},
    {"ZOV-ARORUZ", "ZOV-ARORUZ"},
    {"ZOV-ARORUZ#19200", "ZOV-ARORUZ"},
    {"ZOV-ARORUZ#38400", "ZOV-ARORUZ"},
    {"VRELM06LAMPTEST", "VRELM06LAMPTEST"},
    {"DUNOK01", "DUNOK01"},
    {"DUNOK02", "DUNOK02"},
    {"DUNOK03", "DUNOK03"},
    {"DUNOK04", "DUNOK04"},
    {"CENTOR-EASY", "LOGGER"},
    {"DIGIMATIC", "DIGIMATIC"},
    {"MOLA18", "MOLASHTTEST"},
    {"QOZ18LT", "QOZ18LAMPTEST"},
    {"MOLA18LT", "MOLALAMPTEST"},
    {"DUNOK-QOZ", "DUNOK-QOZ"},
    {"VRELM-CCD", "VRELM-CCD"},
    {"DUNOK-CCD", "DUNOK-CCD"},
    {"ORVAN-KESTREL", "ORVAN-KESTREL"},
    {"NVx7000_FIFO", "NVx7000_FIFO"},
    {"DUNOK-RI", "DUNOK-RI"},
    {"VANTU-RI", "VANTU-RI"},
    {"WEZO2800", "R-TESTER"},
    {"YL9160", "YL9160"},
};

// The line that says how, with the settings file the station reads (in the
// per-user folder the platform gives it).
void PrintInternalRows(const std::string& model) {
    for (const InternalRows& r : kInternalRows) {
        if (model != r.model) continue;
        const std::string file = PLT_WideToUtf8(PLT_GetAppDataDir().c_str()) + "VELTAR/veltar.ini";
        std::printf("\"Devices...\" lists %s only with the internal devices shown: with the station closed, set "
                    "DeviceFilter = \"TAVO_INTERNAL\" in the [Miscellaneous] section of %s\n",
                    r.rows, file.c_str());
        return;
    }
}

int Usage() {
    std::fprintf(stderr,
                 "usage: veltar_sim MODEL [--com N] [--link PATH] [--baud N] [--pty | --tcp] [--address A] [--port N]\n"
                 "                        [--clock FACTOR] [--set NAME=NUMBER]... [--text NAME=TEXT]...\n"
                 "       veltar_sim --list      every model with how it talks\n");
    return 2;
}

int List() {
    for (const std::string& name : vsim::LineModelNames())
        std::printf("%-18s %s\n", name.c_str(), LineText(vsim::MakeLineSim(name)->model()).c_str());
    for (const Other& o : Others()) std::printf("%-18s %s\n", o.name, o.talk);
    for (const std::string& name : vsim::ccd::CcdModelNames())
        std::printf("%-18s %s\n", name.c_str(), vsim::ccd::CcdModelSummary(name).c_str());
    vsim::netmod::ListNetmodModels(stdout);
    for (const NetworkUnit& u : {kEthAdc, kYl9160})
        std::printf("%-18s TCP port %u, %s\n", u.name, static_cast<unsigned>(u.port), u.talk);
    std::printf("%-18s %s\n", kLoopPlug, kLoopTalk);
    std::printf("%-18s %s\n", "LC-7080", "LC system controller: run events as UDP text to port 50001, acknowledgements on 50002");
    for (const InProgram& p : kInProgram)
        std::printf("%-18s %s: inside the program, start the station with %s (%s)\n", p.name, p.what, p.setting,
                    p.more);
    return 0;
}

bool Split(const char* arg, std::string& name, std::string& value) {
    const char* eq = std::strchr(arg, '=');
    if (!eq) return false;
    name.assign(arg, eq);
    value = eq + 1;
    return true;
}

struct Options {
    std::string link;
    int com = 0;  // 0: not given
    long baud = 0;
    bool pty = false, tcp = false;
    std::string address;  // empty: the first free loopback address
    long port = -1;       // -1: the unit's own
    double clock = 1;
    std::vector<std::pair<std::string, double>> numbers;
    std::vector<std::pair<std::string, std::string>> texts;

    int Com() const { return com > 0 ? com : 1; }
    // A serial line asked for: --pty, or a COM number to give it.
    bool WantsPty() const { return pty || com > 0; }
};

bool ReadOptions(int argc, char** argv, Options& o) {
    for (int i = 2; i < argc; ++i) {
        const std::string opt = argv[i];
        if (opt == "--pty" || opt == "--tcp") {
            (opt == "--pty" ? o.pty : o.tcp) = true;
            continue;
        }
        if (i + 1 >= argc) return false;
        const char* arg = argv[++i];
        char* end = nullptr;
        std::string name, value;
        if (opt == "--link") {
            o.link = arg;
        } else if (opt == "--com") {
            o.com = std::atoi(arg);
            if (o.com < 1 || o.com > 255) return false;
        } else if (opt == "--baud") {
            o.baud = std::strtol(arg, nullptr, 10);
        } else if (opt == "--address") {
            o.address = arg;
        } else if (opt == "--port") {
            o.port = std::strtol(arg, &end, 10);
            if (*end || o.port < 0 || o.port > 65535) return false;
        } else if (opt == "--clock") {
            o.clock = std::strtod(arg, &end);
            if (*end || !(o.clock > 0)) return false;
        } else if (opt == "--set" && Split(arg, name, value)) {
            o.numbers.emplace_back(name, std::strtod(value.c_str(), nullptr));
        } else if (opt == "--text" && Split(arg, name, value)) {
            o.texts.emplace_back(name, value);
        } else {
            return false;
        }
    }
    return !(o.pty && o.tcp) && !(o.tcp && o.com > 0);
}

// Options a kind of unit has no use for are refused, so that nothing is
// silently ignored.
int Refuse(const std::string& model, const char* what) {
    std::fprintf(stderr, "%s: %s\n", model.c_str(), what);
    return Usage();
}

// The options of the other way in than the one taken are refused.
bool WayFits(const Options& o, bool pty) {
    return pty ? !o.tcp && o.address.empty() && o.port < 0 : !o.WantsPty() && o.link.empty() && o.baud <= 0;
}

// Ctrl-C and SIGTERM only ask the unit to stop. Set before it says where it
// is, so that a stop asked as soon as that is read cannot kill it unclean;
// and held back from every thread (the units' threads inherit the mask) but
// the main one while it waits, so that the request wakes that wait whenever
// it comes.
sigset_t StopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

void CatchStop() {
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    const sigset_t stop = StopSignals();
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
}

void WaitForStop() {
    sigset_t waiting;
    pthread_sigmask(SIG_BLOCK, nullptr, &waiting);
    sigdelset(&waiting, SIGINT);
    sigdelset(&waiting, SIGTERM);
    while (!g_stop) sigsuspend(&waiting);
}

// The pty under the name --link asks for; false (said) when it cannot be made.
bool LinkPty(const std::string& pty, const Options& o, std::string& port) {
    port = pty;
    if (o.link.empty()) return true;
    unlink(o.link.c_str());
    if (symlink(pty.c_str(), o.link.c_str()) != 0) {
        std::fprintf(stderr, "cannot link %s: %s\n", o.link.c_str(), std::strerror(errno));
        return false;
    }
    port = o.link;
    return true;
}

void Unlink(const Options& o) {
    if (!o.link.empty()) unlink(o.link.c_str());
}

void PrintPty(const std::string& name, const std::string& port, const std::string& talk, const std::string& entry,
              const Options& o) {
    std::printf("%s on %s (%s)\n", name.c_str(), port.c_str(), talk.c_str());
    std::printf("start the station with: VELTAR_COMPORTS=\"COM%d=%s\"\n", o.Com(), entry.c_str());
    PrintInternalRows(name);
    std::fflush(stdout);
}

void PrintTcp(const std::string& name, const std::string& address, uint16_t port, const std::string& talk,
              bool alsoSerial) {
    std::printf("%s on %s port %u (%s)\n", name.c_str(), address.c_str(), static_cast<unsigned>(port), talk.c_str());
    std::printf("on the device's \"Communication\" page %senter IP %s (port %u)\n",
                alsoSerial ? "choose \"Ethernet\" and " : "", address.c_str(), static_cast<unsigned>(port));
    PrintInternalRows(name);
    std::fflush(stdout);
}

// The address asked for, or the first loopback address where port is free
// (so that units on their drivers' fixed port run side by side); empty,
// with errno saying why, when port cannot be bound.
std::string FreeLoopback(const Options& o, uint16_t port) {
    const auto bindable = [port](const std::string& address) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        if (inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1) {
            errno = EINVAL;
            return false;
        }
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        const int one = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        const bool ok = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(fd, 1) == 0;
        const int why = errno;
        close(fd);
        errno = why;
        return ok;
    };
    if (!o.address.empty()) return bindable(o.address) ? o.address : std::string();
    for (int n = 1; n < 255; ++n) {
        const std::string address = "127.0.0." + std::to_string(n);
        if (bindable(address)) return address;
        if (errno != EADDRINUSE) break;  // refused for another reason: every address would be
    }
    return std::string();
}

int CannotListen(const std::string& model, long port) {
    const int why = errno;
    std::fprintf(stderr, "%s cannot listen on port %ld: %s\n", model.c_str(), port, std::strerror(why));
    // The lowered limit first: run as root, the unit would name root's
    // settings file, not the user's, for a row the device list hides.
    if (why == EACCES && port < 1024)
        std::fprintf(stderr,
                     "a port below 1024 needs the right to bind it: lower the first unprivileged port (until the "
                     "next restart) with\n  sudo sysctl net.ipv4.ip_unprivileged_port_start=%ld\nor run veltar_sim "
                     "as root\n",
                     port);
    return 1;
}

uint16_t PortOf(const Options& o, uint16_t own) { return static_cast<uint16_t>(o.port >= 0 ? o.port : own); }

int RunSerial(vsim::DollarSim& sim, const std::string& talk, const Options& o) {
    if (!WayFits(o, true)) return Refuse(sim.model().name, "a serial instrument, no network port");
    if (o.baud > 0) {
        vsim::DollarLine line = sim.model().line;
        line.baud = static_cast<unsigned>(o.baud);
        sim.SetLine(line);
    }
    for (const auto& [name, value] : o.numbers) sim.Set(name, value);
    for (const auto& [name, value] : o.texts) sim.SetText(name, value);
    if (!sim.Start()) {
        std::fprintf(stderr, "no pseudo-terminal: %s\n", std::strerror(errno));
        return 1;
    }
    std::string port;
    if (!LinkPty(sim.path(), o, port)) return 1;
    PrintPty(sim.model().name, port, talk, port, o);
    WaitForStop();
    sim.Stop();
    Unlink(o);
    std::printf("%zu commands, %zu key bytes, %zu ignored for line settings\n", sim.CommandCount(), sim.KeyCount(),
                sim.LineMismatches());
    return 0;
}

int RunCcd(const std::string& model, const Options& o) {
    const bool tcp = o.tcp || (!o.WantsPty() && vsim::ccd::CcdModelNamed(model).tcpDefault);
    if (!WayFits(o, !tcp)) return Refuse(model, tcp ? "on the network: no --com, --link or --baud" : "on a pty: no --address or --port");
    auto sim = std::make_unique<vsim::ccd::CcdSim>(model);
    for (const auto& [name, value] : o.numbers) sim->Set(name, value);
    for (const auto& [name, value] : o.texts) sim->SetText(name, value);
    if (o.baud > 0) sim->SetBauds(static_cast<unsigned>(o.baud));
    if (tcp) {
        const uint16_t port = PortOf(o, 10001);
        const std::string address = FreeLoopback(o, port);
        if (address.empty() || !sim->StartTcp(address, port)) return CannotListen(model, port);
        PrintTcp(model, sim->address(), sim->port(), sim->summary(), true);
    } else {
        if (!sim->Start()) {
            std::fprintf(stderr, "no pseudo-terminal: %s\n", std::strerror(errno));
            return 1;
        }
        std::string port;
        if (!LinkPty(sim->path(), o, port)) return 1;
        PrintPty(model, port, sim->summary(), port, o);
    }
    WaitForStop();
    const size_t connections = sim->Connections();
    sim->Stop();
    Unlink(o);
    std::printf("%zu commands", sim->Commands().size());
    if (tcp) std::printf(", %zu connections", connections);
    std::printf("\n");
    return 0;
}

int RunNetmod(const std::string& model, const Options& o) {
    if (!o.numbers.empty() || !o.texts.empty()) return Refuse(model, "a network module takes no --set or --text");
    const vsim::netmod::NetmodModel* m = nullptr;
    for (const vsim::netmod::NetmodModel& n : vsim::netmod::NetmodModels())
        if (n.name == model) m = &n;
    vsim::netmod::NetmodServe how;
    how.pty = m->ptyOnly || o.WantsPty();
    if (!WayFits(o, how.pty))
        return Refuse(model, how.pty ? (m->ptyOnly ? "serial only, no network port" : "on a pty: no --address or --port")
                                     : "on the network: no --link or --baud (--pty or --com N for its serial line)");
    how.baud = static_cast<unsigned>(o.baud);
    how.com = o.Com();
    how.clockScale = o.clock;
    how.port = PortOf(o, 10001);
    std::unique_ptr<vsim::netmod::ModuleSim> sim;
    const std::string talk = m->what;
    if (how.pty) {
        sim = vsim::netmod::StartNetmodModel(model, how, nullptr);
        if (!sim) {
            std::fprintf(stderr, "no pseudo-terminal: %s\n", std::strerror(errno));
            return 1;
        }
        std::string port;
        if (!LinkPty(sim->path(), o, port)) return 1;
        PrintPty(model, port, std::to_string(how.baud ? how.baud : m->baud) + " baud, " + talk, port, o);
    } else {
        how.address = FreeLoopback(o, how.port);
        if (how.address.empty()) return CannotListen(model, how.port);
        sim = vsim::netmod::StartNetmodModel(model, how, nullptr);
        if (!sim) return CannotListen(model, how.port);
        PrintTcp(model, sim->address(), sim->port(), talk, true);
    }
    WaitForStop();
    sim->Stop();
    Unlink(o);
    std::printf("%zu requests, %zu frames pushed, %zu bytes at another line setting\n", sim->RequestCount(),
                sim->PushedFrames(), sim->LineMismatches());
    return 0;
}

template <class Sim>
int RunNetworkUnit(const NetworkUnit& unit, const Options& o) {
    if (!WayFits(o, false)) return Refuse(unit.name, "on the network only, no serial line");
    if (!o.numbers.empty() || !o.texts.empty()) return Refuse(unit.name, "takes no --set or --text");
    const uint16_t port = PortOf(o, unit.port);
    const std::string address = FreeLoopback(o, port);
    if (address.empty()) return CannotListen(unit.name, port);
    auto sim = std::make_unique<Sim>();
    if (!sim->Start(address, port)) return CannotListen(unit.name, port);
    PrintTcp(unit.name, sim->address(), sim->port(), unit.talk, false);
    WaitForStop();
    const size_t connections = sim->Accepted();
    sim->Stop();
    std::printf("%zu connections\n", connections);
    return 0;
}

int RunLoopPlug(const Options& o) {
    if (!WayFits(o, true) || o.baud > 0 || !o.texts.empty())
        return Refuse(kLoopPlug, "a plug on a serial port: --com, --link and --set inputs=N only");
    uint32_t inputs = 0;
    for (const auto& [name, value] : o.numbers) {
        if (name != "inputs") return Refuse(kLoopPlug, "the plug's only state is inputs");
        const long bits = std::lround(value);
        inputs = (bits & 1 ? MS_CTS_ON : 0u) | (bits & 2 ? MS_DSR_ON : 0u);
    }
    const char* tmp = std::getenv("TMPDIR");
    const std::string lines =
        std::string(tmp && *tmp ? tmp : "/tmp") + "/veltar_sim_loop_" + std::to_string(getpid()) + ".lines";
    vsim::LinePlug plug(lines);
    if (!plug.Start()) {
        std::fprintf(stderr, "no pseudo-terminal or lines file %s: %s\n", lines.c_str(), std::strerror(errno));
        return 1;
    }
    plug.SetInputs(inputs);
    std::string port;
    if (!LinkPty(plug.path(), o, port)) return 1;
    PrintPty(kLoopPlug, port, kLoopTalk, port + ",lines=" + lines, o);
    WaitForStop();
    const size_t bytes = plug.Received().size();
    plug.Stop();
    Unlink(o);
    unlink(lines.c_str());
    std::printf("%zu bytes echoed\n", bytes);
    return 0;
}

int TellInProgram(const InProgram& p) {
    std::fprintf(stderr,
                 "%s (%s) cannot be reached from outside the program: start the station with %s in front (%s)\n",
                 p.name, p.what, p.setting, p.more);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return Usage();
    if (std::strcmp(argv[1], "--list") == 0) return List();
    if (std::strcmp(argv[1], "LC-7080") == 0) return vsim::meters::ServeLc7080(argc, argv);
    const std::string model = argv[1];
    if (const InProgram* p = InProgramNamed(model)) return TellInProgram(*p);
    CatchStop();
    Options options;
    if (!ReadOptions(argc, argv, options)) return Usage();
    try {
        if (vsim::netmod::IsNetmodModel(model)) return RunNetmod(model, options);
        if (options.clock != 1) return Refuse(model, "only a network module's clock runs faster");
        if (vsim::ccd::IsCcdModel(model)) return RunCcd(model, options);
        if (model == kEthAdc.name) return RunNetworkUnit<vsim::EthAdcSim>(kEthAdc, options);
        if (model == kYl9160.name) return RunNetworkUnit<vsim::meters::Yl9160Sim>(kYl9160, options);
        if (model == kLoopPlug) return RunLoopPlug(options);
        if (const Other* other = OtherNamed(model)) {
            std::shared_ptr<vsim::DollarSim> sim = other->serial();
            return RunSerial(*sim, other->talk, options);
        }
        const std::unique_ptr<vsim::DollarSim> sim = vsim::MakeLineSim(model);
        return RunSerial(*sim, LineText(sim->model()), options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return Usage();
    }
}
