/*
 * Builds, edits, merges and releases the record of a measurement: plots, marks, device snapshots,
 * method texts and control settings. A record comes from a run in one of two ways. CH_BuildFromRun
 * moves points and marks out of the AcqView and copies the rest, giving a record that owns its
 * contents and ends in CH_Free. CH_TakeSnapshot copies the points but borrows marks, texts and
 * control settings, so it must end in CH_FreeSnapshot. A plot keeps x and y in one block, x first,
 * so x alone is ever freed and y has to be recomputed whenever the block or the count changes.
 */
#include "model/measured_data.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "devices/device_context.h"
#include "devices/device_list.h"
#include "devices/device_params.h"
#include "devices/property_values.h"
#include "foundation/big_blocks.h"
#include "foundation/clock.h"
#include "foundation/str_util.h"
#include "model/sequence.h"
#include "platform/core/plt_files.h"
#include "platform/core/plt_printf.h"
#include "platform/core/winerror.h"
#include "platform/core/winuser.h"
#include "runtime/settings.h"
// The graph control is reached by its messages only, never linked.
#include "vistrel_dll/src/vistrel.h"

namespace {

constexpr double kDefaultStep = 1.0 / 600.0;    // 0.1 s in minutes
// A plot carrying this flag keeps the display conversion it already has; see
// ACQ_SetupUnitConversion.
constexpr uint32_t kKeepConversion = 0x80000u;

// A double-NUL list into a field of n characters, cut so that it still ends
// in two zeros; the rest of the field zero.
void CopyList(wchar_t* dst, size_t n, const wchar_t* src) {
    std::wmemset(dst, 0, n);
    // Stops at the list's closing zero or two characters before the end of the field. With n = 6
    // and the entries "ab" and "cde", four characters are copied (a, b, zero, c) and the last two
    // stay zero. An empty list copies nothing.
    size_t len = 0;
    while (len + 2 < n && !(src[len] == 0 && (len == 0 || src[len - 1] == 0))) ++len;
    std::wmemcpy(dst, src, len);
}

// memcpy must not see a null source even for zero bytes.
void CopyDoubles(double* dst, const double* src, size_t n) {
    if (n) std::memcpy(dst, src, n * sizeof(double));
}

// The chars argument includes the terminator, which is copied with the text. The caller owns the
// result and frees it; null means memory is short.
wchar_t* DupWide(const wchar_t* text, size_t chars) {
    auto* copy = static_cast<wchar_t*>(std::malloc(chars * sizeof(wchar_t)));
    if (copy) std::wmemcpy(copy, text, chars);
    return copy;
}

const ProgramSettings& DefaultSettings() {
    static const ProgramSettings defaults{};
    return defaults;
}

// Tries the given settings, then the current ones, then built-in defaults, so callers need no null
// check. The result is a reference to settings that live elsewhere, not a copy.
const ProgramSettings& SettingsOrCurrent(const ProgramSettings* settings) {
    if (settings) return *settings;
    if (const ProgramSettings* current = SET_GetCurrent()) return *current;
    return DefaultSettings();
}

void ReadComputerName(wchar_t* out, size_t n) {
    // One byte is held back and the array starts zeroed because gethostname need not terminate a
    // name it had to cut. On failure the output field is left as it was.
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0) return;
    // Only the host's own label, as a short computer name.
    if (char* dot = std::strchr(host, '.')) *dot = 0;
    UTL_CopyFieldW(out, n, PLT_Utf8ToWide(host).c_str());
}

