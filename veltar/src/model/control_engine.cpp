/*
 * Plays a table of timed rows on devices. CTL_Tick picks the row that has fallen due, SendColumns
 * turns its cells into action, write and read jobs, and CTL_FeedModule passes a module's outputs
 * on through CTL_SetDeviceValue. The position lives in the config as nextRow, currentRow and
 * lastActionRow, together with each row's etime, which CTL_CheckRepeat moves forward and Rewind
 * sets back to time. CTL_Start has to come first, because it records in g_arming what Wake needs
 * to make a timer again after Doze has killed it; CTL_Stop drops that record.
 */
#include "model/control_engine.h"

#include <cfloat>
#include <cstring>
#include <mutex>
#include <vector>

#include "devices/device_context.h"
#include "devices/device_jobs.h"
#include "devices/device_lifecycle.h"
#include "devices/device_log.h"
#include "devices/device_params.h"
#include "devices/signals.h"
#include "foundation/clock.h"
#include "foundation/item_list.h"
#include "model/control_config.h"
#include "model/control_validation.h"
#include "model/fraction_run.h"
#include "platform/core/win32.h"
#include "runtime/process_log.h"

namespace {

// Action jobs of the time table are kept even when a worker falls behind.
constexpr uint32_t kActionDropLevel = 3;

bool HasActions(const DeviceContext* dev) { return dev && dev->actions && dev->actionCount > 0; }

// A block or text does not fit an 8-byte cell: its value would be read as a
// length and a null pointer.
bool CellType(uint32_t type) { return type != DVT_BLOB && type != DVT_TEXT; }

// The value starts zeroed, so any bytes beyond the eight copied are zero and not leftovers from
// the stack.
ParamValue ToValue(uint64_t cell) {
    ParamValue v{};
    std::memcpy(v.bytes, &cell, sizeof cell);
    return v;
}

// How each started engine's timer is made again after a doze: the record
// keeps only the timer's id.
struct Arming {
    // The key of the record, compared by address and not owned here.
    const ControlConfig* config;
    DWORD_PTR user;
    LPTIMECALLBACK proc;
    // True from Doze until Wake; Wake leaves a timer alone that was not stopped by Doze.
    bool dozing;
};
// Guards g_arming. FindArming does not take it, so its callers must hold it already; ForgetArming
// takes it itself and must not be called with it held, since the mutex is not recursive.
std::mutex g_armingLock;
std::vector<Arming> g_arming;

// The pointer returned leads into the vector and is good only while the lock is held: a later
// push_back or erase may move the records.
Arming* FindArming(const ControlConfig* c) {
    for (Arming& a : g_arming)
        if (a.config == c) return &a;
    return nullptr;
}

// Removing the first match is enough, because CTL_Start calls this before it adds a record and so
// keeps at most one for a config.
void ForgetArming(const ControlConfig* c) {
    std::lock_guard<std::mutex> hold(g_armingLock);
    for (size_t i = 0; i < g_arming.size(); ++i)
        if (g_arming[i].config == c) {
            g_arming.erase(g_arming.begin() + static_cast<std::ptrdiff_t>(i));
            return;
        }
}

// A timer id of 0 stands for "no timer", both after a failed timeSetEvent and for a null
// timerProc. The id is stored either way, so KillTimer and Wake can rely on timerId alone.
UINT ArmTimer(ControlConfig* config, DWORD_PTR user, LPTIMECALLBACK timerProc) {
    UINT flags = TIME_PERIODIC | TIME_CALLBACK_FUNCTION;
    if (DEV_UseKillSynchronous()) flags |= TIME_KILL_SYNCHRONOUS;
    const UINT id = timerProc ? timeSetEvent(CTL_TICK_MS, CTL_TICK_RESOLUTION_MS, timerProc, user, flags) : 0;
    config->timerId = id;
    PLOG_Printf(nullptr, nullptr, L"timeSetEvent", L"Control %u%s", id, id ? L"" : L"!");
    return id;
}

void KillTimer(ControlConfig* c) {
    if (!c->timerId) return;
    const UINT id = c->timerId;
    timeKillEvent(id);
    PLOG_Printf(nullptr, nullptr, L"timeKillEvent", L"Control %u", id);
    c->timerId = 0;
}

// Puts the table back to its start. Repeat blocks move etime but leave time alone, so a block at 1
// and 2 minutes that was shifted three times to 4 and 5 returns to 1 and 2. A currentRow of -1
// means that no row is in effect yet.
void Rewind(ControlConfig* c) {
    c->nextRow = 0;
    c->currentRow = -1;
    c->lastActionRow = 0;
    if (c->rows)
        for (uint32_t r = 0; r < c->rowCount; ++r) c->rows[r].etime = c->rows[r].time;
    if (c->columns)
        for (uint32_t i = 0; i < c->columnCount; ++i) c->columns[i].lastSend = 0;
}

// The row after r, past any quick rows.
uint32_t NextRunnable(const ControlConfig* c, uint32_t r) {
    // The result may equal rowCount, which callers take as the end of the table; it must be
    // checked before it is used as an index.
    uint32_t n = r + 1;
    while (n < c->rowCount && c->rows[n].kind == CTLROW_QUICK) ++n;
    return n;
}

void PostAction(DeviceContext* dev, uint64_t cell) {
    // The low 32 bits of the cell hold the action number, counted from 1, while the device counts
    // from 0: a cell of 3 posts action 2, and a cell of 0 posts nothing.
    const auto number = static_cast<int32_t>(static_cast<uint32_t>(cell));
    // An action number the device does not have is not sent: the driver
    // would be asked for an action beyond its table.
    if (number <= 0 || number > dev->actionCount) return;
    DEV_PostActionEx(dev, dev->ops.OpAction, number - 1, nullptr, 0, kActionDropLevel);
}

void WriteAndRead(DeviceContext* dev, uint32_t index, const ParamValue& v, HWND window) {
    DEV_PostWrite(dev, dev->ops.OpWrite, static_cast<int>(index), &v, nullptr, 0);
    // Nobody waits for the read-back: it refreshes the property's value,
    // which the next comparison sees.
    DEV_PostRead(dev, dev->ops.OpRead, static_cast<int>(index), window, 0);
}

// The property a column may send to, or null.
ParamRecord* Writable(const TableColumn& c, DeviceContext* dev) {
    // Either the column or the property can forbid writing through DPF_NOWRITEJOB, so both flags
    // are tested. The index is checked first because it comes from the table and not from the
    // device.
    if (!dev->params || c.fidx >= dev->paramCount) return nullptr;
    ParamRecord* p = &dev->params[c.fidx];
    if ((c.flags & DPF_NOWRITEJOB) || (p->flags & DPF_NOWRITEJOB) || !CellType(p->type)) return nullptr;
    return p;
}

// The leading column of a member column, or -1 when it has none.
int32_t LeaderOf(const ControlConfig* c, const TableColumn& col) {
    // In a member column the field leader holds the index of its leading column, but in a leading
    // column the same field counts changed members. The last test here therefore matters: without
    // it SendColumns could increment another member's index.
    if (!col.group || (col.group & CTL_GROUP_LEADER)) return -1;
    if (col.leader < 0 || static_cast<uint32_t>(col.leader) >= c->columnCount) return -1;
    if (!(c->columns[col.leader].group & CTL_GROUP_LEADER)) return -1;
    return col.leader;
}

// The value of column i between rows cur and fol at run time t.
uint64_t ColumnValue(const ControlConfig* c, uint32_t i, uint32_t cur, uint32_t fol, double t) {
    // A gradient column moves in a straight line between the two rows' effective times. With 10 at
    // minute 1 and 20 at minute 3, minute 1.5 gives f = 0.25 and a value of 12.5. Other columns,
    // and a last row with nothing after it, hold the current row's cell.
    const TableColumn& col = c->columns[i];
    const uint64_t a = c->rows[cur].cells[i];
    if (col.varmode != CTL_MODE_GRADIENT || cur >= fol || fol >= c->rowCount) return a;
    const double t0 = c->rows[cur].etime;
    const double t1 = c->rows[fol].etime;
    // Two rows at the same time have no ramp between them, and the division below would be by
    // zero.
    if (t0 == t1) return a;
    double f = (t - t0) / (t1 - t0);
    if (!(f > 0)) return c->rows[fol].cells[i];
    // Rows that fall due together become current in successive ticks; until
    // then the ramp must not run past the value it is heading for.
    if (f > 1) f = 1;
    const double va = CTL_CellToDouble(col.vartype, a);
    const double vb = CTL_CellToDouble(col.vartype, c->rows[fol].cells[i]);
    // The arithmetic is done in double and the result goes back into the column's own type, with
    // varprec handed to the conversion.
    return CTL_DoubleToCell(col.vartype, va + f * (vb - va), col.varprec);
}

// Walks the columns of row cur and posts what differs from the devices' known values. changed
// tells that the row became current in this very tick; later ticks on the same row come with it
// false and serve to resend values and to follow ramps.
void SendColumns(ControlConfig* c, uint32_t cur, uint32_t fol, double t, bool changed, DeviceList* devices,
                 HWND context) {
    if (!devices || devices->count <= 0 || !devices->items || !c->columns || !c->rows[cur].cells) return;
    for (uint32_t i = 0; i < c->columnCount; ++i) {
        TableColumn& col = c->columns[i];
        if (col.didx >= static_cast<uint32_t>(devices->count)) break;
        DeviceContext* dev = devices->items[col.didx];
        if (!dev) break;
        const double now = CLK_NowMs();
        // A row that has just become current does not wait for the interval. Otherwise an
        // interval2 of 1000 ms lets about one in fifty of the 20 ms ticks through.
        if (now - col.lastSend < static_cast<double>(dev->interval2) && !changed) break;
        // The time is stamped before the value is compared, so the interval runs on even when
        // nothing had to be written.
        col.lastSend = now;
        if (col.fidx == CTL_ACTION_COLUMN) {
            // An action is an event and not a value to hold, so it is posted once as its row
            // becomes current and is not repeated at the interval.
            if (changed && HasActions(dev)) PostAction(dev, c->rows[cur].cells[i]);
            continue;
        }
        const uint64_t cell = ColumnValue(c, i, cur, fol, t);
        ParamRecord* p = Writable(col, dev);
        if (!p) continue;
        const ParamValue v = ToValue(cell);
        const bool equal = DEV_ParamValueEquals(p, &v) != 0;
        const bool leads = (col.group & CTL_GROUP_LEADER) != 0;
        const int32_t leader = LeaderOf(c, col);
        if (!equal) {
            // A changed member is preset and not written; it adds one to its leading column's
            // count so that the leading column's write follows. A member without a valid leading
            // column is written on its own below.
            if (leader >= 0) {
                DEV_PresetParam(dev, static_cast<int>(col.fidx), &v);
                ++c->columns[leader].leader;
            } else {
                WriteAndRead(dev, col.fidx, v, context);
                if (leads) col.leader = 0;
            }
        } else if (leads && col.leader != 0) {
            // The leading column's own value is unchanged, but members have been preset since its
            // last write. If two members changed, the count is 2, one write goes out and the count
            // returns to 0. Members placed after their leading column are picked up in its next
            // pass, because the count stays until then.
            WriteAndRead(dev, col.fidx, v, context);
            col.leader = 0;
        }
    }
}

// The table was rewound: a dozing timer runs again.
void Wake(ControlConfig* c) {
    std::lock_guard<std::mutex> hold(g_armingLock);
    Arming* a = FindArming(c);
    if (!a || !a->dozing) return;
    a->dozing = false;
    // The id is tested so that a config never gets a second timer beside one that is already
    // running.
    if (!c->timerId) ArmTimer(c, a->user, a->proc);
}

// Stops the timer of an engine whose ticks have nothing to do but the
// table's, until the table is rewound (Wake).
int Doze(ControlConfig* config) {
    // Fraction collection and a module also live on the ticks, so either of them keeps the timer
    // going even when the table has no more work.
    if (!config->timerId || config->fraction.active || config->module) return 0;
    std::lock_guard<std::mutex> hold(g_armingLock);
    Arming* a = FindArming(config);
    // Without a record Wake could not make the timer again, so the timer is left running.
    if (!a) return 0;
    KillTimer(config);
    a->dozing = true;
    return 1;
}

}  // namespace

