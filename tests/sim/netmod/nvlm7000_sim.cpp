/*
 * Answers the leakage module's commands from a small held state: four sensors, the 16
 * configuration bytes, inputs, a state byte and counters. The constructor installs the handlers,
 * and the knobs change what they report. Leakage results are not stored: Evaluate derives errors,
 * warnings, outputs and sound afresh for each status request, OutputBits and Sounding. The
 * accessors and knobs take the lock through Locked(); Evaluate and InUse take none and rely on the
 * caller.
 */
#include "sim/netmod/nvlm7000_sim.h"

#include <cmath>

namespace vsim::netmod {

namespace {

constexpr uint16_t kStatus = 0x0802, kConfigRead = 0x0803, kConfigWrite = 0x0804, kStopSound = 0x0806,
                   kBeep = 0x0807;

Gen1Options Options() {
    Gen1Options o;
    o.identity.netName = "WEXAR5";
    o.identity.type = "NVLM7004";
    o.identity.suffix.assign(1, 'A');
    o.identity.model = "NVLM7000";
    o.identity.serial = "LM000123";
    o.identity.firmware = 108;
    o.boards = {{"LEAKAGE", "", 108, 0, 0x0002}};
    return o;
}

// The cast through int16_t keeps the sign bits of a negative difference: -1.5 mV becomes -15 and
// goes out as 0xFFF1.
uint16_t Tenths(double mv) { return uint16_t(int16_t(std::lround(mv * 10))); }

}  // namespace

Nvlm7000Sim::Nvlm7000Sim() : Gen1ModuleSim(Options()) { InstallCommands(); }

// The handlers capture this, so the module stops here, before the members they use are destroyed.
Nvlm7000Sim::~Nvlm7000Sim() { Stop(); }

// An autodetected sensor (2) that is unplugged simply drops out, while one set to 1 stays in use,
// so Evaluate can report it as disconnected.
bool Nvlm7000Sim::InUse(unsigned s) const {
    const uint8_t use = uint8_t(config_[s]);
    return use == 1 || (use == 2 && sensors_[s].connected);
}

void Nvlm7000Sim::Evaluate(uint32_t& errors, uint32_t& warnings, uint8_t& outputs, bool& sound) const {
    errors = warnings = 0;
    bool any = false, anyError = false;
    uint8_t leaks = 0;
    for (unsigned s = 0; s < 4; ++s) {
        if (!InUse(s)) continue;
        if (!sensors_[s].connected) {
            // Only a sensor with use 1 gets here. Sensor C (s = 2) sets bit 7, 0x80, and its wet
            // flag is then ignored.
            errors |= 1u << (5 + s);
            continue;
        }
        if (!sensors_[s].wet) continue;
        leaks |= uint8_t(1u << s);
        any = true;
        if (config_[4 + s] != 0) {
            errors |= 1u << (1 + s);
            anyError = true;
        } else {
            warnings |= 1u << (1 + s);
        }
    }
    outputs = 0;
    for (unsigned o = 0; o < 2; ++o) {
        const uint8_t f = uint8_t(config_[10 + o]);
        // Functions 2 to 5 pick one sensor: 4 tests bit 2, sensor C. The range check comes first
        // so that the shift never gets a negative count. Values above 7 leave the output off, as 0
        // does.
        const bool on = f == 1 || (f >= 2 && f <= 5 && (leaks & (1u << (f - 2)))) || (f == 6 && any) ||
                        (f == 7 && anyError);
        if (on) outputs |= uint8_t(1u << o);
    }
    const uint8_t s = uint8_t(config_[12]);
    sound = (s == 1 && any) || (s == 2 && anyError);
}

void Nvlm7000Sim::InstallCommands() {
    On(kStatus, [this](const Frame&) -> std::optional<Reply> {
        uint32_t errors, warnings;
        uint8_t outputs;
        bool sound;
        Evaluate(errors, warnings, outputs, sound);
        // A stopped sound stays stopped until a status request finds nothing to sound for; after
        // that the next leakage sounds again.
        if (!sound) soundStopped_ = false;
        std::string d;
        uint8_t leaks = 0;
        for (unsigned s = 0; s < 4; ++s) {
            d += char(sensors_[s].connected ? 1 : 0);
            // These bits ignore the configured use, so a wet, connected sensor shows here even
            // when Evaluate skips it.
            if (sensors_[s].connected && sensors_[s].wet) leaks |= uint8_t(1u << s);
        }
        d += char(leaks);
        d += char(inputs_);
        d += char(outputs);
        d.append(2, '\0');
        d += char(state_);
        for (const Sensor& s : sensors_) PutLe(d, Tenths(s.ref), 2);
        for (const Sensor& s : sensors_) PutLe(d, Tenths(s.sense), 2);
        for (const Sensor& s : sensors_) PutLe(d, Tenths(s.sense - s.ref), 2);
        d.append(2, '\0');
        PutLe(d, errors, 4);
        PutLe(d, warnings, 4);
        return Reply::Data(d);
    });
    On(kConfigRead, [this](const Frame&) -> std::optional<Reply> { return Reply::Data(config_); });
    On(kConfigWrite, [this](const Frame& rq) -> std::optional<Reply> {
        // Refusing short writes and cutting long ones keeps config_ at 16 bytes, which the fixed
        // indexes in Evaluate (up to 12) depend on.
        if (rq.data.size() < 16) return Reply::Status(kStatusInvalid);
        config_ = rq.data.substr(0, 16);
        return Reply::Data("");
    });
    On(kStopSound, [this](const Frame&) -> std::optional<Reply> {
        ++stops_;
        soundStopped_ = true;
        return Reply::Data("");
    });
    On(kBeep, [this](const Frame&) -> std::optional<Reply> {
        ++beeps_;
        return Reply::Data("");
    });
}

std::string Nvlm7000Sim::Config() const {
    auto hold = Locked();
    return config_;
}

uint8_t Nvlm7000Sim::OutputBits() const {
    auto hold = Locked();
    uint32_t e, w;
    uint8_t o;
    bool s;
    Evaluate(e, w, o, s);
    return o;
}

bool Nvlm7000Sim::Sounding() const {
    auto hold = Locked();
    uint32_t e, w;
    uint8_t o;
    bool s;
    Evaluate(e, w, o, s);
    return s && !soundStopped_;
}

int Nvlm7000Sim::Beeps7() const {
    auto hold = Locked();
    return beeps_;
}

int Nvlm7000Sim::SoundStops() const {
    auto hold = Locked();
    return stops_;
}

void Nvlm7000Sim::SetSensor(unsigned sensor, bool connected, bool wet) {
    auto hold = Locked();
    // at() throws for a sensor above 3 before anything is changed.
    sensors_.at(sensor).connected = connected;
    sensors_.at(sensor).wet = wet;
    // Liquid brings the sense voltage down.
    sensors_.at(sensor).sense = wet ? sensors_[sensor].ref - 180 : sensors_[sensor].ref - 1.5;
}

void Nvlm7000Sim::SetSensorVoltages(unsigned sensor, double refMv, double senseMv) {
    auto hold = Locked();
    // Voltages do not decide leakage, the wet flag does. A later SetSensor keeps this reference
    // but works out the sense voltage again from it.
    sensors_.at(sensor).ref = refMv;
    sensors_.at(sensor).sense = senseMv;
}

void Nvlm7000Sim::SetInputs(uint8_t bits) {
    auto hold = Locked();
    inputs_ = bits;
}

void Nvlm7000Sim::SetState(uint8_t state) {
    auto hold = Locked();
    state_ = state;
}

}  // namespace vsim::netmod