void ReadUserName(wchar_t* out, size_t n) {
    // The system may give -1 for "no fixed limit"; the search then starts with 1024 bytes.
    const long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(hint > 0 ? static_cast<size_t>(hint) : 1024);
    for (;;) {
        passwd pw{};
        passwd* found = nullptr;
        const int rc = getpwuid_r(geteuid(), &pw, buffer.data(), buffer.size(), &found);
        // ERANGE means the entry did not fit: the buffer is doubled (1024, 2048, ...) and the call
        // repeated, until the size has reached 1 MiB. After that, or on another error, the name
        // field stays untouched.
        if (rc == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        // The name points into the buffer, so it has to be copied before the function returns.
        if (rc == 0 && found && found->pw_name) UTL_CopyFieldW(out, n, PLT_Utf8ToWide(found->pw_name).c_str());
        return;
    }
}

// ---- Snapshots ---------------------------------------------------------------------------------

bool HasBlockValue(const ParamRecord& p) { return p.type == DVT_BLOB || p.type == DVT_TEXT; }

// ownGuid must be the value the snapshot was made with: true for a borrowed guid would free text
// that belongs to the live device, false for a copied one would leak it. Half-filled snapshots can
// be passed too, as their unused pointers are null.
void FreeSnapshot(DevSnapshot& s, bool ownGuid) {
    std::free(s.name);
    for (uint16_t i = 0; i < s.propertyCount && s.properties; ++i) {
        ParamRecord& p = s.properties[i];
        if (HasBlockValue(p)) std::free(p.val.blob.data);
        if (ownGuid) std::free(const_cast<wchar_t*>(p.guid));
    }
    std::free(s.properties);
    s = DevSnapshot{};
}

// Also resets the list to empty, so a second call finds nothing to free.
void FreeSnapshots(MeasData* md, bool ownGuid) {
    for (uint32_t i = 0; i < md->deviceCount && md->devices; ++i) FreeSnapshot(md->devices[i], ownGuid);
    std::free(md->devices);
    md->devices = nullptr;
    md->deviceCount = 0;
}

// One property copy: no data queue, no preset (both belong to the live
// device); the value block and, when asked, the guid text copied.
int CopyProperty(const ParamRecord& from, ParamRecord& to, bool ownGuid) {
    // The plain copy briefly shares the device's pointers. They are cleared before the first step
    // that can fail, so that cleaning up after a shortage never frees memory of the live device.
    to = from;
    to.queue = nullptr;
    to.preset = ParamValue{};
    to.guid = nullptr;
    if (HasBlockValue(from)) {
        to.val.blob.data = nullptr;
        if (from.val.blob.data && from.val.blob.len) {
            void* copy = std::malloc(from.val.blob.len);
            if (!copy) {
                // The length goes to 0 together with the null pointer, so no reader trusts a size
                // that has no block behind it.
                to.val.blob.len = 0;
                return ERROR_OUTOFMEMORY;
            }
            std::memcpy(copy, from.val.blob.data, from.val.blob.len);
            to.val.blob.data = copy;
        } else {
            to.val.blob.len = 0;
        }
    }
    if (from.guid) {
        if (!ownGuid) {
            to.guid = from.guid;
        } else {
            // The guid is a list of several strings, so wcslen would stop after the first. At
            // least one character is copied even if the reported length is 0 or less.
            const int chars = DEV_MultiStrLength(from.guid);
            wchar_t* copy = DupWide(from.guid, static_cast<size_t>(chars > 0 ? chars : 1));
            if (!copy) return ERROR_OUTOFMEMORY;
            to.guid = copy;
        }
    }
    return ERROR_SUCCESS;
}

// Fills an empty, zeroed snapshot. On a shortage it returns with what was built so far still in
// place, for FreeSnapshot to release. A device that gives no info simply gets no name.
int SnapshotDevice(const DeviceContext* dev, DevSnapshot& s, bool ownGuid) {
    DeviceInfo info{};
    if (DEV_GetInfo(dev, &info)) {
        const wchar_t* name = info.name ? info.name : info.id;
        if (name) {
            s.name = DupWide(name, std::wcslen(name) + 1);
            if (!s.name) return ERROR_OUTOFMEMORY;
        }
    }
    s.model = dev->typeMask;
    // The files store these fields whole; whatever lies behind the text in
    // the device's arrays must not travel into them, so the rest is zeroed.
    UTL_CopyFieldW(s.label, CH_DEVLABEL_LEN, dev->label);
    CopyList(s.id, CH_DEVID_LEN, dev->id);
    UTL_CopyFieldW(s.cid, CH_DEVCID_LEN, dev->cid);
    // A self-timed device is stored with 0 in place of its interval.
    s.tdelay = dev->selfTimed ? 0u : static_cast<uint32_t>(dev->interval);
    // Counted first so that the array fits exactly. The copying loop below must use the same flag
    // test, or it would run past the end of the array.
    uint32_t wanted = 0;
    for (uint16_t i = 0; i < dev->paramCount && dev->params; ++i)
        if (dev->params[i].flags & (DPF_RECORDED | DPF_SIGNAL)) ++wanted;
    if (wanted == 0) return ERROR_SUCCESS;
    s.properties = static_cast<ParamRecord*>(std::calloc(wanted, sizeof(ParamRecord)));
    if (!s.properties) return ERROR_OUTOFMEMORY;
    // params needs no further null check: the count above could not have passed 0 without it.
    for (uint16_t i = 0; i < dev->paramCount; ++i) {
        const ParamRecord& p = dev->params[i];
        if (!(p.flags & (DPF_RECORDED | DPF_SIGNAL))) continue;
        const int rc = CopyProperty(p, s.properties[s.propertyCount], ownGuid);
        // Counted even when it failed half-way: what it holds is released with it.
        ++s.propertyCount;
        if (rc) return rc;
    }
    return ERROR_SUCCESS;
}

// Replaces the snapshots md already holds; a missing or empty list thus leaves md without devices
// and still succeeds. Null entries in the list take no place in the result.
int SnapshotList(const DeviceList* list, MeasData* md, bool ownGuid) {
    FreeSnapshots(md, ownGuid);
    if (!list || list->count <= 0 || !list->items) return ERROR_SUCCESS;
    uint32_t n = 0;
    for (int32_t i = 0; i < list->count; ++i)
        if (list->items[i]) ++n;
    if (n == 0) return ERROR_SUCCESS;
    md->devices = static_cast<DevSnapshot*>(std::calloc(n, sizeof(DevSnapshot)));
    if (!md->devices) return ERROR_OUTOFMEMORY;
    for (int32_t i = 0; i < list->count; ++i) {
        const DeviceContext* dev = list->items[i];
        if (!dev) continue;
        const int rc = SnapshotDevice(dev, md->devices[md->deviceCount], ownGuid);
        // Raised before the result is checked, so that a device that failed half-way is still
        // released with the others.
        ++md->deviceCount;
        if (rc) return rc;
    }
    return ERROR_SUCCESS;
}

// ---- Plots ---------------------------------------------------------------------------------------

void FreePoints(PlotRecord& p) {
    // Closing one data file comes before opening the next: its blocks
    // serve the next read.
    BLK_Free(p.x);
    // y lies inside the block of x, so freeing x released both, and both pointers have to go.
    p.x = p.y = nullptr;
    p.count = p.capacity = 0;
}

// A new block of 2 x n doubles holding x then y; null when n is 0 or memory is short.
double* NewPointBlock(uint32_t n) {
    if (n == 0) return nullptr;
    // Widened before multiplying: the largest total used here, 0x7FFFFFFF, needs about 32 GiB,
    // which 32-bit arithmetic would wrap to a small size.
    return static_cast<double*>(std::malloc(static_cast<size_t>(n) * 2 * sizeof(double)));
}

// Gives -1 when the list, the channels or this plot's channel is missing.
int32_t PlotDeviceIndex(const AcqView* view, uint32_t plot, const DeviceList* list) {
    if (!list || plot >= view->channelCount || !view->channels) return -1;
    return DEV_IndexInList(view->channels[plot].device, list);
}

void CommonRunFields(const ProgramSettings* settings, const AcqView* view, MeasData* md) {
    PlotSet& set = md->plotSet;
    set.station = settings ? settings->Default : 0;
    UTL_CopyFieldW(set.stationName, CH_STATIONNAME_LEN, settings ? SET_GetStationName(settings) : nullptr);
    set.inject = view->inject;
    set.status = view->status;
}

// Exact comparison is enough, because CH_AddPlot and CH_ResetScales store exactly these values.
bool SameScale(const PlotRecord& p) { return p.sc_xm == 1.0 && p.sc_xo == 0.0 && p.sc_ym == 1.0 && p.sc_yo == 0.0; }

}  // namespace

// ---- Creation and release ------------------------------------------------------------------------

