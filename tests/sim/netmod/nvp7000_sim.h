// The NVP7000 gradient pump: a second-generation module (gen2_module.h)
// with a flow and pressure model, model limits, gradient valves with a
// valve map, purge, learn tables for its pulsation compensation, a pressure
// FIFO and six diagnostic FIFOs.
//
// Identification (0x0000): the model name (SetModel: 0 "NVP7010", 1
// "NVP7002", 2 "NVP7050", 3 "NVP7100", 4 "NVP7300", 5 "NVP7200", 6
// "NVP7011", 7 "NVP7011P", 8 "NVP701L", 9 "NVP703L", 10 "NVP7500", 11
// "NVP7303"), the suffix "A 0" ("A 1" for a submodel: its byte 18 is the
// submodel digit, followed by a NUL), firmware 6.98 (SetFirmware).
// Limits by model (max flow ml/min, max pressure MPa, with the submodel's):
// 10/40/60, 2/150, 50/30, 100/15/30, 300/7.5/15, 250/40, 10/40, 10/40,
// 1000/15, 3000/5, 500/15, 300/5.
//
// Commands (big-endian; flows 0.001 ml/min, pressures 0.01 MPa,
// concentrations 0.1 %):
//   0x0120 status, 36 bytes: u32 errors 0-31, 32-63, u32 warnings 0-31,
//          32-63, u32 actual flow, u16 x 4 actual concentrations, i16
//          pressure, u16 analog input raw, state byte (bits 6-7: 1
//          preparing, 2 ready, 3 running; bit 5 purge; bit 3 valves
//          closed), inputs (0 = active), outputs, program status
//   0x0123 operation (byte): 1 run, 2 stop, 7 stop sound, 8 safe start (a
//          run), 101 / 102 purge on / off, 104 / 109 / 105 learning start /
//          stop (keep the table) / abort, 111 close valves, 112 quit
//          program, 113 valves by concentration, 114 test valves; others
//          0x8006
//   0x0124 limits (24 bytes); 0x0144 / 0x0146 / 0x0148 calibration (4, 2,
//          8 bytes); 0x014A / 0x014B read (byte index 0 or 1) and write a
//          learn table (index, 0, i16 pressure, u32 flow, 8 reserved, u16
//          length <= 512, length i16 points; another length: 0x8006)
//   0x0160 / 0x0161 purge (u32 flow, u16 pressure, byte minutes)
//   0x0162 / 0x0163 gradient (flag: 1 on a gradient model, component mask,
//          cycles); the flag byte of a write is not taken
//   0x0164 / 0x0165 mode block of 6 bytes (firmware below 1.48 only),
//          0x0168 / 0x0169 of 16 bytes (from 1.48): u16 pulsation, u16
//          solvent-limit mantissa, byte exponent, 3, mode (0 flow, 1
//          pressure), pressure unit, compensation (0 off, 1 table 0, 2 table
//          1), solvent-limit use, valve auto close, 3
//   0x0166 / 0x0167 display (6), 0x0170 / 0x0171 I/O (4)
//   0x0172 / 0x0173 valve map (8: count, valves of A-D; the count of a
//          write is not taken)
//   0x0180 / 0x0181 set flow (u32; above the model's maximum 0x8006),
//          0x0182 / 0x0183 set pressure (i16), 0x0184 / 0x0185 pressure
//          limits (u16 low, high; 0 high: the model's maximum)
//   0x0187 switch valve (byte; past the components in use 0x8006)
//   0x0189 concentrations (u16 x 4; a sum other than 1000: 0x8006)
//   0x018C / 0x018D high flow limit (firmware above 6.97 only)
//   0x01A2 / 0x01A3 remaining solvent volumes (u32 x 4, 0.001 ml)
//   0x01A4 / 0x01A5 pressure FIFO (u16 sequence, u16 count <= 500, u16
//          rate, i16 samples), 0x01A7 output, 0x01A8 / 0x01A9 its rate (Hz)
//   0x01AA / 0x01AC / 0x01AE diagnostics (48, 22, 40 bytes)
//   0x0F00..0x0F03 six diagnostic FIFOs with their rates: shaft speed
//          (i16 / 10 rpm), motor current (i16 / 10 %), shaft angle (u16 / 100
//          degrees), supply (u16 / 100 V), signal 1 (the pulsation, i16 /
//          100 MPa), signal 2 (0)
//
// The pump model, on the module clock: the flow follows its target with a
// time constant (SetFlowTauMs, 400 ms): the set flow (constant flow), the
// flow that gives the set pressure (constant pressure), the purge flow while
// purging, 0 while stopped. Pressure = flow x the column's resistance
// (SetResistance, 5 MPa per ml/min) plus a pulsation (0.4 MPa, 0.05 with a
// learned table in use), at most the purge pressure while purging. While
// it runs: above the high limit error 41, above the model's maximum error
// 24, below a low limit above 0 (after 2 s) error 28; each stops the pump;
// the next run clears them. Purge ends after its minutes (event 145).
// Learning (warning 13) runs SetLearnMs (20 s) and stores a table in the
// memory its compensation names; a change of the set flow restarts it
// (warning 25); without a run or compensation it is refused (warning 27).
// The solvent volumes fall with the flow of their components; below the
// solvent limit a warning (use 1) or an error that stops the pump (use 2),
// bits 17-20 / 37-40.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/netmod/gen2_module.h"

