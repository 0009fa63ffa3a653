/*
 * Checks a control configuration against the device list and keeps its device, property and signal
 * references right when devices change places or go. CTL_CheckConfig runs the full chain: columns
 * are bound to their properties, a failed binding is retried once after a search by label or
 * former index, then duplicates, row values, the fraction part and the input and output bindings
 * are checked. Row checks borrow the live property values of the devices: the cells are written
 * in, the drivers validate, the results are read back and the old values restored. The maintenance
 * functions count signals through the device list, so they need it in its order before the change.
 */
#include "model/control_validation.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <vector>

#include "devices/device_context.h"
#include "devices/device_list.h"
#include "devices/device_params.h"
#include "foundation/item_list.h"
#include "foundation/numbers.h"
#include "model/control_config.h"
#include "platform/core/plt_printf.h"
#include "platform/core/winerror.h"

namespace {

// Passed as the edited column when a whole table is checked: it lies beyond any real column, so
// DEV_Validate gets index -1 for each device.
constexpr uint32_t kNoColumn = 0xFFFFFFFFu;

// 32-bit types use only the low half of a cell; the high half carries nothing for them.
uint32_t Lo(uint64_t cell) { return static_cast<uint32_t>(cell & 0xFFFFFFFFu); }

// The count is signed, so it is tested for being positive before the cast; a negative count would
// otherwise become a huge limit. The slot itself may also be null.
DeviceContext* DeviceAt(const DeviceList* devices, uint32_t index) {
    if (!devices || !devices->items || devices->count <= 0 || index >= static_cast<uint32_t>(devices->count))
        return nullptr;
    return devices->items[index];
}

ParamRecord* ParamAt(DeviceContext* dev, uint32_t index) {
    if (!dev || !dev->params || index >= dev->paramCount) return nullptr;
    return &dev->params[index];
}

bool HasActions(const DeviceContext* dev) { return dev && dev->actions && dev->actionCount > 0; }

// Blocks and texts do not fit an 8-byte cell; such a property can never be
// driven from the time table or the action table.
bool CellType(uint32_t type) { return type != DVT_BLOB && type != DVT_TEXT; }

// The type must match exactly, because a cell has no type of its own and is read by the column's
// vartype.
bool Programmable(const ParamRecord* p, uint32_t vartype) {
    return p && (p->flags & DPF_PROGRAM) && p->type == vartype && CellType(vartype);
}

// Copies the raw bytes whatever the type, so a limit has the same layout as a cell and needs the
// property's type to be read.
uint64_t Bytes8(const ParamValue& v) {
    uint64_t c;
    std::memcpy(&c, v.bytes, sizeof c);
    return c;
}

// An empty slot counts as 0 signals, so the numbering simply runs on across it.
int SignalCount(const DeviceList* devices, int32_t d) {
    if (!devices || !devices->items || d < 0 || d >= devices->count || !devices->items[d]) return 0;
    return DEV_CountActiveSignals(devices->items[d], nullptr);
}

// The device that holds signal sid and the signal's offset in it; false
// when sid lies beyond the list's signals.
bool LocateSignal(int32_t sid, const DeviceList* devices, int32_t& device, int32_t& offset) {
    if (sid < 0 || !devices || devices->count <= 0) return false;
    // Signals are numbered through all devices in list order. With 2, 0 and 3 signals, sid 3
    // passes the first two devices with start at 2 and is found in device 2 at offset 1.
    int32_t start = 0;
    for (int32_t d = 0; d < devices->count; ++d) {
        const int n = SignalCount(devices, d);
        if (sid < start + n) {
            device = d;
            offset = sid - start;
            return true;
        }
        start += n;
    }
    return false;
}

// Holds the whole value, not just its 8 cell bytes, so that putting it back restores the property
// exactly.
struct SavedValue {
    ParamRecord* param;
    ParamValue value;
};

}  // namespace

// ---- Value conversion -------------------------------------------------------------------------

double CTL_CellToDouble(uint32_t type, uint64_t cell) {
    // The same bits give different numbers by type: a low word of 0xFFFFFFFF is -1 for types 0 and
    // 1 but 4294967295 for 2, 6, 7 and 8. Type 3 is the bit pattern of a double. 64-bit integers
    // beyond 2^53 may lose their lowest digits here.
    switch (type) {
        case 0:
        case 1: return static_cast<double>(static_cast<int32_t>(Lo(cell)));
        case 3: {
            double d;
            std::memcpy(&d, &cell, sizeof d);
            return d;
        }
        case 4: return static_cast<double>(static_cast<int64_t>(cell));
        case 5: return static_cast<double>(cell);
        case 2:
        case 6:
        case 7:
        case 8: return static_cast<double>(Lo(cell));
        default: return static_cast<double>(static_cast<int32_t>(Lo(cell)));
    }
}