int CH_InitRecord(MeasData* md) {
    if (!md) return ERROR_INVALID_HANDLE;
    // Overwrites without freeing, so a record that still owns blocks must go through CH_Free
    // first, as CH_BuildFromRun does.
    std::memset(md, 0, sizeof *md);
    md->exportRate = 10.0;
    // The result is held back to the end, so the program, computer and user fields are filled even
    // if this call fails.
    const int rc = CTL_Init(&md->control);
    wchar_t module[CH_PATH_LEN] = {};
    if (GetModuleFileNameW(nullptr, module, CH_PATH_LEN) > 0) UTL_CopyFieldW(md->programPath, CH_PATH_LEN, module);
    ReadComputerName(md->computer, CH_COMPUTER_LEN);
    ReadUserName(md->user, CH_USER_LEN);
    UTL_CopyFieldW(md->programVersion, CH_VERSION_LEN, CH_PROGRAM_VERSION);
    return rc;
}

int CH_Init(MeasData* md) { return CH_InitRecord(md); }

// Expects an initialised or zeroed record, because it frees each pointer it finds. Device guids
// are taken as owned, which is why a record from CH_TakeSnapshot must go through CH_FreeSnapshot
// instead. Afterwards the record is empty with default analysis settings; the program, computer
// and user fields stay blank until CH_InitRecord runs again.
int CH_Free(MeasData* md) {
    if (!md) return ERROR_SUCCESS;
    MTH_FreeNameDescr(&md->method);
    FreeSnapshots(md, true);
    PlotSet& set = md->plotSet;
    for (uint32_t i = 0; i < set.plotCount && set.plots; ++i) FreePoints(set.plots[i]);
    std::free(set.plots);
    std::free(set.marks);
    CTL_Clear(&md->control, 0);
    // Carried across the memset, because the cleared control part is meant to survive as CTL_Clear
    // left it and not as plain zeros.
    const ControlConfig control = md->control;  // emptied, its fraction table freed
    std::memset(md, 0, sizeof *md);
    md->control = control;
    md->analysis.AutostopEnable = 0;
    md->analysis.AutostopTime = 10.0;
    md->analysis.ExStartEnable = 1;
    md->analysis.ExStartMode = 0;
    md->analysis.MarkEnable = 1;
    md->analysis.MarkMode = 0;
    return ERROR_SUCCESS;
}

int CH_CopyAnalysis(const AnalysisSettings* a, MeasData* md) {
    AnalysisSettings& t = md->analysis;
    // With a valid sequence row, the sample texts and the vial, injection and sample numbers come
    // from that row; everything else still comes from the settings. A row that is not marked valid
    // counts as none.
    const SeqRunInfo* run = (a->runInfo && a->runInfo->valid) ? a->runInfo : nullptr;
    UTL_CopyFieldW(t.SampleID, ANL_SAMPLEID_LEN, run ? run->sampleId : a->SampleID);
    UTL_CopyFieldW(t.Description, ANL_DESCRIPTION_LEN, run ? run->description : a->Description);
    UTL_CopyFieldW(t.Analyst, ANL_ANALYST_LEN, a->Analyst);
    UTL_CopyFieldW(t.Note, ANL_NOTE_LEN, a->Note);
    t.AutostopEnable = a->AutostopEnable;
    t.AutostopTime = a->AutostopTime;
    t.ExStartEnable = a->ExStartEnable;
    t.ExStartMode = a->ExStartMode;
    t.MarkEnable = a->MarkEnable;
    t.MarkMode = a->MarkMode;
    t.AutoFile = a->AutoFile;
    UTL_CopyFieldW(t.Directory, ANL_DIRECTORY_LEN, a->Directory);
    UTL_CopyFieldW(t.Mask, ANL_MASK_LEN, a->Mask);
    t.MaxRuns = a->MaxRuns;
    t.ConfirmConf = a->ConfirmConf;
    t.ConfirmFile = a->ConfirmFile;
    t.OverWrite = a->OverWrite;
    t.ShowDataWindow = a->ShowDataWindow;
    t.vial = run ? run->V : a->vial;
    t.injection = run ? run->I : a->injection;
    t.sample = run ? run->N : a->sample;
    // The sequence row lives in the runner's list, not in the data.
    t.runInfo = nullptr;
    return ERROR_SUCCESS;
}

int CH_SetAnalysis(const AnalysisSettings* analysis, MeasData* md) {
    if (!analysis || !md) return ERROR_INVALID_HANDLE;
    return CH_CopyAnalysis(analysis, md);
}

int CH_SnapshotDevices(const DeviceList* list, MeasData* md) { return SnapshotList(list, md, true); }

// Refuses a null list, whereas CH_SnapshotDevices takes one as a request to drop the snapshots.
int CH_SetDevices(const DeviceList* list, MeasData* md) {
    if (!list || !md) return ERROR_INVALID_HANDLE;
    return CH_SnapshotDevices(list, md);
}