int CTL_Doze(ControlConfig* config) {
    if (!config) return 0;
    const uint32_t n = config->nextRow;
    // A running engine with a negative row still to come needs more ticks. With rows at -3, -2 and
    // 0, the timer may stop once nextRow is 2, since that row belongs to the run.
    if (config->running && config->rows && n < config->rowCount && config->rows[n].etime < 0) return 0;
    return Doze(config);
}

int CTL_DozeFinished(ControlConfig* config) {
    if (!config) return 0;
    // A running tick that starts with the next row at or past the end does
    // nothing; the one that reaches the end sends the last row's values
    // before it leaves the next row there.
    if (config->rowCount && config->nextRow < config->rowCount) return 0;
    return Doze(config);
}

int CTL_Start(ControlConfig* config, DeviceList* devices, DWORD_PTR user, LPTIMECALLBACK timerProc) {
    if (!config) return 0;
    // The old timer goes first, so a second start without CTL_Stop does not leave a timer behind
    // whose id has been overwritten.
    KillTimer(config);
    Rewind(config);
    config->fraction.savedVial = 0;
    FRC_Start(&config->fraction, devices);
    std::memset(config->inputWindows, 0, sizeof config->inputWindows);
    config->lastModuleCall = 0;
    if (config->module) CMOD_CallInit(config->module);
    ForgetArming(config);
    // Only a timer that was really made gets a record. After a failure Doze and Wake find nothing
    // and do nothing, yet the start still returns 1.
    if (ArmTimer(config, user, timerProc)) {
        std::lock_guard<std::mutex> hold(g_armingLock);
        g_arming.push_back(Arming{config, user, timerProc, false});
    }
    config->running = 1;
    return 1;
}

