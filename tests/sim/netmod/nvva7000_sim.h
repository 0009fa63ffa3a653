// The NVVA7000 valve: a first-generation module (gen1_module.h) on its
// serial line (115200) or behind its Ethernet module, a motor-driven
// two-position or multi-position valve with an encoder, two inputs, a text
// report and three text logs.
//
// Identification (0x0000): type "NVVA7000", suffix "A", model
// "NVVA7000-M10", serial "VA000321", firmware 2.21.
//
// Commands (little-endian):
//   0x080 status, 32 bytes: position, 0, direction (0 forward, 1 reverse),
//         state (3 not calibrated, 4 calibrating, 5 ready, 6 moving), u16
//         encoder, 6 zeros, u32 errors, u32 warnings, u32 flags (bits 5 and
//         6: the levels of inputs 1 and 2), 8 zeros
//   0x100 valve information, 28 bytes: type (1 two-position, 2
//         multi-position), positions, name (20), u16 St_t_min, u16
//         St_t_dec, 2 zeros
//   0x102 calibrate (SetCalibrationMs, 3000 ms of state 4, then ready; a
//         failing one ends not calibrated with error 5)
//   0x103 move: position, direction mode (0 clockwise, 2 the shorter way),
//         2 zeros; position 1..positions, else 0x8006
//   0x104 one up, 0x105 one down, 0x106 toggle (1 <-> 2), 0x107 home
//         (mode, 3 zeros), 0x10C close (position 0, between the ports)
//   A movement while it moves or calibrates gets 0x8001; a move takes
//   SetStepMs (150 ms) for every position it passes.
//   0x108 / 0x109 home position (4 bytes, byte 0)
//   0x10A / 0x10B input configuration (4 bytes: DIN1, DIN2, 2 zeros)
//   0x10D / 0x10E / 0x10F / 0x110 the text logs and report (gen1_module.h)
//   and 4, 6, 7, 81, 83, 0x0012 (board 0).
//
// Knobs: SetPositions (and the type that goes with it), SetInputLevels,
// SetStuck (moves end where they began, with error 3), FailCalibration,
// SetErrors / SetWarnings.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/netmod/gen1_module.h"

namespace vsim::netmod {

class Nvva7000Sim : public Gen1ModuleSim {
public:
    Nvva7000Sim();
    ~Nvva7000Sim() override;

    unsigned Position() const;
    uint8_t State() const;
    unsigned Home() const;
    std::string InputConfig() const;
    std::vector<uint16_t> Movements() const;  // movement commands taken, in order

    void SetPositions(unsigned n);
    void SetInputLevels(bool in1High, bool in2High);
    void SetStuck(bool on);
    void FailCalibration(bool on);
    void SetStepMs(double ms);
    void SetCalibrationMs(double ms);
    void SetErrors(uint32_t bits);
    void SetWarnings(uint32_t bits);

protected:
    void OnTickLocked(double now) override { Advance(now); }

private:
    void InstallCommands();
    void Advance(double now);
    bool Moving(double now) const { return now < busyUntil_; }
    uint16_t Encoder(double now) const;
    void MoveTo(unsigned target, uint8_t mode, double now);

    unsigned positions_ = 10;
    unsigned position_ = 1, from_ = 1, target_ = 1;
    bool reverse_ = false;
    uint8_t state_ = 5;
    bool calibrating_ = false, failCalibration_ = false, stuck_ = false;
    double busyStart_ = 0, busyUntil_ = 0, stepMs_ = 150, calibrationMs_ = 3000;
    unsigned home_ = 1;
    std::string inputConfig_ = std::string(4, '\0');
    uint32_t flags_ = 0x60;  // both inputs high (inactive)
    uint32_t errors_ = 0, warnings_ = 0;
    std::vector<uint16_t> moves_;
};

}  // namespace vsim::netmod
