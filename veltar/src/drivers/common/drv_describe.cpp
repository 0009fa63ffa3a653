/*
 * Fills a DeviceContext from a driver's constant tables and moves values between those records and
 * plain types. A create sets the link and the device's periods, allocates the parameter and action
 * tables, then fills them row by row; DRV_InitParams writes into the table DRV_AllocParams
 * attached, so the allocation comes first. Numbers enter and leave a record through DRV_StoreValue
 * and DRV_LoadValue, which pick the storage by the record's type. Identification texts are kept in
 * dev->id as one double-NUL list that the identity functions write, split, copy and clear, and
 * that a search result takes over whole.
 */
#include "drivers/common/drv_describe.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "devices/com_enum.h"
#include "devices/comm_port.h"
#include "devices/device_context.h"
#include "devices/device_params.h"
#include "devices/device_search.h"
#include "foundation/item_list.h"
#include "foundation/str_util.h"
#include "foundation/translate.h"
#include "platform/core/plt_printf.h"
#include "platform/core/winerror.h"

const wchar_t* DRV_Text(const wchar_t* english) { return TR_TranslateDevText(english); }

int DRV_FillInfo(DeviceInfo* out, const DeviceInfo& info) {
    if (!out) return 0;
    *out = info;
    return 1;
}

// ---- Link ------------------------------------------------------------------------------------------

void DRV_ApplyLink(DeviceContext* dev, const DRV_Link& preset) {
    CommLink& l = dev->link;
    l.type = preset.type;
    l.kinds |= preset.kinds;
    if (preset.logStyle != DRV_KEEP) l.logStyle = preset.logStyle;
    l.timeout = preset.timeout;
    l.retries = preset.retries;
    l.terminator = preset.terminator;
    l.reserved = preset.reserved;
    l.errors = 0;
    // The kind bit alone is not enough: with a null userId the address already in the link stays.
    if ((preset.kinds & COMK_USERID) && preset.userId)
        UTL_CopyTextW(l.userId, sizeof l.userId / sizeof l.userId[0], preset.userId);
    if (preset.kinds & COMK_SERIAL) {
        const DRV_Serial& s = preset.serial;
        l.baud = s.baud;
        l.dataBits = s.dataBits;
        l.parity = s.parity;
        l.stopBits = s.stopBits;
        l.handshake = s.handshake;
        l.inQueue = s.inQueue;
        l.outQueue = s.outQueue;
        // One non-zero mask makes the whole preset array count, and moreBauds is then ignored.
        // With all five zero the masks come from the settings themselves: baud 9600 with moreBauds
        // {19200, 0, 0} offers those two rates and just the given data bits, parity, stop bits and
        // handshake.
        bool any = false;
        for (uint32_t m : s.allowed) any = any || m;
        if (any) {
            std::memcpy(l.allowed, s.allowed, sizeof l.allowed);
        } else {
            // Built from the link, not the preset, because the port number is the link's own; the
            // serial fields above must be stored before this.
            const uint32_t settings[6] = {static_cast<uint32_t>(l.comPort), l.baud, l.dataBits, l.parity, l.stopBits,
                                          l.handshake};
            COM_SettingsToMasks(settings, l.allowed);
            for (uint32_t rate : s.moreBauds)
                if (rate) l.allowed[0] |= COM_BaudToMask(rate);
        }
    }
    if (preset.kinds & COMK_TCP) {
        const DRV_Tcp& t = preset.tcp;
        if (t.host) UTL_CopyTextW(l.host, sizeof l.host / sizeof l.host[0], t.host);
        if (t.port) l.port = t.port;
        if (t.connectTimeout != DRV_KEEP) l.connectTimeout = t.connectTimeout;
        l.tcpFlags |= t.flags;
    }
}

void DRV_SetDevice(DeviceContext* dev, uint32_t typeMask, uint32_t color, int32_t minInterval, int32_t interval,
                   int32_t interval2) {
    dev->typeMask = typeMask;
    dev->color = color;
    dev->minInterval = minInterval;
    dev->interval = interval;
    dev->interval2 = interval2;
}

// ---- Tables ------------------------------------------------------------------------------------------

bool DRV_AllocParams(DeviceContext* dev, int count) {
    auto* table = static_cast<ParamRecord*>(std::calloc(static_cast<size_t>(count), sizeof(ParamRecord)));
    if (!table) return false;
    dev->params = table;
    dev->paramCount = static_cast<uint16_t>(count);
    return true;
}

bool DRV_AllocActions(DeviceContext* dev, int count) {
    auto* table = static_cast<ActionRecord*>(std::calloc(static_cast<size_t>(count), sizeof(ActionRecord)));
    if (!table) return false;
    dev->actions = table;
    dev->actionCount = static_cast<uint16_t>(count);
    return true;
}