int CTL_Stop(ControlConfig* config) {
    if (!config) return 0;
    KillTimer(config);
    // With the record gone, a later CTL_Restart or CTL_SeekTime cannot bring the timer back
    // through Wake.
    ForgetArming(config);
    FRC_Abort(&config->fraction);
    if (config->module) CMOD_CallDestroy(config->module);
    config->running = 0;
    return 1;
}

int CTL_Restart(ControlConfig* config, DeviceList* devices) {
    if (!config) return 0;
    Rewind(config);
    FRC_Restart(&config->fraction, devices);
    if (config->module) {
        // The module loses its run state and begins anew, so nothing learned in the previous run
        // carries over. Clearing lastModuleCall below lets CTL_FeedModule call it again at once.
        CMOD_CallDestroy(config->module);
        CMOD_CallInit(config->module);
    }
    config->running = 1;
    config->lastModuleCall = 0;
    Wake(config);
    return 1;
}

// The timer is left alone; a cleared running flag is what makes CTL_Tick return before it looks at
// the rows. The position is lost in the rewind, and CTL_SeekTime rebuilds it from the run time.
int CTL_Suspend(ControlConfig* config) {
    if (!config) return 0;
    config->running = 0;
    Sleep(1);
    Rewind(config);
    config->fraction.active = 0;
    return 1;
}

