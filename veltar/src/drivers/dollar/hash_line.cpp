/*
 * Turns "#" command lines into exchanges, checks each reply against the three letters of its own
 * command, and moves the outcome into parameter records or the device's identity. Reads, writes,
 * pump commands and identification go through HSH_Exchange, which leaves the reply in the link's
 * rxText, and the value paths then go through HSH_Parse and HSH_Classify. That reply text is one
 * shared buffer, so a reply has to be evaluated or copied before the next exchange. Reads and
 * writes hand result codes up unchanged, which keeps a link error distinct from a refusal.
 */
#include "drivers/dollar/hash_line.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

#include "devices/comm_link.h"
#include "devices/comm_port.h"
#include "devices/device_context.h"
#include "devices/device_params.h"
#include "drivers/common/drv_describe.h"
#include "drivers/common/drv_number.h"
#include "drivers/common/drv_stream.h"
#include "drivers/dollar/dollar_line.h"
#include "foundation/clock.h"
#include "foundation/numbers.h"
#include "platform/core/winerror.h"

namespace {

// The three letters of a command, or false when it has none.
bool Letters(const char* command, char out[4]) {
    if (!command || command[0] != '#') return false;
    for (int i = 0; i < 3; ++i) {
        // Testing the positions in order stops at the first NUL or line feed, so a short command
        // such as "#FL\n" fails at its third position and nothing behind its end is read.
        if (!command[1 + i] || command[1 + i] == '\n') return false;
        out[i] = command[1 + i];
    }
    out[3] = 0;
    return true;
}

// The echo is compared first because a match proves the reply has three characters, so reply + 3
// still lies within the string.
int Refused(const char* reply, const char* letters) {
    return std::strncmp(reply, letters, 3) == 0 && std::strncmp(reply + 3, "ERR", 3) == 0;
}

}  // namespace

// ---- Replies ----------------------------------------------------------------------------------

int HSH_Classify(const char* reply, const char* command, const char** data) {
    char letters[4];
    if (!reply || !Letters(command, letters)) return 2;
    if (std::strncmp(reply, letters, 3) != 0) return 2;
    if (std::strncmp(reply + 3, "ERR", 3) == 0) return 1;
    // *data is written on success only and points into the reply itself, so it goes stale with the
    // next exchange.
    if (data) *data = reply + 3;
    return 0;
}

// Unlike HSH_Classify, the right letters alone are not enough: with "PNwT" as the one text, a
// reply of "PNwX" gives 2. Null entries in texts are skipped and still count for the index.
int HSH_ClassifyFixed(const char* reply, const char* command, const char* const* texts, int count, int* which) {
    char letters[4];
    if (!reply || !Letters(command, letters)) return 2;
    if (Refused(reply, letters)) return 1;
    for (int i = 0; i < count; ++i) {
        if (texts[i] && std::strcmp(reply, texts[i]) == 0) {
            if (which) *which = i;
            return 0;
        }
    }
    return 2;
}

// *number is written on success only, so a caller may keep its earlier value on any other result.
// The step applies to decimals alone.
int HSH_Parse(const char* reply, const char* command, HashKind kind, double step, double* number) {
    const char* data = nullptr;
    const int r = HSH_Classify(reply, command, &data);
    if (r) return r;
    switch (kind) {
        case HASHK_DECIMAL: {
            // The data are the number and nothing else: a reply with its
            // letters and no number, or with a number cut or garbled behind
            // its first digits, is no reading.
            int32_t n = 0;
            if (DOL_ReadInteger(data, nullptr, &n)) return 2;
            *number = static_cast<double>(n) * step;
            return 0;
        }
        case HASHK_HEX: {
            uint32_t word = 0;
            if (DRV_ReadBareHex(data, nullptr, &word)) return 2;
            *number = word;
            return 0;
        }
        case HASHK_STATE:
            // The comma expression stores the state and then returns 0, the success code, not the
            // state.
            if (std::strcmp(data, "T") == 0) return *number = 1, 0;
            if (std::strcmp(data, "F") == 0) return *number = 0, 0;
            return 2;
    }
    return 2;
}