namespace {
// Rounded half away from zero and brought into [lo, hi] before the
// conversion: a module output or a file value out of range must give the
// nearest representable value, not whatever the conversion happens to do.
double RoundInto(double value, double lo, double hi) {
    // Converting NaN to an integer is undefined, and NaN would pass both limit tests below. 0 lies
    // within each range used here.
    if (std::isnan(value)) return 0;
    const double r = std::round(value);
    if (r < lo) return lo;
    if (r > hi) return hi;
    return r;
}
}  // namespace

uint64_t CTL_DoubleToCell(uint32_t type, double value, uint8_t varprec) {
    switch (type) {
        case 2:
        case 6:
        case 7:
        case 8: {
            // Through 64 bits, keeping the low word, as the stored form always had it.
            const double r = RoundInto(value, -9223372036854775808.0, 9223372036854774784.0);
            // Keeping the low word wraps instead of limiting: -1 becomes 4294967295 and 4294967301
            // becomes 5. The upper bound above is the largest double below 2^63, since 2^63 itself
            // does not fit the signed conversion.
            return static_cast<uint64_t>(static_cast<int64_t>(r)) & 0xFFFFFFFFu;
        }
        case 3: {
            double v = value;
            // Only varprec 1 to 63 rounds, to that number of decimals. 0, or a value with either
            // of the two top bits set, stores the double as it is.
            if (varprec != 0 && (varprec & 0xC0) == 0) v = UTL_RoundDecimals(v, varprec & 0x3F);
            uint64_t c;
            std::memcpy(&c, &v, sizeof c);
            return c;
        }
        case 4: {
            const double r = RoundInto(value, -9223372036854775808.0, 9223372036854774784.0);
            return static_cast<uint64_t>(static_cast<int64_t>(r));
        }
        case 5: {
            const double r = RoundInto(value, 0.0, 18446744073709549568.0);
            constexpr double kTwo63 = 9223372036854775808.0;
            // From 2^63 up the value is converted without its top bit, which is added back
            // afterwards, so the conversion stays within the signed 64-bit range. The limit above
            // is the largest double below 2^64, so the sum cannot overflow.
            if (r >= kTwo63) return static_cast<uint64_t>(r - kTwo63) + (1ull << 63);
            return static_cast<uint64_t>(r);
        }
        default: {
            const double r = RoundInto(value, -2147483648.0, 2147483647.0);
            // Going through uint32_t leaves the high half of the cell zero: -1 is stored as
            // 0x00000000FFFFFFFF, not sign-extended to 64 bits.
            return static_cast<uint32_t>(static_cast<int32_t>(r));
        }
    }
}

// ---- Column queries -------------------------------------------------------------------------------

int CTL_IsPropertyFree(const ControlConfig* config, uint32_t device, uint32_t property) {
    // A null config answers 0, not free, while a config without columns has every property free.
    if (!config) return 0;
    if (!config->columns) return 1;
    for (uint32_t i = 0; i < config->columnCount; ++i)
        if (config->columns[i].didx == device && config->columns[i].fidx == property) return 0;
    return 1;
}

// Tests a column already in the table, so it leaves itself out of the comparison;
// CTL_IsPropertyFree does the same for a pair not yet added. Two action columns of one device also
// count as equal, as they share the same fidx.
int CTL_IsColumnUnique(uint32_t column, const ControlConfig* config) {
    if (!config) return 0;
    if (!config->columnCount || !config->columns) return 1;
    if (column >= config->columnCount) return 0;
    const TableColumn& c = config->columns[column];
    for (uint32_t i = 0; i < config->columnCount; ++i)
        if (i != column && config->columns[i].didx == c.didx && config->columns[i].fidx == c.fidx) return 0;
    return 1;
}

