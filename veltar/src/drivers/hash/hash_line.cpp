/*
 * Sends "#" commands through the "$" line's exchange routines and turns the replies into record
 * values. A reply lands in the link's rxText, HSH_Classify checks it against the command's
 * letters, and HSH_Parse reads the data behind them as a number. The motor functions go through
 * HSH_Set and HSH_TimedQuery, which do both steps. Successive exchanges share rxText, so a reply
 * has to be used or copied before the next command is sent.
 */
#include "drivers/hash/hash_line.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

#include "devices/comm_link.h"
#include "devices/device_context.h"
#include "devices/device_params.h"
#include "drivers/common/drv_describe.h"
#include "drivers/dollar/dollar_line.h"
#include "foundation/numbers.h"
#include "platform/core/winerror.h"

namespace {

// The three letters of a command, or false when it has none.
bool Letters(const char* command, char out[4]) {
    if (!command || command[0] != '#') return false;
    for (int i = 0; i < 3; ++i) {
        // Ending at the terminator or the line feed makes a short command such as "#F\n" fail, and
        // nothing behind its end is read.
        if (!command[1 + i] || command[1 + i] == '\n') return false;
        out[i] = command[1 + i];
    }
    out[3] = 0;
    return true;
}

struct QueryKind {
    HashKind kind;
    double step;
};

}  // namespace

int HSH_Classify(const char* reply, const char* command, const char** data) {
    char letters[4];
    if (!reply || !Letters(command, letters)) return 2;
    if (std::strncmp(reply, letters, 3) != 0) return 2;
    if (std::strncmp(reply + 3, "ERR", 3) == 0) return 1;
    if (data) *data = reply + 3;
    return 0;
}

int HSH_Parse(const char* reply, const char* command, HashKind kind, double step, double* number) {
    const char* data = nullptr;
    const int r = HSH_Classify(reply, command, &data);
    if (r) return r;
    switch (kind) {
        // "FLr0500" with a step of 0.01 leaves "0500", which reads as 500 and gives 5.0.
        case HASHK_DECIMAL: *number = static_cast<double>(DOL_ReadDecimal(data)) * step; return 0;
        case HASHK_HEX: *number = UTL_ParseHexA(data); return 0;
        case HASHK_STATE:
            // The whole data must match: "MRrT" gives 1, while "MRrTX" returns 2 and leaves
            // *number alone.
            if (std::strcmp(data, "T") == 0) return *number = 1, 0;
            if (std::strcmp(data, "F") == 0) return *number = 0, 0;
            return 2;
    }
    return 2;
}

int HSH_Command(DeviceContext* dev, const char* command) {
    const int r = DOL_Exchange(dev, command);
    return r ? r : HSH_Classify(dev->link.rxText, command, nullptr);
}

int HSH_TimedQuery(DeviceContext* dev, int index, const char* command, HashKind kind, double step, int mode,
                       double* value, double* time) {
    if (!dev) return ERROR_INVALID_HANDLE;
    // The parser sees the reply only; the command it belongs to is still in
    // the link's send buffer.
    static thread_local QueryKind current;
    // The lambda captures nothing and picks up kind and step from here; being per thread, they
    // can't be overwritten by a query on another thread.
    current = {kind, step};
    return DOL_TimedQueryParsed(
        dev, index, command,
        [](DeviceContext* d, const char* reply, double* number) {
            return HSH_Parse(reply, d->link.txText, current.kind, current.step, number);
        },
        mode, value, time);
}

int HSH_Set(DeviceContext* dev, int index, const char* command, HashKind kind, double step) {
    // Checked before the exchange, so a write without a record to hold its echo is not sent.
    if (!dev || !dev->params || index < 0 || index >= dev->paramCount) return ERROR_INVALID_HANDLE;
    int r = DOL_Exchange(dev, command);
    if (r) return r;
    double number = 0;
    r = HSH_Parse(dev->link.rxText, command, kind, step, &number);
    if (r == 0) DRV_StoreValue(&dev->params[index], number);
    return r;
}

int HSH_SetPump(DeviceContext* dev, int pump, uint32_t on) {
    return HSH_Set(dev, pump, on ? "#MRwT\n" : "#MRwF\n", HASHK_STATE, 1);
}

int HSH_QueryPump(DeviceContext* dev, int pump) {
    return HSH_TimedQuery(dev, pump, "#MRr\n", HASHK_STATE, 1, 1, nullptr, nullptr);
}

int HSH_Pause(DeviceContext* dev, int pump, int keep, uint32_t resume) {
    if (!DRV_HasParams(dev) || pump >= dev->paramCount || keep >= dev->paramCount) return ERROR_INVALID_HANDLE;
    if (resume == 0) {
        // Saved before the motor command, because the echo of "#MRwF\n" sets record pump to 0 and
        // the state to resume would be lost.
        dev->params[keep].val.u = dev->params[pump].val.u;
        return HSH_SetPump(dev, pump, 0);
    }
    if (resume == 1) return dev->params[keep].val.u ? HSH_SetPump(dev, pump, 1) : 0;
    return 0;
}

int HSH_Identify(DeviceContext* dev, const char* expect, bool whole, wchar_t* model, wchar_t* second,
                     wchar_t* firmware, wchar_t* serial) {
    if (!dev) return ERROR_INVALID_HANDLE;
    static const char kName[] = "#DNr\n";
    if (DOL_Exchange(dev, kName) != 0) {
        std::wmemset(dev->id, 0, DEV_ID_LEN);
        return 0;
    }
    DOL_Exchange(dev, kName);
    const char* reply = dev->link.rxText;
    const size_t n = std::strlen(expect);
    if (whole ? std::strcmp(reply, expect) != 0 : std::strncmp(reply, expect, n) != 0) {
        std::wmemset(dev->id, 0, DEV_ID_LEN);
        return 0;
    }
    // These strings hold copies, as the exchanges below reuse rxText, which reply points into.
    std::string fields[4];
    fields[0] = reply + 3;
    static const char* const kMore[3] = {"#HWr\n", "#SWr\n", "#SNr\n"};
    for (int i = 0; i < 3; ++i) {
        // Adding 1 skips the "#", so "#HWr\n" is compared as "HWr"; a field that fails becomes
        // "n/a" without failing the identification.
        if (DOL_Exchange(dev, kMore[i]) == 0 && std::strncmp(dev->link.rxText, kMore[i] + 1, 3) == 0)
            fields[1 + i] = dev->link.rxText + 3;
        else
            fields[1 + i] = "n/a";
    }
    const char* const texts[4] = {fields[0].c_str(), fields[1].c_str(), fields[2].c_str(), fields[3].c_str()};
    DRV_SetIdFields(dev->id, DEV_ID_LEN, texts);
    DRV_CopyIdFields(dev, model, second, firmware, serial);
    return 1;
}

void HSH_SetLink(DeviceContext* dev, bool setLogStyle) {
    DRV_ApplyLink(dev, {.timeout = 300, .logStyle = setLogStyle ? COMLOG_TEXT : DRV_KEEP, .serial = {.baud = 19200}});
    // 10 is the line feed that ends the commands above.
    dev->link.terminator = 10;
}
