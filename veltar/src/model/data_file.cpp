/*
 * Converts a measurement record to a tree of named, typed items and back, and keeps such files on
 * disk during a run. Saving builds the whole tree from the record and passes it to a replacement
 * file that takes the target's place when complete. Loading parses the file into a tree, then
 * fills the record from it and takes over large blocks where the tree owns them. A run is first
 * written whole, and later appends carry just the points and marks beyond the view's saved
 * counters, so those counters may advance only after a successful write. Reading joins the
 * appended blocks behind the main part by plot index or mark block id.
 */
#include "model/data_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <memory>
#include <string>
#include <vector>

#include "devices/device_params.h"
#include "devices/property_values.h"
#include "foundation/str_util.h"
#include "foundation/text_conv.h"
#include "foundation/tree_file.h"
#include "model/measured_data.h"
#include "platform/core/plt_files.h"
#include "platform/core/winerror.h"
#include "runtime/settings.h"

// Point blocks go to and come from the files as the host holds them.
static_assert(std::endian::native == std::endian::little, "data files are little-endian like the host");

namespace {

// Items of 16 bytes, holding the time without the two bias values, are read as well, so ReadPlots
// tests the two sizes separately.
constexpr uint32_t kInjectBytes = 24;      // SYSTEMTIME (8 x u16), i32 bias, i32 daylight bias
constexpr uint32_t kSystemTimeBytes = 16;
// The full save and the appends share this layout through MarkBlockItem, and AppendCompactMarks
// reads it. Colour, flags and comment have no place in it.
constexpr uint32_t kMarkBytes = 16;        // u32 type, u32 param, double time

// ---- Little-endian fields ---------------------------------------------------------------------

void PutU16(unsigned char* p, uint16_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}
void PutU32(unsigned char* p, uint32_t v) {
    // Shifting fixes the byte order whatever the host's own is: 0x01020304 is stored as 04 03 02
    // 01.
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
void PutU64(unsigned char* p, uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
// The bit pattern is stored, not a converted number, so every double comes back exactly, NaN and
// negative zero included.
void PutF64(unsigned char* p, double v) { PutU64(p, std::bit_cast<uint64_t>(v)); }

// Both bytes are promoted to int before the shift, so the upper one keeps its bits: 34 12 gives
// 0x1234.
uint16_t GetU16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t GetU32(const unsigned char* p) {
    uint32_t v = 0;
    // The highest byte goes in first and each turn shifts it up to make room for the next: 04 03
    // 02 01 gives 0x01020304.
    for (int i = 3; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}
uint64_t GetU64(const unsigned char* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}
double GetF64(const unsigned char* p) { return std::bit_cast<double>(GetU64(p)); }

void PutInject(unsigned char* p, const LocalTimeTz& t) {
    const SYSTEMTIME& s = t.time;
    // The order is part of the file format, with the day of the week before the day.
    // GetSystemTime16 takes the words from the same positions, so the two must change together.
    const uint16_t words[8] = {s.wYear, s.wMonth, s.wDayOfWeek, s.wDay, s.wHour, s.wMinute, s.wSecond,
                               s.wMilliseconds};
    for (int i = 0; i < 8; ++i) PutU16(p + 2 * i, words[i]);
    PutU32(p + 16, static_cast<uint32_t>(t.bias));
    PutU32(p + 20, static_cast<uint32_t>(t.daylightBias));
}

void GetSystemTime16(const unsigned char* p, SYSTEMTIME& s) {
    s.wYear = GetU16(p);
    s.wMonth = GetU16(p + 2);
    s.wDayOfWeek = GetU16(p + 4);
    s.wDay = GetU16(p + 6);
    s.wHour = GetU16(p + 8);
    s.wMinute = GetU16(p + 10);
    s.wSecond = GetU16(p + 12);
    s.wMilliseconds = GetU16(p + 14);
}

// Fills 40 bytes at p without gaps, ending with the point size at 32. GetStyle reads the same
// offsets, and the reserved word is carried along so that it survives a load and a save.
void PutStyle(unsigned char* p, const GraphPlotStyle& s) {
    PutU32(p, static_cast<uint32_t>(s.lineStyle));
    PutU32(p + 4, s.reserved);
    PutF64(p + 8, s.lineWidth);
    PutU32(p + 16, s.lineColor);
    PutU32(p + 20, static_cast<uint32_t>(s.pointStyle));
    PutU32(p + 24, s.pointBorder);
    PutU32(p + 28, s.pointFace);
    PutF64(p + 32, s.pointSize);
}

GraphPlotStyle GetStyle(const unsigned char* p) {
    GraphPlotStyle s{};
    s.lineStyle = static_cast<int32_t>(GetU32(p));
    s.reserved = GetU32(p + 4);
    s.lineWidth = GetF64(p + 8);
    s.lineColor = GetU32(p + 16);
    s.pointStyle = static_cast<int32_t>(GetU32(p + 20));
    s.pointBorder = GetU32(p + 24);
    s.pointFace = GetU32(p + 28);
    s.pointSize = GetF64(p + 32);
    return s;
}

void PutMark(unsigned char* p, const MarkRecord& m) {
    PutU32(p, m.type);
    PutU32(p + 4, m.param);
    PutF64(p + 8, m.time);
}

const ProgramSettings& CurrentSettings() {
    // A static object, so the reference handed out stays valid after the return when no settings
    // are current.
    static const ProgramSettings defaults{};
    const ProgramSettings* current = SET_GetCurrent();
    return current ? *current : defaults;
}

struct FileDeleter {
    void operator()(TreeFile* f) const { TTC_FreeFile(f); }
};
using FilePtr = std::unique_ptr<TreeFile, FileDeleter>;

struct ItemDeleter {
    void operator()(TreeItem* it) const { TTC_FreeItem(it); }
};
using ItemPtr = std::unique_ptr<TreeItem, ItemDeleter>;

// ---- Building the tree ---------------------------------------------------------------------------
// Every item owns a little-endian copy of its value, so the tree does not
// depend on the record staying still while it is written.
class Builder {
public:
    // Set by the first step that fails and not reset, so the code that adds items need not test
    // each result. BuildTree looks at it once at the end.
    bool failed = false;

    // Takes ownership of child in every case. With a null parent the child is freed and null
    // returned, so after one failed node all adds beneath it fail in turn without leaking or
    // crashing.
    TreeItem* Add(TreeItem* parent, TreeItem* child) {
        if (!child || !parent) {
            TTC_FreeItem(child);
            failed = true;
            return nullptr;
        }
        TTC_AddChild(parent, child);
        return child;
    }

    static TreeItem* Parent(const char* name) { return TTC_NewParent(TTCK_NAME, name); }

    // nameOrId is a string with TTCK_NAME and points to a 32-bit number with TTCK_ID. The caller's
    // bytes are copied, so a local buffer will do.
    static TreeItem* Raw(int type, int kind, const void* nameOrId, const unsigned char* bytes, uint32_t elements,
                         size_t elementSize) {
        // An empty value becomes an item without data. Going on to malloc(0) could return null,
        // which would be taken for a lack of memory.
        if (!elements) return TTC_NewItem(type, kind, nameOrId, 0, nullptr, 0);
        const size_t size = elements * elementSize;
        void* data = std::malloc(size);
        if (!data) return nullptr;
        std::memcpy(data, bytes, size);
        // The last argument makes the item the owner of the block. If no item could be made,
        // nobody owns it and it is freed below.
        TreeItem* item = TTC_NewItem(type, kind, nameOrId, elements, data, 1);
        if (!item) std::free(data);
        return item;
    }

    static TreeItem* U8(const char* name, uint8_t v) { return Raw(TTCT_UINT8, TTCK_NAME, name, &v, 1, 1); }
    static TreeItem* U16(const char* name, uint16_t v) {
        unsigned char b[2];
        PutU16(b, v);
        return Raw(TTCT_UINT16, TTCK_NAME, name, b, 1, 2);
    }
    // The type parameter lets I32 share the code: -1 is stored as FF FF FF FF under the signed
    // tag. The loader compares tags, so a value must be read with the type it was written with.
    static TreeItem* U32(const char* name, uint32_t v, int type = TTCT_UINT32) {
        unsigned char b[4];
        PutU32(b, v);
        return Raw(type, TTCK_NAME, name, b, 1, 4);
    }
    static TreeItem* I32(const char* name, int32_t v) { return U32(name, static_cast<uint32_t>(v), TTCT_INT32); }
    static TreeItem* U64(const char* name, uint64_t v, int type = TTCT_UINT64) {
        unsigned char b[8];
        PutU64(b, v);
        return Raw(type, TTCK_NAME, name, b, 1, 8);
    }
    static TreeItem* F64(const char* name, double v) { return U64(name, std::bit_cast<uint64_t>(v), TTCT_DOUBLE); }
    static TreeItem* Bytes(const char* name, const unsigned char* bytes, uint32_t n) {
        return Raw(TTCT_UINT8, TTCK_NAME, name, bytes, n, 1);
    }
    static TreeItem* Text(const char* name, const wchar_t* text) { return TTC_NewTextW(TTCK_NAME, name, text); }
    // Takes an explicit length because some fields hold a list of strings with zeros between them,
    // where Text has no length to go by and could not get past the first string.
    static TreeItem* Field(const char* name, const wchar_t* chars, uint32_t n) {
        return TTC_NewTextNW(TTCK_NAME, name, chars, n);
    }

    // A text that the file leaves out when it is empty.
    void TextIf(TreeItem* parent, const char* name, const wchar_t* text) {
        // On loading, an absent text leaves the field in its zeroed record empty, so nothing is
        // lost by leaving it out.
        if (text && text[0]) Add(parent, Text(name, text));
    }
};

// The tag chosen here must agree with what ReadProperty expects for the same property type, since
// it ignores a value under another tag. Bool and int share the signed 32-bit form, and types not
// listed use the unsigned one.
void AddValue(Builder& b, TreeItem* prop, const ParamRecord& p) {
    switch (p.type) {
    case DVT_BOOL:
    case DVT_INT:
        b.Add(prop, Builder::I32("val", p.val.i));
        break;
    case DVT_DOUBLE:
        b.Add(prop, Builder::F64("val", p.val.d));
        break;
    case DVT_INT64:
        b.Add(prop, Builder::U64("val", p.val.u64, TTCT_INT64));
        break;
    case DVT_UINT64:
        b.Add(prop, Builder::U64("val", p.val.u64));
        break;
    case DVT_BLOB:
        // A blob without data counts as zero bytes whatever its length says, so that Raw does not
        // read from a null pointer.
        b.Add(prop, Builder::Bytes("val", static_cast<const unsigned char*>(p.val.blob.data),
                                   p.val.blob.data ? p.val.blob.len : 0));
        break;
    case DVT_TEXT: {
        // The length counts bytes with the terminator; never read past it.
        const auto* text = static_cast<const wchar_t*>(p.val.blob.data);
        // The length is turned from bytes into characters: with a 4-byte wchar_t, 12 bytes leave
        // room for 3. A text with no terminator among them is cut after the third.
        const size_t room = text ? p.val.blob.len / sizeof(wchar_t) : 0;
        const std::wstring value(text ? text : L"", text ? wcsnlen(text, room) : 0);
        b.Add(prop, Builder::Text("val", value.c_str()));
        break;
    }
    default:
        b.Add(prop, Builder::U32("val", p.val.u));
        break;
    }
}

void AddDevices(Builder& b, TreeItem* devs, const MeasData& md) {
    // A null array counts as no devices, so that the number stored agrees with the nodes that
    // follow. ReadDevices refuses a file with fewer nodes than its count.
    const uint32_t n = md.devices ? md.deviceCount : 0;
    b.Add(devs, Builder::U32("nd", n));
    for (uint32_t i = 0; i < n; ++i) {
        const DevSnapshot& s = md.devices[i];
        TreeItem* dev = b.Add(devs, Builder::Parent("dev"));
        b.Add(dev, Builder::Text("name", s.name));
        b.Add(dev, Builder::U32("model", s.model));
        b.Add(dev, Builder::Field("label", s.label, CH_DEVLABEL_LEN));
        b.Add(dev, Builder::Field("id", s.id, CH_DEVID_LEN));
        b.Add(dev, Builder::Field("cid", s.cid, CH_DEVCID_LEN));
        b.Add(dev, Builder::U32("tdelay", s.tdelay));
        const uint16_t np = s.properties ? s.propertyCount : 0;
        b.Add(dev, Builder::U16("np", np));
        for (uint16_t k = 0; k < np; ++k) {
            const ParamRecord& p = s.properties[k];
            TreeItem* prop = b.Add(dev, Builder::Parent("prop"));
            b.Add(prop, Builder::Text("label", p.label));
            b.TextIf(prop, "suf", p.suf);
            b.TextIf(prop, "quant", p.quant);
            b.TextIf(prop, "unit", p.unit);
            b.Add(prop, Builder::U32("flags", p.flags));
            b.Add(prop, Builder::U8("type", static_cast<uint8_t>(p.type & 0xFFu)));
            AddValue(b, prop, p);
            b.Add(prop, Builder::U32("guit", p.guit));
            if (p.guid) {
                // An empty list is still passed on as one character. DupCountedList returns null
                // for an item of size zero, the same as for a property without a list.
                const int chars = DEV_MultiStrLength(p.guid);
                b.Add(prop, Builder::Field("guid", p.guid, static_cast<uint32_t>(chars > 0 ? chars : 1)));
            }
        }
    }
}

void AddPlots(Builder& b, TreeItem* plotNode, const MeasData& md) {
    const PlotSet& set = md.plotSet;
    b.Add(plotNode, Builder::U32("station", set.station));
    b.Add(plotNode, Builder::Text("stationname", set.stationName));
    unsigned char inject[kInjectBytes];
    PutInject(inject, set.inject);
    b.Add(plotNode, Builder::Bytes("inject", inject, kInjectBytes));
    b.Add(plotNode, Builder::Text("origin", md.origin));
    b.Add(plotNode, Builder::Text("progpath", md.programPath));
    b.Add(plotNode, Builder::Text("metpath", md.methodPath));
    b.Add(plotNode, Builder::Text("computer", md.computer));
    b.Add(plotNode, Builder::Text("username", md.user));
    b.Add(plotNode, Builder::Text("progver", md.programVersion));
    b.Add(plotNode, Builder::U32("dstatus", set.status));
    b.Add(plotNode, Builder::F64("analtime", md.analysisTime));
    b.Add(plotNode, Builder::F64("pausetime", md.pauseTime));
    const uint32_t np = set.plots ? set.plotCount : 0;
    b.Add(plotNode, Builder::U32("np", np));
    for (uint32_t i = 0; i < np; ++i) {
        const PlotRecord& p = set.plots[i];
        TreeItem* plot = b.Add(plotNode, Builder::Parent("plot"));
        b.Add(plot, Builder::U16("idx", p.idx));
        b.Add(plot, Builder::Text("label", p.label));
        b.TextIf(plot, "suf", p.suffix);
        b.Add(plot, Builder::Text("legend", p.legend));
        b.TextIf(plot, "quant", p.quantity);
        b.TextIf(plot, "unit", p.unit);
        b.Add(plot, Builder::U32("type", p.type));
        b.Add(plot, Builder::U32("flags", p.flags));
        // The cast keeps the bits, so an index of -1 is stored as 0xFFFFFFFF, and ReadU32 casts it
        // back to the field's own type.
        b.Add(plot, Builder::U32("didx", static_cast<uint32_t>(p.deviceIndex)));
        unsigned char style[VSL_PLOTSTYLE_SIZE];
        PutStyle(style, p.style);
        b.Add(plot, Builder::Bytes("gstyle", style, VSL_PLOTSTYLE_SIZE));
        b.Add(plot, Builder::U32("hidden", p.hidden));
        b.Add(plot, Builder::F64("sc_xm", p.sc_xm));
        b.Add(plot, Builder::F64("sc_xo", p.sc_xo));
        b.Add(plot, Builder::F64("sc_ym", p.sc_ym));
        b.Add(plot, Builder::F64("sc_yo", p.sc_yo));
    }
    // The selection has a node of its own because its quant and unit would clash with no plot
    // there, and the loader treats the node as optional.
    TreeItem* sel = b.Add(plotNode, Builder::Parent("sel"));
    b.TextIf(sel, "quant", set.selQuantity);
    b.TextIf(sel, "unit", set.selUnit);
    b.Add(sel, Builder::F64("xmin", set.xmin));
    b.Add(sel, Builder::F64("xmax", set.xmax));
    b.Add(sel, Builder::F64("ymin", set.ymin));
    b.Add(sel, Builder::F64("ymax", set.ymax));
}

// x values then y values of points [from, to) as one DOUBLE item with a numeric id.
TreeItem* PointItem(uint32_t id, const double* x, const double* y, uint32_t from, uint32_t to) {
    // from must not exceed to, since the unsigned difference would wrap. Callers pass non-empty
    // ranges.
    const uint32_t k = to - from;
    // A record keeps its y values right behind its x values: then the block
    // is already in memory as the file wants it and the item borrows it.
    if (from == 0 && y == x + to) {
        // The final 0 leaves the block with the record, so its points must neither move nor be
        // freed until the tree has been written and released.
        TreeItem* item = TTC_NewItem(TTCT_DOUBLE, TTCK_ID, &id, 2 * k, const_cast<double*>(x), 0);
        if (item) return item;
    }
    auto* block = static_cast<double*>(std::malloc(static_cast<size_t>(k) * 2 * sizeof(double)));
    if (!block) return nullptr;
    // The range is packed tight: for points 2 to 4, k is 3, x[2..4] go to places 0 to 2 and
    // y[2..4] to places 3 to 5, six doubles in all.
    std::memcpy(block, x + from, k * sizeof(double));
    std::memcpy(block + k, y + from, k * sizeof(double));
    TreeItem* item = TTC_NewItem(TTCT_DOUBLE, TTCK_ID, &id, 2 * k, block, 1);
    if (!item) std::free(block);
    return item;
}

// Packs the marks [from, to) one behind the other, so three marks take 48 bytes. The block's id
// shares its number space with the plot indexes used as ids by PointItem, and no plot index may
// reach it.
TreeItem* MarkBlockItem(const MarkRecord* marks, uint32_t from, uint32_t to) {
    const uint32_t m = to - from;
    std::vector<unsigned char> bytes(static_cast<size_t>(m) * kMarkBytes);
    for (uint32_t j = 0; j < m; ++j) PutMark(bytes.data() + static_cast<size_t>(j) * kMarkBytes, marks[from + j]);
    const uint32_t id = CH_MARK_BLOCK_ID;
    return Builder::Raw(TTCT_UINT8, TTCK_ID, &id, bytes.data(), m * kMarkBytes, 1);
}

void AddData(Builder& b, TreeItem* data, MeasData& md) {
    PlotSet& set = md.plotSet;
    const uint32_t np = set.plots ? set.plotCount : 0;
    for (uint32_t i = 0; i < np; ++i) {
        const PlotRecord& p = set.plots[i];
        // A plot without points gets no item but keeps its number: if only plots 0 and 2 hold
        // points, the ids written are 0 and 2. The loader finds points by that id, not by
        // position.
        if (!p.count || !p.x || !p.y) continue;
        b.Add(data, PointItem(i, p.x, p.y, 0, p.count));
    }
    const uint32_t nm = set.marks ? set.markCount : 0;
    for (uint32_t j = 0; j < nm; ++j) {
        MarkRecord& m = set.marks[j];
        // The index is set to the position in the array, which is why the record is not const
        // here. ReadMarks refuses a file in which the two differ.
        m.idx = j;
        TreeItem* mark = b.Add(data, Builder::Parent("mark"));
        b.Add(mark, Builder::U32("idx", j));
        b.Add(mark, Builder::U32("type", m.type));
        b.Add(mark, Builder::U32("param", m.param));
        b.Add(mark, Builder::F64("time", m.time));
        b.Add(mark, Builder::U32("color", m.color));
        b.Add(mark, Builder::U32("flags", m.flags));
        b.Add(mark, Builder::Text("cmnt", m.comment));
    }
    // The marks are stored a second time in compact form. ReadMarks uses this block only when
    // there are no mark nodes, so they are not counted twice.
    if (nm) b.Add(data, MarkBlockItem(set.marks, 0, nm));
}

// The whole tree of a record; null when memory ran short.
FilePtr BuildTree(MeasData& md) {
    FilePtr file(TTC_NewFile());
    if (!file) return nullptr;
    TTC_InitHeader(TTCS_CH, TTC_VERSION, CH_FILE_DESCRIPTION, nullptr, file.get());
    Builder b;
    // Makes a top-level section. If it cannot be added, it still belongs to this code and is
    // freed, and the null returned makes every add beneath it fail quietly.
    auto top = [&](const char* name) -> TreeItem* {
        TreeItem* item = Builder::Parent(name);
        if (!item || TTC_AddTopItem(file.get(), 1, item)) {
            TTC_FreeItem(item);
            b.failed = true;
            return nullptr;
        }
        return item;
    };
    TreeItem* met = top("MET");
    b.Add(met, Builder::Text("name", md.method.name));
    b.Add(met, Builder::Text("descr", md.method.description));

    const AnalysisSettings& a = md.analysis;
    TreeItem* anal = top("ANAL");
    b.Add(anal, Builder::Text("id", a.SampleID));
    b.Add(anal, Builder::Text("descr", a.Description));
    b.Add(anal, Builder::Text("analyst", a.Analyst));
    b.Add(anal, Builder::Text("note", a.Note));
    TreeItem* autostop = b.Add(anal, Builder::Parent("autostop"));
    b.Add(autostop, Builder::I32("enable", a.AutostopEnable));
    b.Add(autostop, Builder::F64("time", a.AutostopTime));
    TreeItem* exstart = b.Add(anal, Builder::Parent("exstart"));
    b.Add(exstart, Builder::I32("enable", a.ExStartEnable));
    b.Add(exstart, Builder::U16("mode", static_cast<uint16_t>(a.ExStartMode)));
    TreeItem* mark = b.Add(anal, Builder::Parent("mark"));
    b.Add(mark, Builder::I32("enable", a.MarkEnable));
    b.Add(mark, Builder::U16("mode", static_cast<uint16_t>(a.MarkMode)));

    AddDevices(b, top("DEVS"), md);
    AddPlots(b, top("PLOT"), md);
    // This section is written without children, and ReadInner does not look it up.
    top("CTRL");
    AddData(b, top("DATA"), md);
    // A single failed step rejects the whole tree, so a record with items left out does not reach
    // the disk. The partial tree is freed with the pointer.
    if (b.failed) return nullptr;
    return file;
}

// ---- Saving safely ---------------------------------------------------------------------------------

// Writes the container to a new file beside the target and renames it over
// the target once it is complete and on the disk, so that neither a failed
// write nor a crash half-way leaves a damaged file where good data were.
// newName: only a name that nothing holds is made (ERROR_FILE_EXISTS else).
// whole-file test: model/data_file_test.cpp DataFile.WriteReplacesALinkAndADeviceIsRefused through CH_WriteFile
int SaveReplacing(const wchar_t* path, TreeFile* file, bool newName) {
    // As opening "wb" would, a read-only file, a folder or a device is not
    // replaced; a link at the path is replaced, not followed.
    PltReplaceFile out;
    // Must come before Begin, which can then report the name as taken already at the start.
    if (newName) out.SetNoReplace();
    // An invalid name and an existing file keep their own codes so that callers can tell them
    // apart. Every other failure to begin is reported as a file that could not be opened.
    if (const int rc = out.Begin(path))
        return rc == ERROR_INVALID_NAME || rc == ERROR_FILE_EXISTS ? rc : ERROR_FILE_NOT_FOUND;
    // Leaving here skips Commit, so the target keeps its old content.
    if (int rc = TTC_SaveFile(out.workW().c_str(), file)) return rc;
    // The name can also be taken between Begin and this point, so ERROR_FILE_EXISTS is passed
    // through here too. Other failures become a write fault.
    const int rc = out.Commit();
    return rc == 0 || rc == ERROR_FILE_EXISTS ? rc : ERROR_WRITE_FAULT;
}

int WriteInner(const wchar_t* path, MeasData* md, bool newName = false) {
    // Has to happen before the tree is built, because the origin is one of the fields written. A
    // record loaded from one file and saved as another keeps its first origin, as it is not marked
    // unsaved.
    if (md->unsaved) UTL_CopyFieldW(md->origin, CH_PATH_LEN, path);
    FilePtr file = BuildTree(*md);
    if (!file) return ERROR_OUTOFMEMORY;
    const int rc = SaveReplacing(path, file.get(), newName);
    // The flags are cleared only after success, so a record whose save failed still counts as
    // changed.
    if (!rc) md->modified = md->unsaved = 0;
    return rc;
}

// The running analysis written whole from the view; newName as for WriteInner.
int WriteRun(const wchar_t* path, const ProgramSettings* settings, const MethodRecord* method, const AcqView* view,
             bool newName) {
    MeasData md{};
    int rc = CH_TakeSnapshot(settings, method, view, &md);
    if (rc) return rc;
    // Marks the snapshot as not yet saved, which makes WriteInner enter this path as its origin.
    md.unsaved = 1;
    rc = WriteInner(path, &md, newName);
    // Reached whether or not the write succeeded, so the snapshot is released in both cases.
    CH_FreeSnapshot(&md);
    return rc;
}

// ---- Loading -------------------------------------------------------------------------------------------

// Loads a data file. The main part must be whole and its CRC right. The
// appended part has no checksum and is where a crash during a run leaves
// its damage: every complete block is kept and a torn last one dropped.
// Each byte is read once: the main part's CRC is folded in as it is parsed.
int LoadData(const wchar_t* path, TreeFile* file, int skipData) {
    FILE* fp = PLT_wfopen(path, L"rb");
    // Only an invalid name is told apart from the other reasons why a file cannot be opened.
    if (!fp) return GetLastError() == ERROR_INVALID_NAME ? ERROR_INVALID_NAME : ERROR_FILE_NOT_FOUND;
    // The stream keeps its own page-sized buffer for the small fields: each
    // large block behind an item header is read by position, so a larger
    // buffer would only fill itself with the start of that block in vain.
    int tail = 0;
    // Damage in the appended part is reported in tail and not in the result, so a file with a torn
    // last block still loads.
    int rc = TTC_ReadChecked(fp, file, TTCS_CH, skipData, &tail);
    // A lack of memory is the one trouble in the appended part that fails the load. Otherwise good
    // blocks would be missing without notice.
    if (!rc && tail == ERROR_OUTOFMEMORY) rc = tail;
    std::fclose(fp);
    return rc;
}

// The type sits in the low four bits of the tag, and the mask drops whatever else it carries.
int ItemType(const TreeItem* item) { return item->tag & 0x0F; }

// The common gate for fixed-size values: null when the item is missing, has another type, holds no
// data or is too short. Longer items are accepted and their first bytes used.
const unsigned char* Scalar(const TreeItem* parent, const char* name, int type, uint32_t bytes) {
    const TreeItem* item = TTC_FindChild(parent, name);
    if (!item || ItemType(item) != type || !item->data || item->size < bytes) return nullptr;
    return static_cast<const unsigned char*>(item->data);
}

// Leaves out untouched when the file has no fitting item, so a default set beforehand stays in
// force. The same holds for the other number readers.
template <typename T>
void ReadU32(const TreeItem* parent, const char* name, T& out, int type = TTCT_UINT32) {
    if (const unsigned char* p = Scalar(parent, name, type, 4)) out = static_cast<T>(GetU32(p));
}
void ReadI32(const TreeItem* parent, const char* name, int32_t& out) { ReadU32(parent, name, out, TTCT_INT32); }
template <typename T>
void ReadU16(const TreeItem* parent, const char* name, T& out) {
    if (const unsigned char* p = Scalar(parent, name, TTCT_UINT16, 2)) out = static_cast<T>(GetU16(p));
}
void ReadF64(const TreeItem* parent, const char* name, double& out) {
    if (const unsigned char* p = Scalar(parent, name, TTCT_DOUBLE, 8)) out = GetF64(p);
}

// A string text into a field of n characters (terminator included).
void ReadText(const TreeItem* parent, const char* name, wchar_t* out, uint32_t n) {
    // A missing item leaves the field as it was, so the record must be zeroed beforehand for the
    // text to come out empty.
    if (const TreeItem* item = TTC_FindChild(parent, name)) TTC_GetTextW(item, out, n);
    out[n - 1] = 0;
}

// A counted field text (which may hold a list) into a field of n characters;
// the field always ends in two zero characters, so that list walkers stop.
bool ReadField(const TreeItem* parent, const char* name, wchar_t* out, uint32_t n) {
    const TreeItem* item = TTC_FindChild(parent, name);
    // The result tells the caller that the item is absent, so that it can fill the field from an
    // older form, as ReadDevice does. n must be at least 2, and n - 2 characters are kept.
    if (!item) return false;
    TTC_GetUtf8W(item, out, n);
    out[n - 1] = out[n - 2] = 0;
    return true;
}

// A counted text as a new wide block that ends in two zero characters
// whatever the file held; null when there is none.
wchar_t* DupCountedList(const TreeItem* item) {
    if (!item || (ItemType(item) != TTCT_UTF8CHAR && ItemType(item) != TTCT_UINT8) || !item->data || !item->size)
        return nullptr;
    void* wide = nullptr;
    const int bytes = ICV_ConvertAlloc(ICV_ENC_UTF8, ICV_ENC_WIDE, item->data, item->size, &wide);
    const size_t chars = bytes > 0 ? static_cast<size_t>(bytes) / sizeof(wchar_t) : 0;
    // Adds room for the two zeros: 5 characters of 4 bytes give 20 bytes and a block of 28. Where
    // the conversion gave nothing, wide is still null and realloc acts as malloc, so the result is
    // an empty list.
    auto* out = static_cast<wchar_t*>(std::realloc(wide, (chars + 2) * sizeof(wchar_t)));
    // A failed realloc leaves the old block in place, so it has to be freed here.
    if (!out) {
        std::free(wide);
        return nullptr;
    }
    out[chars] = out[chars + 1] = 0;
    return out;
}

// The caller owns the text. A missing item and a failed copy both give null, so a name or
// description may be null after a load that succeeded.
wchar_t* DupText(const TreeItem* parent, const char* name) {
    wchar_t* out = nullptr;
    if (const TreeItem* item = TTC_FindChild(parent, name))
        if (TTC_DupTextW(item, &out) != 0) out = nullptr;
    return out;
}

// The type must be read before the value, as it decides which tag and size are accepted. A value
// that does not fit is skipped and stays zero from the calloc in ReadDevice.
int ReadProperty(const TreeItem* node, ParamRecord& p, const DefaultUnits* units) {
    ReadText(node, "label", p.label, 64);
    ReadText(node, "suf", p.suf, 8);
    ReadText(node, "quant", p.quant, 64);
    ReadText(node, "unit", p.unit, 8);
    ReadU32(node, "flags", p.flags);
    if (const unsigned char* t = Scalar(node, "type", TTCT_UINT8, 1)) p.type = t[0];
    const TreeItem* val = TTC_FindChild(node, "val");
    // The tag is masked to 0 to 15, so -1 matches no type and stands for a missing value.
    const int vt = val ? ItemType(val) : -1;
    const auto* bytes = val ? static_cast<const unsigned char*>(val->data) : nullptr;
    switch (p.type) {
    case DVT_BOOL:
    case DVT_INT:
        if (vt == TTCT_INT32 && bytes && val->size >= 4) p.val.u = GetU32(bytes);
        break;
    case DVT_DOUBLE:
        if (vt == TTCT_DOUBLE && bytes && val->size >= 8) p.val.d = GetF64(bytes);
        break;
    case DVT_INT64:
        if (vt == TTCT_INT64 && bytes && val->size >= 8) p.val.u64 = GetU64(bytes);
        break;
    case DVT_UINT64:
        if (vt == TTCT_UINT64 && bytes && val->size >= 8) p.val.u64 = GetU64(bytes);
        break;
    case DVT_BLOB:
        if (vt == TTCT_UINT8 && bytes && val->size >= 2) {
            // The block is taken out of the tree rather than copied. Both the pointer and the
            // owner flag are cleared, or the tree would free the property's data when it is
            // released.
            TreeItem* owned = const_cast<TreeItem*>(val);
            if (owned->ownsData) {
                p.val.blob.data = owned->data;
                owned->data = nullptr;
                owned->ownsData = 0;
            } else {
                // A block the item does not own may not be taken, so the property gets its own
                // copy.
                void* copy = std::malloc(val->size);
                if (!copy) return ERROR_OUTOFMEMORY;
                std::memcpy(copy, bytes, val->size);
                p.val.blob.data = copy;
            }
            p.val.blob.len = val->size;
        }
        break;
    case DVT_TEXT:
        if (vt == TTCT_UTF8CHAR) {
            wchar_t* text = nullptr;
            if (TTC_DupTextW(val, &text) == 0 && text) {
                p.val.blob.data = text;
                // Counts bytes with the terminator, as AddValue expects: with a 4-byte wchar_t, a
                // text of three characters has length 16.
                p.val.blob.len = static_cast<uint32_t>((std::wcslen(text) + 1) * sizeof(wchar_t));
            }
        }
        break;
    default:
        if (vt == TTCT_UINT32 && bytes && val->size >= 4) p.val.u = GetU32(bytes);
        break;
    }
    ReadU32(node, "guit", p.guit);
    p.guid = DupCountedList(TTC_FindChild(node, "guid"));
    // Applied last, when the type, the value and the unit from the file are all in place.
    DEV_ApplyParamUnit(&p, units);
    return ERROR_SUCCESS;
}

int ReadDevice(const TreeItem* node, DevSnapshot& s, const DefaultUnits* units) {
    s.name = DupText(node, "name");
    ReadU32(node, "model", s.model);
    ReadField(node, "id", s.id, CH_DEVID_LEN);
    // The stored index counts from 0, so 0 becomes COM1.
    if (!ReadField(node, "cid", s.cid, CH_DEVCID_LEN)) {
        // Older files keep only the serial port's index.
        if (const unsigned char* com = Scalar(node, "com", TTCT_UINT8, 1))
            std::swprintf(s.cid, CH_DEVCID_LEN, L"COM%d", com[0] + 1);
    }
    // The id stands in for a missing label, so it has to be read first. The copy takes
    // CH_DEVLABEL_LEN characters, and the id field may not be shorter than that.
    if (!ReadField(node, "label", s.label, CH_DEVLABEL_LEN)) {
        std::wmemcpy(s.label, s.id, CH_DEVLABEL_LEN);
        s.label[CH_DEVLABEL_LEN - 1] = s.label[CH_DEVLABEL_LEN - 2] = 0;
    }
    ReadU32(node, "tdelay", s.tdelay);
    uint16_t np = 0;
    ReadU16(node, "np", np);
    if (np == 0) return ERROR_SUCCESS;
    // Checked before the allocation, so a count larger than the nodes present is refused and does
    // not size an array. More nodes than the count are tolerated and the surplus is ignored.
    if (TTC_CountChildren(node, "prop") < np) return ERROR_BAD_FORMAT;
    s.properties = static_cast<ParamRecord*>(std::calloc(np, sizeof(ParamRecord)));
    if (!s.properties) return ERROR_OUTOFMEMORY;
    const TreeItem* prop = nullptr;
    for (uint16_t k = 0; k < np; ++k) {
        prop = TTC_FindNextChild(node, prop, "prop");
        if (!prop || !TTC_IsParent(prop)) return ERROR_BAD_FORMAT;
        // Counted before it is filled, so that what a failing read has already allocated lies
        // within the count when CH_ReadFile frees the record.
        ++s.propertyCount;
        if (int rc = ReadProperty(prop, s.properties[k], units)) return rc;
    }
    return ERROR_SUCCESS;
}

int ReadDevices(const TreeItem* devs, MeasData* md, const DefaultUnits* units) {
    uint32_t nd = 0;
    ReadU32(devs, "nd", nd);
    if (nd == 0) return ERROR_SUCCESS;
    // The count is checked against the children before anything is made of it.
    if (TTC_CountChildren(devs, "dev") < nd) return ERROR_BAD_FORMAT;
    md->devices = static_cast<DevSnapshot*>(std::calloc(nd, sizeof(DevSnapshot)));
    if (!md->devices) return ERROR_OUTOFMEMORY;
    const TreeItem* dev = nullptr;
    for (uint32_t i = 0; i < nd; ++i) {
        dev = TTC_FindNextChild(devs, dev, "dev");
        if (!dev || !TTC_IsParent(dev)) return ERROR_BAD_FORMAT;
        // As with the properties, the device is counted first so that a failure half-way leaves it
        // within reach of the clean-up.
        ++md->deviceCount;
        if (int rc = ReadDevice(dev, md->devices[i], units)) return rc;
    }
    return ERROR_SUCCESS;
}

int ReadPlots(const TreeItem* node, MeasData* md, const ProgramSettings& settings) {
    PlotSet& set = md->plotSet;
    ReadU32(node, "station", set.station);
    ReadText(node, "stationname", set.stationName, CH_STATIONNAME_LEN);
    if (const TreeItem* inject = TTC_FindChild(node, "inject");
        inject && ItemType(inject) == TTCT_UINT8 && inject->data) {
        const auto* p = static_cast<const unsigned char*>(inject->data);
        // An item of 16 to 23 bytes gives the time alone, and the two bias values then keep what
        // the record held. From 24 bytes on they are read as well.
        if (inject->size >= kSystemTimeBytes) GetSystemTime16(p, set.inject.time);
        if (inject->size >= kInjectBytes) {
            set.inject.bias = static_cast<int32_t>(GetU32(p + 16));
            set.inject.daylightBias = static_cast<int32_t>(GetU32(p + 20));
        }
    }
    ReadText(node, "origin", md->origin, CH_PATH_LEN);
    ReadText(node, "progpath", md->programPath, CH_PATH_LEN);
    ReadText(node, "metpath", md->methodPath, CH_PATH_LEN);
    ReadText(node, "computer", md->computer, 15);
    ReadText(node, "username", md->user, CH_USER_LEN);
    ReadText(node, "progver", md->programVersion, 15);
    ReadU32(node, "dstatus", set.status);
    ReadF64(node, "analtime", md->analysisTime);
    ReadF64(node, "pausetime", md->pauseTime);
    uint32_t np = 0;
    // The count may be stored with 16 or 32 bits. Each reader ignores a tag that is not its own,
    // so only the matching call sets np.
    ReadU16(node, "np", np);
    ReadU32(node, "np", np);
    if (np) {
        if (TTC_CountChildren(node, "plot") < np) return ERROR_BAD_FORMAT;
        set.plots = static_cast<PlotRecord*>(std::calloc(np, sizeof(PlotRecord)));
        if (!set.plots) return ERROR_OUTOFMEMORY;
    }
    // Plots of type 2 and all others count separately, each group stepping through its own list of
    // default styles.
    uint32_t k1 = 0, k2 = 0;
    const TreeItem* item = nullptr;
    for (uint32_t i = 0; i < np; ++i) {
        item = TTC_FindNextChild(node, item, "plot");
        // A plot node without children is refused as a damaged file, not taken as a plot with
        // empty fields.
        if (!item || !TTC_IsParent(item) || !item->children.first) return ERROR_BAD_FORMAT;
        PlotRecord& p = set.plots[i];
        ++set.plotCount;
        ReadU16(item, "idx", p.idx);
        ReadText(item, "label", p.label, CH_LABEL_LEN);
        ReadText(item, "suf", p.suffix, CH_SUFFIX_LEN);
        ReadText(item, "legend", p.legend, CH_LEGEND_LEN);
        ReadText(item, "quant", p.quantity, CH_QUANTITY_LEN);
        ReadText(item, "unit", p.unit, CH_UNIT_LEN);
        ReadU32(item, "type", p.type);
        ReadU32(item, "flags", p.flags);
        ReadU32(item, "didx", p.deviceIndex);
        if (const unsigned char* style = Scalar(item, "gstyle", TTCT_UINT8, VSL_PLOTSTYLE_SIZE))
            p.style = GetStyle(style);
        ReadU32(item, "hidden", p.hidden);
        // Set before the reads so that a file without these items gets a factor of 1. The offsets
        // are already 0 from calloc.
        p.sc_xm = p.sc_ym = 1.0;
        ReadF64(item, "sc_xm", p.sc_xm);
        ReadF64(item, "sc_xo", p.sc_xo);
        ReadF64(item, "sc_ym", p.sc_ym);
        ReadF64(item, "sc_yo", p.sc_yo);
        // Has to follow the reads above, since it works on the plot's record as filled from the
        // file.
        ACQ_SetupUnitConversion(&p, &settings.Units);
        if (settings.PlotStyleByFile == 0) {
            // Plots of types 0, 2, 0 get DefPlotStyle[0], DefPlot2Style[0] and DefPlotStyle[1].
            // The remainder starts the list over when there are more plots than styles. The style
            // read from the file is overwritten here.
            p.style = p.type == 2 ? settings.DefPlot2Style[k2++ % SET_PLOTSTYLE_COUNT]
                                  : settings.DefPlotStyle[k1++ % SET_PLOTSTYLE_COUNT];
        }
    }
    if (const TreeItem* sel = TTC_FindChild(node, "sel"); sel && TTC_IsParent(sel)) {
        ReadText(sel, "quant", set.selQuantity, CH_QUANTITY_LEN);
        ReadText(sel, "unit", set.selUnit, CH_UNIT_LEN);
        ReadF64(sel, "xmin", set.xmin);
        ReadF64(sel, "xmax", set.xmax);
        ReadF64(sel, "ymin", set.ymin);
        ReadF64(sel, "ymax", set.ymax);
    }
    return ERROR_SUCCESS;
}

// Appends n compact marks {type, param, time} to the record's marks.
int AppendCompactMarks(PlotSet& set, const unsigned char* bytes, uint32_t n, const ProgramSettings& settings,
                       uint32_t& counter) {
    if (n == 0) return ERROR_SUCCESS;
    // The new marks go behind those already present. Without an array the count is ignored and
    // realloc acts as malloc.
    const uint32_t have = set.marks ? set.markCount : 0;
    auto* grown = static_cast<MarkRecord*>(std::realloc(set.marks, (static_cast<size_t>(have) + n) * sizeof(MarkRecord)));
    // The old array is still held by the record when realloc fails, so nothing is lost and the
    // record can be freed as usual.
    if (!grown) return ERROR_OUTOFMEMORY;
    set.marks = grown;
    for (uint32_t j = 0; j < n; ++j) {
        MarkRecord& m = set.marks[have + j];
        // realloc leaves the new part uninitialised, so each mark is reset before its fields are
        // set. Flags and comment, which the compact form lacks, thereby get their defaults.
        m = MarkRecord{};
        const unsigned char* p = bytes + static_cast<size_t>(j) * kMarkBytes;
        m.type = GetU32(p);
        m.param = GetU32(p + 4);
        m.time = GetF64(p + 8);
        // The numbering runs on: with three marks present, the first new one gets index 3.
        m.idx = have + j;
        // The counter belongs to ReadData and is handed through every compact block, so that
        // colouring continues from one block to the next.
        m.color = CH_MarkColorRaw(m.type, m.param, &settings, &counter);
    }
    // Raised only when all the new marks are filled.
    set.markCount = have + n;
    return ERROR_SUCCESS;
}

// Marks come in one of three forms, tried in this order: full nodes, a compact block, or a plain
// list of times. The first one found is used alone.
int ReadMarks(const TreeItem* data, PlotSet& set, const ProgramSettings& settings, uint32_t& counter) {
    const uint32_t n = TTC_CountChildren(data, "mark");
    if (n) {
        set.marks = static_cast<MarkRecord*>(std::calloc(n, sizeof(MarkRecord)));
        if (!set.marks) return ERROR_OUTOFMEMORY;
        const TreeItem* node = nullptr;
        for (uint32_t j = 0; j < n; ++j) {
            node = TTC_FindNextChild(data, node, "mark");
            if (!node || !TTC_IsParent(node) || !node->children.first) return ERROR_BAD_FORMAT;
            const unsigned char* idx = Scalar(node, "idx", TTCT_UINT32, 4);
            // The nodes must be numbered 0, 1, 2 and so on in file order. A gap, a repeat or a
            // missing index means a damaged file.
            if (!idx || GetU32(idx) != j) return ERROR_BAD_FORMAT;
            MarkRecord& m = set.marks[j];
            m.idx = j;
            ReadU32(node, "type", m.type);
            ReadU32(node, "param", m.param);
            ReadF64(node, "time", m.time);
            // A stored colour wins. Without one it is derived from type, parameter and settings,
            // with no counter taking part.
            if (const unsigned char* color = Scalar(node, "color", TTCT_UINT32, 4))
                m.color = GetU32(color);
            else
                m.color = CH_MarkColorRaw(m.type, m.param, &settings, nullptr);
            ReadU32(node, "flags", m.flags);
            ReadText(node, "cmnt", m.comment, CH_COMMENT_LEN);
            ++set.markCount;
        }
        return ERROR_SUCCESS;
    }
    const TreeItem* block = TTC_FindChildById(data, CH_MARK_BLOCK_ID);
    // Having no marks at all is a valid state, not an error.
    if (!block || !block->data) return ERROR_SUCCESS;
    // Only whole marks count: a block of 40 bytes gives two, and the last 8 bytes are ignored.
    if (ItemType(block) == TTCT_UINT8 && block->size >= kMarkBytes)
        return AppendCompactMarks(set, static_cast<const unsigned char*>(block->data), block->size / kMarkBytes,
                                  settings, counter);
    if (ItemType(block) == TTCT_DOUBLE && block->size >= 8) {
        // Older files kept only the times of unnumbered marks.
        const uint32_t count = block->size / 8;
        set.marks = static_cast<MarkRecord*>(std::calloc(count, sizeof(MarkRecord)));
        if (!set.marks) return ERROR_OUTOFMEMORY;
        const auto* p = static_cast<const unsigned char*>(block->data);
        for (uint32_t j = 0; j < count; ++j) {
            MarkRecord& m = set.marks[j];
            m.type = 0;
            // These marks get numbers from 1 in file order, so a block of 24 bytes gives marks 1,
            // 2 and 3.
            m.param = j + 1;
            m.time = GetF64(p + static_cast<size_t>(j) * 8);
            m.idx = j;
            m.color = CH_MarkColorRaw(m.type, m.param, &settings, &counter);
        }
        set.markCount = count;
    }
    return ERROR_SUCCESS;
}

// Appends n points, x values then y values in block, behind a plot's points.
int AppendPlotBlock(PlotRecord& p, const double* block, uint32_t n) {
    if (n == 0) return ERROR_SUCCESS;
    // A plot without both arrays counts as empty, whatever its counter says.
    const uint32_t have = (p.x && p.y) ? p.count : 0;
    const uint64_t total = static_cast<uint64_t>(have) + n;
    // Adding in 64 bits keeps the sum from wrapping before it is tested. The limit keeps the point
    // count within a signed 32-bit number.
    if (total > 0x7FFFFFFFu) return ERROR_OUTOFMEMORY;
    // A new block is needed because the y values sit right behind the x values and have to move
    // when x grows. With 3 old and 2 new points, old x goes to 0-2, new x to 3-4, old y to 5-7 and
    // new y to 8-9.
    auto* joined = static_cast<double*>(std::malloc(static_cast<size_t>(total) * 2 * sizeof(double)));
    if (!joined) return ERROR_OUTOFMEMORY;
    if (have) {
        std::memcpy(joined, p.x, have * sizeof(double));
        std::memcpy(joined + total, p.y, have * sizeof(double));
    }
    std::memcpy(joined + have, block, n * sizeof(double));
    std::memcpy(joined + total + have, block + n, n * sizeof(double));
    // Frees both old arrays, as y points into the block that starts at x. x must therefore be the
    // start of a block from malloc.
    std::free(p.x);
    p.x = joined;
    p.y = joined + total;
    p.count = p.capacity = static_cast<uint32_t>(total);
    return ERROR_SUCCESS;
}

int ReadData(const TreeFile* file, const TreeItem* data, MeasData* md, const ProgramSettings& settings) {
    PlotSet& set = md->plotSet;
    // One counter serves all the mark blocks of the file, from the main part through the appended
    // ones.
    uint32_t counter = 0;
    if (data->children.first) {
        for (uint32_t i = 0; i < set.plotCount; ++i) {
            TreeItem* item = TTC_FindChildById(data, i);
            // A point takes 16 bytes, one double for x and one for y, so any other size cannot be
            // split into two equal halves. Such an item is skipped and its plot stays without
            // points.
            if (!item || ItemType(item) != TTCT_DOUBLE || !item->data || !item->size || item->size % 16) continue;
            PlotRecord& p = set.plots[i];
            const uint32_t n = item->size / 16;
            if (item->ownsData) {
                // Takes the block over without copying, as the points may be large. Clearing the
                // item's pointer and owner flag leaves the plot as the sole owner.
                p.x = static_cast<double*>(item->data);
                item->data = nullptr;
                item->ownsData = 0;
            } else {
                p.x = static_cast<double*>(std::malloc(item->size));
                if (!p.x) return ERROR_OUTOFMEMORY;
                std::memcpy(p.x, item->data, item->size);
            }
            // Both arrays share one block: 48 bytes are 3 points, with y starting at the fourth
            // double. Freeing x frees both, and PointItem can borrow the block when saving.
            p.y = p.x + n;
            p.count = p.capacity = n;
        }
        // Must run before the appended marks are added, because it allocates the array they are
        // put behind.
        if (int rc = ReadMarks(data, set, settings, counter)) return rc;
    }
    if (!TTC_HasFpart(file)) return ERROR_SUCCESS;
    // Blocks appended while the run went on follow what the main part holds
    // (the points and marks there were saved before the first append).
    for (uint32_t i = 0; i < set.plotCount; ++i) {
        ItemPtr joined(TTC_JoinFpartData(file, i, TTCT_DOUBLE, 2));
        if (!joined) continue;
        void* block = joined->data;
        // The joined block is read as all x values followed by all y values, the same form as in
        // the main part.
        const int rc = AppendPlotBlock(set.plots[i], static_cast<const double*>(block), joined->size / 16);
        // Freed before the result is looked at, so it is released on failure too.
        std::free(block);
        if (rc) return rc;
    }
    ItemPtr marks(TTC_JoinFpartData(file, CH_MARK_BLOCK_ID, TTCT_UINT8, 1));
    if (marks) {
        void* block = marks->data;
        const int rc = AppendCompactMarks(set, static_cast<const unsigned char*>(block), marks->size / kMarkBytes,
                                          settings, counter);
        std::free(block);
        if (rc) return rc;
    }
    return ERROR_SUCCESS;
}

int ReadInner(const TreeFile* file, MeasData* md) {
    const ProgramSettings& settings = CurrentSettings();
    // The method section may be missing, in which case its texts stay as they were. The other four
    // sections looked up below are required.
    if (const TreeItem* met = TTC_FindTopItem(file, "MET", 1)) {
        if (!TTC_IsParent(met)) return ERROR_BAD_FORMAT;
        md->method.name = DupText(met, "name");
        md->method.description = DupText(met, "descr");
    }
    const TreeItem* anal = TTC_FindTopItem(file, "ANAL", 1);
    if (!TTC_IsParent(anal)) return ERROR_BAD_FORMAT;
    AnalysisSettings& a = md->analysis;
    ReadText(anal, "id", a.SampleID, ANL_SAMPLEID_LEN);
    ReadText(anal, "descr", a.Description, ANL_DESCRIPTION_LEN);
    ReadText(anal, "analyst", a.Analyst, ANL_ANALYST_LEN);
    ReadText(anal, "note", a.Note, ANL_NOTE_LEN);
    if (const TreeItem* n = TTC_FindChild(anal, "autostop")) {
        ReadI32(n, "enable", a.AutostopEnable);
        ReadF64(n, "time", a.AutostopTime);
    }
    if (const TreeItem* n = TTC_FindChild(anal, "exstart")) {
        ReadI32(n, "enable", a.ExStartEnable);
        ReadU16(n, "mode", a.ExStartMode);
    }
    if (const TreeItem* n = TTC_FindChild(anal, "mark")) {
        ReadI32(n, "enable", a.MarkEnable);
        ReadU16(n, "mode", a.MarkMode);
    }
    const TreeItem* devs = TTC_FindTopItem(file, "DEVS", 1);
    if (!TTC_IsParent(devs)) return ERROR_BAD_FORMAT;
    // The order matters further down: the points can only be placed once ReadPlots has made the
    // plots they belong to.
    if (int rc = ReadDevices(devs, md, &settings.Units)) return rc;
    const TreeItem* plot = TTC_FindTopItem(file, "PLOT", 1);
    if (!TTC_IsParent(plot)) return ERROR_BAD_FORMAT;
    if (int rc = ReadPlots(plot, md, settings)) return rc;
    const TreeItem* data = TTC_FindTopItem(file, "DATA", 1);
    if (!TTC_IsParent(data)) return ERROR_BAD_FORMAT;
    if (int rc = ReadData(file, data, md, settings)) return rc;
    // Written as a negation so that NaN is caught along with zero and negative times. The end time
    // comes from the plots, so this has to wait until the points are loaded.
    if (!(md->analysisTime > 0.0)) md->analysisTime = CH_GetEndTime(&md->plotSet);
    return ERROR_SUCCESS;
}

// PLOT/dstatus of a file loaded without data: its offset in the file.
int FindStatus(const TreeFile* file, uint32_t& offset) {
    const TreeItem* plot = TTC_FindTopItem(file, "PLOT", 1);
    if (!TTC_IsParent(plot)) return ERROR_BAD_FORMAT;
    const TreeItem* status = TTC_FindChild(plot, "dstatus");
    // Only the type and size can be tested here, as the value itself was skipped on loading.
    if (!status || ItemType(status) != TTCT_UINT32 || status->size < 4) return ERROR_BAD_FORMAT;
    // Holds for the file as it was when loaded. Callers open it again and use the offset directly.
    offset = status->dataOffset;
    return ERROR_SUCCESS;
}

// The whole file, torn last block included, with the status bytes replaced.
int CopyWithStatus(FILE* in, int fd, uint32_t offset, uint32_t status) {
    unsigned char value[4];
    PutU32(value, status);
    std::vector<unsigned char> block(1 << 16);
    uint64_t at = 0;
    for (;;) {
        const size_t got = std::fread(block.data(), 1, block.size(), in);
        // The four bytes may fall across two blocks, so each is placed on its own. At offset
        // 65534, the first two go to the end of the first 65536-byte block and the others to
        // places 0 and 1 of the next.
        for (uint32_t k = 0; k < 4; ++k) {
            const uint64_t pos = uint64_t{offset} + k;
            if (pos >= at && pos < at + got) block[pos - at] = value[k];
        }
        // write may take fewer bytes than offered, so the rest is offered again. An interruption
        // by a signal is no failure and is simply retried.
        for (size_t done = 0; done < got;) {
            const ssize_t n = ::write(fd, block.data() + done, got - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return ERROR_WRITE_FAULT;
            done += static_cast<size_t>(n);
        }
        at += got;
        // A short read means the end of the file or a read error, and only ferror can tell them
        // apart. Without that test a partial copy would pass for a complete one.
        if (got < block.size()) return std::ferror(in) ? ERROR_READ_FAULT : ERROR_SUCCESS;
    }
}

}  // namespace

// ---- Writing -------------------------------------------------------------------------------------------

int CH_WriteFile(const wchar_t* path, MeasData* md) {
    if (!path || !md) return ERROR_INVALID_HANDLE;
    return WriteInner(path, md);
}

int CH_WriteNewFile(const wchar_t* path, MeasData* md) {
    if (!path || !md) return ERROR_INVALID_HANDLE;
    return WriteInner(path, md, true);
}

int CH_WriteFileInDir(const wchar_t* folder, const wchar_t* fileName, MeasData* md) {
    if (!folder || !fileName || !md) return ERROR_INVALID_HANDLE;
    std::wstring path(folder);
    // A folder given with or without its trailing slash leads to the same path.
    if (path.empty() || path.back() != L'/') path += L'/';
    path += fileName;
    return WriteInner(path.c_str(), md);
}

int CH_WriteRunFile(const wchar_t* path, const ProgramSettings* settings, const MethodRecord* method, AcqView* view) {
    if (!path || !method || !view) return ERROR_INVALID_HANDLE;
    // An existing file at this path is replaced, since the last argument does not insist on a new
    // name.
    const int rc = WriteRun(path, settings, method, view, false);
    // A failed start write keeps every point unsaved, so the appends that
    // follow still carry them, as a failed append does.
    if (rc) return rc;
    // The file now holds every point and mark of the view, so the counters move to the full counts
    // and the next append begins behind them.
    for (uint32_t i = 0; i < view->plotCount && view->plots; ++i) view->plots[i].savedCount = view->plots[i].count;
    view->savedMarks = view->markCount;
    return rc;
}

int CH_WriteSnapshotFile(const wchar_t* path, const ProgramSettings* settings, const MethodRecord* method,
                         const AcqView* view) {
    if (!path || !method || !view) return ERROR_INVALID_HANDLE;
    // The file must be a new one, and the view's saved counters stay as they are, so a snapshot
    // does not disturb the appends to the run's own file.
    return WriteRun(path, settings, method, view, true);
}

int CH_AppendRunFile(const wchar_t* path, AcqView* view) {
    if (!path || !view) return ERROR_INVALID_HANDLE;
    const uint32_t np = view->plots ? view->plotCount : 0;
    const uint32_t nm = view->marks ? view->markCount : 0;
    if (np == 0 && nm == 0) return ERROR_SUCCESS;
    // Holds the items until the function ends, so those already built are freed on every early
    // return.
    std::vector<ItemPtr> items;
    for (uint32_t i = 0; i < np; ++i) {
        const PlotRecord& p = view->plots[i];
        // Plots with nothing new since the last write are left out, so their index does not appear
        // in this append.
        if (p.count <= p.savedCount || !p.x || !p.y) continue;
        // When nothing of a plot has been saved yet, the item may borrow the view's own arrays.
        // They must therefore stay in place until the append is done.
        TreeItem* item = PointItem(i, p.x, p.y, p.savedCount, p.count);
        if (!item) return ERROR_OUTOFMEMORY;
        items.emplace_back(item);
    }
    if (nm > view->savedMarks) {
        TreeItem* item = MarkBlockItem(view->marks, view->savedMarks, nm);
        if (!item) return ERROR_OUTOFMEMORY;
        items.emplace_back(item);
    }
    if (items.empty()) return ERROR_SUCCESS;
    std::vector<TreeItem*> raw;
    for (auto& it : items) raw.push_back(it.get());

    std::string file;
    struct stat before {};
    // The size is taken before the append because it marks the clean end to go back to. If it
    // cannot be had, the append still goes ahead, but without the sync and the cut below.
    const bool known = PLT_PathToUtf8(path, file) && ::stat(file.c_str(), &before) == 0;
    int rc = TTC_AppendItems(path, static_cast<uint32_t>(raw.size()), raw.data());
    // What was appended must survive a crash of the machine as well.
    if (!rc && known && !PLT_SyncFile(file.c_str())) rc = ERROR_WRITE_FAULT;
    if (rc) {
        // A torn block would stand between the file and every later block;
        // cut it off so that the next append, which carries these points
        // again, starts from a clean end.
        if (known) {
            struct stat now {};
            // The file is cut only if it is still the same one, by inode number, and has grown.
            // With 1000 bytes before and 1300 after a failed append, it goes back to 1000.
            if (::stat(file.c_str(), &now) == 0 && now.st_ino == before.st_ino && now.st_size > before.st_size &&
                ::truncate(file.c_str(), before.st_size) == 0)
                PLT_SyncFile(file.c_str());
        }
        return rc;
    }
    // Reached only once the data are on the disk. The condition repeats the one used for
    // collecting, so a plot that was skipped for lack of arrays does not count as saved.
    for (uint32_t i = 0; i < np; ++i) {
        PlotRecord& p = view->plots[i];
        if (p.count > p.savedCount && p.x && p.y) p.savedCount = p.count;
    }
    if (nm > view->savedMarks) view->savedMarks = nm;
    return ERROR_SUCCESS;
}

// ---- Status in place -----------------------------------------------------------------------------------

int CH_ReadStatus(const wchar_t* path, uint32_t* status) {
    if (!path || !status) return ERROR_INVALID_HANDLE;
    FilePtr file(TTC_NewFile());
    if (!file) return ERROR_OUTOFMEMORY;
    // The tree is loaded without values, which is enough to learn where the status lies. Its four
    // bytes are then read straight from the file.
    if (int rc = LoadData(path, file.get(), 1)) return rc;
    uint32_t offset = 0;
    if (int rc = FindStatus(file.get(), offset)) return rc;
    FILE* fp = PLT_wfopen(path, L"rb");
    if (!fp) return ERROR_FILE_NOT_FOUND;
    unsigned char b[4];
    const bool ok = std::fseek(fp, static_cast<long>(offset), SEEK_SET) == 0 && std::fread(b, 1, 4, fp) == 4;
    std::fclose(fp);
    if (!ok) return ERROR_READ_FAULT;
    *status = GetU32(b);
    return ERROR_SUCCESS;
}

// Patched in place, the status and the main part's CRC are two writes, and a
// crash between them left a file the CRC check refuses with the whole run
// inside. So the status goes into a copy that replaces the backup only when
// complete and on the disk: a crash at any moment leaves either the old file
// (its status still that of the run start, an abnormal end) or the new one.
// The price is one pass over the file at the end of a run.
// whole-file test: model/data_file_test.cpp DataFile.StatusStampKeepsTheBackupsModeNeverFollowsALinkAndLeavesNoTemporary
// whole-file: the open temporary of its own replacement
int CH_WriteStatus(const wchar_t* path, uint32_t status) {
    if (!path) return ERROR_INVALID_HANDLE;
    FilePtr file(TTC_NewFile());
    if (!file) return ERROR_OUTOFMEMORY;
    // Loading comes first because it refuses a main part whose CRC is wrong. Otherwise the fresh
    // CRC made below would cover up existing damage.
    if (int rc = LoadData(path, file.get(), 1)) return rc;
    uint32_t offset = 0;
    if (int rc = FindStatus(file.get(), offset)) return rc;
    std::unique_ptr<FILE, int (*)(FILE*)> in(PLT_wfopen(path, L"rb"), std::fclose);
    if (!in) return ERROR_FILE_NOT_FOUND;
    PltReplaceFile out;
    if (const int rc = out.Begin(path)) return rc == ERROR_INVALID_NAME ? ERROR_INVALID_NAME : ERROR_FILE_NOT_FOUND;
    // The copy is written through the bare descriptor without a stdio buffer, so the stream opened
    // next on the same file sees all of it.
    if (int rc = CopyWithStatus(in.get(), out.fd(), offset, status)) return rc;
    // The status lies in the checked main part: the copy's CRC is made afresh.
    FILE* fp = PLT_wfopen(out.workW().c_str(), L"r+b");
    if (!fp) return ERROR_WRITE_FAULT;
    int rc = TTC_UpdateCrc(fp, TTCS_CH);
    // Closing flushes what the stream still holds, so a failure here is a failed write. An earlier
    // error keeps its own code.
    if (std::fclose(fp) != 0 && !rc) rc = ERROR_WRITE_FAULT;
    if (rc) return rc;
    // The rename comes only after the CRC fits the new status, so the file under this name is
    // consistent at all times.
    return out.Commit() == 0 ? ERROR_SUCCESS : ERROR_WRITE_FAULT;
}

// ---- Reading -------------------------------------------------------------------------------------------

int CH_ReadFile(const wchar_t* path, MeasData* md) {
    if (!path || !md) return ERROR_INVALID_HANDLE;
    FilePtr file(TTC_NewFile());
    if (!file) return ERROR_OUTOFMEMORY;
    // The file is parsed before the caller's record is touched, so an unreadable one leaves that
    // record as it was. Failures after this point leave it emptied.
    if (int rc = LoadData(path, file.get(), 0)) return rc;
    CH_Free(md);
    if (int rc = CH_InitRecord(md)) {
        CH_Free(md);
        return rc;
    }
    if (int rc = ReadInner(file.get(), md)) {
        CH_Free(md);
        return rc;
    }
    // A freshly loaded record matches its file, so all three flags start out clear.
    md->fromRun = md->modified = md->unsaved = 0;
    UTL_CopyFieldW(md->path, CH_PATH_LEN, path);
    return ERROR_SUCCESS;
}

int CH_ReadPlotLegend(const wchar_t* path, uint32_t n, PlotRecord* plot) {
    if (!path || !plot) return ERROR_INVALID_HANDLE;
    FilePtr file(TTC_NewFile());
    if (!file) return ERROR_OUTOFMEMORY;
    if (int rc = LoadData(path, file.get(), 1)) return rc;
    const TreeItem* node = TTC_FindTopItem(file.get(), "PLOT", 1);
    if (!TTC_IsParent(node)) return ERROR_BAD_FORMAT;
    uint32_t count = TTC_CountChildren(node, "plot");
    // Skipped data: the count is read from its bytes below like the legend.
    const TreeItem* np = TTC_FindChild(node, "np");
    FILE* fp = PLT_wfopen(path, L"rb");
    if (!fp) return ERROR_FILE_NOT_FOUND;
    // Closes the stream on every return below.
    std::unique_ptr<FILE, int (*)(FILE*)> closer(fp, std::fclose);
    auto readBytes = [&](const TreeItem* item, std::string& out) {
        // Sized to the item so that the read has room. An item without bytes succeeds without
        // touching the file.
        out.assign(item->size, '\0');
        return item->size == 0 || (std::fseek(fp, static_cast<long>(item->dataOffset), SEEK_SET) == 0 &&
                                   std::fread(out.data(), 1, item->size, fp) == item->size);
    };
    if (np && (ItemType(np) == TTCT_UINT16 || ItemType(np) == TTCT_UINT32) && np->size >= 2) {
        std::string bytes;
        if (!readBytes(np, bytes)) return ERROR_READ_FAULT;
        const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
        // The stored count is accepted with 16 or 32 bits. A 32-bit item that is too short gives
        // way to the number of nodes found.
        const uint32_t stored = ItemType(np) == TTCT_UINT16 ? GetU16(b) : (np->size >= 4 ? GetU32(b) : count);
        // The smaller number wins: with 4 plot nodes and a stored count of 3, index 3 is out of
        // range.
        if (stored < count) count = stored;
    }
    if (n >= count) return CH_ERR_PLOT_INDEX;
    const TreeItem* item = nullptr;
    // Walks n + 1 steps, as the first one only reaches plot 0.
    for (uint32_t i = 0; i <= n; ++i) item = TTC_FindNextChild(node, item, "plot");
    if (!item || !TTC_IsParent(item)) return ERROR_BAD_FORMAT;
    const TreeItem* legend = TTC_FindChild(item, "legend");
    if (!legend || ItemType(legend) != TTCT_UTF8CHAR) return ERROR_BAD_FORMAT;
    // Cleared before the bytes are looked at, so an empty legend comes out empty and not as the
    // caller's old text. The plot's other fields are not touched.
    std::wmemset(plot->legend, 0, CH_LEGEND_LEN);
    if (legend->size == 0) return ERROR_SUCCESS;
    std::string bytes;
    if (!readBytes(legend, bytes)) return ERROR_READ_FAULT;
    // Cuts at the first zero byte, as the text may have been stored with its terminator or
    // padding.
    bytes.resize(strnlen(bytes.c_str(), bytes.size()));
    if (bytes.empty()) return ERROR_SUCCESS;
    // A result of 0 is taken as a failed conversion, which is why an empty text returns earlier.
    if (ICV_Utf8ToWide(bytes.c_str(), plot->legend, CH_LEGEND_LEN) == 0) return ERROR_BAD_FORMAT;
    plot->legend[CH_LEGEND_LEN - 1] = 0;
    return ERROR_SUCCESS;
}

int CH_LoadPlot(const wchar_t* path, uint32_t n, PlotRecord* plot) {
    if (!path || !plot) return 0;
    // Releases the old points, y included, as both lie in the block that starts at x. The caller
    // must pass a plot whose x is null or came from malloc.
    std::free(plot->x);
    // Leaves an empty plot behind if the load fails. After a success only points and label are
    // filled, and everything else stays zero.
    std::memset(plot, 0, sizeof *plot);
    MeasData md{};
    int loaded = 0;
    if (CH_ReadFile(path, &md) == 0 && md.plotSet.plots && n < md.plotSet.plotCount) {
        PlotRecord& from = md.plotSet.plots[n];
        plot->capacity = from.capacity;
        plot->count = from.count;
        plot->x = from.x;
        plot->y = from.y;
        std::wmemcpy(plot->label, from.label, CH_LABEL_LEN);
        // The points now belong to the caller's plot. Without clearing these pointers, CH_Free
        // would release them together with the temporary record.
        from.x = from.y = nullptr;
        from.count = from.capacity = 0;
        loaded = 1;
    }
    CH_Free(&md);
    return loaded;
}
