// The numbered-register line of the pumps that speak "P", two register
// digits, an optional hexadecimal value and CR, and answer "OK", "N" or the
// register's three characters followed by a hexadecimal number. The driver
// keeps its registers in its own table and hands them in here.
//
// Results: 0 success, DRV_REFUSED (1) "N" where the register may refuse,
// DRV_UNEXPECTED (2) anything else, and link errors unchanged (1460).
#pragma once

struct DeviceContext;

// How a register's reply reads.
enum RegisterKind {
    REGK_ORDER = 0,     // "OK" 0, "N" 1, anything else 2
    REGK_READBACK = 1,  // "N" 1; the register's characters and a number 0; else 2
    REGK_READING = 2,   // the register's characters and a number 0; anything else (also "N") 2
};

// One register: its three characters ("P51"), how it answers and the size
// of one count in the record's unit.
struct RegisterQuery {
    int index;  // the parameter record a read fills
    const char* reg;
    RegisterKind kind;
    double scale;
};

// The whole reply classified as an order's answer.
int REG_ClassifyOrder(const char* reply);
// A reply to reg read by kind: 0 with *number (the signed 32-bit hex count
// times scale), or 1/2. Never reads past the text's NUL.
int REG_ParseReply(const char* reply, const char* reg, RegisterKind kind, double scale, double* number);

// "<reg>\r" through the link's transaction; its classification.
int REG_Order(DeviceContext* dev, const char* reg);
// "<reg>%04X\r" with value x factor rounded half up and cut toward zero.
int REG_WriteValue(DeviceContext* dev, const char* reg, double value, double factor);
// A read of the register into its record, timed as DOL_TimedQuery does:
// mode 1 asks, any other mode reports the stored value and time.
int REG_TimedRead(DeviceContext* dev, const RegisterQuery& query, int mode, double* value, double* time);