// Moves the points and marks from the view into md, replacing md's plots and marks. The view keeps
// its plot records but without points. The only failure after the argument check is the array
// allocation, which comes before anything is moved, so the view then still holds its data; md's
// old plots are gone by that time.
int CH_TakePlotsFromRun(const ProgramSettings* settings, AcqView* view, const DeviceList* list, MeasData* md) {
    if (!view || !md) return ERROR_INVALID_HANDLE;
    CommonRunFields(settings, view, md);
    PlotSet& set = md->plotSet;
    for (uint32_t i = 0; i < set.plotCount && set.plots; ++i) FreePoints(set.plots[i]);
    std::free(set.plots);
    set.plots = nullptr;
    set.plotCount = 0;
    const uint32_t n = view->plots ? view->plotCount : 0;
    if (n) {
        set.plots = static_cast<PlotRecord*>(std::calloc(n, sizeof(PlotRecord)));
        if (!set.plots) return ERROR_OUTOFMEMORY;
    }
    for (uint32_t i = 0; i < n; ++i) {
        PlotRecord& from = view->plots[i];
        // The graph may be drawing from this block: it must let go of it
        // before the block changes hands.
        if (view->graph && from.graphObject) {
            const LRESULT index = SendMessageW(view->graph, VSLM_GRAPH_FINDOBJECT, VSLGO_PLOT,
                                               static_cast<LPARAM>(from.graphObject));
            // A negative index means the graph has no such object, so there is nothing to let go.
            // Otherwise an all-empty data record replaces the shared pointers.
            if (index >= 0) {
                GraphPlotData none{};
                SendMessageW(view->graph, VSLM_GRAPH_SETPLOTDATA, static_cast<WPARAM>(index),
                             reinterpret_cast<LPARAM>(&none));
            }
        }
        PlotRecord& to = set.plots[i];
        to = from;
        if (to.count && to.x && to.y) {
            // Closes the gap left by spare capacity. With count 3 and y starting at offset 5, y
            // moves to offset 3; the ranges 5 to 7 and 3 to 5 overlap, hence memmove. This has to
            // come before the realloc, which would cut off the tail of y.
            if (to.y != to.x + to.count) std::memmove(to.x + to.count, to.y, to.count * sizeof(double));
            if (void* shrunk = std::realloc(to.x, static_cast<size_t>(to.count) * 2 * sizeof(double)))
                to.x = static_cast<double*>(shrunk);
            // Computed again because realloc may have moved the block. If shrinking failed, the
            // old block is still valid and x is unchanged.
            to.y = to.x + to.count;
        } else {
            std::free(to.x);
            to.x = to.y = nullptr;
            to.count = 0;
        }
        to.capacity = to.count;
        to.savedCount = 0;
        to.graphObject = 0;
        to.viewState = to.viewState2 = 0;
        to.deviceIndex = PlotDeviceIndex(view, i, list);
        to.idx = static_cast<uint16_t>(i + 1);
        // The block now belongs to md; a pointer left in the view would lead to a second free.
        from.x = from.y = nullptr;
        from.count = from.capacity = from.savedCount = 0;
        ++set.plotCount;
    }
    // The mark array changes owner as a whole, so md's old one is freed and the view's pointer
    // cleared.
    std::free(set.marks);
    set.marks = view->marks;
    set.markCount = view->marks ? view->markCount : 0;
    view->marks = nullptr;
    view->markCount = 0;
    view->savedMarks = 0;
    return ERROR_SUCCESS;
}

// md must be initialised, since it is freed first. Points are moved after texts, analysis and
// devices are copied, so a failure in those steps leaves the run's data in the view. A failure
// leaves md partly filled, still to be released with CH_Free.
int CH_BuildFromRun(const ProgramSettings* settings, const MethodRecord* method, AcqView* view, MeasData* md) {
    if (!method || !view || !md) return ERROR_INVALID_HANDLE;
    CH_Free(md);
    if (int rc = CH_InitRecord(md)) return rc;
    UTL_CopyFieldW(md->methodPath, CH_PATH_LEN, method->path);
    if (int rc = MTH_CopyNameDescr(&method->info, &md->method)) return rc;
    if (int rc = CH_CopyAnalysis(&method->analysis, md)) return rc;
    if (int rc = CH_SnapshotDevices(&method->devices, md)) return rc;
    if (int rc = CH_TakePlotsFromRun(settings, view, &method->devices, md)) return rc;
    if (int rc = CTL_Copy(&method->control, &md->control, 0)) return rc;
    md->fromRun = md->modified = md->unsaved = 1;
    // Milliseconds to minutes, without the pauses: a run from 0 to 660000 with 60000 paused gives
    // an analysisTime of 10 and a pauseTime of 1.
    md->analysisTime = (view->runStop - view->runStart - view->pausedTotal) / 60000.0;
    md->pauseTime = view->pausedTotal / 60000.0;
    return ERROR_SUCCESS;
}

// Gives a view of a run still in progress, leaving the run's own data in place. Since parts are
// borrowed, method and view must outlive md. Earlier contents of md are overwritten, not freed. On
// failure the partial record is released here.
int CH_TakeSnapshot(const ProgramSettings* settings, const MethodRecord* method, const AcqView* view,
                    MeasData* md) {
    if (!method || !view || !md) return ERROR_INVALID_HANDLE;
    CH_InitRecord(md);
    // The control part is borrowed below; the one just made must not leak.
    CTL_Clear(&md->control, 0);
    std::memset(&md->control, 0, sizeof md->control);
    UTL_CopyFieldW(md->methodPath, CH_PATH_LEN, method->path);
    // This and the next two assignments copy the structures with their pointers, so whatever those
    // point to still belongs to the method.
    md->method = method->info;
    md->analysis = method->analysis;
    md->control = method->control;
    int rc = SnapshotList(&method->devices, md, false);
    PlotSet& set = md->plotSet;
    if (!rc) {
        CommonRunFields(settings, view, md);
        const uint32_t n = view->plots ? view->plotCount : 0;
        if (n) {
            set.plots = static_cast<PlotRecord*>(std::calloc(n, sizeof(PlotRecord)));
            if (!set.plots) rc = ERROR_OUTOFMEMORY;
        }
        for (uint32_t i = 0; i < n && !rc; ++i) {
            const PlotRecord& from = view->plots[i];
            PlotRecord& to = set.plots[i];
            to = from;
            // Cleared right after the plain copy: until the new block is in place, the record must
            // not hold the view's pointers, which the cleanup would free.
            to.x = to.y = nullptr;
            to.count = to.capacity = 0;
            if (from.count && from.x && from.y) {
                double* block = NewPointBlock(from.count);
                // The failing plot is not yet counted and holds no block, so the cleanup covers
                // just the finished ones.
                if (!block) {
                    rc = ERROR_OUTOFMEMORY;
                    break;
                }
                CopyDoubles(block, from.x, from.count);
                CopyDoubles(block + from.count, from.y, from.count);
                to.x = block;
                to.y = block + from.count;
                to.count = to.capacity = from.count;
            }
            to.savedCount = 0;
            to.graphObject = 0;
            to.viewState = to.viewState2 = 0;
            to.deviceIndex = PlotDeviceIndex(view, i, &method->devices);
            to.idx = static_cast<uint16_t>(i + 1);
            ++set.plotCount;
        }
    }
    if (rc) {
        CH_FreeSnapshot(md);
        return rc;
    }
    set.marks = view->marks;
    set.markCount = view->marks ? view->markCount : 0;
    const double now = CLK_NowMs();
    // With a start at 0, now 600000, 60000 of earlier pauses, a last resume at 300000 and a pause
    // begun at 540000, paused becomes 120000, giving an analysisTime of 8 and a pauseTime of 2.
    double paused = view->pausedTotal;
    // A run paused at this moment: the pause so far counts as paused time.
    if (view->pauseStart > view->lastResume) paused += now - view->pauseStart;
    md->analysisTime = (now - view->runStart - paused) / 60000.0;
    md->pauseTime = paused / 60000.0;
    return ERROR_SUCCESS;
}