ParamRecord* CTL_GetColumnParam(const ControlConfig* config, const DeviceList* devices, uint32_t column) {
    if (!config || !config->columns || column >= config->columnCount) return nullptr;
    const TableColumn& c = config->columns[column];
    // The action column's fidx is a marker, not an index, and must not reach ParamAt.
    if (c.fidx == CTL_ACTION_COLUMN) return nullptr;
    ParamRecord* p = ParamAt(DeviceAt(devices, c.didx), c.fidx);
    if (!p || !(p->flags & DPF_PROGRAM) || p->type != c.vartype) return nullptr;
    return p;
}

// The match is exact, because the comparison runs over the terminator: a longer text that merely
// starts with the word fails. Without a group the property belongs to no set and does not count.
int CTL_IsConcentrationParam(const ParamRecord* param) {
    if (!param) return 0;
    return std::wcsncmp(param->quant, L"concentration", 64) == 0 && param->group != 0 ? 1 : 0;
}

// The search includes start itself, so a caller walking the set goes on from the returned index +
// 1. When nothing is found the result is -1 and *param keeps its old value.
int CTL_NextConcentrationParam(DeviceContext* device, int start, ParamRecord** param) {
    if (!device || !device->params) return -1;
    for (int i = start < 0 ? 0 : start; i < device->paramCount; ++i)
        if (CTL_IsConcentrationParam(&device->params[i])) {
            if (param) *param = &device->params[i];
            return i;
        }
    return -1;
}

// ---- Binding ------------------------------------------------------------------------------------------

int CTL_BindColumns(ControlConfig* config, const DeviceList* devices, uint32_t* badColumn) {
    // Nothing to bind is a success. On a failure the function returns at once: the columns before
    // the bad one are already refreshed, but no group leaders have been set, so the table must be
    // bound again before use.
    if (config && (!config->columnCount || !config->columns)) return 1;
    if (!config || !devices || devices->count <= 0 || !devices->items) {
        if (badColumn) *badColumn = 0;
        return 0;
    }
    const uint32_t n = config->columnCount;
    for (uint32_t i = 0; i < n; ++i) {
        TableColumn& c = config->columns[i];
        DeviceContext* dev = DeviceAt(devices, c.didx);
        // -1 stands for a column outside any group. The second pass replaces it by the leader's
        // index in a preset member and by 0 in the leader.
        c.leader = -1;
        if (c.fidx == CTL_ACTION_COLUMN) {
            if (!HasActions(dev)) {
                if (badColumn) *badColumn = i;
                return 0;
            }
            c.flags = 0;
            c.guit = DPK_LIST;
            c.guid = dev;
            c.min = c.max = 0;
            c.group = 0;
            continue;
        }
        const ParamRecord* p = ParamAt(dev, c.fidx);
        if (!Programmable(p, c.vartype)) {
            if (badColumn) *badColumn = i;
            return 0;
        }
        c.flags = p->flags;
        c.guit = p->guit;
        c.guid = p->guid;
        c.min = Bytes8(p->min);
        c.max = Bytes8(p->max);
        // Group 0 keeps a column out of the leader pass. That applies to devices without a preset
        // operation and to properties flagged DPF_NOWRITEJOB.
        c.group = dev->ops.OpPreset && !(p->flags & DPF_NOWRITEJOB) ? (p->group & ~CTL_GROUP_LEADER) : 0;
    }
    // The last column of a group on one device leads it: the members before
    // it are only preset, and its own write carries the whole group. Columns
    // of a device's other groups do not take the lead away from it, or such
    // a group would end up without a leader and never be written.
    for (uint32_t j = 0; j < n; ++j) {
        // Take three columns of one device with groups 5, 7 and 5. Column 0 does not lead because
        // column 2 follows it; column 1 leads group 7 alone; column 2 leads group 5, so column 0
        // gets leader 2.
        TableColumn& cj = config->columns[j];
        const uint32_t g = cj.group & ~CTL_GROUP_LEADER;
        if (!g) continue;
        bool leads = true;
        for (uint32_t k = j + 1; k < n && leads; ++k) {
            const TableColumn& ck = config->columns[k];
            if ((ck.group & ~CTL_GROUP_LEADER) == g && ck.didx == cj.didx) leads = false;
        }
        if (!leads) continue;
        for (uint32_t i = 0; i < j; ++i) {
            TableColumn& ci = config->columns[i];
            if ((ci.group & ~CTL_GROUP_LEADER) == g && ci.didx == cj.didx) ci.leader = static_cast<int32_t>(j);
        }
        // A member's leader index is at least 1, since the leader comes after it, so 0 is free to
        // mark the leader itself.
        cj.leader = 0;
        cj.group = g | CTL_GROUP_LEADER;
    }
    return 1;
}

