// The centrifugal partition chromatography systems as slaves on the Modbus
// RTU bus simulator (sim/unit/modbus_sim.h, 19200 baud; exceptions, wrong
// CRCs, other addresses and short replies through ModbusSim::SetFault).
//
// ICPC family (rCPC, iCPC, LabCPC): motor drives with register 0x0005 (the
// identification and scale, 1..1600), 0x0200/0x0201 (set-up), 0x2000
// (command: 18 run, 1 stop), 0x2001 (frequency command, 0.01 Hz), 0x2002 (2
// reset, 1 external fault: fault code 8), 0x2100 (fault code low byte,
// warning high byte), 0x2101 (status: 0 stopped, 3 running), 0x2102 (the
// frequency command), 0x2103 (output frequency: the command while running);
// the pressure transmitter with 17 (pressure, 0.01 bar, signed), 18, 19
// (its temperature, 0.01 °C), 22 (unit code), 32..34 (32 reads 0x00BC);
// the temperature controller with 4001 (a model number 100..999), 4003..4008
// (4006 measured, 4008 setpoint, 0.1 degree), 4014..4016 (display unit,
// input type), 4027 (run state) and 4084 (setpoint written x 10: 4008
// follows).
// rCPC: rotor drive at 1, controller at 5. LabCPC: rotor drive at 6.
// iCPC: rotor drive at 2, pump drive at 3, transmitter at 4, controller at 5.
//
// FCPC-A: one slave (station 1 by default) with 4 (control word: bit 0 run
// request, 4 descending / 8 ascending valve), 6 (speed setpoint, RPM), 10
// (serial), 11 (firmware), 12 (maximum speed), 15 (status: bit 9 remote, bit
// 10 rotating, the rest error bits). It rotates while the run bit is set,
// it is in remote control and no error bit is set.
#pragma once

#include <cstdint>

#include "sim/unit/modbus_sim.h"

namespace vsim::fluidics {

enum class CpcModel { RCpc, ICpc, LabCpc };

void AddCpcDrive(ModbusSim& bus, int address, uint16_t coefficient);
void AddPressureTransmitter(ModbusSim& bus, int address = 4, uint16_t unitCode = 7);
void AddTemperatureController(ModbusSim& bus, int address = 5);
// The units of one system: its drives, and the options it has.
void AddCpcSystem(ModbusSim& bus, CpcModel model, bool pressureSensor, bool temperatureController);

void AddFcpcA(ModbusSim& bus, int station = 1);

}  // namespace vsim::fluidics
