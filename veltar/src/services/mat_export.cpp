// The MATLAB exports of a measured-data record, built on the MAT tree writer:
// "chDATA" with method, analysis, devices, plots and marks, and "Plots" with
// plots and marks only. Both write every plot and mark; the export dialog's
// selection does not apply to them.
#include <cstdio>
#include <cwchar>
#include <vector>

#include "devices/device_params.h"
#include "model/measured_data.h"
#include "platform/core/winerror.h"
#include "services/export_file.h"
#include "services/mat_tree.h"

namespace {

constexpr const char* kHeaderSuffix = ", Written by: " EXP_CREATOR;

// A failed creation stays null, so callers can test the node.
MatNode* N(MatArray* a) { return a ? &a->node : nullptr; }
MatNode* N(MatStruct* s) { return s ? &s->node : nullptr; }

MatNode* Text(const char* name, const wchar_t* text, size_t limit = static_cast<size_t>(-1)) {
    // Null text becomes an empty 1 x 0 array. The limit keeps the length search inside a fixed
    // record field that may lack a terminator; without a limit the text must be terminated.
    if (!text) text = L"";
    const uint32_t dims[2] = {1, static_cast<uint32_t>(wcsnlen(text, limit))};
    return N(MAT_NewChar(name, 2, dims, 1, text));
}

MatNode* Fixed(const char* name, const wchar_t* buffer, uint32_t size) {
    // The width is that of the whole buffer, not of the text in it, so the field has the same size
    // for each device.
    const uint32_t dims[2] = {1, size};
    return N(MAT_NewCharFixed(name, 2, dims, buffer));
}

// A 1 x 1 value stored in the record, used in place.
MatNode* InPlace(uint32_t type, const char* name, const void* value) {
    // The value must lie in the record, not in a local variable, and stay unchanged until the file
    // is written.
    const uint32_t dims[2] = {1, 1};
    return N(MAT_NewNumeric(type, name, 2, dims, value));
}

// A 1 x n array built for the export, owned by its node.
MatNode* Copy(uint32_t type, const char* name, uint32_t n, const void* values) {
    // For values in locals that are gone before the tree is written. n may be 0, which gives a 1 x
    // 0 array.
    const uint32_t dims[2] = {1, n};
    return N(MAT_NewNumericCopy(type, name, 2, dims, values));
}

// children is a flat list, element after element, with the same field order in each: two elements
// of 6 fields need 12 nodes. fields must match the number of nodes pushed per element.
MatNode* Struct(const char* name, uint32_t elements, const std::vector<MatNode*>& children, uint32_t fields) {
    const uint32_t dims[2] = {1, elements};
    if (elements == 0) return N(MAT_NewStruct(name, 2, dims, 0, nullptr));
    return N(MAT_NewStruct(name, 2, dims, fields, children.data()));
}

// A struct takes over its children only when it could be made; otherwise
// they are freed here so nothing leaks.
MatNode* Adopt(MatNode* parent, std::vector<MatNode*>& children) {
    if (!parent)
        for (MatNode* c : children) MAT_FreeNode(c);
    // Emptied in both cases, since the nodes now belong to the parent or are freed.
    children.clear();
    return parent;
}

MatNode* PropValue(const ParamRecord& p) {
    const uint32_t one[2] = {1, 1};
    switch (p.type) {
    case DVT_BLOB: {
        // A blob without data is written as empty, whatever its length says.
        const uint32_t len = p.val.blob.data ? p.val.blob.len : 0;
        return Copy(MAT_MI_UINT8, "val", len, p.val.blob.data);
    }
    case DVT_TEXT: {
        const auto* text = static_cast<const wchar_t*>(p.val.blob.data);
        // The stored length counts bytes: 20 bytes with a four-byte wchar_t are room for 5
        // characters. It bounds the search for the terminator.
        const size_t room = p.val.blob.len / sizeof(wchar_t);
        return Text("val", text, text ? room : 0);
    }
    default: {
        double v;
        // Every number goes out as a double, so 64-bit integers beyond 2^53 can lose their lowest
        // digits. Types not named here are read as unsigned.
        switch (p.type) {
        case DVT_BOOL:
        case DVT_INT: v = p.val.i; break;
        case DVT_DOUBLE: v = p.val.d; break;
        case DVT_INT64: v = static_cast<double>(p.val.i64); break;
        case DVT_UINT64: v = static_cast<double>(p.val.u64); break;
        default: v = p.val.u; break;
        }
        // v is a local, so the node needs its own copy.
        return N(MAT_NewNumericCopy(MAT_MI_DOUBLE, "val", 2, one, &v));
    }
    }
}

MatNode* BuildProps(const DevSnapshot& dev) {
    const uint32_t n = dev.properties ? dev.propertyCount : 0;
    std::vector<MatNode*> children;
    for (uint32_t i = 0; i < n; ++i) {
        const ParamRecord& p = dev.properties[i];
        // The two parts are measured separately, 64 and 8 characters at most, since either may
        // fill its field without a terminator.
        std::wstring label(p.label, wcsnlen(p.label, 64));
        label.append(p.suf, wcsnlen(p.suf, 8));
        children.push_back(Text("label", label.c_str()));
        children.push_back(Text("quant", p.quant, 64));
        children.push_back(Text("unit", p.unit, 8));
        children.push_back(InPlace(MAT_MI_UINT32, "flags", &p.flags));
        const uint8_t type = static_cast<uint8_t>(p.type);
        children.push_back(Copy(MAT_MI_UINT8, "type", 1, &type));
        children.push_back(PropValue(p));
    }
    // The 6 is the number of nodes pushed per property above; a new field has to change both.
    return Adopt(Struct("prop", n, children, 6), children);
}

MatNode* BuildDevices(const MeasData* md) {
    const uint32_t n = md->devices ? md->deviceCount : 0;
    std::vector<MatNode*> children;
    for (uint32_t i = 0; i < n; ++i) {
        const DevSnapshot& d = md->devices[i];
        children.push_back(Text("name", d.name));
        children.push_back(InPlace(MAT_MI_UINT32, "model", &d.model));
        children.push_back(Fixed("label", d.label, CH_DEVLABEL_LEN));
        children.push_back(Fixed("id", d.id, CH_DEVID_LEN));
        children.push_back(Fixed("cid", d.cid, CH_DEVCID_LEN));
        children.push_back(InPlace(MAT_MI_UINT32, "tdelay", &d.tdelay));
        children.push_back(BuildProps(d));
    }
    // The device array is wrapped in a 1 x 1 struct, so the list is used again with that array as
    // its only node.
    MatNode* dev = Adopt(Struct("dev", n, children, 7), children);
    children = {dev};
    return Adopt(Struct("Devices", 1, children, 1), children);
}

MatNode* BuildPlotArray(const MeasData* md) {
    const PlotSet& set = md->plotSet;
    const uint32_t n = set.plots ? set.plotCount : 0;
    std::vector<MatNode*> children;
    for (uint32_t i = 0; i < n; ++i) {
        const PlotRecord& p = set.plots[i];
        children.push_back(Text("label", p.label, CH_LABEL_LEN));
        children.push_back(Text("legend", p.legend, CH_LEGEND_LEN));
        children.push_back(Text("quant", p.quantity, CH_QUANTITY_LEN));
        children.push_back(Text("unit", p.unit, CH_UNIT_LEN));
        children.push_back(InPlace(MAT_MI_UINT32, "type", &p.type));
        children.push_back(InPlace(MAT_MI_UINT32, "flags", &p.flags));
        // Shifted to MATLAB's counting from 1: index 0 becomes 1, and -1 becomes 0.
        const uint32_t didx = static_cast<uint32_t>(p.deviceIndex + 1);
        children.push_back(Copy(MAT_MI_UINT32, "didx", 1, &didx));
        const uint32_t c = p.style.lineColor;
        // The lowest byte comes first, each scaled to 0..1: 0xFF8000 gives 0, 0.502 and 1.
        const double color[3] = {(c & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, ((c >> 16) & 0xFF) / 255.0};
        children.push_back(Copy(MAT_MI_DOUBLE, "color", 3, color));
        children.push_back(InPlace(MAT_MI_UINT32, "hidden", &p.hidden));
        // If either array is missing, both are written empty, so x and y have equal lengths. The
        // samples are used in place, without a second copy in memory.
        const uint32_t points = (p.x && p.y) ? p.count : 0;
        const uint32_t dims[2] = {1, points};
        children.push_back(N(MAT_NewNumeric(MAT_MI_DOUBLE, "x", 2, dims, p.x)));
        children.push_back(N(MAT_NewNumeric(MAT_MI_DOUBLE, "y", 2, dims, p.y)));
    }
    return Adopt(Struct("plot", n, children, 11), children);
}

MatNode* BuildMarks(const MeasData* md) {
    const uint32_t n = md->plotSet.marks ? md->plotSet.markCount : 0;
    // The times are scattered over the mark records, so they are gathered into one array first;
    // the node copies it before it goes away.
    std::vector<double> times(n);
    for (uint32_t i = 0; i < n; ++i) times[i] = md->plotSet.marks[i].time;
    return Copy(MAT_MI_DOUBLE, "marks", n, times.data());
}

MatNode* BuildPlots(const MeasData* md, bool full) {
    std::vector<MatNode*> children;
    // The short form has only the two fields that the full one ends with. Each form passes its own
    // field count, 2 or 11.
    if (!full) {
        children.push_back(BuildPlotArray(md));
        children.push_back(BuildMarks(md));
        return Adopt(Struct("Plots", 1, children, 2), children);
    }
    const SYSTEMTIME& t = md->plotSet.inject.time;
    wchar_t inject[64];
    // Six 16-bit numbers of at most five digits and five separators make at most 35 characters, so
    // the buffer suffices. 5 March 2026, 9:07:02 gives "5.3.2026 9:07:02".
    swprintf(inject, 64, L"%d.%d.%04d %d:%02d:%02d", t.wDay, t.wMonth, t.wYear, t.wHour, t.wMinute, t.wSecond);
    children.push_back(InPlace(MAT_MI_UINT32, "station", &md->plotSet.station));
    children.push_back(Text("inject", inject));
    children.push_back(Text("origin", md->origin, CH_PATH_LEN));
    children.push_back(Text("progpath", md->programPath, CH_PATH_LEN));
    children.push_back(Text("metpath", md->methodPath, CH_PATH_LEN));
    children.push_back(Text("computer", md->computer, CH_COMPUTER_LEN));
    children.push_back(Text("username", md->user, CH_USER_LEN));
    children.push_back(Text("progver", md->programVersion, CH_VERSION_LEN));
    children.push_back(InPlace(MAT_MI_UINT32, "dstatus", &md->plotSet.status));
    children.push_back(BuildPlotArray(md));
    children.push_back(BuildMarks(md));
    return Adopt(Struct("Plots", 1, children, 11), children);
}

// The two names only label the arguments at the call; the field names come from the nodes
// themselves. Both nodes are taken over.
MatNode* Pair(const char* name, const char* first, MatNode* a, const char* /*second*/, MatNode* b) {
    (void)first;
    std::vector<MatNode*> children{a, b};
    return Adopt(Struct(name, 1, children, 2), children);
}

MatNode* BuildChData(const MeasData* md) {
    const AnalysisSettings& a = md->analysis;
    std::vector<MatNode*> method{Text("name", md->method.name), Text("description", md->method.description)};
    MatNode* methodNode = Adopt(Struct("Method", 1, method, 2), method);

    // Narrowed to 16 bits in locals, which is why these two modes are copied while the enable
    // flags are used in place.
    const uint16_t exMode = static_cast<uint16_t>(a.ExStartMode);
    const uint16_t markMode = static_cast<uint16_t>(a.MarkMode);
    std::vector<MatNode*> analysis{
        Text("sampleid", a.SampleID, ANL_SAMPLEID_LEN),
        Text("description", a.Description, ANL_DESCRIPTION_LEN),
        Text("analyst", a.Analyst, ANL_ANALYST_LEN),
        Text("note", a.Note, ANL_NOTE_LEN),
        Pair("autostop", "enable", InPlace(MAT_MI_INT32, "enable", &a.AutostopEnable), "time",
             InPlace(MAT_MI_DOUBLE, "time", &a.AutostopTime)),
        Pair("exstart", "enable", InPlace(MAT_MI_INT32, "enable", &a.ExStartEnable), "mode",
             Copy(MAT_MI_UINT16, "mode", 1, &exMode)),
        Pair("mark", "enable", InPlace(MAT_MI_INT32, "enable", &a.MarkEnable), "mode",
             Copy(MAT_MI_UINT16, "mode", 1, &markMode)),
    };
    MatNode* analysisNode = Adopt(Struct("Analysis", 1, analysis, 7), analysis);

    // The two finished nodes join the device and plot trees here; the 4 below counts them.
    std::vector<MatNode*> top{methodNode, analysisNode, BuildDevices(md), BuildPlots(md, true)};
    return Adopt(Struct("chDATA", 1, top, 4), top);
}

// Takes over the variable on every path: it is freed here when no file can be made or the add
// fails, and left to the file once added.
int WriteOne(const wchar_t* path, MatNode* variable) {
    MatFile* file = MAT_CreateFile();
    if (!file) {
        MAT_FreeNode(variable);
        return ERROR_INVALID_HANDLE;
    }
    MAT_SetHeaderText(kHeaderSuffix, file);
    int rc;
    if (!variable) {
        // The variable could not be made (memory); the write reports what
        // the missing node means to the format.
        rc = ERROR_OUTOFMEMORY;
    } else if ((rc = MAT_AddVariable(file, variable)) != 0) {
        MAT_FreeNode(variable);
    } else {
        rc = MAT_WriteFile(path, file, MAT_ROW_MAJOR);
    }
    // Released after the write whatever its result, as the tree is needed until then.
    MAT_FreeFile(file);
    return rc;
}

}  // namespace

int EXP_WriteMatFile(const wchar_t* path, const MeasData* md) {
    if (!path || !md) return ERROR_INVALID_HANDLE;
    // The tree points into the record, so md must not change until this returns.
    return WriteOne(path, BuildChData(md));
}

int EXP_WriteMatPlots(const wchar_t* path, const MeasData* md) {
    if (!path || !md) return ERROR_INVALID_HANDLE;
    // Here "Plots" is itself the top variable, not a field of chDATA.
    return WriteOne(path, BuildPlots(md, false));
}
