// The NVO7000 column oven and the RQ12 sample concentrator built on its
// electronics: a second-generation module (gen2_module.h) with a heated
// compartment, a temperature FIFO of its own and seven diagnostic FIFOs.
//
// Identification (0x0000): the name decides the model the station sees:
//   Nvo7000Sim::kNames = "RUR7080", "NVO7_QM3300", "VUD7099", "NVO7_RQ12"
//   (the four model prefixes) with their set-temperature ranges 0-80,
//   10-60, 20-99.9, 20-99.9 °C. The oven names itself "NVO7_RUR7080" (a
//   name that begins "NVO7" and names the first model), the concentrator
//   "NVO7_RQ12"; SetIdent gives it any other name.
//
// Commands (big-endian):
//   0x220 status, 24 bytes: u32 errors 0-31, u32 errors 32-63, u32 warnings
//         0-31, u32 warnings 32-63, state byte (0x43 while starting up, 0x83
//         ready, 0xC3 running = heating), 0, digital inputs, digital output,
//         u16 analog input (0..65535 for 0..10000 mV), i16 temperature x 100
//   0x223 heat: byte 1 on, 2 off (anything else: status 0x8006)
//   0x260 / 0x261 equilibrium tolerance, i16 x 100
//   0x262 / 0x263 display block, 5 bytes: brightness 1..8, beeper bits, key
//         lock, leakage use, log level
//   0x264 / 0x265 I/O block, 4 bytes: AIN, DIN1, DIN2, DOUT configuration
//   0x280 / 0x281 set temperature, i16 x 100 (outside the model's range:
//         status 0x8006, the set point stays)
//   0x2A3 digital output: 4 bytes, byte 1 the output state
//   0x2A4 temperature FIFO: u16 sequence, u16 count (at most 500), u16 rate
//         (samples/s), count i16 samples of the temperature x 100
//   0x2A5 temperature FIFO clear
//   0x2A6 / 0x2A7 rate of the temperature FIFO, u16 samples per second
//   0x2A8 diagnostics, 28 bytes: u32 device seconds, u32 seconds heated,
//         u16 bus voltage x 10, u16 output power ratio, u16 fan voltages x 10
//         (two), u16 fan speeds (six)
//   0xF00 / 0xF01 the diagnostic FIFOs 0-6 (gen2_module.h): front and rear
//         temperature (i16 / 100, °C), front and rear heater current (i16,
//         mA), gas sensor (u16 / 10), front and rear power (u16 / 10, W)
//   and the service commands (4, 6, 7, 18 boards 0-2, 34, 52, 56, 81, 83).
//
// The heating model: the compartment follows its target with a time
// constant (SetTimeConstantMs, 60 s of the module clock): the set
// temperature while heating, the room (SetAmbient, 22.5 °C) otherwise. It
// logs what it does in its device log: power-up (0x91), state changes
// (0x8C), a new set temperature (0xA0), the set temperature reached (0xA4,
// once each time it comes within the tolerance); while heating and once
// reached, a drift beyond the tolerance raises warning 8.
//
// Knobs: SetTemperature (the compartment jumps there), SetInputs,
// SetAnalogInputMv, SetLeak (warning 4 or error 42 by the leakage use),
// SetHeaterRunaway (the heater goes on heating: past the model's maximum
// plus 5 °C error 17 is raised and the heater is cut), LogSafetyTest
// (a failed heater safety test, event 0xC8, and error 52), SetStartupMs
// (how long it reports 0x43 after power-up), SetErrors / SetWarnings.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "sim/netmod/gen2_module.h"

namespace vsim::netmod {

enum class NvoKind { Oven, Rq12 };

class Nvo7000Sim : public Gen2ModuleSim {
public:
    static const std::array<const char*, 4> kNames;
    explicit Nvo7000Sim(NvoKind kind = NvoKind::Oven);
    ~Nvo7000Sim() override;

    // The model's set-temperature range, from the name it gives.
    static void RangeOf(const std::string& name, double& low, double& high);

    double Temperature() const;      // °C now
    double SetPoint() const;         // °C
    bool Heating() const;
    uint8_t StateByte() const;
    std::string DisplayBlock() const;  // 5 bytes as held
    std::string IoBlock() const;       // 4 bytes
    double Tolerance() const;
    uint8_t Output() const;
    uint16_t FifoRate() const;

    void SetTemperature(double celsius);
    void SetAmbient(double celsius);
    void SetTimeConstantMs(double ms);
    void SetInputs(uint8_t bits);
    void SetAnalogInputMv(double mv);
    void SetLeak(bool on);
    void SetHeaterRunaway(bool on);
    void LogSafetyTest(unsigned test, unsigned step, bool switchOn);
    void SetStartupMs(double ms);

protected:
    void OnTickLocked(double now) override;

private:
    void InstallCommands();
    double TempAt(double now) const;
    void Retarget(double now);
    void SetHeat(bool on, double now);
    uint8_t StateAt(double now) const;
    std::string MainChunk();

    double low_ = 0, high_ = 80;
    double ambient_ = 22.5;
    double tau_ = 60000;
    double t0_ = 0, temp0_ = 22.5, target_ = 22.5;  // the compartment since t0
    double setPoint_ = 30;
    double tolerance_ = 1;
    bool heat_ = false;
    bool reached_ = false;
    bool runaway_ = false;
    bool leak_ = false;
    double startupMs_ = 0;
    double heatedMs_ = 0, lastTick_ = -1;
    uint8_t inputs_ = 0x03;  // both inputs open (active low)
    uint8_t output_ = 0;
    double analogMv_ = 0;
    std::string display_ = std::string("\x04\x0E\x00\x01\x00", 5);
    std::string io_ = std::string("\x00\x00\x00\x01", 4);
    SampleFifo main_;
};

}  // namespace vsim::netmod