// Walks the table by the same rules as CTL_Tick, including repeat blocks, but calls no action and
// posts no job. A negative time skips the walk, so the position stays as it is and the engine
// merely resumes.
int CTL_SeekTime(ControlConfig* config, double minutes) {
    if (!config) return 0;
    if (minutes >= 0) {
        Rewind(config);
        uint32_t r = 0;
        while (config->rows && r < config->rowCount) {
            const TableRow& row = config->rows[r];
            if (row.etime < 0 || row.kind == CTLROW_QUICK) {
                ++r;
                continue;
            }
            // The walk ends at the first row that is not yet due, which relies on the rows
            // standing in order of time.
            if (!(row.etime < minutes)) break;
            config->currentRow = static_cast<int32_t>(r);
            config->nextRow = NextRunnable(config, r);
            if (config->lastActionRow < static_cast<int32_t>(r)) config->lastActionRow = static_cast<int32_t>(r);
            uint32_t jump = 0;
            // Each repeat moves the block forward by a period above zero, so the walk ends. With a
            // block from 1 to 2, a following row at 4.5 and a seek to 3.5, the block shifts to 2
            // and 3, then to 3 and 4; its start becomes current and its end at 4 is still ahead.
            if (CTL_CheckRepeat(config, static_cast<int32_t>(r), config->nextRow, &jump)) {
                config->currentRow = config->lastActionRow = static_cast<int32_t>(jump);
                config->nextRow = jump;
                r = jump;
                continue;
            }
            r = config->nextRow;
        }
    }
    config->running = 1;
    // CTL_Suspend cleared this flag, so it is worked out again from whether there are entries to
    // collect.
    config->fraction.active = config->fraction.entries && LST_Count(config->fraction.entries) > 0 ? 1 : 0;
    Wake(config);
    return 1;
}

