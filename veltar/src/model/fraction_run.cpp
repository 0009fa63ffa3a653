#include "model/fraction_run.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>

#include "devices/device_lifecycle.h"
#include "devices/device_list.h"
#include "devices/station_messages.h"
#include "foundation/clock.h"
#include "foundation/item_list.h"
#include "foundation/numerics.h"
#include "model/fraction_table.h"
#include "platform/core/winerror.h"
#include "platform/core/winuser.h"

namespace {

FractionEntry* Row(ItemNode* node) { return node ? static_cast<FractionEntry*>(node->data) : nullptr; }

ItemList* NewEventQueue() { return LST_Create(LST_BlobItemProc<sizeof(FractionEvent)>); }

void DropEventQueue(FractionConfig& fc) {
    LST_Destroy(fc.events);
    fc.events = nullptr;
}

// Sends a command to the collector now; a collection without a collector
// decides and marks as usual, and its commands go nowhere.
void SendNow(FractionConfig& fc, int command, int32_t data = 0) {
    if (fc.collector) DEV_FractionCommand(fc.collector, command, data);
}

// The vial after the current one, stuck at the top instead of wrapping
// round to the first vials of the rack.
uint32_t NextVial(const FractionConfig& fc) {
    const uint64_t next = static_cast<uint64_t>(fc.vial) + fc.VialStep;
    return next > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(next);
}

bool NoVialLeft(const FractionConfig& fc) {
    return static_cast<uint64_t>(fc.VialTo) < static_cast<uint64_t>(fc.vial) + fc.VialStep;
}

void MoveOn(FractionConfig& fc) { fc.vial = NextVial(fc); }

// Mark labels are the row's name; an empty name leaves the label to the
// station window's default.
const wchar_t* Label(const FractionEntry* row) { return row && row->name[0] ? row->name : nullptr; }

// One tick's decisions over the current row.
class Step {
public:
    Step(FractionConfig& fc, double t, HWND wnd) : fc_(fc), t_(t), wnd_(wnd) {}

    void Run() {
        if (fc_.currentRow) {
            ItemNode* node = fc_.currentRow;
            FractionEntry* row = Row(node);
            if (!row) {
                // A row that could not be held is passed over.
                fc_.currentRow = node->next;
            } else if (fc_.continuous) {
                Continuous(node, *row);
            } else if (row->stime <= t_ && t_ < row->ptime) {
                InSpan(node, *row);
            } else {
                OutOfSpan(node, *row);
            }
            // Once collection is over nothing more is decided, so a "Make
            // NEXT" cannot move a collector that was already stopped.
            if (fc_.manualNext && fc_.currentRow) ManualNext();
        }
        Dispatch();
    }

private:
    void Queue(int command, int32_t data = 0) {
        if (!fc_.events) return;
        FractionEvent e{command, FRC_DelayedTime(&fc_, t_), data};
        LST_Append(fc_.events, &e);
    }

    void Mark(int kind, const FractionEntry* row) {
        ACQ_SendFractionMark(wnd_, kind, static_cast<int32_t>(fc_.vial), Label(row), CLK_NowMs());
    }

    const SignalWindow& W() const { return fc_.window; }
    bool HasSamples() const { return W().count != 0 && W().values; }
    double Last() const { return W().values[W().count - 1]; }

    // Change of the signal per second over the last TimeBase seconds.
    double Slope() const {
        if (!HasSamples() || !W().times || !(fc_.TimeBase > 0)) return 0.0;
        return NUM_CalcTailChange(W().count, W().times, W().values, 0, fc_.TimeBase / 60.0) / fc_.TimeBase;
    }

    // A slope row follows one peak and collects from its rise to its end:
    // phase 0 waits for the rise, 1 for the apex (the slope turning
    // negative), 2 for the end of the tail. A row that knows its tail by a
    // second slope first waits in 2 for the steep fall below it, then in 3
    // for the tail to flatten. The conditions are asked only in their phase:
    // the rise may note where the peak started.
    template <class Rises, class Ends>
    bool FollowPeak(double s, Rises rises, Ends ends, std::optional<double> steepFall = std::nullopt) {
        uint32_t& phase = fc_.slopePhase;
        const uint32_t tail = steepFall ? 3 : 2;
        if (phase == 0) {
            if (!rises()) return false;
            phase = 1;
            return true;
        }
        if (phase == 1) {
            if (s < 0) phase = 2;
            return true;
        }
        if (steepFall && phase == 2) {
            if (s < *steepFall) phase = 3;
            return true;
        }
        if (phase == tail) {
            if (!ends()) return true;
            phase = 0;
            return false;
        }
        phase = 0;
        return false;
    }

