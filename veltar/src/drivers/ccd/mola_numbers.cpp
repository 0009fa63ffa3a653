// One function per single-number command, in the value type of its record.
// They all go through the shared table of mola_commands.cpp, so the reply
// checks, scalings and gates stay in one place; these only name them and
// convert the value.
#include <cmath>
#include <cstdint>
#include <limits>

#include "drivers/ccd/mola.h"

namespace {

template <typename T>
int ReadAs(DeviceContext* dev, const char* letters, int fetch, T* value, double* time) {
    double v = std::numeric_limits<double>::quiet_NaN();
    const int r = MOLA_CmdNumberRead(dev, letters, fetch, value ? &v : nullptr, time);
    // A stored value is handed out even when the transaction failed; nothing
    // is handed out when the device or its record is missing.
    if (value && !std::isnan(v)) *value = static_cast<T>(v);
    return r;
}

template <typename T>
int WriteAs(DeviceContext* dev, const char* letters, T value) {
    return MOLA_CmdNumberWrite(dev, letters, static_cast<double>(value));
}

}  // namespace

// Reads that may answer from the stored value take the fetch flag.
#define MOLA_FETCHED_NUMBER(L, T)                                                     \
    int MOLA_Cmd##L##r(DeviceContext* dev, int fetch, T* value, double* time) {       \
        return ReadAs(dev, #L, fetch, value, time);                                   \
    }                                                                                 \
    int MOLA_Cmd##L##w(DeviceContext* dev, T value) { return WriteAs(dev, #L, value); }

#define MOLA_ASKED_NUMBER(L, T)                                                                                   \
    int MOLA_Cmd##L##r(DeviceContext* dev, T* value, double* time) { return ReadAs(dev, #L, 1, value, time); } \
    int MOLA_Cmd##L##w(DeviceContext* dev, T value) { return WriteAs(dev, #L, value); }

MOLA_FETCHED_NUMBER(BW, int32_t)
MOLA_FETCHED_NUMBER(TC, int32_t)
MOLA_FETCHED_NUMBER(SF, int32_t)
MOLA_ASKED_NUMBER(OD, int32_t)
MOLA_ASKED_NUMBER(OT, double)
MOLA_ASKED_NUMBER(OM, double)
MOLA_ASKED_NUMBER(OO, double)
MOLA_ASKED_NUMBER(AL, int32_t)
MOLA_ASKED_NUMBER(BM, int32_t)
MOLA_ASKED_NUMBER(NR, int32_t)
MOLA_ASKED_NUMBER(LM, int32_t)
MOLA_ASKED_NUMBER(RK, int32_t)
MOLA_ASKED_NUMBER(RS, int32_t)
MOLA_ASKED_NUMBER(LU, int32_t)