int CTL_EndFraction(ControlConfig* config, double timeMs, DeviceList*, HWND window) {
    if (!config) return 0;
    FRC_End(&config->fraction, timeMs, 0, window);
    return 1;
}

// A block is entered once as written and then again for as long as a whole period fits. With a
// start at 1, an end at 3 and a following row at 7, the period is 2: the block runs from 1 to 3, 3
// to 5 and 5 to 7, and then 9 would be past 7. The etime shift is made here even when jumpTo is
// null, so a call is not a mere query.
int CTL_CheckRepeat(ControlConfig* config, int32_t row, uint32_t following, uint32_t* jumpTo) {
    if (!config || !config->rows || row <= 0 || static_cast<uint32_t>(row) >= config->rowCount) return 0;
    TableRow* rows = config->rows;
    if (rows[row].kind != CTLROW_LOOPEND) return 0;
    // The search backwards stops at the nearest marker, be it a start or the end of an earlier
    // block. With no marker the block begins at row 0.
    int32_t start = 0;
    for (int32_t k = row - 1; k >= 1; --k)
        if (rows[k].kind == CTLROW_LOOPSTART || rows[k].kind == CTLROW_LOOPEND) {
            start = k;
            break;
        }
    const double period = rows[row].etime - rows[start].etime;
    // A period of zero would repeat without end, and without a following row there is no limit to
    // fit the block into.
    if (!(period > 0) || following >= config->rowCount) return 0;
    if (!(rows[following].etime >= rows[row].etime + period)) return 0;
    for (int32_t k = start; k <= row; ++k) rows[k].etime += period;
    if (jumpTo) *jumpTo = static_cast<uint32_t>(start);
    return 1;
}

// At most one row becomes current in a call, so rows that are due together take successive ticks.
// Before the run the negative rows are used up one by one without regard to their exact times;
// during the run a row waits until minutes has passed its etime.
int CTL_Tick(ControlConfig* config, double minutes, DeviceList* devices, HWND context, CtlActionCallback callback) {
    if (!config || !devices) return 0;
    if (config->columnCount && !config->columns) return 0;
    if (config->rowCount && !config->rows) return 0;
    if (!config->rowCount || !config->running) return 1;

    bool changed = false;
    bool jumped = false;
    uint32_t jump = 0;
    uint32_t cur, fol;

    if (minutes < 0) {
        const uint32_t n = config->nextRow;
        if (n >= config->rowCount || !(config->rows[n].etime < 0)) return 0;
        // Skipping a quick row takes a tick of its own, in which nothing is sent.
        if (config->rows[n].kind == CTLROW_QUICK) {
            config->nextRow = n + 1;
            return 0;
        }
        config->currentRow = static_cast<int32_t>(n);
        config->nextRow = n + 1;
        changed = true;
        if (!config->columnCount || devices->count <= 0) return 1;
        cur = n;
        fol = n + 1;
    } else {
        if (config->nextRow >= config->rowCount) return 0;
        // Negative rows that were not reached before the run began are dropped here and not caught
        // up.
        uint32_t r = config->nextRow;
        while (r < config->rowCount && (config->rows[r].etime < 0 || config->rows[r].kind == CTLROW_QUICK)) ++r;
        config->nextRow = r;
        if (r < config->rowCount && config->rows[r].etime < minutes) {
            TableRow& row = config->rows[r];
            config->currentRow = static_cast<int32_t>(r);
            config->nextRow = NextRunnable(config, r);
            // Rows of a repeated block call their actions again, because the jump at the end sets
            // lastActionRow back along with currentRow.
            if (config->currentRow >= config->lastActionRow) {
                if (row.action && callback) callback(context, row.action, row.note);
                config->lastActionRow = config->currentRow;
            }
            // The jump is only noted here and carried out after SendColumns; done at once, it
            // would make the block's first row current and the last row's cells would not go out.
            jumped = CTL_CheckRepeat(config, config->currentRow, config->nextRow, &jump) != 0;
            changed = true;
        }
        // Until the first row falls due currentRow is -1 and there is nothing to send.
        if (config->currentRow < 0 || static_cast<uint32_t>(config->currentRow) >= config->rowCount) return 0;
        cur = static_cast<uint32_t>(config->currentRow);
        fol = config->nextRow;
        if (fol >= config->rowCount) {
            // The table is finished: this tick still sends the last row's
            // values, every later one stops at the check above.
            config->currentRow = static_cast<int32_t>(fol);
            config->nextRow = fol + 1;
        }
    }

    SendColumns(config, cur, fol, minutes, changed, devices, context);

    // A jump requires a following row, so it cannot meet the branch above that marks the table as
    // finished.
    if (jumped && jump < config->rowCount) {
        config->nextRow = jump;
        config->currentRow = config->lastActionRow = static_cast<int32_t>(jump);
    }
    return 1;
}