namespace vsim::netmod {

struct NvpLearnTable {
    uint8_t index = 0;
    int16_t pressure = 0;   // 0.01 MPa
    uint32_t flow = 0;      // 0.001 ml/min
    std::vector<int16_t> points;
};

class Nvp7000Sim : public Gen2ModuleSim {
public:
    static const std::array<const char*, 12> kModels;
    explicit Nvp7000Sim(unsigned model = 0);
    ~Nvp7000Sim() override;

    static double MaxFlow(unsigned model);
    static double MaxPressure(unsigned model, bool submodel);

    double Flow() const;        // ml/min now
    double Pressure() const;    // MPa now
    bool RunningNow() const;
    bool Purging() const;
    bool ValvesClosed() const;
    uint8_t StateByte() const;
    std::array<uint16_t, 4> Concentrations() const;  // tenths of a percent
    unsigned Valve() const;                          // the last switched valve
    std::string Block(uint16_t readCode) const;      // a settings block as held
    NvpLearnTable LearnTable(unsigned index) const;
    bool Learning() const;
    std::vector<uint8_t> Operations() const;         // operation codes taken, in order
    double SolventMl(unsigned component) const;

    void SetModel(unsigned model);
    void SetSubmodel(bool on);
    void SetFirmware(uint16_t version);
    void SetResistance(double mpaPerMlMin);
    void SetFlowTauMs(double ms);
    void SetLearnMs(double ms);
    void SetLearnTable(const NvpLearnTable& t);
    void SetInputs(uint8_t bits);
    void SetAnalogRaw(uint16_t raw);
    void SetProgramStatus(uint8_t s);

protected:
    void OnTickLocked(double now) override;

private:
    void InstallCommands();
    unsigned ModelLocked() const;
    bool SubmodelLocked() const;
    double MaxFlowLocked() const { return MaxFlow(ModelLocked()); }
    double MaxPressureLocked() const { return MaxPressure(ModelLocked(), SubmodelLocked()); }
    double FlowAt(double now) const;
    double PressureAt(double now) const;
    double TargetFlow() const;
    void Retarget(double now);
    void Run(bool on, double now);
    uint8_t StateLocked() const;
    unsigned Components() const;  // in use, from the gradient mask
    double SetFlow() const;
    double SetPressure() const;
    std::string PressureChunk();
    void StoreLearned(double now);
    void Log(uint32_t event);
    void Check(double now);

    double resistance_ = 5;
    double tauF_ = 400;
    double t0_ = 0, f0_ = 0, fTarget_ = 0;
    bool run_ = false, purge_ = false, valvesClosed_ = false;
    double runSince_ = 0, purgeEnds_ = 0;
    bool learning_ = false;
    double learnMs_ = 20000, learnEnds_ = 0;
    std::array<uint16_t, 4> conc_{1000, 0, 0, 0};
    std::array<double, 4> solvent_{1000, 1000, 1000, 1000};
    unsigned valve_ = 0;
    uint8_t inputs_ = 0x07, output_ = 0, progStatus_ = 0;
    uint16_t analogRaw_ = 0;
    double lastTick_ = -1;
    std::string flow_, pressure_, limits_, mode_, mode6_, display_, io_, gradient_, purgeBlock_, volumes_,
        valveMap_, highFlow_, rate_;
    std::array<NvpLearnTable, 2> learn_;
    std::vector<uint8_t> ops_;
    SampleFifo pressureFifo_;
};

}  // namespace vsim::netmod
