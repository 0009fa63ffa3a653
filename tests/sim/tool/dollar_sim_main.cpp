// A simulated "$"-line instrument on a pseudo-terminal, for trying the
// program by hand: point a COM number at the printed device with
// VELTAR_COMPORTS (or at --link), run the station, stop this with Ctrl-C.
//
//   veltar_dollar_sim MODEL [--link PATH] [--baud N] [--set NAME=NUMBER]... [--text NAME=TEXT]...
//   veltar_dollar_sim --list      the models with their lines
//
// --set and --text change the model's state before it starts (the names are
// those of the model's file, tests/sim/dollar/model_*.cpp): for example
// --set control=1 for a detector already under remote control, or
// --set inputs=1 for a starter box whose start input is closed.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "sim/dollar/dollar_models.h"

namespace {

volatile std::sig_atomic_t g_stop = 0;

void OnSignal(int) { g_stop = 1; }

int Usage() {
    std::fprintf(stderr, "usage: veltar_dollar_sim MODEL [--link PATH] [--baud N] [--set NAME=NUMBER]... "
                         "[--text NAME=TEXT]...\n       veltar_dollar_sim --list\nmodels:");
    for (const std::string& name : vsim::DollarModelNames()) std::fprintf(stderr, " %s", name.c_str());
    std::fprintf(stderr, "\n");
    return 2;
}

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

int List() {
    for (const std::string& name : vsim::DollarModelNames())
        std::printf("%-18s %s\n", name.c_str(), LineText(vsim::DollarModelNamed(name)).c_str());
    return 0;
}

bool Split(const char* arg, std::string& name, std::string& value) {
    const char* eq = std::strchr(arg, '=');
    if (!eq) return false;
    name.assign(arg, eq);
    value = eq + 1;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return Usage();
    if (std::strcmp(argv[1], "--list") == 0) return List();
    try {
        vsim::DollarSim sim(argv[1]);
        std::string link;
        for (int i = 2; i < argc; ++i) {
            const std::string opt = argv[i];
            if (i + 1 >= argc) return Usage();
            const char* arg = argv[++i];
            std::string name, value;
            if (opt == "--link") {
                link = arg;
            } else if (opt == "--baud") {
                vsim::DollarLine line = sim.model().line;
                line.baud = unsigned(std::strtoul(arg, nullptr, 10));
                sim.SetLine(line);
            } else if (opt == "--set" && Split(arg, name, value)) {
                sim.Set(name, std::strtod(value.c_str(), nullptr));
            } else if (opt == "--text" && Split(arg, name, value)) {
                sim.SetText(name, value);
            } else {
                return Usage();
            }
        }
        if (!sim.Start()) {
            std::fprintf(stderr, "no pseudo-terminal: %s\n", std::strerror(errno));
            return 1;
        }
        if (!link.empty()) {
            unlink(link.c_str());
            if (symlink(sim.path().c_str(), link.c_str()) != 0) {
                std::fprintf(stderr, "cannot link %s: %s\n", link.c_str(), std::strerror(errno));
                return 1;
            }
        }
        std::printf("%s on %s (%s)\n", sim.model().name.c_str(), sim.path().c_str(), LineText(sim.model()).c_str());
        std::fflush(stdout);
        std::signal(SIGINT, OnSignal);
        std::signal(SIGTERM, OnSignal);
        while (!g_stop) pause();
        sim.Stop();
        if (!link.empty()) unlink(link.c_str());
        std::printf("%zu commands, %zu key bytes, %zu ignored for line settings\n", sim.CommandCount(),
                    sim.KeyCount(), sim.LineMismatches());
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return Usage();
    }
}