// Drops the borrowed pointers first, so that CH_Free releases only what the snapshot owns: device
// names, property arrays, value blocks and points. Using it on a record from CH_BuildFromRun would
// leak the marks, texts and guids that record owns.
int CH_FreeSnapshot(MeasData* md) {
    if (!md) return ERROR_INVALID_HANDLE;
    md->plotSet.marks = nullptr;
    md->plotSet.markCount = 0;
    md->method = NameDescr{};
    md->analysis.runInfo = nullptr;
    for (uint32_t i = 0; i < md->deviceCount && md->devices; ++i)
        for (uint16_t k = 0; k < md->devices[i].propertyCount && md->devices[i].properties; ++k)
            md->devices[i].properties[k].guid = nullptr;
    std::memset(&md->control, 0, sizeof md->control);
    return CH_Free(md);
}

int CH_SetMethodText(const NameDescr* names, MeasData* md) {
    if (!names || !md) return ERROR_INVALID_HANDLE;
    return MTH_CopyNameDescr(names, &md->method);
}

int CH_SetControl(const ControlConfig* control, MeasData* md) {
    if (!control || !md) return ERROR_INVALID_HANDLE;
    return CTL_Copy(control, &md->control, 0);
}

// ---- Plots ------------------------------------------------------------------------------------------

int CH_InsertPlot(MeasData* md, uint32_t index, const PlotRecord* plot) {
    if (!md || !plot) return ERROR_INVALID_HANDLE;
    PlotSet& set = md->plotSet;
    // Everything needed from plot is read before the array is reallocated, so plot may itself be
    // an element of this set.
    PlotRecord copy = *plot;
    copy.x = copy.y = nullptr;
    copy.count = copy.capacity = 0;
    if (plot->count && plot->x && plot->y) {
        double* block = NewPointBlock(plot->count);
        if (!block) return ERROR_OUTOFMEMORY;
        CopyDoubles(block, plot->x, plot->count);
        CopyDoubles(block + plot->count, plot->y, plot->count);
        copy.x = block;
        copy.y = block + plot->count;
        copy.count = copy.capacity = plot->count;
    }
    auto* grown = static_cast<PlotRecord*>(std::realloc(set.plots, (set.plotCount + 1) * sizeof(PlotRecord)));
    // A failed realloc leaves the old array valid, so just the new point block has to be given
    // back.
    if (!grown) {
        std::free(copy.x);
        return ERROR_OUTOFMEMORY;
    }
    set.plots = grown;
    // An index past the end appends.
    if (index > set.plotCount) index = set.plotCount;
    std::memmove(set.plots + index + 1, set.plots + index, (set.plotCount - index) * sizeof(PlotRecord));
    copy.hidden = 0;
    // The number follows the count, not the position: inserted at index 0 before three plots, the
    // new one gets 4, and the others keep theirs.
    copy.number = set.plotCount + 1;
    set.plots[index] = copy;
    ++set.plotCount;
    md->modified = 1;
    return ERROR_SUCCESS;
}

int CH_AddPlot(MeasData* md, const wchar_t* label, const wchar_t* suffix, const wchar_t* legend,
               const wchar_t* quantity, const wchar_t* unit, const GraphPlotStyle* style, uint32_t type,
               uint32_t n, const double* x, const double* y) {
    if (!md) return ERROR_INVALID_HANDLE;
    PlotRecord p{};
    UTL_CopyFieldW(p.label, CH_LABEL_LEN, label ? label : L"New plot");
    UTL_CopyFieldW(p.suffix, CH_SUFFIX_LEN, suffix);
    UTL_CopyFieldW(p.legend, CH_LEGEND_LEN, legend ? legend : L"New plot");
    UTL_CopyFieldW(p.quantity, CH_QUANTITY_LEN, quantity ? quantity : L"voltage");
    UTL_CopyFieldW(p.unit, CH_UNIT_LEN, unit ? unit : L"mV");
    p.style = style ? *style : VSL_DefaultPlotStyle();
    p.type = type;
    // A plot made here comes from no device of the method.
    p.deviceIndex = -1;
    // The record starts zeroed, and a scale factor of 0 would flatten the data; 1 with offset 0
    // leaves it as it is.
    p.sc_xm = p.sc_ym = 1.0;
    if (n && x && y) {
        p.count = n;
        // The const is cast away only to fill the record; CH_InsertPlot reads the arrays and makes
        // its own copy, so the caller keeps them.
        p.x = const_cast<double*>(x);
        p.y = const_cast<double*>(y);
    }
    return CH_InsertPlot(md, md->plotSet.plotCount, &p);
}

int CH_RemovePlot(MeasData* md, uint32_t index) {
    if (!md) return ERROR_INVALID_HANDLE;
    PlotSet& set = md->plotSet;
    if (!set.plots || index >= set.plotCount) return ERROR_INVALID_PARAMETER;
    FreePoints(set.plots[index]);
    // Closes the gap: removing index 1 of 4 moves 2 records down.
    std::memmove(set.plots + index, set.plots + index + 1, (set.plotCount - index - 1) * sizeof(PlotRecord));
    --set.plotCount;
    // The last plot is handled apart, because realloc to size 0 has no dependable result. If
    // shrinking fails for other counts, the larger array simply stays in use.
    if (set.plotCount == 0) {
        std::free(set.plots);
        set.plots = nullptr;
    } else if (auto* shrunk = static_cast<PlotRecord*>(std::realloc(set.plots, set.plotCount * sizeof(PlotRecord)))) {
        set.plots = shrunk;
    }
    md->modified = 1;
    return ERROR_SUCCESS;
}