// Moves columns whose property is no longer programmable or has another type to a fitting property
// of the same device. Only fidx changes; flags, limits and groups stay old until CTL_BindColumns
// runs again. The result is the number of columns moved.
int CTL_RebindByName(ControlConfig* config, const DeviceList* devices) {
    if (!config || !config->columns) return 0;
    int changed = 0;
    for (uint32_t i = 0; i < config->columnCount; ++i) {
        TableColumn& c = config->columns[i];
        if (c.fidx == CTL_ACTION_COLUMN) continue;
        DeviceContext* dev = DeviceAt(devices, c.didx);
        const ParamRecord* p = ParamAt(dev, c.fidx);
        if (!p || ((p->flags & DPF_PROGRAM) && p->type == c.vartype)) continue;
        for (uint32_t k = 0; k < dev->paramCount; ++k) {
            if (k == c.fidx) continue;
            const ParamRecord& q = dev->params[k];
            // Only the first CTL_DESCR_LEN - 1 characters count, so a label longer than the
            // column's text still matches on that part. An empty text matches nothing.
            const bool sameName = c.descr[0] && std::wcsncmp(q.label, c.descr, CTL_DESCR_LEN - 1) == 0;
            // A formerIndex of 0 means there is none, so it does not match a column with fidx 0.
            const bool formerly = q.formerIndex != 0 && q.formerIndex == c.fidx;
            if ((sameName || formerly) && Programmable(&q, c.vartype)) {
                // The first fitting property in index order wins, whether by label or by former
                // index. Two columns may end up on the same property, which CTL_CheckDuplicates
                // catches afterwards.
                c.fidx = k;
                ++changed;
                break;
            }
        }
    }
    return changed;
}

// Reports the later column of the first pair found, so the earlier one counts as the rightful
// owner.
int CTL_CheckDuplicates(const ControlConfig* config, uint32_t* out) {
    if (!config) return 0;
    if (!config->columns) return 1;
    for (uint32_t j = 1; j < config->columnCount; ++j)
        for (uint32_t i = 0; i < j; ++i)
            if (config->columns[i].didx == config->columns[j].didx &&
                config->columns[i].fidx == config->columns[j].fidx) {
                if (out) *out = j;
                return 0;
            }
    return 1;
}

// ---- Row values ------------------------------------------------------------------------------------