    bool Decide(const FractionEntry& row) {
        uint32_t& phase = fc_.slopePhase;
        switch (row.mode) {
        case FRC_MODE_TIME:
            return true;
        case FRC_MODE_LEVEL:
            return HasSamples() && Last() >= row.sval;
        case FRC_MODE_SLOPE: {
            const double s = Slope();
            return FollowPeak(
                s,
                [&] {
                    if (!(HasSamples() && s > row.sval)) return false;
                    fc_.startLevel = Last();
                    return true;
                },
                [&] { return HasSamples() && Last() <= fc_.startLevel; });
        }
        case FRC_MODE_SLOPE_LEVEL: {
            const double s = Slope();
            return FollowPeak(
                s, [&] { return s > 0 && HasSamples() && Last() >= row.sval; },
                [&] { return HasSamples() && Last() <= row.pval; });
        }
        case FRC_MODE_SLOPE_SLOPE: {
            const double s = Slope();
            return FollowPeak(s, [&] { return s > row.sval; }, [&] { return s > row.pval; }, row.pval);
        }
        case FRC_MODE_MANUAL:
            if (fc_.manualCW) {
                fc_.manualCW = 0;
                return !fc_.collecting;
            }
            return fc_.collecting != 0;
        default:
            phase = 0;
            return false;
        }
    }

    // The valve goes to waste while the collector moves, when it can.
    bool WasteWhileMoving() const { return fc_.WasteMove && fc_.UseCW; }

    void NextVialKeepCollecting(const FractionEntry* row) {
        if (WasteWhileMoving()) Queue(DEV_FC_WASTE);
        Queue(DEV_FC_NEXT);
        if (WasteWhileMoving()) Queue(DEV_FC_COLLECT);
        MoveOn(fc_);
        Mark(MARK_FRACNEXT, row);
    }

    // The valve back to waste and the collector on to the next vial, or
    // stopped when the rack has none left.
    void CloseFraction(const FractionEntry& row) {
        Queue(DEV_FC_WASTE);
        if (NoVialLeft(fc_)) {
            Queue(DEV_FC_STOP);
            fc_.currentRow = nullptr;
        } else {
            Queue(DEV_FC_NEXT);
        }
        Mark(MARK_FRACEND, &row);
        MoveOn(fc_);
    }

    void StopCollector(const FractionEntry& row) {
        Queue(DEV_FC_STOP);
        Mark(MARK_FRACEND, &row);
        fc_.currentRow = nullptr;
        MoveOn(fc_);
    }

    void InSpan(ItemNode* node, const FractionEntry& row) {
        if (Decide(row) && fc_.vial <= fc_.VialTo)
            Collect(node, row);
        else
            NotCollect(node, row);
    }

    void Collect(ItemNode* node, const FractionEntry& row) {
        if (!fc_.collecting) {
            fc_.collecting = 1;
            fc_.fractionStart = t_;
            fc_.volume = 0;
            // A row with a negative limit only counts its detections.
            if (row.flimit >= 0) {
                if (fc_.UseCW) {
                    Queue(DEV_FC_COLLECT);
                } else {
                    Queue(DEV_FC_START, static_cast<int32_t>(fc_.VialFrom));
                    Queue(DEV_FC_COLLECT);
                    fc_.continuous = 1;
                }
                Mark(MARK_FRACSTART, &row);
            }
        }
        if (row.flimit < 0) return;
        fc_.volume = fc_.FlowRate * (t_ - fc_.fractionStart);
        if (!(fc_.volume >= row.vol)) return;
        if (NoVialLeft(fc_)) {
            StopCollector(row);
            return;
        }
        fc_.fractionStart = t_;
        fc_.volume = 0;
        ++fc_.fractionsInRow;
        if (row.flimit > 0 && fc_.fractionsInRow >= static_cast<uint32_t>(row.flimit)) {
            fc_.collecting = 0;
            fc_.slopePhase = 0;
            Queue(DEV_FC_WASTE);
            Queue(DEV_FC_NEXT);
            fc_.currentRow = node->next;
            fc_.fractionsInRow = 0;
            Mark(MARK_FRACEND, &row);
            MoveOn(fc_);
        } else {
            NextVialKeepCollecting(&row);
        }
    }

