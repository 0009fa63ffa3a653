// Pressure/temperature sensors on one Modbus RTU bus, on a pseudo-terminal
// (19200 baud; a pty cannot tell the odd parity from none, so only the rate
// is checked), played by the engine of sim/dollar/dollar_sim.h taking every
// byte as it comes.
//
// Framing: a request is the 8 bytes address, function, first register (2,
// high first), count (2, high first), CRC-16 (low byte first: initial
// 0xFFFF, reflected polynomial 0xA001, no final XOR). A pause of more than
// kGapMs between bytes starts a new frame (the bytes before it are dropped
// as a broken frame). A request with a wrong CRC, or to an address where no
// sensor sits, gets no answer (it is recorded all the same).
//
// Each sensor answers:
//   function 03 (holding registers 0..4): 0 pressure unit, 1 temperature
//     unit (each code in the register's high byte: code 7 reads 0x0700),
//     2..4 other settings (zero)
//   function 04 (input registers 0..23): 0-1 serial number (u32, register 0
//     the high word), 8-9 pressure as an IEEE-754 single in the sensor's
//     pressure unit (register 8 the high word), 18-19 temperature likewise,
//     the others zero
//   reply: address, function, byte count 2n, n registers high byte first, CRC
//   exceptions: function other than 03/04 -> code 01; registers beyond the
//     map -> 02; a count of 0 or above 125 -> 03; reply address, function |
//     0x80, code, CRC (5 bytes)
//
// Other slaves on the same bus (`AddUnit`): a unit with a sparse map of
// holding registers of its own. Function 03 reads them (any register the
// map lacks -> exception 02), 06 writes one (the reply echoes the request)
// and 16 writes several (address, 0x10, first, count 2n, byte count, values,
// CRC; the reply: address, 0x10, first, count, CRC); a write to a register
// the map lacks -> 02, more than 123 registers -> 03. After a write the
// unit's hook may change its registers (a drive that starts when its command
// register says so).
//
// How a test drives it:
//   vsim::ModbusSim bus;
//   ASSERT_TRUE(bus.Start());                      // bus.path() is the port
//   bus.AddSensor(1);                              // serial 1000 + address
//   bus.SetPressure(1, 12.5f);                     // in the sensor's unit
//   bus.SetUnits(1, 7, 1);                         // codes; holding 0x0700, 0x0100
//   bus.SetHolding(1, 0, 0x0007);                  // a raw register
//   bus.SetFault(1, vsim::ModbusFault::Exception(4).Times(1));
//   bus.SetFault(2, vsim::ModbusFault::Silent());  // a sensor that is there but mute
//   ... run the driver ...
//   EXPECT_EQ(bus.Requests()[0].bytes, vsim::ModbusSim::Request(1, 3, 0, 5));
//   bus.Stop();
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "sim/dollar/dollar_sim.h"

namespace vsim {

// A way to misbehave for one address, or -1 for every address (the
// address's own fault first, then the one for all; with
// Skip/Times counts as in the line simulators).
struct ModbusFault {
    enum class Kind {
        Silent,         // no answer
        Late,           // the good reply after delayMs
        BadCrc,         // the good reply with its CRC spoilt
        Exception,      // an exception reply with `code`
        WrongAddress,   // the good reply under address + 1
        WrongFunction,  // the good reply with another function code
        WrongCount,     // the full length, but the byte count field one less
        Short,          // a correct reply with one register fewer than asked
        Garbage,        // `bytes` and then the good reply
    };
    Kind kind = Kind::Silent;
    int delayMs = 0;
    int code = 0;
    std::string bytes;
    int skip = 0;
    int times = -1;

    static ModbusFault Of(Kind k, int delayMs = 0, int code = 0, std::string bytes = {}) {
        ModbusFault f;
        f.kind = k;
        f.delayMs = delayMs;
        f.code = code;
        f.bytes = std::move(bytes);
        return f;
    }
    static ModbusFault Silent() { return Of(Kind::Silent); }
    static ModbusFault Late(int ms) { return Of(Kind::Late, ms); }
    static ModbusFault BadCrc() { return Of(Kind::BadCrc); }
    static ModbusFault Exception(int code) { return Of(Kind::Exception, 0, code); }
    static ModbusFault WrongAddress() { return Of(Kind::WrongAddress); }
    static ModbusFault WrongFunction() { return Of(Kind::WrongFunction); }
    static ModbusFault WrongCount() { return Of(Kind::WrongCount); }
    static ModbusFault Short() { return Of(Kind::Short); }
    static ModbusFault Garbage(std::string b) { return Of(Kind::Garbage, 0, 0, std::move(b)); }
    ModbusFault& Skip(int n) { skip = n; return *this; }
    ModbusFault& Times(int n) { times = n; return *this; }
};

struct ModbusRequest {
    double ms = 0;            // when it was framed, ms since the bus was made
    std::string bytes;        // as it came (whole, or broken off by a pause)
    bool crcOk = false;
    std::string reply;        // what went back ("" none)
};

class ModbusSim : public DollarSim {
public:
    static constexpr int kGapMs = 20;
    static constexpr int kHolding = 5;
    static constexpr int kInput = 24;

    ModbusSim();

    // A sensor at this address: serial 1000 + address, pressure 0, 20.0 °C,
    // pressure unit code 6, temperature unit code 0.
    void AddSensor(int address);
    void RemoveSensor(int address);
    void SetSerial(int address, uint32_t serial);
    void SetPressure(int address, float value);
    void SetTemperature(int address, float value);
    void SetUnits(int address, int pressureCode, int temperatureCode);
    void SetHolding(int address, int reg, uint16_t value);
    void SetInput(int address, int reg, uint16_t value);

    // A slave of another kind, its registers, and what it does after a
    // write (called under the bus's lock; it may change any register).
    using Registers = std::map<int, uint16_t>;
    using WriteHook = std::function<void(Registers& regs, int reg, uint16_t value)>;
    void AddUnit(int address, Registers regs, WriteHook onWrite = {});
    void SetRegister(int address, int reg, uint16_t value);
    uint16_t Register(int address, int reg) const;  // 0 when absent

    void SetFault(int address, const ModbusFault& fault);
    void ClearModbusFaults();

    std::vector<ModbusRequest> Requests() const;
    size_t RequestCount() const;
    bool WaitForRequests(size_t n, int limitMs = 5000) const;

    // Frames as the bus carries them.
    static uint16_t Crc16(const std::string& bytes);
    static std::string WithCrc(std::string bytes);
    static std::string Request(int address, int function, int first, int count);
    static std::string WriteOne(int address, int reg, uint16_t value);                         // 06
    static std::string WriteMany(int address, int first, const std::vector<uint16_t>& values);  // 16

    struct State;

private:
    explicit ModbusSim(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
};

}  // namespace vsim