int CTL_CheckRowValues(ControlConfig* config, DeviceList* devices, uint64_t* cells, uint32_t editedColumn) {
    // Returns 1 when there is nothing to check and 0 when a device rejects the row. The cells are
    // updated in either case. Between the first write and the final restore the devices hold the
    // row's values, so no early return may be added there.
    if (!config || !devices || !cells || !config->columnCount || !config->columns || devices->count <= 0 ||
        !devices->items)
        return 1;
    const uint32_t n = config->columnCount;
    // The values the properties had, put back at the end. They are kept here
    // rather than in the properties' preset fields, which hold the start-up
    // values that deinitiation restores.
    std::vector<SavedValue> saved;
    auto save = [&](ParamRecord* p) {
        // With two columns on one property, a second save would record the first column's cell as
        // the old value, and the restore would leave that cell in the device.
        for (const SavedValue& s : saved)
            if (s.param == p) return;
        saved.push_back({p, p->val});
    };
    std::vector<CtlGroupItem> items;
    auto hasItem = [&](uint32_t d, uint32_t k, int32_t g) {
        for (const CtlGroupItem& it : items)
            if (it.didx == d && it.pidx == k && it.group == g) return true;
        return false;
    };

    for (uint32_t i = 0; i < n; ++i) {
        const TableColumn& c = config->columns[i];
        DeviceContext* dev = DeviceAt(devices, c.didx);
        if (!dev) continue;
        if (c.fidx == CTL_ACTION_COLUMN) {
            // Cells from 0 to actionCount are accepted; with 3 actions a cell of 4 is set to 0.
            if (HasActions(dev) && Lo(cells[i]) > dev->actionCount) cells[i] = 0;
            continue;
        }
        ParamRecord* p = ParamAt(dev, c.fidx);
        // Only a property of the column's own type takes the cell; any other
        // would be read through the wrong member of its value.
        if (!p || p->type != c.vartype || c.vartype > DVT_DOUBLE) continue;
        save(p);
        if (c.vartype == DVT_DOUBLE)
            std::memcpy(&p->val.d, &cells[i], sizeof(double));
        else
            p->val.u = Lo(cells[i]);
        if (CTL_IsConcentrationParam(p) && !hasItem(c.didx, c.fidx, static_cast<int32_t>(p->group)))
            items.push_back({1, c.didx, c.fidx, static_cast<int32_t>(p->group)});
    }

    // The drivers see a concentration set that holds only the row's parts.
    std::vector<SavedValue> zeroed;
    // Only the parts set by the row are walked. The loop appends the zeroed ones to the same
    // vector, and they need no walk of their own.
    const size_t setCount = items.size();
    for (size_t t = 0; t < setCount; ++t) {
        // A copy, not a reference: push_back below may move the vector's storage.
        const CtlGroupItem it = items[t];
        DeviceContext* dev = DeviceAt(devices, it.didx);
        ParamRecord* q = nullptr;
        for (int k = CTL_NextConcentrationParam(dev, 0, &q); k >= 0; k = CTL_NextConcentrationParam(dev, k + 1, &q)) {
            if (static_cast<int32_t>(q->group) != it.group) continue;
            // Skips the row's own parts and those zeroed before. For a set A, B, C with A and B in
            // the row, the walk for A zeroes C; the walk for B finds C listed and does not save
            // its 0 as the old value.
            if (hasItem(it.didx, static_cast<uint32_t>(k), it.group)) continue;
            zeroed.push_back({q, q->val});
            if (q->type == DVT_DOUBLE)
                q->val.d = 0;
            else if (CellType(q->type))
                std::memset(q->val.bytes, 0, 8);
            items.push_back({0, it.didx, static_cast<uint32_t>(k), it.group});
        }
    }

    // Each device is validated even after one has failed, and even if the row has no column on it.
    // Only the device of the edited column is told which property was edited; the others get -1.
    int valid = 1;
    const bool edited = editedColumn < n;
    for (int32_t d = 0; d < devices->count; ++d) {
        DeviceContext* dev = devices->items[d];
        if (!dev) continue;
        int index = -1;
        if (edited && config->columns[editedColumn].didx == static_cast<uint32_t>(d))
            index = static_cast<int>(config->columns[editedColumn].fidx);
        if (!DEV_Validate(dev, index)) valid = 0;
    }

    for (auto it = zeroed.rbegin(); it != zeroed.rend(); ++it) it->param->val = it->value;

    // Reads back what validation left in the properties, so a value changed there reaches the
    // table. If 120 was written and the property now holds 100, the cell becomes 100. Action cells
    // were never written to a property and are skipped.
    for (uint32_t i = 0; i < n; ++i) {
        const TableColumn& c = config->columns[i];
        if (c.fidx == CTL_ACTION_COLUMN) continue;
        ParamRecord* p = ParamAt(DeviceAt(devices, c.didx), c.fidx);
        if (!p || p->type != c.vartype || c.vartype > DVT_DOUBLE) continue;
        if (c.vartype == DVT_DOUBLE)
            std::memcpy(&cells[i], &p->val.d, sizeof(double));
        else
            cells[i] = (cells[i] & 0xFFFFFFFF00000000ull) | p->val.u;
    }
    for (auto it = saved.rbegin(); it != saved.rend(); ++it) it->param->val = it->value;
    return valid;
}

// Goes on after a failing row, so each row with cells is validated and takes over any changed
// values.
int CTL_CheckAllRows(ControlConfig* config, DeviceList* devices) {
    if (!config || !config->rows) return 1;
    int valid = 1;
    for (uint32_t r = 0; r < config->rowCount; ++r)
        if (config->rows[r].cells && !CTL_CheckRowValues(config, devices, config->rows[r].cells, kNoColumn))
            valid = 0;
    return valid;
}

// The order matters: rebinding works only on columns that a first binding rejected, and rows are
// checked last because they are read by the bound properties. A null config ends here with 0, as
// neither binding nor rebinding accepts it.
int CTL_CheckTable(ControlConfig* config, DeviceList* devices, uint32_t* badColumn) {
    if (!CTL_BindColumns(config, devices, badColumn)) {
        if (CTL_RebindByName(config, devices) == 0) return 0;
        if (!CTL_BindColumns(config, devices, badColumn)) return 0;
    }
    if (!CTL_CheckDuplicates(config, nullptr)) return 0;
    // The result is not used: a row that fails validation does not fail the table, though its
    // cells may have changed.
    CTL_CheckAllRows(config, devices);
    return 1;
}