int HSH_HexDigit(const char* reply, int position) {
    // The length is tested before the character is read. In "FLr0A" position 4 gives 10, while
    // position 5 is already behind the end and gives -1.
    if (!reply || position < 0 || std::strlen(reply) <= static_cast<size_t>(position)) return -1;
    const char c = reply[position];
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// ---- Commands ----------------------------------------------------------------------------------

void HSH_FormatCode(char* out, size_t size, const char* code) { std::snprintf(out, size, "#%s\n", code); }

void HSH_FormatScaled(char* out, size_t size, const char* code, double value, int factor) {
    // The star takes the width from the argument list: 1.5 with factor 100 becomes "0150", with
    // factor 10 "015". The width is a minimum, so 123.45 with factor 100 is sent as five digits,
    // "12345"; the caller keeps the value in range.
    std::snprintf(out, size, "#%s%0*.0f\n", code, factor == 100 ? 4 : 3, value * factor);
}

// ---- Exchanges ---------------------------------------------------------------------------------

namespace {

// The link-level query works on the link's buffers, which a link with
// buffers of its own keeps apart from its texts: the command goes there and
// the reply comes back into the reply text the line reads.
int QueryThroughBuffers(CommLink* l) {
    // The size test comes before txSize - 1 is formed, which would wrap for a zero size. One byte
    // is held back for the terminating NUL.
    if (l->txBuf && l->txBuf != l->txText && l->txSize > 0) {
        const size_t n = strnlen(l->txText, l->txSize - 1);
        std::memcpy(l->txBuf, l->txText, n);
        l->txBuf[n] = 0;
    }
    const int r = COM_Query(l);
    // The reply is copied back whatever the query returned, so after a failure rxText holds what
    // the receive buffer held and r alone tells whether it counts.
    if (l->rxBuf && l->rxBuf != l->rxText) {
        const size_t limit = l->rxSize < 1024 ? l->rxSize : 1024;
        const size_t n = strnlen(l->rxBuf, limit);
        std::memcpy(l->rxText, l->rxBuf, n);
        l->rxText[n] = 0;
    }
    return r;
}

}  // namespace

int HSH_Exchange(DeviceContext* dev, const char* command, HashVia via) {
    // Both ways share DOL_ExchangeWith and differ only in the function that carries out the
    // exchange, so callers find the reply in the same place.
    return DOL_ExchangeWith(dev, command, via == HSHV_QUERY ? QueryThroughBuffers : COM_TransactRetry);
}

int HSH_Command(DeviceContext* dev, const char* command, HashVia via) {
    const int r = HSH_Exchange(dev, command, via);
    // A failed exchange returns before rxText is looked at, because the text there need not answer
    // this command.
    return r ? r : HSH_Classify(dev->link.rxText, command, nullptr);
}

int HSH_CommandExpect(DeviceContext* dev, const char* command, const char* whole, HashVia via) {
    if (!whole) return HSH_Command(dev, command, via);
    const int r = HSH_Exchange(dev, command, via);
    // &whole turns the single pointer into a table of one text.
    return r ? r : HSH_ClassifyFixed(dev->link.rxText, command, &whole, 1, nullptr);
}

// ---- Reads -------------------------------------------------------------------------------------

int HSH_ReadRecords(DeviceContext* dev, const HashRead& read, int mode, double* value, double* time,
                    HashVia via) {
    // The upper limit protects the fixed values array below, and the lower one makes records[0]
    // valid.
    if (!dev || !dev->params || read.count < 1 || read.count > HSH_READ_MAX) return ERROR_INVALID_HANDLE;
    // All indexes are checked before anything is sent, so one bad index leaves every record as it
    // was.
    for (int i = 0; i < read.count; ++i)
        if (read.records[i] < 0 || read.records[i] >= dev->paramCount) return ERROR_INVALID_HANDLE;
    ParamRecord& first = dev->params[read.records[0]];
    int r = 0;
    if (mode == 1) {
        const double t0 = CLK_NowMs();
        r = HSH_Exchange(dev, read.command, via);
        const double t1 = CLK_NowMs();
        // The time is set before r is tested, so a failed exchange moves it too. An exchange from
        // 1000 to 1040 ms is stamped 1020.
        for (int i = 0; i < read.count; ++i) DRV_PutTime(&dev->params[read.records[i]], (t0 + t1) * 0.5);
        if (r == 0) {
            double values[HSH_READ_MAX] = {};
            r = read.parse(dev->link.rxText, values);
            for (int i = 0; i < read.count; ++i) {
                ParamRecord& rec = dev->params[read.records[i]];
                // One parse result becomes the status of all the records; when it is not 0 their
                // old values stay beside the new status.
                DRV_PutStatus(&rec, static_cast<uint32_t>(r));
                if (r == 0) DRV_StoreValue(&rec, values[i]);
            }
        }
    }
    // This runs in every mode and after failures, so the caller gets the last stored value and
    // must use the result to tell whether it is fresh.
    if (value) *value = DRV_LoadValue(&first);
    if (time) *time = first.time;
    return r;
}

int HSH_TimedQuery(DeviceContext* dev, int index, const char* command, HashKind kind, double step, int mode,
                   double* value, double* time, HashVia via) {
    if (!dev) return ERROR_INVALID_HANDLE;
    // The address of index and the captures by reference refer to this call's own parameters. That
    // holds because HSH_ReadRecords uses the structure only until it returns.
    const HashRead read{command, &index, 1, [&](const char* reply, double* values) {
                            return HSH_Parse(reply, command, kind, step, values);
                        }};
    return HSH_ReadRecords(dev, read, mode, value, time, via);
}

// ---- Writes ------------------------------------------------------------------------------------

namespace {

// The value stored comes from the echo, not from the caller, so the record shows what the device
// answered. Each early return lies before the first store, which keeps the record untouched on
// failure.
int WriteCore(DeviceContext* dev, int index, const char* command, HashKind kind, double step, HashVia via,
              bool stamp) {
    if (!dev || !dev->params || index < 0 || index >= dev->paramCount) return ERROR_INVALID_HANDLE;
    const double t0 = CLK_NowMs();
    int r = HSH_Exchange(dev, command, via);
    if (r) return r;
    double number = 0;
    r = HSH_Parse(dev->link.rxText, command, kind, step, &number);
    if (r) return r;
    ParamRecord& rec = dev->params[index];
    DRV_StoreValue(&rec, number);
    if (stamp) {
        DRV_PutStatus(&rec, 0);
        DRV_PutTime(&rec, (t0 + CLK_NowMs()) * 0.5);
    }
    return 0;
}

}  // namespace

int HSH_Set(DeviceContext* dev, int index, const char* command, HashKind kind, double step, HashVia via) {
    return WriteCore(dev, index, command, kind, step, via, false);
}

int HSH_Write(DeviceContext* dev, int index, const char* command, HashKind kind, double step, HashVia via) {
    return WriteCore(dev, index, command, kind, step, via, true);
}

// ---- Pumps -------------------------------------------------------------------------------------

int HSH_SetPump(DeviceContext* dev, int pump, uint32_t on) {
    // The echo "MRwT" parses to 1 and "MRwF" to 0, so the pump's record follows the accepted
    // command. The step of 1 has no effect for a state.
    return HSH_Set(dev, pump, on ? "#MRwT\n" : "#MRwF\n", HASHK_STATE, 1);
}

int HSH_QueryPump(DeviceContext* dev, int pump) {
    return HSH_TimedQuery(dev, pump, "#MRr\n", HASHK_STATE, 1, 1, nullptr, nullptr);
}

int HSH_Pause(DeviceContext* dev, int pump, int keep, uint32_t resume) {
    if (!DRV_HasParams(dev) || pump >= dev->paramCount || keep >= dev->paramCount) return ERROR_INVALID_HANDLE;
    if (resume == 0) {
        // The state is saved before the motor is switched off, because the echo of that command
        // overwrites the pump's record.
        dev->params[keep].val.u = dev->params[pump].val.u;
        return HSH_SetPump(dev, pump, 0);
    }
    if (resume == 1) return dev->params[keep].val.u ? HSH_SetPump(dev, pump, 1) : 0;
    return 0;
}

// ---- Identification ----------------------------------------------------------------------------

bool HSH_AskTwice(DeviceContext* dev, const char* query, HashVia via) {
    if (HSH_Exchange(dev, query, via) != 0) {
        DRV_ClearIdentity(dev);
        return false;
    }
    // This result is dropped on purpose: the caller judges the reply by its text.
    HSH_Exchange(dev, query, via);
    return true;
}

int HSH_IdentifyNamed(DeviceContext* dev, const char* modelText, wchar_t* model, wchar_t* second,
                      wchar_t* firmware, wchar_t* serial, HashVia via) {
    if (!dev) return ERROR_INVALID_HANDLE;
    // The fields are copies because each of the three exchanges below overwrites the reply text.
    std::string fields[4];
    fields[0] = modelText ? modelText : "";
    static const char* const kMore[3] = {"#HWr\n", "#SWr\n", "#SNr\n"};
    for (int i = 0; i < 3; ++i) {
        // kMore[i] + 1 skips the "#", so "#HWr\n" is checked against the echo "HWr".
        if (HSH_Exchange(dev, kMore[i], via) == 0 && std::strncmp(dev->link.rxText, kMore[i] + 1, 3) == 0)
            fields[1 + i] = dev->link.rxText + 3;
        else
            fields[1 + i] = "n/a";
    }
    const char* const texts[4] = {fields[0].c_str(), fields[1].c_str(), fields[2].c_str(), fields[3].c_str()};
    DRV_SetIdentity(dev, texts, model, second, firmware, serial);
    return 1;
}

// "P100-FW12-SN345" splits into "P100", "n/a", "12" and "345". Without any '-' the model is
// fixedModel, even when the text is not empty.
void HSH_SplitIdForm(const char* data, const char* fixedModel, std::string fields[4]) {
    const std::string text = data ? data : "";
    const size_t dash = text.find('-');
    fields[0] = dash == std::string::npos ? std::string(fixedModel ? fixedModel : "") : text.substr(0, dash);
    fields[1] = "n/a";
    const size_t fw = text.find("FW");
    if (fw == std::string::npos) {
        fields[2] = "n/a";
    } else {
        const size_t end = text.find('-', fw + 2);
        // The length leaves out the two letters of "FW": with "FW" at 5 and the next '-' at 9 it
        // is 9 - 5 - 2 = 2 characters.
        fields[2] = text.substr(fw + 2, end == std::string::npos ? std::string::npos : end - fw - 2);
    }
    const size_t sn = text.find("SN");
    fields[3] = sn == std::string::npos ? std::string("n/a") : text.substr(sn + 2);
}

int HSH_IdentifyIdForm(DeviceContext* dev, const char* reply, const char* fixedModel, wchar_t* model,
                       wchar_t* second, wchar_t* firmware, wchar_t* serial) {
    if (!dev) return ERROR_INVALID_HANDLE;
    std::string fields[4];
    // A null reply, or one shorter than its echo, is split as empty text and yields fixedModel and
    // three times "n/a".
    HSH_SplitIdForm(reply && std::strlen(reply) >= 3 ? reply + 3 : "", fixedModel, fields);
    const char* const texts[4] = {fields[0].c_str(), fields[1].c_str(), fields[2].c_str(), fields[3].c_str()};
    DRV_SetIdentity(dev, texts, model, second, firmware, serial);
    return 1;
}

int HSH_IdentifyBy(DeviceContext* dev, const char* query, const char* expect, bool whole, wchar_t* model,
                   wchar_t* second, wchar_t* firmware, wchar_t* serial, HashVia via) {
    if (!dev) return ERROR_INVALID_HANDLE;
    if (!HSH_AskTwice(dev, query, via)) return 0;
    const char* reply = dev->link.rxText;
    const size_t n = std::strlen(expect);
    // A unit that answers with another name has its identity emptied, so no earlier identification
    // remains.
    if (whole ? std::strcmp(reply, expect) != 0 : std::strncmp(reply, expect, n) != 0) {
        DRV_ClearIdentity(dev);
        return 0;
    }
    // The next exchanges reuse the reply text.
    const std::string name = reply + 3;
    return HSH_IdentifyNamed(dev, name.c_str(), model, second, firmware, serial, via);
}

int HSH_Identify(DeviceContext* dev, const char* expect, bool whole, wchar_t* model, wchar_t* second,
                 wchar_t* firmware, wchar_t* serial) {
    return HSH_IdentifyBy(dev, "#DNr\n", expect, whole, model, second, firmware, serial);
}

// ---- Links -------------------------------------------------------------------------------------

void HSH_SetLink(DeviceContext* dev, bool setLogStyle) {
    DRV_ApplyLink(dev, {.timeout = 300, .logStyle = setLogStyle ? COMLOG_TEXT : DRV_KEEP, .serial = {.baud = 19200}});
    // 10 is the line feed that ends each line in both directions.
    dev->link.terminator = 10;
}