// The plot itself stays in the set, with its texts and style; only its points go.
int CH_ClearPlotPoints(MeasData* md, uint32_t index) {
    if (!md) return ERROR_INVALID_HANDLE;
    PlotSet& set = md->plotSet;
    if (!set.plots || index >= set.plotCount) return ERROR_INVALID_PARAMETER;
    FreePoints(set.plots[index]);
    md->modified = 1;
    return ERROR_SUCCESS;
}

// Adds a chunk of points behind those of a plot, shifting its times if they would not follow on.
// offset carries the shift between calls: it is applied to this chunk and, once the plot has
// points, written back. Without it the shift is worked out afresh each time.
int CH_AppendPoints(MeasData* md, uint32_t index, uint32_t n, const double* xs, const double* ys, double* offset) {
    if (!md) return ERROR_INVALID_HANDLE;
    PlotSet& set = md->plotSet;
    if (!set.plots || index >= set.plotCount || !xs || !ys || n == 0) return ERROR_INVALID_PARAMETER;
    PlotRecord& p = set.plots[index];
    const uint32_t count = (p.x && p.y) ? p.count : 0;
    // Added in 64 bits so that the sum cannot wrap before it is checked.
    const uint64_t total = static_cast<uint64_t>(count) + n;
    if (total > 0x7FFFFFFFu) return ERROR_OUTOFMEMORY;
    double* block = NewPointBlock(static_cast<uint32_t>(total));
    if (!block) return ERROR_OUTOFMEMORY;
    // With 3 old and 2 new points the total is 5: x fills places 0 to 4 with the new ones from 3,
    // y fills 5 to 9 with the new ones from 8.
    double* nx = block + count;
    CopyDoubles(block, p.x, count);
    CopyDoubles(nx, xs, n);
    CopyDoubles(block + total, p.y, count);
    CopyDoubles(block + total + count, ys, n);

    double d = offset ? *offset : 0.0;
    // The first chunk has nothing to follow, so it takes the given shift as it is.
    if (count == 0) {
        if (offset && d != 0.0)
            for (uint32_t i = 0; i < n; ++i) nx[i] += d;
    } else {
        // Example: last is 10 and the chunk is 0, 0.5, 1 with no shift yet. The step is 0.5, and
        // since 10 >= 0 the shift becomes 0.5 + 10 = 10.5, giving 10.5, 11, 11.5. A next chunk
        // starting at 1.5 lands on 12 with the same shift, so that shift is kept.
        const double last = p.x[count - 1];
        const double first = xs[0];
        // The step is the mean spacing of the new chunk or, when that has one point, of the old
        // points; with one point on each side the default remains.
        double step = kDefaultStep;
        if (n >= 2)
            step = (xs[n - 1] - xs[0]) / (n - 1);
        else if (count >= 2)
            step = (p.x[count - 1] - p.x[0]) / (count - 1);
        // Written as a negation so that equal or falling times and a step that is not a number all
        // fall back to the default.
        if (!(step > 0.0)) step = kDefaultStep;
        // The first new point lands one step after the last old one.
        if (last >= first + d) d = step + (last - first);
        if (d != 0.0)
            for (uint32_t i = 0; i < n; ++i) nx[i] += d;
        if (offset) *offset = d;
    }
    // Freed last, because the old times were still needed above to find the step and the shift.
    std::free(p.x);
    p.x = block;
    p.y = block + total;
    p.count = p.capacity = static_cast<uint32_t>(total);
    md->modified = 1;
    return ERROR_SUCCESS;
}

int CH_RemovePoints(MeasData* md, uint32_t index, uint32_t n, uint32_t first) {
    if (!md) return ERROR_INVALID_HANDLE;
    PlotSet& set = md->plotSet;
    if (!set.plots || index >= set.plotCount) return ERROR_INVALID_PARAMETER;
    PlotRecord& p = set.plots[index];
    // A start behind the last point, or a plot without points, is no error: nothing is removed and
    // the record is not marked as modified.
    if (!p.x || !p.y || first >= p.count) return ERROR_SUCCESS;
    // Compared with what is left and not by adding first and n, which could wrap. Of 10 points,
    // first = 7 and n = 5 remove 3.
    const uint32_t k = std::min(n, p.count - first);
    if (k == 0) return ERROR_SUCCESS;
    const uint32_t left = p.count - k;
    // Needs its own branch: NewPointBlock returns null for 0 points, which would be taken for a
    // memory shortage.
    if (left == 0) {
        FreePoints(p);
    } else {
        double* block = NewPointBlock(left);
        if (!block) return ERROR_OUTOFMEMORY;
        // Of 10 points, first = 2 and k = 3 leave 7: 2 before the gap and a tail of 5. The y half
        // then starts at place 7 of the new block.
        const uint32_t tail = p.count - first - k;
        CopyDoubles(block, p.x, first);
        CopyDoubles(block + first, p.x + first + k, tail);
        CopyDoubles(block + left, p.y, first);
        CopyDoubles(block + left + first, p.y + first + k, tail);
        std::free(p.x);
        p.x = block;
        p.y = block + left;
        p.count = p.capacity = left;
    }
    md->modified = 1;
    return ERROR_SUCCESS;
}

int CH_MovePlot(MeasData* md, uint32_t index, int32_t delta, uint32_t* newIndex) {
    if (!md) return ERROR_INVALID_HANDLE;
    PlotSet& set = md->plotSet;
    if (!set.plots || index >= set.plotCount) return ERROR_INVALID_PARAMETER;
    // Signed 64-bit, so that a negative delta cannot wrap below 0; index 2 with delta -5 is
    // clamped to 0.
    int64_t target = static_cast<int64_t>(index) + delta;
    target = std::clamp<int64_t>(target, 0, static_cast<int64_t>(set.plotCount) - 1);
    const auto to = static_cast<uint32_t>(target);
    if (to != index) {
        // Held aside while the plots between are shifted by one: moving 3 to 1 pushes plots 1 and
        // 2 to 2 and 3, then the saved record fills place 1.
        const PlotRecord moving = set.plots[index];
        if (to < index)
            std::memmove(set.plots + to + 1, set.plots + to, (index - to) * sizeof(PlotRecord));
        else
            std::memmove(set.plots + index, set.plots + index + 1, (to - index) * sizeof(PlotRecord));
        set.plots[to] = moving;
        md->modified = 1;
    }
    if (newIndex) *newIndex = to;
    return ERROR_SUCCESS;
}

