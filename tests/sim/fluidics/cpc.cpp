/*
 * Fills a Modbus bus simulator with register maps for partition chromatography systems. Each unit
 * starts from preset registers, and where writes have side effects a callback updates the
 * dependent registers, so a host reads back a consistent drive or controller. AddCpcSystem puts
 * the units of one model together at fixed addresses; AddFcpcA stands apart with a single slave.
 */
#include "sim/fluidics/cpc.h"

namespace vsim::fluidics {

void AddCpcDrive(ModbusSim& bus, int address, uint16_t coefficient) {
    ModbusSim::Registers regs = {{0x0005, coefficient}, {0x0200, 0}, {0x0201, 0}, {0x2000, 1}, {0x2001, 0},
                                 {0x2002, 0},           {0x2100, 0}, {0x2101, 0}, {0x2102, 0}, {0x2103, 0}};
    bus.AddUnit(address, std::move(regs), [](ModbusSim::Registers& r, int reg, uint16_t value) {
        // Taken before the write has its effect. A frequency written at standstill is only stored,
        // and reaches the output at the next run command.
        const bool running = (r[0x2101] & 3) == 3;
        if (reg == 0x2000) {
            if (value == 18) {
                r[0x2101] = 3;
                r[0x2103] = r[0x2102];
            } else if (value == 1) {
                r[0x2101] = 0;
                r[0x2103] = 0;
            }
        } else if (reg == 0x2001) {
            r[0x2102] = value;
            if (running) r[0x2103] = value;
        } else if (reg == 0x2002) {
            // Clears the fault in the low byte and keeps the warning in the high one: 0x0308
            // becomes 0x0300. The drive stays stopped until a new run command.
            if (value == 2) r[0x2100] = uint16_t(r[0x2100] & 0xFF00);
            if (value == 1) {
                // An external fault stops the drive.
                r[0x2100] = uint16_t((r[0x2100] & 0xFF00) | 8);
                r[0x2101] = 0;
                r[0x2103] = 0;
            }
        }
    });
}

void AddPressureTransmitter(ModbusSim& bus, int address, uint16_t unitCode) {
    bus.AddUnit(address, {{17, 0}, {18, 0}, {19, 2200}, {22, unitCode}, {32, 0x00BC}, {33, 0}, {34, 0}});
}

void AddTemperatureController(ModbusSim& bus, int address) {
    ModbusSim::Registers regs = {{4001, 350}, {4014, 0}, {4015, 1}, {4016, 0}, {4027, 0}, {4084, 250}};
    // Must run before the two values below, which it would otherwise set to 0.
    for (int r = 4003; r <= 4008; ++r) regs[r] = 0;
    regs[4006] = 220;
    regs[4008] = 250;
    bus.AddUnit(address, std::move(regs), [](ModbusSim::Registers& r, int reg, uint16_t value) {
        if (reg == 4084) r[4008] = value;
    });
}

// Options a model has no unit for are ignored: the sensor counts for ICpc only, and LabCpc takes
// neither.
void AddCpcSystem(ModbusSim& bus, CpcModel model, bool pressureSensor, bool temperatureController) {
    switch (model) {
    case CpcModel::RCpc:
        AddCpcDrive(bus, 1, 50);
        if (temperatureController) AddTemperatureController(bus, 5);
        break;
    case CpcModel::LabCpc: AddCpcDrive(bus, 6, 30); break;
    case CpcModel::ICpc:
        AddCpcDrive(bus, 2, 60);
        AddCpcDrive(bus, 3, 250);
        if (pressureSensor) AddPressureTransmitter(bus, 4);
        if (temperatureController) AddTemperatureController(bus, 5);
        break;
    }
}

void AddFcpcA(ModbusSim& bus, int station) {
    ModbusSim::Registers regs = {{4, 8}, {6, 0}, {10, 4711}, {11, 105}, {12, 3000}, {15, 0x0200}};
    bus.AddUnit(station, std::move(regs), [](ModbusSim::Registers& r, int reg, uint16_t) {
        if (reg != 4 && reg != 15) return;
        const bool remote = r[15] & 0x0200;
        // The mask leaves out bits 9 and 10, or the remote and rotating flags would count as
        // errors. Writing 9 to register 4 turns 0x0200 into 0x0600; writing 8 turns it back.
        const bool error = r[15] & 0xF9FF;
        if ((r[4] & 1) && remote && !error)
            r[15] = uint16_t(r[15] | 0x0400);
        else
            r[15] = uint16_t(r[15] & ~0x0400);
    });
}

}  // namespace vsim::fluidics