// Disabled bindings are not looked at, so their indexes may point anywhere. An input must be a
// signal; an output must be programmable and fit an 8-byte cell.
int CTL_CheckIO(const ControlConfig* config, const DeviceList* devices) {
    if (!config || !devices) return 0;
    for (int i = 0; i < CTL_IO_COUNT; ++i) {
        const IoBinding& in = config->inputs[i];
        if (in.enable) {
            const ParamRecord* p = ParamAt(DeviceAt(devices, in.didx), in.fidx);
            if (!p || !(p->flags & DPF_SIGNAL)) return 0;
        }
        const IoBinding& out = config->outputs[i];
        if (out.enable) {
            const ParamRecord* p = ParamAt(DeviceAt(devices, out.didx), out.fidx);
            if (!p || !(p->flags & DPF_PROGRAM) || !CellType(p->type)) return 0;
        }
    }
    return 1;
}

// The table check must come first: it returns 0 for a null config, which the next step would
// dereference.
int CTL_CheckConfig(ControlConfig* config, DeviceList* devices, uint32_t* badColumn) {
    if (!CTL_CheckTable(config, devices, badColumn)) return 0;
    if (!FRC_Validate(&config->fraction, devices)) return 0;
    return CTL_CheckIO(config, devices);
}

// ---- Device-list maintenance --------------------------------------------------------------------------

int32_t CTL_RemapSignalOnSwap(int32_t sid, const DeviceList* devices, uint32_t a, uint32_t b) {
    // Works on the list before the exchange and adds up the signals in the order that will follow
    // it. With 2, 3 and 1 signals and devices 0 and 2 exchanged, sid 3 is device 1, offset 1; one
    // signal now comes before it, so the result is 2.
    int32_t k, offset;
    if (sid == -1 || !LocateSignal(sid, devices, k, offset)) return -1;
    const auto count = static_cast<uint32_t>(devices->count);
    if (a >= count || b >= count || a == b) return sid;
    auto oldAt = [&](uint32_t p) { return p == a ? b : (p == b ? a : p); };
    const uint32_t pos = oldAt(static_cast<uint32_t>(k));  // the exchange is its own inverse
    int32_t start = 0;
    for (uint32_t p = 0; p < pos; ++p) start += SignalCount(devices, static_cast<int32_t>(oldAt(p)));
    return start + offset;
}

// The list must still contain the device. With 2, 3 and 1 signals, sid 3 belongs to device 1:
// removing device 0 gives 1, removing device 1 gives -1, and removing device 2 leaves 3.
int32_t CTL_RemapSignalOnRemove(int32_t sid, const DeviceList* devices, uint32_t index) {
    int32_t k, offset;
    if (sid == -1 || !LocateSignal(sid, devices, k, offset)) return -1;
    if (index >= static_cast<uint32_t>(devices->count)) return sid;
    if (static_cast<uint32_t>(k) == index) return -1;
    if (index > static_cast<uint32_t>(k)) return sid;
    return sid - SignalCount(devices, static_cast<int32_t>(index));
}

int CTL_SignalOfDevice(int32_t sid, const DeviceList* devices, uint32_t index) {
    int32_t k, offset;
    if (!LocateSignal(sid, devices, k, offset)) return 0;
    return static_cast<uint32_t>(k) == index ? 1 : 0;
}

// Call it before the devices change places in the list, since the signal is located by the old
// order. The columns keep their own order, so their leader indexes are not touched. Disabled
// bindings are exchanged too.
int CTL_SwapDevices(ControlConfig* config, const DeviceList* devices, uint32_t a, uint32_t b) {
    if (!config) return ERROR_INVALID_HANDLE;
    if (a == b) return ERROR_SUCCESS;
    auto swap = [&](uint32_t d) { return d == a ? b : (d == b ? a : d); };
    if (config->columns)
        for (uint32_t i = 0; i < config->columnCount; ++i) config->columns[i].didx = swap(config->columns[i].didx);
    if (config->fraction.SID != -1) config->fraction.SID = CTL_RemapSignalOnSwap(config->fraction.SID, devices, a, b);
    if (config->fraction.FCID >= 0)
        config->fraction.FCID = static_cast<int32_t>(swap(static_cast<uint32_t>(config->fraction.FCID)));
    for (int i = 0; i < CTL_IO_COUNT; ++i) {
        config->inputs[i].didx = swap(config->inputs[i].didx);
        config->outputs[i].didx = swap(config->outputs[i].didx);
    }
    return ERROR_SUCCESS;
}

