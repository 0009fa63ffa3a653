// A simulated instrument for trying the program by hand, without hardware:
// it starts the named model, prints the port it serves and the
// VELTAR_COMPORTS line that points a station's COM number at it, and runs
// until Ctrl-C.
//
//   veltar_sim MODEL [--com N] [--link PATH] [--baud N] [--set NAME=NUMBER]... [--text NAME=TEXT]...
//   veltar_sim --list      every model with how it talks
//
// Serial instruments answer on a pseudo-terminal; --com N names the COM
// number of the printed line (1 unless given), --link PATH adds a fixed name
// for the pty. Network instruments listen on 127.0.0.1 and print the address
// and port to enter in the device's setup. --set and --text change the
// state before it starts (the names are those of the model's file in
// tests/sim/): for example --set control=1 for a detector already under
// remote control, or --set inputs=1 for a starter box whose start input is
// closed.
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/adc/eth_adc_sim.h"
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
#include "sim/netmod/netmod_models.h"
#include "sim/unit/gauge_sim.h"
#include "sim/unit/modbus_sim.h"

namespace {

volatile std::sig_atomic_t g_stop = 0;

void OnSignal(int) { g_stop = 1; }

// "9600 baud, "$" lines with CR", as the model's line reads.
std::string LineText(const vsim::DollarModel& m) {
    auto end = [](char e) { return std::string(e == '\n' ? "LF" : e == '\r' ? "CR" : "?"); };
    auto form = [&](char lead, char e) { return "\"" + std::string(1, lead) + "\" lines with " + end(e); };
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

// The instruments that are not models of the line engine's list: each
// made on its own, the serial ones still played by that engine.
struct Other {
    const char* name;
    const char* talk;
    // Made as a shared pointer, which deletes the unit as what it was made
    // as (the engine's destructor is not virtual). Null: on the network.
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
        {"WEZO2800", "TCP on 127.0.0.1, \"#\" commands, packet stream of channels A and B", nullptr},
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

int Usage() {
    std::fprintf(stderr, "usage: veltar_sim MODEL [--com N] [--link PATH] [--baud N] [--set NAME=NUMBER]... "
                         "[--text NAME=TEXT]...\n       veltar_sim --list\nmodels:");
    for (const std::string& name : vsim::LineModelNames()) std::fprintf(stderr, " %s", name.c_str());
    for (const Other& o : Others()) std::fprintf(stderr, " %s", o.name);
    std::fprintf(stderr, "\n");
    return 2;
}

int List() {
    for (const std::string& name : vsim::LineModelNames())
        std::printf("%-18s %s\n", name.c_str(), LineText(vsim::MakeLineSim(name)->model()).c_str());
    for (const Other& o : Others()) std::printf("%-18s %s\n", o.name, o.talk);
    vsim::netmod::ListNetmodModels(stdout);
    std::printf("%-18s %s\n", "LC-7080", "LC system controller: run events as UDP text to port 50001, acknowledgements on 50002");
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
    int com = 1;
    long baud = 0;
    std::vector<std::pair<std::string, double>> numbers;
    std::vector<std::pair<std::string, std::string>> texts;
};

bool ReadOptions(int argc, char** argv, Options& o) {
    for (int i = 2; i < argc; ++i) {
        const std::string opt = argv[i];
        if (i + 1 >= argc) return false;
        const char* arg = argv[++i];
        std::string name, value;
        if (opt == "--link") {
            o.link = arg;
        } else if (opt == "--com") {
            o.com = std::atoi(arg);
            if (o.com < 1 || o.com > 255) return false;
        } else if (opt == "--baud") {
            o.baud = std::strtol(arg, nullptr, 10);
        } else if (opt == "--set" && Split(arg, name, value)) {
            o.numbers.emplace_back(name, std::strtod(value.c_str(), nullptr));
        } else if (opt == "--text" && Split(arg, name, value)) {
            o.texts.emplace_back(name, value);
        } else {
            return false;
        }
    }
    return true;
}

void WaitForStop() {
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    while (!g_stop) pause();
}

int RunSerial(vsim::DollarSim& sim, const std::string& talk, const Options& o) {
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
    std::string port = sim.path();
    if (!o.link.empty()) {
        unlink(o.link.c_str());
        if (symlink(sim.path().c_str(), o.link.c_str()) != 0) {
            std::fprintf(stderr, "cannot link %s: %s\n", o.link.c_str(), std::strerror(errno));
            return 1;
        }
        port = o.link;
    }
    std::printf("%s on %s (%s)\n", sim.model().name.c_str(), port.c_str(), talk.c_str());
    std::printf("start the station with: VELTAR_COMPORTS=\"COM%d=%s\"\n", o.com, port.c_str());
    std::fflush(stdout);
    WaitForStop();
    sim.Stop();
    if (!o.link.empty()) unlink(o.link.c_str());
    std::printf("%zu commands, %zu key bytes, %zu ignored for line settings\n", sim.CommandCount(), sim.KeyCount(),
                sim.LineMismatches());
    return 0;
}

int RunNetworkAdc() {
    vsim::EthAdcSim adc;
    if (!adc.Start("127.0.0.1", 0)) {
        std::fprintf(stderr, "cannot listen on 127.0.0.1: %s\n", std::strerror(errno));
        return 1;
    }
    std::printf("WEZO2800 on %s port %u (%s)\n", adc.address().c_str(), static_cast<unsigned>(adc.port()),
                OtherNamed("WEZO2800")->talk);
    std::printf("enter host %s and port %u in the device's setup\n", adc.address().c_str(),
                static_cast<unsigned>(adc.port()));
    std::fflush(stdout);
    WaitForStop();
    adc.Stop();
    std::printf("%zu connections\n", adc.Accepted());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return Usage();
    if (std::strcmp(argv[1], "--list") == 0) return List();
    // The network modules take options of their own.
    if (vsim::netmod::IsNetmodModel(argv[1])) return vsim::netmod::ServeNetmodModel(argc, argv);
    if (std::strcmp(argv[1], "LC-7080") == 0) return vsim::meters::ServeLc7080(argc, argv);
    Options options;
    if (!ReadOptions(argc, argv, options)) return Usage();
    try {
        const std::string model = argv[1];
        if (const Other* other = OtherNamed(model)) {
            if (!other->serial) return RunNetworkAdc();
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
