#include "drivers/fluidics/register_line.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "devices/device_context.h"
#include "drivers/common/drv_describe.h"
#include "drivers/common/drv_number.h"
#include "drivers/dollar/dollar_line.h"


int REG_ClassifyOrder(const char* reply) {
    if (!reply) return DRV_UNEXPECTED;
    if (std::strcmp(reply, "OK") == 0) return 0;
    if (std::strcmp(reply, "N") == 0) return DRV_REFUSED;
    return DRV_UNEXPECTED;
}

int REG_ParseReply(const char* reply, const char* reg, RegisterKind kind, double scale, double* number) {
    if (!reply || !reg) return DRV_UNEXPECTED;
    if (kind == REGK_ORDER) return REG_ClassifyOrder(reply);
    if (kind == REGK_READBACK && std::strcmp(reply, "N") == 0) return DRV_REFUSED;
    const size_t n = std::strlen(reg);
    if (std::strncmp(reply, reg, n) != 0) return DRV_UNEXPECTED;
    // The rest of the reply is the count, hexadecimal digits to its end: a
    // reply garbled behind its first digits is no reading. The count is a
    // signed 32-bit number on the wire, so FFFF...F is -1.
    uint32_t digits = 0;
    if (DRV_ReadBareHex(reply + n, nullptr, &digits)) return DRV_UNEXPECTED;
    if (number) *number = static_cast<int32_t>(digits) * scale;
    return 0;
}

int REG_Order(DeviceContext* dev, const char* reg) {
    char command[16];
    std::snprintf(command, sizeof command, "%s\r", reg);
    const int r = DOL_Exchange(dev, command);
    return r ? r : REG_ClassifyOrder(dev->link.rxText);
}

int REG_WriteValue(DeviceContext* dev, const char* reg, double value, double factor) {
    // The low 32 bits of the rounded count; the pump reads four or more digits.
    const auto count = static_cast<uint32_t>(static_cast<int64_t>(std::trunc(value * factor + 0.5)));
    char command[24];
    std::snprintf(command, sizeof command, "%s%04X\r", reg, count);
    const int r = DOL_Exchange(dev, command);
    return r ? r : REG_ClassifyOrder(dev->link.rxText);
}

int REG_TimedRead(DeviceContext* dev, const RegisterQuery& query, int mode, double* value, double* time) {
    char command[16];
    std::snprintf(command, sizeof command, "%s\r", query.reg);
    return DOL_TimedQueryWith(dev, query.index, command,
                              [&](const char* reply, double* number) {
                                  return REG_ParseReply(reply, query.reg, query.kind, query.scale, number);
                              },
                              mode, value, time);
}