int CTL_ApplyRow(ControlConfig* config, int32_t row, DeviceList* devices, HWND context, CtlActionCallback callback) {
    if (!config || !devices) return 0;
    if (config->columnCount && !config->columns) return 0;
    if (!config->rowCount || !config->rows || row < 0 || static_cast<uint32_t>(row) >= config->rowCount) return 0;
    const TableRow& r = config->rows[row];
    if (callback && r.action) callback(context, r.action, r.note);
    if (!r.cells || devices->count <= 0 || !devices->items) return 1;
    for (uint32_t i = 0; i < config->columnCount; ++i) {
        const TableColumn& col = config->columns[i];
        if (col.didx >= static_cast<uint32_t>(devices->count)) break;
        DeviceContext* dev = devices->items[col.didx];
        if (!dev) break;
        if (col.fidx == CTL_ACTION_COLUMN) {
            if (HasActions(dev)) PostAction(dev, r.cells[i]);
            continue;
        }
        if (!Writable(col, dev)) continue;
        const ParamValue v = ToValue(r.cells[i]);
        // The group flag alone decides here. The leading column is written without looking at its
        // count of changed members, since cells are sent whether or not they differ.
        if (col.group && !(col.group & CTL_GROUP_LEADER))
            DEV_PresetParam(dev, static_cast<int>(col.fidx), &v);
        else
            WriteAndRead(dev, col.fidx, v, context);
    }
    return 1;
}

int CTL_SetDeviceValue(DeviceContext* device, int32_t property, uint64_t value, HWND window) {
    if (!device || !device->params || property < 0 || property >= device->paramCount || !device->ops.OpWrite)
        return 0;
    ParamRecord* p = &device->params[property];
    if (!CellType(p->type)) return 0;
    const ParamValue v = ToValue(value);
    // An equal value costs no job, which lets CTL_FeedModule pass its outputs in at each module
    // step.
    if (DEV_ParamValueEquals(p, &v)) return 1;
    if (!(p->flags & DPF_NOWRITEJOB)) DEV_PostWrite(device, device->ops.OpWrite, property, &v, nullptr, 0);
    DEV_PostRead(device, device->ops.OpRead, property, window, 0);
    return 1;
}

int CTL_FeedModule(ControlConfig* config, double minutes, DeviceList* devices, HWND window) {
    if (!config || !devices) return 0;
    if (!config->module) return 1;
    const double now = CLK_NowMs();
    // 0 means "not called since the start or restart": the module then runs
    // at once, however soon after the program's start that is.
    const bool first = config->lastModuleCall == 0;
    // While the station is ready the module gets a single call after a start or restart; the
    // further ones wait for the run.
    if (minutes < 0 && !first) return 1;
    if (!first && now - config->lastModuleCall < CTL_MODULE_PERIOD_MS) return 1;
    // A clock reading of 0 would look like "not called yet", so the smallest positive double is
    // stored in its place.
    config->lastModuleCall = now > 0 ? now : DBL_MIN;
    CMOD_CallProcess(config->module, minutes, CTL_IO_COUNT, config->inputWindows, CTL_IO_COUNT,
                     config->outputValues, window);
    for (int i = 0; i < CTL_IO_COUNT; ++i) {
        const IoBinding& out = config->outputs[i];
        if (!out.enable || devices->count <= 0 || !devices->items) continue;
        if (out.didx >= static_cast<uint32_t>(devices->count)) continue;
        const uint64_t cell = CTL_DoubleToCell(out.vartype, config->outputValues[i], 0);
        CTL_SetDeviceValue(devices->items[out.didx], static_cast<int32_t>(out.fidx), cell, nullptr);
    }
    return 1;
}