double DRV_LoadValue(const ParamRecord* rec) {
    switch (rec->type) {
        case DVT_DOUBLE: return rec->val.d;
        case DVT_INT: return rec->val.i;
        case DVT_INT64: return static_cast<double>(rec->val.i64);
        case DVT_UINT64: return static_cast<double>(rec->val.u64);
        // Unsigned words, bools and list choices share this word. Text and blob records would land
        // here too, so callers pass numeric records.
        default: return rec->val.u;
    }
}

namespace {
// Reads run on the device's worker while a caller on another thread may look
// at the record (a driver's own wait after posting a read): the word is
// stored whole, so that look sees the old value or the new one.
template <typename T>
void StoreWhole(T& field, T v) {
    // Relaxed order covers this one value; it does not tell a reader that other fields of the
    // record have been updated as well.
    std::atomic_ref<T>(field).store(v, std::memory_order_relaxed);
}
}  // namespace

// The integer types drop the fraction, so 2.9 is stored as 2, while a bool tests against zero
// before any conversion, so 0.5 becomes 1.
void DRV_StoreValue(ParamRecord* rec, double number) {
    switch (rec->type) {
        case DVT_DOUBLE: StoreWhole(rec->val.d, number); break;
        case DVT_INT: StoreWhole(rec->val.i, static_cast<int32_t>(number)); break;
        case DVT_INT64: StoreWhole(rec->val.i64, static_cast<int64_t>(number)); break;
        case DVT_UINT64: StoreWhole(rec->val.u64, static_cast<uint64_t>(number)); break;
        case DVT_BOOL: StoreWhole(rec->val.u, number != 0 ? 1u : 0u); break;
        // Going through int64_t gives a negative number a defined word: -1 is stored as
        // 0xFFFFFFFF. A direct cast from a negative double to uint32_t would be undefined.
        default: StoreWhole(rec->val.u, static_cast<uint32_t>(static_cast<int64_t>(number))); break;
    }
}

// The caller makes sure that first + count fits the allocated table; nothing is checked here. If a
// text block cannot be had, the work stops at that row and the records before it stay filled, with
// their blocks attached.
int DRV_InitParams(DeviceContext* dev, int first, const DRV_ParamRow* rows, int count) {
    for (int i = 0; i < count; ++i) {
        const DRV_ParamRow& row = rows[i];
        // The row still uses up its index, so record numbers keep matching row numbers.
        if (!row.name) continue;
        ParamRecord& rec = dev->params[first + i];
        DEV_InitParamSuffix(&rec, row.name, row.suffix, row.quantity, row.unit, row.flags, row.type);
        rec.guit = row.guit;
        rec.style = row.style;
        if (row.type == DVT_TEXT || row.type == DVT_BLOB) {
            // calloc zeroes the block, so a record without default text starts empty. textBytes
            // counts bytes but the copy takes characters: 64 bytes hold 32 wchar_t on Windows, the
            // terminator included.
            if (row.textBytes) {
                rec.val.blob.data = std::calloc(1, row.textBytes);
                if (!rec.val.blob.data) return ERROR_OUTOFMEMORY;
                rec.val.blob.len = row.textBytes;
                if (row.type == DVT_TEXT && row.texts)
                    UTL_CopyTextW(static_cast<wchar_t*>(rec.val.blob.data), row.textBytes / sizeof(wchar_t), row.texts);
            }
            // For these types row.texts was a default text, so it must not reach guid as a list
            // below; value and limits do not apply either.
            continue;
        }
        // Only the pointer is kept, so the list texts have to live as long as the record.
        rec.guid = row.texts;
        DRV_StoreValue(&rec, row.value);
        if (row.type == DVT_DOUBLE) {
            rec.min.d = row.min;
            rec.max.d = row.max;
        } else if (row.type == DVT_INT) {
            // A signed limit (a threshold of -100 mAU) kept as its own type.
            rec.min.i = static_cast<int32_t>(row.min);
            rec.max.i = static_cast<int32_t>(row.max);
        } else {
            // The same route through int64_t as in DRV_StoreValue, so a limit of -1 and a value of
            // -1 give the same word.
            rec.min.u = static_cast<uint32_t>(static_cast<int64_t>(row.min));
            rec.max.u = static_cast<uint32_t>(static_cast<int64_t>(row.max));
        }
    }
    return 0;
}

// When a text block fails, the new table remains attached to the context, partly filled; the error
// does not undo the allocation.
int DRV_BuildParams(DeviceContext* dev, const DRV_ParamRow* rows, int count) {
    if (!DRV_AllocParams(dev, count)) return ERROR_OUTOFMEMORY;
    return DRV_InitParams(dev, 0, rows, count);
}