int CH_SwapPlots(MeasData* md, uint32_t a, uint32_t b) {
    if (!md) return ERROR_INVALID_HANDLE;
    PlotSet& set = md->plotSet;
    if (!set.plots || a >= set.plotCount || b >= set.plotCount) return ERROR_INVALID_PARAMETER;
    if (a != b) {
        std::swap(set.plots[a], set.plots[b]);
        md->modified = 1;
    }
    return ERROR_SUCCESS;
}

int CH_CopyPlot(const MeasData* src, uint32_t index, MeasData* dst) {
    if (!src || !dst) return ERROR_INVALID_HANDLE;
    const PlotSet& set = src->plotSet;
    // A missing plot counts as nothing to copy and gives success.
    if (!set.plots || index >= set.plotCount) return ERROR_SUCCESS;
    PlotRecord copy = set.plots[index];
    // The length is limited to one less than the field, leaving room for a terminator; a long
    // legend therefore gets a shortened "_copy" or none.
    const size_t len = wcsnlen(copy.legend, CH_LEGEND_LEN - 1);
    UTL_CopyFieldW(copy.legend + len, CH_LEGEND_LEN - len, L"_copy");
    const ProgramSettings& s = SettingsOrCurrent(nullptr);
    // The style is chosen by the number of plots in the destination and wraps round, so copies
    // added in turn step through the default styles.
    copy.style = s.DefPlotStyle[dst->plotSet.plotCount % SET_PLOTSTYLE_COUNT];
    return CH_InsertPlot(dst, dst->plotSet.plotCount, &copy);
}

uint32_t CH_CountVisiblePlots(const PlotSet* set) {
    uint32_t n = 0;
    if (set && set->plots)
        for (uint32_t i = 0; i < set->plotCount; ++i) n += set->plots[i].hidden == 0;
    return n;
}

uint32_t CH_CountHiddenPlots(const PlotSet* set) {
    uint32_t n = 0;
    if (set && set->plots)
        for (uint32_t i = 0; i < set->plotCount; ++i) n += set->plots[i].hidden != 0;
    return n;
}

// Returns 1 in every case, even for a null record; whether something changed shows in the modified
// flag, which is set only if a plot was hidden.
int CH_ShowAllPlots(MeasData* md) {
    if (!md) return 1;
    PlotSet& set = md->plotSet;
    for (uint32_t i = 0; i < set.plotCount && set.plots; ++i)
        if (set.plots[i].hidden) {
            set.plots[i].hidden = 0;
            md->modified = 1;
        }
    return 1;
}

// A missing or empty set counts as having default scales.
int CH_HasDefaultScales(const PlotSet* set) {
    if (set && set->plots)
        for (uint32_t i = 0; i < set->plotCount; ++i)
            if (!SameScale(set->plots[i])) return 0;
    return 1;
}

int CH_ResetScales(MeasData* md) {
    if (!md) return 1;
    PlotSet& set = md->plotSet;
    for (uint32_t i = 0; i < set.plotCount && set.plots; ++i) {
        PlotRecord& p = set.plots[i];
        if (SameScale(p)) continue;
        p.sc_xm = p.sc_ym = 1.0;
        p.sc_xo = p.sc_yo = 0.0;
        md->modified = 1;
    }
    return 1;
}

double CH_GetEndTime(const PlotSet* set) {
    if (!set || !set->plots) return 0.0;
    // Needed because times may be negative: a single plot ending at -2 gives -2, not the starting
    // value 0. Each plot's last point is taken as its latest.
    bool found = false;
    double end = 0.0;
    for (uint32_t i = 0; i < set->plotCount; ++i) {
        const PlotRecord& p = set->plots[i];
        if (!p.count || !p.x) continue;
        const double last = p.x[p.count - 1];
        if (!found || last > end) end = last;
        found = true;
    }
    return found ? end : 0.0;
}

// ---- Marks --------------------------------------------------------------------------------------------

void CH_RenumberMark(MarkRecord* mark, uint32_t number) {
    if (!mark) return;
    const std::wstring old = PLT_FormatW(L"%u", mark->param);
    const std::wstring comment(mark->comment, wcsnlen(mark->comment, CH_COMMENT_LEN));
    // Finds where "-" and the old number would start. For "Peak-3" with number 3, cut is 6 - 2 =
    // 4; renumbered to 4, the comment becomes "Peak-4". A comment without that ending keeps its
    // text. The minimum stops short comments from wrapping below 0.
    const size_t cut = comment.size() - std::min(comment.size(), old.size() + 1);
    if (mark->param != number && comment.size() > old.size() && comment[cut] == L'-' &&
        comment.compare(cut + 1, std::wstring::npos, old) == 0) {
        const std::wstring next = PLT_FormatW(L"%u", number);
        // The text before the dash is shortened so that the number is never cut: for 10, at most
        // 59 characters are kept, 62 with the dash and digits.
        const int room = 61 - static_cast<int>(next.size());
        UTL_CopyFieldW(mark->comment, CH_COMMENT_LEN,
                       PLT_FormatW(L"%.*s-%s", room, comment.substr(0, cut).c_str(), next.c_str()).c_str());
    }
    mark->param = number;
}

int CH_InsertMark(MeasData* md, double time, uint32_t color, const wchar_t* comment) {
    if (!md) return ERROR_INVALID_HANDLE;
    PlotSet& set = md->plotSet;
    const uint32_t count = set.marks ? set.markCount : 0;
    // Marks are kept in order of time; one with the same time as others goes behind them.
    uint32_t at = 0;
    while (at < count && !(set.marks[at].time > time)) ++at;
    auto* grown = static_cast<MarkRecord*>(std::realloc(set.marks, (count + 1) * sizeof(MarkRecord)));
    if (!grown) return ERROR_OUTOFMEMORY;
    set.marks = grown;
    std::memmove(set.marks + at + 1, set.marks + at, (count - at) * sizeof(MarkRecord));
    MarkRecord& m = set.marks[at];
    m = MarkRecord{};
    m.type = MARK_NUMBERED;
    m.time = time;
    m.color = color;
    UTL_CopyFieldW(m.comment, CH_COMMENT_LEN, comment);
    set.markCount = count + 1;
    // Numbered marks count from 1 in order of time, other types are passed over. Inserting at 3
    // min between mark 1 at 1 min and mark 2 at 5 min makes the new one 2 and the later one 3,
    // along with its comment ending.
    uint32_t number = 1;
    for (uint32_t i = 0; i < set.markCount; ++i) {
        if (set.marks[i].type != MARK_NUMBERED) continue;
        // The new mark's comment is the user's as typed.
        if (i == at)
            set.marks[i].param = number++;
        else
            CH_RenumberMark(&set.marks[i], number++);
    }
    md->modified = 1;
    return ERROR_SUCCESS;
}

