// The NVD7000 UV detector (NVD7800, NVD7600, NVD7400): a second-generation
// module (gen2_module.h) with deuterium and tungsten lamps, a monochromator
// set to one wavelength, an absorbance FIFO and intensity and energy scans.
//
// Identification (0x0000): "NVD7800" (190-800 nm, D2 and W), "NVD7600"
// (190-600 nm, D2), "NVD7400" (190-400 nm, D2); SetIdent for another name.
//
// Commands (big-endian):
//   0x0080 status, 60 bytes (SetStatusLength: 52..59 leave the two
//          intensities out): state, 0, D2 and W lamp states (0 off, 1 on,
//          2 init, 3 deinit, 4 unstable), u32 D2 and W seconds lit, u16 lamp
//          temperature x 10, 0, u16 wavelength, 6 zeros, u16 analog input mV,
//          inputs, outputs, u32 errors 32-63, u32 errors 0-31, u32 warnings
//          32-63, u32 warnings 0-31, 4 zeros, u32 device seconds, float
//          reference and sample intensity in % (NaN while no lamp is lit)
//   0x0100..0x010D the settings blocks, each read (even code) and written
//          (odd code) whole: basic 10 bytes (0x0100), lamp 8 (0x0102),
//          display 4 (0x0104), cooling 8 (0x0106), analog 4 (0x0108), I/O 8
//          (0x010C); a short write gets status 0x8006; the lamp block is
//          taken only while the module is idle (else status 0x8001)
//   0x0121 lamps: byte D2 on, byte W on (a lamp the model lacks: 0x8006)
//   0x0123 wavelength: u16 nm (outside the model's range: 0x8006)
//   0x0124 absorbance FIFO: u16 most samples; reply u16 sequence, 0, 4, u16
//          count, u16 rate (Hz), count float32 absorbances in AU (at most
//          200); samples are made only while it measures
//   0x0126 autozero; 0x0129 digital outputs (byte); 0x012A optical
//          calibration (two signed bytes, kept)
//   0x012D scan: u16 kind (1 intensity, 2 energy); only with a lamp lit
//          and the module idle or measuring (else 0x8006)
//   0x012F scan block: u16 first value, u16 most; status 0x8004 while
//          scanning; u16 kind (0: no data), u16 first wavelength, 0, u16
//          points per nm (1), 0, u16 channels (2), u16 first value, u16
//          values, floats (the first half REF, the second SAM)
//   0x0140..0x014D the information blocks (28, 40, 16, 72, 6, 16, 28, 8
//          bytes) and the service commands.
//
// States (status byte 0) and the time each step takes on the module clock:
//   1 warm start (SetStartupMs, 0) -> 2 idle; lamps on: 3 lamps update
//   (200 ms), 4 preheat (the lamp block's preheat seconds, or
//   SetPreheatMs), then 8 measure with the lamps on (lamp state 2 init, then
//   1); lamps off: 3 (300 ms, lamp state 3 deinit), then 2 or 8; 6 setting
//   the wavelength (200 ms, then autozero when the basic block's byte 4
//   asks); 7 autozero (500 ms; the absorbance is zeroed); 5 optical
//   calibration (2000 ms; error 25 without the D2 lamp); 10 scanning
//   (SetScanMs, 2000 ms). Switching the lamps off ends a scan.
//   Warnings 1 and 2: a wavelength in the region of a lamp that is off
//   (W above 370 nm, D2 at or below).
//
// Knobs: SetAbsorbance (AU by module time), InjectSamples (the next samples
// exactly as given: NaN, infinities), SetLampUnstable, SetInputs,
// SetAnalogInputMv, SetStatusLength, the FIFO knobs of gen2_module.h on
// the absorbance FIFO (channel kAbsChannel: SkipSamples, StormSequences,
// LieInCount ...), SetErrors / SetWarnings.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "sim/netmod/gen2_module.h"

namespace vsim::netmod {

enum class NvdModel { Nvd7800, Nvd7600, Nvd7400 };

class Nvd7000Sim : public Gen2ModuleSim {
public:
    static constexpr unsigned kAbsChannel = 0;  // the absorbance FIFO among the FIFO knobs

    explicit Nvd7000Sim(NvdModel model = NvdModel::Nvd7800);
    ~Nvd7000Sim() override;

    uint8_t State() const;
    uint8_t LampStates() const;  // D2 state | W state << 4
    unsigned Wavelength() const;
    std::string Block(uint16_t readCode) const;  // a settings block as held
    uint8_t Outputs() const;
    int Autozeros() const;
    std::vector<int8_t> OpticalOffsets() const;
    unsigned ScanKind() const;  // of the data held (0: none)

    void SetAbsorbance(std::function<double(double ms)> au);
    void InjectSamples(std::vector<float> values);
    void SetLampUnstable(bool d2);
    void SetInputs(uint8_t bits);
    void SetAnalogInputMv(unsigned mv);
    void SetStatusLength(size_t bytes);
    void SetStartupMs(double ms);
    void SetPreheatMs(double ms);  // < 0: the lamp block's seconds
    void SetScanMs(double ms);

protected:
    void OnTickLocked(double now) override;

private:
    enum class Phase { None, Startup, LampsUp, LampsDown, SetWl, Autozero, OptCal, Scan };
    void InstallCommands();
    void Advance(double now);
    void Begin(Phase p, double now, double ms);
    uint8_t StateLocked(double now) const;
    bool LampLit(uint8_t s) const { return s == 1 || s == 2 || s == 4; }
    double Raw(double now) const;
    std::string StatusLocked(double now);
    std::string ScanBlock(unsigned first, unsigned most) const;
    float Intensity(bool sample, double wl, unsigned kind) const;

    double minWl_ = 190, maxWl_ = 800;
    bool hasW_ = true;
    Phase phase_ = Phase::None;
    double phaseStart_ = 0, phaseEnd_ = 0;
    bool wantD2_ = false, wantW_ = false;
    uint8_t d2_ = 0, w_ = 0;  // lamp states
    bool d2Unstable_ = false;
    double d2Ms_ = 0, wMs_ = 0, lastTick_ = -1;
    unsigned wavelength_ = 254;
    double zero_ = 0;
    std::function<double(double)> absorbance_;
    std::deque<float> injected_;
    int autozeros_ = 0;
    std::vector<int8_t> optical_;
    uint8_t inputs_ = 0, outputs_ = 0;
    unsigned analogMv_ = 0;
    size_t statusLength_ = 60;
    double preheatMs_ = -1, scanMs_ = 2000, startupMs_ = 0;
    unsigned scanKind_ = 0, scanWanted_ = 0;
    std::string basic_, lamp_, display_, cooling_, analog_, io_;
};

}  // namespace vsim::netmod
