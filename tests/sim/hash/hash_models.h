// The maker's own "#"-line instruments, played by the line engine of
// sim/dollar/dollar_sim.h: "#", two letters, a direction letter, fixed-width
// arguments, LF; every reply repeats the three letters, a refusal is those
// letters and "ERR", and a command the unit does not know gets "???". Each
// model file names its state (Get/Set, Text/SetText) in its opening comment:
//
//   model_dunra.cpp     DUNRA10, DUNRA10P, DUNRA05 (the older isocratic pumps)
//                       and DUNRA10PP (the later one, on the PELO core)
//   model_pelo.cpp      the PELO preparative pumps, ten models
//   model_vrelm06.cpp   VRELM06DUAL, VRELM06SINGLE, VRELM06LAMPTEST and the
//                       diode-array test unit DUNOK02 (scans)
//   model_prsk.cpp      PRSK, the pressure sensor's 3-byte sample stream
//   model_vivo7000.cpp  VIVO7000 (VARO7100, VARA7200): streams and commands
//   model_luma20.cpp    LUMA20, LUMAG20 (one or two channels), KELDBOARD
//   model_dunok.cpp     the streaming test units DUNOK01, DUNOK03, DUNOK04
//   stream_parts.h      what the streaming units share
//
// How a test drives one:
//   vsim::HashSim pump("DUNRA10P");            // pty at 19200, "#" lines
//   ASSERT_TRUE(pump.Start());
//   vtest::MapComPorts(tmp, {{3, pump.path()}});
//   pump.SetFault("#FLr", vsim::DollarFault::Refused().Times(1));   // "FLrERR"
//   pump.SetFault("#DNr", vsim::DollarFault::Answer("???"));
//   vsim::HashSim pelo("PELO-S100");
//   ASSERT_TRUE(pelo.Start());
//   ASSERT_TRUE(pelo.ServeTcp());              // also on 127.0.0.1:pelo.tcpPort()
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sim/dollar/dollar_models.h"
#include "sim/dollar/dollar_sim.h"

namespace vsim {

class SerialServer;

// Every "#" model by its name, in the order of tests/sim/README.md.
std::vector<std::string> HashModelNames();
// The model of that name; throws std::invalid_argument for any other.
DollarModel HashModelNamed(std::string_view name);
// The TCP port of the maker's Ethernet module for units reached that way
// (PELO, VIVO7000): 10001; 0 for units on a serial line only.
uint16_t HashModelTcpPort(std::string_view name);

// Every model the line engine plays, for the stand-alone simulator's list:
// the "$" family's and its relatives (dollar_models.h), then the "#" family's.
std::vector<std::string> LineModelNames();
// The unit of that name, not yet started: a HashSim for the "#" family (so
// that ServeTcp can follow Start), a DollarSim for the others; throws
// std::invalid_argument for an unknown name.
std::unique_ptr<DollarSim> MakeLineSim(std::string_view name);

// One "#" unit on its pty, and optionally behind the maker's Ethernet
// module on a loopback TCP port as well (both reach the same unit).
class HashSim : public DollarSim {
public:
    explicit HashSim(std::string_view modelName);
    explicit HashSim(DollarModel model);
    ~HashSim() override;

    // After Start(): the module's TCP port on `address` (loopback only);
    // port 0 takes a free one. The module's own port 10001 belongs in a
    // network namespace (sim/own_network.h) or under a CTest resource lock.
    bool ServeTcp(const std::string& address = "127.0.0.1", uint16_t port = 0);
    uint16_t tcpPort() const;
    // The module, for its connection faults (Reset, Hangup, SetAccepting).
    SerialServer* module() { return module_.get(); }

private:
    std::unique_ptr<SerialServer> module_;
};

DollarModel Dunra10Model();
DollarModel Dunra10PModel();
DollarModel Dunra05Model();
DollarModel Dunra10PPModel();
DollarModel Vrelm06DualModel();
DollarModel Vrelm06SingleModel();
DollarModel Vrelm06LampTestModel();
DollarModel PrskModel();
// Index 0..9 in the order PELO 250, PELO 300, PELO S050, PELO S100,
// PELO S300, PELO 400, PELO S010, PELO S200, PELO B100, PELO B300.
DollarModel PeloModel(int index);
DollarModel Vivo7000Model(bool twoChannels);
// kind 0 LUMA20FIX, 1 LUMAG20FIX, 2 KELDBOARD (always two channels).
DollarModel Luma20Model(int kind, bool twoChannels);
DollarModel Dunok01Model();
DollarModel Dunok02Model();
DollarModel Dunok03Model();
DollarModel Dunok04Model();

namespace hash {

// A unit of the family: its name and rate, "#" and LF, "???" for commands
// it does not know, 8 data bits, no parity, one stop bit, no handshake.
DollarModel Line(const char* name, unsigned baud);
// "#XXr" answered by its three letters and the text of state `text`.
DollarCommand TextQuery(const char* head, const char* text);
// The three letters and "ERR".
DollarReply Refused(const DollarCall& c);
bool Digits(const std::string& s, size_t n);
// Four upper-case hexadecimal digits of the sum of the bytes, modulo 65536.
std::string Sum16(std::string_view bytes);
// Whether a stream due at `next` (one line or sample each `period` ms) has
// fallen far behind without the clock having jumped by as much in this tick
// (the unit hung or its thread was held up): it then goes on from now
// instead of sending all it missed. A clock the test moves on is followed.
bool Behind(const DollarCall& c, double next, double period);
// The leading decimal number of a firmware text ("202" of "202b"), 0 without one.
long FirmwareNumber(const std::string& text);

// The pump core of PELO and DUNRA10PP (model_pelo.cpp): flows in steps of
// the model's units, status word "#SCr", status writes "#STw", identity
// "#IDr" as `idText`-FW...-SN....
struct PumpSpec {
    const char* name;
    const char* idText;      // "PELOS100", "DUNRA010PP"
    double maxFlow;          // ml/min
    double fsStep;           // ml/min of one "FS" step (1 or 0.1)
    double ffStep;           // ml/min of one "FF"/"FB" step (fine flow)
    double faStep;           // ml/min of one "FA" step
    double pressureStep;     // MPa of one "PS"/"PA" step; 0: no pressure sensor
    double maxPressure;      // MPa
    bool volume;             // doses a volume ("CS", "CA")
    bool fineFlow;           // answers "FF"/"FB" at power-on
};
DollarModel PumpCore(const PumpSpec& spec);

}  // namespace hash

}  // namespace vsim
