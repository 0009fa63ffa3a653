// The NVDA7000 photodiode-array detector: a first-generation module
// (gen1_module.h) with deuterium and tungsten lamps, eight absorbance
// channels A-H and two math channels, whole spectra, and the device and
// component logs. It pushes status, channel and spectrum packets once
// subscribed. On a serial line it works at one rate only (its hardware's):
// StartPty(460800) makes a module that a station must find by trying rates.
//
// Identification (0x0000): type "NVDA7800" (model 1: "NVDA7801"), suffix
// "A", module name "NVDA7000-PDA", serial "DA004711", firmware 3.12.
//
// Commands (little-endian):
//   0x0012 boards 0-4; 0x0022 network information (32 bytes); 0x0053 stop
//   sound; 0x0090 keep remote (counted); 0x0100 limits (76 bytes); 0x020A
//   calibration (128 bytes)
//   0x0034 device log: u16 first, u16 most; u16 first, u16 n, n records of
//          52 bytes (EncodeGen1Log); 0x0038 the component log, 188-byte
//          records (EncodeGen1CompLog)
//   0x0104 / 0x0106 spectrum settings (16 bytes: u16 start, stop, sample
//          bandwidth, reference, reference bandwidth, 2 zeros, u32 use)
//   0x0108 / 0x010A wavelength table (8 rows of 12 bytes: u16 sample,
//          bandwidth, reference, bandwidth, u32 reference use)
//   0x0120 / 0x0122 modes (4 bytes: speed, 0, lamp turn-on mode, negative
//          range); written only while idle (else 0x8001)
//   0x0124 / 0x0126 settings block (56 bytes; rates at 16 (spectra) and 18
//          (channels) in Hz, the time constant at 20 in ms, the preheat at
//          24 in s, the math functions at 27, 28)
//   0x0132 lamps: D2 on, W on, 0, lamp start zero; 0x0138 autozero;
//          0x014A output (byte 0)
//   0x0142 subscription: status (byte 0), spectrum type (byte 1, 0 none),
//          channels (byte 2), 0
//   Short writes get 0x8006.
//
// States: 1 warm start, 2 idle, 3 lamps update (200 ms), 4 preheat (the
// settings' preheat seconds, or SetPreheatMs), 5 autozero (500 ms), 6
// measure (a lamp lit); lamps off: 3 for 300 ms (lamp state 3), then 2.
//
// Pushed packets (reply magic, sequence 0):
//   0x0144 status, 72 bytes, every SetStatusPeriodMs (125 ms), sub-types 0
//          to 7 in turn: sub-type, state, 0, D2 and W lamp state, 0, inputs,
//          output, u32 subscription as applied, u64 errors, u64 warnings,
//          12 zeros, the sub-type's payload (times, lamp ages and fans,
//          power floats, temperatures (the lamp's at 52), intensities)
//   0x0148 channels, 68 bytes, at the channel rate while it measures: u32
//          counter, u16 ms since the previous packet, format 1, 0, u16 x 8
//          sample wavelengths, 4 zeros, float x 8 absorbance A-H in mAU,
//          float M1, M2 (by the math functions)
//   0x0146 spectrum, at the spectrum rate (types 1 and 2 only while it
//          measures): u32 counter, u16 period ms, type, 0, float first and
//          last wavelength, last - first + 1 floats (mAU for type 1, % for
//          type 2, thousandths of a mV for types 4-7)
//
// Knobs: SetChannel (absorbance of a channel by module time), InjectChannels
// (the next packets' ten floats exactly: NaN codes, infinities),
// SkipChannelPackets / SetNextChannelCounter / StormChannelCounters,
// SetChannelStepMs (the step the packets claim), SkipSpectrumPackets,
// SetSpectrumRange (first and last the packets announce), SetStatusPeriodMs,
// SetDeviceLog / SetComponentLog, SetInputs, SetErrors / SetWarnings.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sim/netmod/gen1_module.h"

namespace vsim::netmod {

class Nvda7000Sim : public Gen1ModuleSim {
public:
    static constexpr uint16_t kStatusPacket = 0x0144, kSpectrumPacket = 0x0146, kChannelPacket = 0x0148;

    explicit Nvda7000Sim(unsigned model = 0);
    ~Nvda7000Sim() override;

    uint8_t State() const;
    uint8_t LampStates() const;  // D2 | W << 4
    std::string Subscription() const;
    std::string Block(uint16_t readCode) const;  // 0x0104, 0x0108, 0x0120, 0x0124 as held
    int Autozeros() const;
    int KeepRemotes() const;
    uint8_t Output() const;
    uint32_t NextChannelCounter() const;

    void SetChannel(unsigned ch, std::function<double(double ms)> mau);
    void InjectChannels(std::vector<std::array<float, 10>> packets);
    void SkipChannelPackets(uint32_t n);
    void SetNextChannelCounter(uint32_t counter);
    void StormChannelCounters(int packets);
    void SetChannelStepMs(std::optional<uint16_t> ms);
    void SkipSpectrumPackets(uint32_t n);
    void SetSpectrumRange(std::optional<std::pair<float, float>> firstLast);
    void SetStatusPeriodMs(double ms);
    void SetPreheatMs(double ms);  // < 0: the settings' seconds
    void SetDeviceLog(std::vector<Gen1LogEntry> entries);
    void SetComponentLog(std::vector<Gen1CompLogEntry> entries);
    void SetInputs(uint8_t bits);
    void SetErrors(uint64_t bits);
    void SetWarnings(uint64_t bits);

protected:
    void OnTickLocked(double now) override;

private:
    enum class Phase { None, LampsUp, LampsDown, Autozero };
    void InstallCommands();
    void Advance(double now);
    uint8_t StateLocked(double now) const;
    bool Lit(uint8_t s) const { return s == 1 || s == 2 || s == 4; }
    double Absorbance(unsigned ch, double now) const;
    void PushStatus(double now);
    void PushChannels(double now, double stepMs);
    void PushSpectrum(double now, double periodMs);

    Phase phase_ = Phase::None;
    double phaseStart_ = 0, phaseEnd_ = 0;
    bool wantD2_ = false, wantW_ = false;
    uint8_t d2_ = 0, w_ = 0;
    double preheatMs_ = -1;
    std::string subs_ = std::string(4, '\0');
    std::string modes_, wl_, specSet_, settings_;
    std::array<std::function<double(double)>, 8> channels_;
    std::array<double, 8> zero_{};
    std::deque<std::array<float, 10>> injected_;
    double nextStatus_ = -1, nextChannel_ = -1, nextSpectrum_ = -1, statusPeriod_ = 125;
    uint8_t subType_ = 0;
    uint32_t chanCounter_ = 0, specCounter_ = 0;
    int storm_ = 0;
    uint32_t prng_ = 0xACE1;
    std::optional<uint16_t> stepOverride_;
    std::optional<std::pair<float, float>> rangeOverride_;
    std::vector<Gen1LogEntry> log_;
    std::vector<Gen1CompLogEntry> compLog_;
    uint8_t inputs_ = 0x03, output_ = 0;
    uint64_t errors_ = 0, warnings_ = 0;
    int autozeros_ = 0, keepRemotes_ = 0;
};

}  // namespace vsim::netmod
