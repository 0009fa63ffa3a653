// The NVLM7000 leakage module: a first-generation module (gen1_module.h) on
// a serial line (StartPty, 115200 baud) watching four leakage sensors A-D,
// with two inputs, two outputs that can follow the sensors, and a sounder.
//
// Identification (0x0000): type "NVLM7004", suffix "A", model "NVLM7000",
// serial "LM000123", firmware 1.08.
//
// Commands (little-endian):
//   0x0802 status, 44 bytes: sensor A-D connected (1) x 4, leakage bits,
//          input bits, output bits, 2 zeros, state (0 initialising,
//          1 ready, 2 measuring, 3 measurement done), u16 reference voltage
//          x 4, u16 sense voltage x 4, s16 difference voltage x 4 (all 0.1
//          mV), 2 zeros, u32 errors, u32 warnings
//   0x0803 / 0x0804 configuration, 16 bytes: use of A-D (0 no, 1 yes, 2
//          autodetect), leakage of A-D counts as (0 warning, 1 error), DIN1,
//          DIN2 function, DOUT1, DOUT2 function (0 off, 1 on, 2-5 leakage of
//          A-D, 6 any, 7 any counted as error), sound (0 off, 1 on leakage,
//          2 on leakage counted as error), 3 zeros; a short write 0x8006
//   0x0806 stop the sound (counted), 0x0807 beep (counted)
//   and 4, 6, 7, 0x0012 (board 0).
//
// The module's bits: a sensor in use (or autodetected and connected) that
// is wet sets error bit 1-4 (counted as error) or warning bit 1-4; a
// sensor in use but disconnected sets error bit 5-8. The outputs follow
// their functions; the sounder sounds while a leakage its setting names is
// there and has not been stopped (Sounding()).
//
// Knobs: SetSensor (connected, wet), SetSensorVoltages (reference, sense in
// mV), SetInputs, SetState.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "sim/netmod/gen1_module.h"

namespace vsim::netmod {

class Nvlm7000Sim : public Gen1ModuleSim {
public:
    Nvlm7000Sim();
    ~Nvlm7000Sim() override;

    std::string Config() const;  // the 16 bytes it holds
    uint8_t OutputBits() const;
    bool Sounding() const;
    int Beeps7() const;          // beep commands (0x0807)
    int SoundStops() const;      // stop-sound commands (0x0806)

    void SetSensor(unsigned sensor, bool connected, bool wet);
    void SetSensorVoltages(unsigned sensor, double refMv, double senseMv);
    void SetInputs(uint8_t bits);
    void SetState(uint8_t state);

private:
    struct Sensor {
        bool connected = true;
        bool wet = false;
        double ref = 250.0, sense = 248.5;  // mV
    };
    void InstallCommands();
    bool InUse(unsigned s) const;
    void Evaluate(uint32_t& errors, uint32_t& warnings, uint8_t& outputs, bool& sound) const;

    std::array<Sensor, 4> sensors_;
    std::string config_ = std::string("\x02\x02\x02\x02\x01\x01\x01\x01\x00\x00\x00\x00\x01\x00\x00\x00", 16);
    uint8_t inputs_ = 0x03, state_ = 2;
    int beeps_ = 0, stops_ = 0;
    bool soundStopped_ = false;
};

}  // namespace vsim::netmod