    void NotCollect(ItemNode* node, const FractionEntry& row) {
        if (!fc_.collecting) return;
        fc_.collecting = 0;
        fc_.slopePhase = 0;
        // A row with a negative limit only counts its detections.
        if (row.flimit >= 0) CloseFraction(row);
        ++fc_.fractionsInRow;
        const uint32_t limit = static_cast<uint32_t>(std::abs(row.flimit));
        if (limit != 0 && fc_.fractionsInRow >= limit) {
            if (fc_.currentRow) fc_.currentRow = node->next;
            fc_.fractionsInRow = 0;
        }
    }

    void OutOfSpan(ItemNode* node, const FractionEntry& row) {
        fc_.manualCW = 0;
        if (fc_.collecting) {
            fc_.collecting = 0;
            fc_.slopePhase = 0;
            if (row.flimit >= 0) CloseFraction(row);
        }
        if (t_ >= row.ptime) {
            if (fc_.currentRow) fc_.currentRow = node->next;
            fc_.fractionsInRow = 0;
        }
    }

    // The collector to the next vial while the flow keeps going to vials.
    void ContinueInNextVial(const FractionEntry* row) {
        MoveOn(fc_);
        fc_.fractionStart = t_;
        fc_.volume = 0;
        Queue(DEV_FC_NEXT);
        Mark(MARK_FRACNEXT, row);
    }

    // Without the valve the collector runs from vial to vial; only the
    // spans and volumes of the rows matter.
    void Continuous(ItemNode* node, const FractionEntry& row) {
        if (t_ < row.stime) {
            StopCollector(row);
            return;
        }
        if (t_ >= row.ptime) {
            ItemNode* nextNode = node->next;
            fc_.currentRow = nextNode;
            fc_.fractionsInRow = 0;
            const FractionEntry* next = Row(nextNode);
            if (!next || t_ < next->stime || t_ >= next->ptime || NoVialLeft(fc_)) {
                StopCollector(row);
                return;
            }
            ContinueInNextVial(next);
            return;
        }
        fc_.volume = fc_.FlowRate * (t_ - fc_.fractionStart);
        if (fc_.volume >= row.vol || fc_.manualCW) {
            fc_.manualCW = 0;
            if (NoVialLeft(fc_)) {
                StopCollector(row);
                return;
            }
            ContinueInNextVial(&row);
        }
    }

    void ManualNext() {
        fc_.manualNext = 0;
        const FractionEntry* row = Row(fc_.currentRow);
        if (NoVialLeft(fc_)) {
            Queue(DEV_FC_STOP);
            if (fc_.collecting) Mark(MARK_FRACEND, row);
            fc_.currentRow = nullptr;
            MoveOn(fc_);
            fc_.collecting = 0;
            fc_.slopePhase = 0;
            return;
        }
        fc_.fractionStart = t_;
        fc_.volume = 0;
        if (fc_.collecting) {
            NextVialKeepCollecting(row);
        } else {
            Queue(DEV_FC_NEXT);
            MoveOn(fc_);
        }
    }

    // The delay is the same for every command, so the queue is in due order
    // and the first command not yet due ends the dispatch.
    void Dispatch() {
        if (!fc_.events) return;
        for (;;) {
            ItemNode* first = LST_Walk(fc_.events, LSTW_FIRST, 0);
            if (!first) break;
            const auto* e = static_cast<const FractionEvent*>(first->data);
            if (e && e->due > t_) break;
            if (e) {
                const FractionEvent ev = *e;
                SendNow(fc_, ev.command, ev.data);
                if (ev.command == DEV_FC_COLLECT)
                    fc_.valveCollecting = 1;
                else if (ev.command == DEV_FC_WASTE || ev.command == DEV_FC_STOP)
                    fc_.valveCollecting = 0;
            }
            LST_RemoveFirst(fc_.events);
        }
    }

    FractionConfig& fc_;
    const double t_;
    const HWND wnd_;
};

}  // namespace

int ACQ_SendFractionMark(HWND wnd, int32_t kind, int32_t id, const wchar_t* label, double timeMs) {
    if (!wnd) return 0;
    MarkNotice notice{kind, id, timeMs, label};
    SendMessageW(wnd, APPM_FRACTIONMARK, reinterpret_cast<WPARAM>(&notice), 0);
    return 1;
}

double FRC_DelayedTime(const FractionConfig* fc, double t) {
    if (!fc) return t;
    return fc->FlowRate > 0 ? t + fc->DelayVolume / fc->FlowRate : t;
}