uint32_t CH_MarkColorRaw(uint32_t type, uint32_t param, const ProgramSettings* colors, uint32_t* counter) {
    const ProgramSettings& s = SettingsOrCurrent(colors);
    switch (type) {
    case MARK_NUMBERED:
        return s.MarkStyleMan.color;
    case 8:
    case 9:
    case 10:
        return s.MarkStyleRec.color;
    case MARK_FRACSTART:
    case MARK_FRACEND:
    case MARK_FRACNEXT:
        // With a counter, the colour depends on the marks before, so marks must be passed in order
        // with the same counter. From 0 in mode 0, start takes colour 0, next moves on to 1, end
        // takes 1 and leaves 2 for the following start. In other modes next does not advance, so
        // start, next and end share a colour.
        if (counter) {
            uint32_t c = *counter;
            if (s.MarkFCColorMode == 0 && type == MARK_FRACNEXT) *counter = ++c;
            const uint32_t color = s.MarkFCColor[c % SET_FCCOLOR_COUNT];
            if (type == MARK_FRACEND) *counter = c + 1;
            return color;
        }
        // Unsigned on purpose: a mark numbered 0 takes the last colour rather
        // than reading before the table.
        return s.MarkFCColor[(param - 1u) % SET_FCCOLOR_COUNT];
    default:
        return s.MarkStyleExt.color;
    }
}

// Stores the colour in the mark; to colour a whole list, pass one counter through the calls in
// list order.
int CH_MarkColor(MarkRecord* mark, const ProgramSettings* colors, uint32_t* counter) {
    if (!mark) return ERROR_INVALID_HANDLE;
    mark->color = CH_MarkColorRaw(mark->type, mark->param, colors, counter);
    return ERROR_SUCCESS;
}

// ---- Merging ------------------------------------------------------------------------------------------

int CH_Merge(MeasData* md, const MeasData* other, double offset) {
    if (!md || !other) return ERROR_INVALID_HANDLE;
    PlotSet& set = md->plotSet;
    const PlotSet& more = other->plotSet;
    // Plots are paired by position alone, so both records must have the same number.
    if (set.plotCount != more.plotCount) return ERROR_BAD_FORMAT;
    // Every new block first, so that a shortage leaves md as it was.
    std::vector<double*> blocks(set.plotCount, nullptr);
    auto release = [&] {
        for (double* b : blocks) std::free(b);
    };
    for (uint32_t i = 0; i < set.plotCount; ++i) {
        const PlotRecord& a = set.plots[i];
        const PlotRecord& b = more.plots[i];
        const uint32_t na = (a.x && a.y) ? a.count : 0, nb = (b.x && b.y) ? b.count : 0;
        // No block is made where the other plot adds nothing; the null entry later tells the
        // second loop to leave that plot alone.
        if (nb == 0) continue;
        const uint64_t total = static_cast<uint64_t>(na) + nb;
        if (total > 0x7FFFFFFFu || !(blocks[i] = NewPointBlock(static_cast<uint32_t>(total)))) {
            release();
            return ERROR_OUTOFMEMORY;
        }
    }
    const uint32_t ma = set.marks ? set.markCount : 0, mb = more.marks ? more.markCount : 0;
    MarkRecord* marks = set.marks;
    if (mb) {
        marks = static_cast<MarkRecord*>(std::malloc((static_cast<size_t>(ma) + mb) * sizeof(MarkRecord)));
        if (!marks) {
            release();
            return ERROR_OUTOFMEMORY;
        }
        if (ma) std::memcpy(marks, set.marks, ma * sizeof(MarkRecord));
        // The added marks go behind the existing ones with their times shifted; they are neither
        // sorted in nor renumbered.
        for (uint32_t j = 0; j < mb; ++j) {
            marks[ma + j] = more.marks[j];
            marks[ma + j].time += offset;
        }
        // From here on no step can fail, so md may now be changed for good.
        std::free(set.marks);
        set.marks = marks;
        set.markCount = ma + mb;
    }
    for (uint32_t i = 0; i < set.plotCount; ++i) {
        if (!blocks[i]) continue;
        PlotRecord& a = set.plots[i];
        const PlotRecord& b = more.plots[i];
        const uint32_t na = (a.x && a.y) ? a.count : 0, nb = b.count, total = na + nb;
        double* block = blocks[i];
        CopyDoubles(block, a.x, na);
        // With na = 2, nb = 3 and offset 10, the added times go to places 2 to 4, each raised by
        // 10, and the added y values start at 5 + 2 = 7. The offset is taken as given, without a
        // test that the shifted times follow the old ones.
        for (uint32_t k = 0; k < nb; ++k) block[na + k] = b.x[k] + offset;
        CopyDoubles(block + total, a.y, na);
        CopyDoubles(block + total + na, b.y, nb);
        std::free(a.x);
        a.x = block;
        a.y = block + total;
        a.count = a.capacity = total;
    }
    set.status = more.status;
    md->modified = 1;
    return ERROR_SUCCESS;
}

// ---- Display units -------------------------------------------------------------------------------------

int ACQ_SetupUnitConversion(PlotRecord* plot, const DefaultUnits* defaults) {
    if (!plot) return 0;
    // Returns 1 here too, since the plot already has a conversion to use; 0 is for a null plot
    // alone.
    if (plot->flags & kKeepConversion) return 1;
    UNIT_MakeDefaultConversion(UNIT_FindQuantity(plot->quantity), plot->unit, defaults, &plot->display);
    return 1;
}
