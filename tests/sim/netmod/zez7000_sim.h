// The ZEZ7000 fraction collector: a second-generation module
// (gen2_module.h), an XY plotter that carries a needle over two rack places
// A and B with a collect/waste valve, four further valves, inputs, an
// output, five FIFOs and its own rack definitions.
//
// Identification (0x0000): "NVF7096".
//
// Commands (big-endian; codes in decimal):
//   256 status, 48 bytes: state (1 idle, 2 busy, 3 running, 4 paused,
//       5 finished), 0, u16 tube (0 home; 0xFFFF after a move to a free X/Y),
//       rack byte (1 A, 2 B, 0 home, 255 none), tube in the rack (255 none),
//       2 zeros, i32 X and Y in 0.1 mm, valve bit 0 (1 collect), valve bits,
//       u16 analog input mV, input bits (DIN1, DIN2, DINJ), output, 2 zeros,
//       u64 errors, u64 warnings, u32 device seconds, 0, device mode (0 ALL,
//       1 MANUAL, 2 EXTERN, 3 SIG-LEVEL, 4 SIG-SLOPE, 5 REMOTE), 2 zeros
//   Movements make the module busy for a while (SetMoveMs, 400 ms; home
//   600 ms; axes alignment 1500 ms) and are refused with status 0x8001
//   while it is busy: 259 align axes (home), 263 move to X/Y (i32 x 2, 0.1
//   mm), 265 next tube (past the last tube: finished, parked at home), 272
//   stop (idle, home, waste), 273 start (running, at the first-tube
//   setting), 274 pause (paused, waste), 275 continue, 276 go back (to the
//   tube before the last home), 277 / 279 go home (and check), 779 move to
//   tube (u16, 0 home; past the racks: 0x8006).
//   268 collect/waste (byte), 270 valves (byte), 305 output (4 bytes, byte
//   1), 262 needle X/Y, 288 / 289 device mode.
//   320..370 the settings, read with the even code (370: no data) and
//   written with the odd one (370: one byte): flow u32 x 10, first tube u16,
//   begin and end delay u32 x 10, tube volume byte %, start and stop level,
//   start and stop slope u16, dead volume u16 x 10, brightness byte 1..8,
//   beep bits, key lock, DIN1, DIN2, DOUT configuration, auto next, leakage
//   use, plotter speed (written only while idle: else 0x8001), waste during
//   move (only with firmware 1.34 and later; SetIdent firmware).
//   512 (byte 0xFF), 513 reference position (float mm x 2), 515 motor steps
//   (u32 x 2), 592 / 594 / 596 / 598 speeds and accelerations (float x 2),
//   600 / 602 bounds (i32 steps x 2), 604 home (float mm x 2), 606 rack gap
//   (float mm), 608 steps per mm (float x 2), 624 store calibration (six
//   u32 steps: A X, A Y, B X, B Y, C X, C Y), 736 diagnostics (56 bytes).
//   769 number of rack definitions (byte, then a spare byte), 770 one
//   definition (byte index; 56 bytes: u16, kind byte (0 grid), name at 28,
//   first tube X/Y u16 at 40, first tube of the last column X/Y at 44,
//   columns, rows, u16 tube-volume mantissa (0.1 ml), u16 tube pitch (0.1
//   mm), 0, volume exponent), 774 / 775 the racks in place (code A, code B,
//   flags; code = definition index, 0xFF none).
//   0xF00 / 0xF01 FIFOs 0-4: analog input (i16 mV), collect-waste (u8),
//   tube position (u16), collected volume (u32 / 1000, ml), valve voltage
//   (i16 mV); at most 800 sample bytes a chunk, no rate commands.
//
// Tubes are numbered through rack A, then rack B; within a rack down the
// rows of a column, then the next column. While it runs with "auto next" on,
// a switch from collect to waste moves it on to the next tube by itself.
// With "waste during move" on, the valve wastes while the needle moves.
//
// Knobs: SetRackDefs (the module's own definitions), LieAboutRackCount (769
// announces more definitions than it has), SetRacks, SetDeviceMode (as from
// its keyboard), SetInputs, SetAnalogInputMv, SetMoveMs, SetErrors...
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sim/netmod/gen2_module.h"

namespace vsim::netmod {

struct ZezRackDef {
    std::string name;              // up to 5 characters
    uint8_t kind = 0;              // 0 grid, 1 a list of positions
    uint16_t firstX = 0, firstY = 0, lastColX = 0, lastColY = 0;  // 0.1 mm
    uint8_t columns = 0, rows = 0;
    uint16_t volume = 0;           // 0.1 ml, times 10^exponent
    uint8_t exponent = 0;
    uint16_t pitch = 0;            // 0.1 mm between rows
    unsigned Tubes() const { return kind == 0 ? unsigned(columns) * rows : 0; }
};

class Zez7000Sim : public Gen2ModuleSim {
public:
    enum State : uint8_t { kIdle = 1, kBusy = 2, kRunning = 3, kPaused = 4, kFinished = 5 };
    static std::vector<ZezRackDef> BuiltInRacks();

    Zez7000Sim();
    ~Zez7000Sim() override;

    uint8_t StateNow() const;
    unsigned Tube() const;
    bool Collecting() const;
    uint8_t Valves() const;
    uint8_t DeviceMode() const;
    std::pair<int32_t, int32_t> Needle() const;  // 0.1 mm
    std::string Setting(uint16_t readCode) const;  // a setting's bytes as held
    std::vector<uint32_t> StoredCalibration() const;
    unsigned TubeCount() const;  // racks A and B together
    std::vector<uint16_t> Moves() const;  // the movement commands taken, in order

    void SetRackDefs(std::vector<ZezRackDef> defs);
    void LieAboutRackCount(std::optional<uint8_t> count);
    void SetRacks(uint8_t codeA, uint8_t codeB);
    void SetDeviceMode(uint8_t mode);
    void SetInputs(uint8_t bits);
    void SetAnalogInputMv(unsigned mv);
    void SetMoveMs(double ms);

protected:
    void OnTickLocked(double now) override;

private:
    void InstallCommands();
    void Advance(double now);
    bool Busy(double now) const { return now < busyUntil_; }
    void Move(double now, double ms, unsigned tube);
    void MoveXY(double now, double ms, int32_t x, int32_t y);
    std::pair<int32_t, int32_t> TubeXY(unsigned tube) const;
    const ZezRackDef* Rack(int place) const;  // 0 A, 1 B; none when absent
    std::string StatusLocked(double now);
    uint32_t SettingNum(uint16_t readCode) const;
    void SetValve(bool collect, double now);

    std::vector<ZezRackDef> defs_;
    std::optional<uint8_t> countLie_;
    uint8_t rackA_ = 0, rackB_ = 0, rackFlags_ = 0;
    uint8_t run_ = kIdle;
    double busyUntil_ = 0;
    double moveMs_ = 400;
    unsigned tube_ = 0, lastTube_ = 0;
    bool free_ = false;  // the needle stands at a free X/Y
    int32_t x_ = 0, y_ = 0;
    bool valve_ = false, valveAfterMove_ = false;
    uint8_t valves_ = 0, inputs_ = 0x07, output_ = 0, mode_ = 0;
    unsigned analogMv_ = 0;
    double volumeMl_ = 0, lastTick_ = -1;
    uint32_t cwCount_ = 0;
    std::map<uint16_t, std::string> settings_;
    std::vector<uint32_t> calibration_;
    float coefX_ = 80, coefY_ = 80, rackGap_ = 10;
    std::vector<uint16_t> moves_;
};

}  // namespace vsim::netmod