int DRV_BuildActions(DeviceContext* dev, const wchar_t* const* names, int count) {
    if (!DRV_AllocActions(dev, count)) return ERROR_OUTOFMEMORY;
    for (int i = 0; i < count; ++i) DEV_InitAction(&dev->actions[i], names[i], 0);
    return 0;
}

bool DRV_HasParams(const DeviceContext* dev) { return dev && dev->paramCount && dev->params; }

// The index check is enough to protect params because the table and its count are set together.
// dev itself must not be null.
bool DRV_Flag(const DeviceContext* dev, int index) {
    return index >= 0 && index < dev->paramCount && dev->params[index].val.u != 0;
}

// ---- Identification ----------------------------------------------------------------------------------

void DRV_SetIdFields(wchar_t* list, size_t size, const char* const fields[4], const char* empty) {
    if (!list || size < 2) return;
    std::wmemset(list, 0, size);
    size_t at = 0;
    for (int f = 0; f < 4; ++f) {
        const char* text = fields[f] && fields[f][0] ? fields[f] : (empty ? empty : "");
        // The last two places stay free for the closing NULs. The cast through unsigned char keeps
        // a byte such as 0xB0 at U+00B0 instead of sign-extending it.
        for (const char* p = text; *p && at + 2 < size; ++p)
            list[at++] = static_cast<wchar_t>(static_cast<unsigned char>(*p));
        if (at + 1 >= size) break;
        list[at++] = 0;
    }
    list[size - 1] = 0;
    list[size - 2] = 0;
}

void DRV_SetIdentity(DeviceContext* dev, const char* const fields[4], wchar_t* model, wchar_t* second,
                     wchar_t* firmware, wchar_t* serial, const char* empty) {
    DRV_SetIdFields(dev->id, DEV_ID_LEN, fields, empty);
    // Item by item: an empty item (written as "") must not hide the ones
    // after it from the outputs.
    wchar_t* outs[4] = {model, second, firmware, serial};
    const wchar_t* p = dev->id;
    const wchar_t* end = dev->id + DEV_ID_LEN;
    for (wchar_t* out : outs) {
        // Stepping by length plus one passes over empty items: from K R NUL NUL 2 . 4 NUL the
        // second output gets "" and the third "2.4". After a cut list p can reach the end, and the
        // remaining outputs become empty.
        const size_t n = p < end ? std::wcslen(p) : 0;
        if (out) {
            std::wmemcpy(out, p < end ? p : L"", n);
            out[n] = 0;
        }
        p += n + 1;
    }
}

void DRV_ClearIdentity(DeviceContext* dev) { std::wmemset(dev->id, 0, DEV_ID_LEN); }

// Works from the stored list alone. Each output given needs room for its whole item and the NUL,
// since no sizes are passed.
void DRV_CopyIdFields(const DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware,
                      wchar_t* serial) {
    wchar_t* outs[4] = {model, second, firmware, serial};
    const wchar_t* p = dev->id;
    const wchar_t* end = dev->id + DEV_ID_LEN;
    for (wchar_t* out : outs) {
        const bool have = p < end && *p;
        if (out) {
            if (have) std::wcscpy(out, p);
            else out[0] = 0;
        }
        if (have) p += std::wcslen(p) + 1;
        else break;
    }
}

// ---- Variants ------------------------------------------------------------------------------------------

void DRV_SetVariant(DeviceContext* dev, const void* variant) {
    if (dev) dev->driverVariant = variant;
}

const void* DRV_VariantOf(const DeviceContext* dev) { return dev ? dev->driverVariant : nullptr; }

// Replaces all eight slots, so a driver's own assignment to one of them has to come after this
// call.
void DRV_SetCoreOps(DeviceContext* dev, const DRV_CoreOps& own) {
    DeviceOps& ops = dev->ops;
    ops.OpInfo = own.info;
    ops.OpIdentify = own.identify;
    ops.OpValidate = own.validate;
    ops.OpInit = own.init;
    ops.OpDeinit = own.deinit;
    ops.OpAction = own.action;
    ops.OpRead = own.read;
    ops.OpWrite = own.write;
}

int DRV_AddFoundUnit(const DeviceContext* dev, ItemList* results) {
    DeviceSearchEntry e{};
    e.linkType = COML_USERID;
    // The entry was zeroed, so copying at most one character less than the field holds leaves it
    // terminated.
    std::wcsncpy(e.userId, dev->link.userId, DEV_SEARCH_USERID_LEN - 1);
    static_assert(DEV_SEARCH_ID_LEN >= DEV_ID_LEN, "the search entry holds the whole list");
    std::memcpy(e.id, dev->id, sizeof dev->id);
    e.state = 1;
    return LST_Append(results, &e) ? 1 : 0;
}
