// The frame-A detectors that push their data: the NVDC7000 conductivity and
// the NVDR7000 refractive-index detector, first-generation modules
// (gen1_module.h) with a thermostat, six signals, a diagnostic scan of their
// sensor and a text report and logs. One engine, the two detectors' images
// and signals.
//
// Identification (0x0000): type "NVDC7000" / "NVDR7000", suffix "A", model
// the same, serial "DC000777" / "DR000888", firmware 12.34 (1234).
//
// Commands (little-endian):
//   0x0012 boards 0-4; 0x0022 network information (32 bytes); 0x0051 beep,
//   0x0053 stop sound; 0x0090 keep remote (counted); 0x0100 limits (40
//   bytes: u16 sensor type, then i16 set-temperature minimum and maximum x
//   10 at 8 and 10; the RI detector also its highest rate and time-constant
//   indexes at 12, 14 and its LED current range x 100 at 16, 18)
//   0x0102 / 0x0103 measurement image (20 bytes):
//     NVDC7000: rate index (1, 2, 5, 10, 20 Hz), time-constant index,
//       polarity, temperature control, u16 tolerance x 10, i16 set
//       temperature x 10
//     NVDR7000: rate index, time-constant index, polarity, 0, u16 LED
//       current x 100 mA, tolerance x 10 (byte), temperature control, i16
//       set temperature x 10
//   0x0104 / 0x0105 temperature compensation (NVDC7000 only; 20 bytes)
//   0x0106 / 0x0107 display image (20 bytes), 0x0108 / 0x0109 I/O image (16)
//   a short image write: 0x8006
//   0x0130 autozero (signal 0 reads from here on relative to now)
//   0x0141 subscription, 8 bytes: byte 0 status packets, byte 1 signal
//          packets (and the spectrum packets of a scan), byte 2 settings
//          packets (one at once, and one after every change of the
//          measurement image)
//   0x0151 output (u16, 0 open, 1 closed); 0x0152 scan (u16 first point,
//          u16 points, 0 stops; past 1024 points (NVDR7000: 4096): 0x8006);
//          0x0153 purge (NVDR7000 only: u16 0 off, 1 on); 0x0160 zero a leak
//          sensor (byte 1 or 2)
//   0x0400 / 0x0402 / 0x0408 / 0x040A text logs and report (gen1_module.h)
//
// Pushed packets (reply magic, frame sequence = the packet's own number):
//   0x0142 status, every SetStatusPeriodMs (500 ms): 0, state (1 init,
//          2 self-test, 4 not ready, 5 ready, 6 fault), 0, the enables in
//          force (bits 0-2), u32 errors, u16 warnings, u16 flags (NVDR7000:
//          bit 10 purge), 2 zeros, u16 inputs (bits 0-1) and output (bit 4),
//          i16 analog input mV, zeros to 40 bytes
//   0x0144 signal, at the sample rate: u16 device counter (module ms plus
//          an offset, wrapping), u16 sequence, six floats (NVDC7000:
//          conductivity uS/cm, temperature, phase, base, two reserves;
//          NVDR7000: refractive index uRI, temperature, LED voltage mV,
//          base, two reserves); the same sequence in the frame header
//   0x0148 settings: the measurement image
//   0x0146 spectrum, every 50 ms while a scan runs: u16 sequence, u16 ms
//          since the previous one, u16 first point, u16 points (at most 64),
//          float temperature, u16 points; the scan starts over at its end
//
// The thermostat follows the set temperature (with temperature control on;
// time constant SetThermostatTauMs, 30 s) from the room (25 °C); it is not
// ready (4) while it is further off than the tolerance. An error bit set
// makes the state a fault (6).
//
// Knobs: SetSignal (a signal by module time), InjectSignals (the next
// packets' floats exactly as given: NaN codes, infinities), SkipSignalPackets
// (sequence numbers lost), SetNextSignalSequence, SetNextDeviceCounter
// (65500: a wrap soon), StormSignalSequences, SetStatusPeriodMs, SetState,
// SetInputs, SetAnalogInputMv, SetErrors / SetWarnings, and the stream
// faults of ModuleSim (a late or lost packet: SetStreamFault(0x0144, ...)).
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "sim/netmod/gen1_module.h"

namespace vsim::netmod {

enum class AdetKind { Conductivity, RefractiveIndex };

class AdetSim : public Gen1ModuleSim {
public:
    static constexpr uint16_t kStatusPacket = 0x0142, kSignalPacket = 0x0144, kSpectrumPacket = 0x0146,
                              kSettingsPacket = 0x0148;

    explicit AdetSim(AdetKind kind);
    ~AdetSim() override;

    AdetKind kind() const { return kind_; }
    std::string Subscription() const;
    std::string Image(uint16_t readCode) const;  // 0x0102, 0x0104, 0x0106, 0x0108
    uint8_t StateByte() const;
    double Temperature() const;
    int Autozeros() const;
    int KeepRemotes() const;
    std::vector<uint8_t> LeakZeros() const;
    uint16_t Output() const;
    bool Purging() const;
    bool Scanning() const;
    uint16_t NextSignalSequence() const;
    size_t SignalPackets() const;

    void SetSignal(unsigned i, std::function<double(double ms)> fn);
    void InjectSignals(std::vector<std::array<float, 6>> packets);
    void SkipSignalPackets(unsigned n);
    void SetNextSignalSequence(uint16_t seq);
    void SetNextDeviceCounter(uint16_t counter);
    void StormSignalSequences(int packets);
    void SetStatusPeriodMs(double ms);
    void SetThermostatTauMs(double ms);
    void SetState(int state);  // < 0: the module's own
    void SetInputs(uint8_t bits);
    void SetAnalogInputMv(int mv);
    void SetErrors(uint32_t bits);
    void SetWarnings(uint16_t bits);

protected:
    void OnTickLocked(double now) override;

private:
    void InstallCommands();
    double SetTemp() const;
    double Tolerance() const;
    bool TempControl() const;
    double Rate() const;
    double TempAt(double now) const;
    void Retarget(double now);
    uint8_t StateLocked(double now) const;
    void PushStatus(double now);
    void PushSignal(double at);
    void PushSettings();
    void PushSpectrum(double now);

    AdetKind kind_;
    std::string measure_, tempComp_, display_, io_;
    std::string subs_ = std::string(8, '\0');
    std::array<std::function<double(double)>, 6> signals_;
    std::deque<std::array<float, 6>> injected_;
    double zero_ = 0;
    double t0_ = 0, temp0_ = 25, target_ = 25, tau_ = 30000;
    double nextStatus_ = -1, nextSignal_ = -1, nextSpectrum_ = -1, lastSpectrum_ = -1;
    double statusPeriod_ = 500;
    uint16_t statusSeq_ = 0, signalSeq_ = 0, spectrumSeq_ = 0, settingsSeq_ = 0;
    uint16_t counterOffset_ = 0;
    int storm_ = 0;
    uint32_t prng_ = 0x1234567;
    size_t signalPackets_ = 0;
    int state_ = -1;
    uint8_t inputs_ = 0x03;
    int analogMv_ = 0;
    uint16_t output_ = 0;
    bool purge_ = false;
    uint32_t errors_ = 0;
    uint16_t warnings_ = 0;
    int autozeros_ = 0, keepRemotes_ = 0;
    std::vector<uint8_t> leakZeros_;
    bool scanning_ = false;
    uint16_t scanFirst_ = 0, scanCount_ = 0, scanNext_ = 0;
};

}  // namespace vsim::netmod