int FRC_Start(FractionConfig* fc, DeviceList* devices) {
    if (!fc || !devices) return ERROR_INVALID_HANDLE;
    // A start without an end before it must not leave the old queue behind.
    DropEventQueue(*fc);
    fc->active = LST_Count(fc->entries) > 0 ? 1 : 0;
    fc->lastTick = 0;
    fc->currentRow = LST_Walk(fc->entries, LSTW_FIRST, 0);
    fc->vial = (fc->ContinualMode && fc->savedVial != 0) ? fc->savedVial : fc->VialFrom;
    fc->fractionStart = 0;
    fc->volume = 0;
    fc->fractionsInRow = 0;
    fc->collecting = 0;
    fc->continuous = 0;
    fc->slopePhase = 0;
    fc->manualCW = 0;
    fc->manualNext = 0;
    fc->valveCollecting = 0;
    fc->events = NewEventQueue();
    if (!fc->events) {
        fc->active = 0;
        fc->currentRow = nullptr;
        fc->collector = nullptr;
        return ERROR_OUTOFMEMORY;
    }
    fc->collector = nullptr;
    if (fc->active && devices->items && devices->count > 0 && fc->FCID >= 0 && fc->FCID < devices->count)
        fc->collector = devices->items[fc->FCID];

    FractionCollectorInfo info{};
    if (fc->collector && DEV_FractionCommand(fc->collector, DEV_FC_INFO, reinterpret_cast<intptr_t>(&info)) == 0) {
        if (info.cwMode == FRC_CW_NONE) fc->UseCW = 0;
        // A collector that reports no step would keep every fraction in one
        // vial; keep the table's own step then.
        if (info.vialStep != 0) fc->VialStep = info.vialStep;
    }
    if (fc->VialStep == 0) fc->VialStep = 1;

    if (fc->UseCW) {
        SendNow(*fc, DEV_FC_START, static_cast<int32_t>(fc->vial));
    } else {
        fc->vial = fc->VialFrom;
        fc->savedVial = 0;
        SendNow(*fc, DEV_FC_START, static_cast<int32_t>(fc->VialFrom));
    }
    return ERROR_SUCCESS;
}

int FRC_Tick(FractionConfig* fc, double t, DeviceList* devices, HWND wnd) {
    (void)devices;
    if (!fc) return 0;
    if (t < 0 || t - fc->lastTick < FRC_MIN_TICK) return 1;
    fc->lastTick = t;
    Step(*fc, t, wnd).Run();
    return 1;
}

int FRC_End(FractionConfig* fc, double timeMs, int, HWND wnd) {
    if (!fc) return ERROR_INVALID_HANDLE;
    const FractionEntry* row = Row(fc->currentRow);
    if (row && fc->collecting) {
        fc->collecting = 0;
        fc->slopePhase = 0;
        if (fc->continuous) {
            SendNow(*fc, DEV_FC_STOP);
            fc->valveCollecting = 0;
            fc->currentRow = nullptr;
            ACQ_SendFractionMark(wnd, MARK_FRACEND, static_cast<int32_t>(fc->vial), Label(row), timeMs);
            MoveOn(*fc);
            fc->continuous = 0;
        } else if (row->flimit >= 0) {
            // (A row with a negative limit was only counting a detection:
            // nothing went to a vial, so there is no fraction to close.)
            SendNow(*fc, DEV_FC_WASTE);
            fc->valveCollecting = 0;
            if (NoVialLeft(*fc)) {
                SendNow(*fc, DEV_FC_STOP);
                fc->currentRow = nullptr;
            } else {
                SendNow(*fc, DEV_FC_NEXT);
            }
            ACQ_SendFractionMark(wnd, MARK_FRACEND, static_cast<int32_t>(fc->vial), Label(row), timeMs);
            MoveOn(*fc);
        }
    }
    if (fc->valveCollecting) {
        SendNow(*fc, DEV_FC_WASTE);
        fc->valveCollecting = 0;
    }
    DropEventQueue(*fc);
    fc->collector = nullptr;
    fc->active = 0;
    return ERROR_SUCCESS;
}

int FRC_Restart(FractionConfig* fc, DeviceList* devices) {
    if (!fc) return ERROR_INVALID_HANDLE;
    fc->savedVial = fc->ContinualMode ? fc->vial : 0;
    DropEventQueue(*fc);
    fc->collector = nullptr;
    fc->active = 0;
    return FRC_Start(fc, devices);
}

int FRC_Abort(FractionConfig* fc) {
    if (!fc) return ERROR_INVALID_HANDLE;
    SendNow(*fc, DEV_FC_STOP);
    DropEventQueue(*fc);
    fc->collector = nullptr;
    fc->active = 0;
    return ERROR_SUCCESS;
}