// Call it while the device is still in the list, because its signals must be counted to shift the
// signal number.
int CTL_RemoveDevice(ControlConfig* config, const DeviceList* devices, uint32_t index) {
    if (!config) return ERROR_INVALID_HANDLE;
    // Runs from the last column to the first, so a removal does not shift the columns still to be
    // visited.
    for (uint32_t i = config->columnCount; config->columns && i-- > 0;)
        if (config->columns[i].didx == index) CTL_RemoveColumn(config, i);
    if (config->columns)
        for (uint32_t i = 0; i < config->columnCount; ++i)
            if (config->columns[i].didx > index) --config->columns[i].didx;
    config->fraction.SID = CTL_RemapSignalOnRemove(config->fraction.SID, devices, index);
    if (config->fraction.FCID >= 0) {
        const auto fc = static_cast<uint32_t>(config->fraction.FCID);
        if (fc == index)
            config->fraction.FCID = -1;
        else if (fc > index)
            --config->fraction.FCID;
    }
    for (IoBinding* io : {config->inputs, config->outputs})
        for (int i = 0; i < CTL_IO_COUNT; ++i) {
            // A disabled binding keeps its didx, which afterwards names the device that moves into
            // that place, so switching it off is what cuts the link.
            if (io[i].didx == index) io[i].enable = 0;
            if (io[i].didx > index) --io[i].didx;
        }
    return ERROR_SUCCESS;
}

// Needs no device list, as nothing is renumbered: columns go, the two fraction references become
// -1 and the bindings are switched off with their indexes left in place.
int CTL_RemoveAllDevices(ControlConfig* config) {
    if (!config) return ERROR_INVALID_HANDLE;
    while (config->columnCount && config->columns) CTL_RemoveColumn(config, config->columnCount - 1);
    config->fraction.SID = -1;
    config->fraction.FCID = -1;
    for (int i = 0; i < CTL_IO_COUNT; ++i) {
        config->inputs[i].enable = 0;
        config->outputs[i].enable = 0;
    }
    return ERROR_SUCCESS;
}

// Disabled bindings do not count as use, even when their didx equals index.
int CTL_UsesDevice(const ControlConfig* config, const DeviceList* devices, uint32_t index) {
    if (!config) return 0;
    if (config->columns)
        for (uint32_t i = 0; i < config->columnCount; ++i)
            if (config->columns[i].didx == index) return 1;
    if (CTL_SignalOfDevice(config->fraction.SID, devices, index)) return 1;
    if (config->fraction.FCID >= 0 && static_cast<uint32_t>(config->fraction.FCID) == index) return 1;
    for (int i = 0; i < CTL_IO_COUNT; ++i)
        if ((config->inputs[i].enable && config->inputs[i].didx == index) ||
            (config->outputs[i].enable && config->outputs[i].didx == index))
            return 1;
    return 0;
}

// Looks only at whether references exist, not at whether they are valid; the check functions
// decide that.
int CTL_HasContent(const ControlConfig* config) {
    if (!config) return 0;
    if (config->columnCount) return 1;
    if (config->fraction.SID >= 0 || config->fraction.FCID >= 0) return 1;
    for (int i = 0; i < CTL_IO_COUNT; ++i)
        if (config->inputs[i].enable || config->outputs[i].enable) return 1;
    return 0;
}

// Item operation for a list of CtlGroupItem. Printing is done here, with arg as the output stream,
// and gives 0 only when that is null; the other operations go to LST_BlobItemOp, which is told the
// record size.
int CTL_GroupItemProc(void** slot, int op, void* arg) {
    if (!slot) return 1;
    if (op == LSTOP_PRINT) {
        if (!arg) return 0;
        const auto* it = static_cast<const CtlGroupItem*>(*slot);
        if (!it) return PLT_fprintf(static_cast<FILE*>(arg), "(null)"), 1;
        PLT_fprintf(static_cast<FILE*>(arg), "uu=%d,didx=%u,pidx=%u,g=%d", it->setByRow, it->didx, it->pidx,
                    it->group);
        return 1;
    }
    return LST_BlobItemOp(slot, op, arg, sizeof(CtlGroupItem));
}
