// Racks and tube positions of the ZEZ7000: the table of rack types (built
// in, or the module's own definitions), the names of positions, the limits
// derived from the racks in place, and the movements to a tube or a point.
//
// The table block travels with measured data between systems, so it keeps
// its byte layout with two-byte (UTF-16LE) characters and little-endian
// numbers, and is read and written only through the accessors here.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "devices/device_context.h"
#include "devices/device_params.h"
#include "drivers/common/drv_describe.h"
#include "drivers/common/drv_stream.h"
#include "drivers/frame_b/dlb_driver.h"
#include "drivers/frame_b/dlb_frame.h"
#include "drivers/frame_b/dlb_module.h"
#include "drivers/frame_b/zez7000.h"
#include "drivers/frame_b/zez7000_internal.h"
#include "foundation/bytes.h"
#include "foundation/clock.h"
#include "platform/core/plt_printf.h"
#include "platform/core/winerror.h"

using nvf::P;

namespace {

// Eight bytes precede the rows, and the count fills the first four. The 16 rows of 64 bytes then
// end at 8 + 1024 = 1032, where the text area begins, and its 224 two-byte characters end at 1480,
// the size of the block.
constexpr uint32_t kRowsAt = 8;
constexpr int kMoveWaitMs = 1500;
constexpr int kHomeCheckWaitMs = 500;

// The tube count is left out because NVF_InitRackTable derives it as columns x rows.
struct BuiltIn {
    const wchar_t* name;
    uint32_t columns, rows;
    double volume, size;
};
// The order matters: an entry's place here becomes its table row and so the list index held by
// "Rack A" and "Rack B". "None" comes first with 0 tubes, so an empty place adds nothing to the
// tube total.
const BuiltIn kBuiltIn[] = {{L"None", 0, 0, 0, 0},    {L"RK8", 6, 8, 8, 12},   {L"RK21", 6, 6, 21, 16},
                            {L"RK40", 4, 6, 40, 20},  {L"RK60", 4, 5, 60, 28}, {L"RX12", 3, 4, 10000, 30}};

// Shifting the bits out byte by byte gives little-endian storage whatever the host's byte order.
void PutF64(uint8_t* p, double v) {
    uint64_t bits = 0;
    std::memcpy(&bits, &v, 8);
    for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(bits >> (8 * i));
}
double GetF64(const uint8_t* p) {
    uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) bits |= static_cast<uint64_t>(p[i]) << (8 * i);
    double v = 0;
    std::memcpy(&v, &bits, 8);
    return v;
}
// A character takes exactly one two-byte unit. Where wchar_t is wider, a value above 0xFFFF is
// stored as U+FFFD instead of being split in two, so the fixed field lengths hold.
void PutUnit(uint8_t* p, wchar_t c) {
    const auto u = static_cast<uint32_t>(c) > 0xFFFF ? 0xFFFDu : static_cast<uint32_t>(c);
    StoreLE16(p, static_cast<uint16_t>(u));
}
wchar_t GetUnit(const uint8_t* p) { return static_cast<wchar_t>(LoadLE16(p)); }

// The row is not checked here, so callers must keep it within 0 to 15. Row 2, for example, starts
// at byte 8 + 2 x 64 = 136.
uint8_t* RowAt(uint8_t* t, int row) { return t + kRowsAt + NVF_RACKTYPE_BYTES * row; }
const uint8_t* RowAt(const uint8_t* t, int row) { return t + kRowsAt + NVF_RACKTYPE_BYTES * row; }

// The row of a list index, clamped to the table's last row.
bool RackOf(DeviceContext* dev, int record, NvfRackType* out) {
    const uint8_t* t = NVF_RackTable(dev);
    const int rows = t ? NVF_RackRows(t) : 0;
    if (rows <= 0 || NVF_RackCount(t) == 0) return false;
    uint32_t i = P(dev, record).val.u;
    // An index kept from a longer table still finds a row: index 9 in a table of six rows reads
    // row 5.
    if (i >= static_cast<uint32_t>(rows)) i = static_cast<uint32_t>(rows - 1);
    return NVF_GetRackType(t, static_cast<int>(i), out);
}

}  // namespace

uint32_t NVF_RackCount(const uint8_t* table) { return table ? LoadLE32(table) : 0; }

int NVF_RackRows(const uint8_t* table) {
    const uint32_t n = NVF_RackCount(table);
    // The comparison is unsigned, so even a huge count from a foreign block becomes 16 and row
    // loops stay out of the text area.
    return n > NVF_RACK_ROWS ? NVF_RACK_ROWS : static_cast<int>(n);
}

bool NVF_GetRackType(const uint8_t* table, int row, NvfRackType* out) {
    // The row is checked against the capacity of 16, not against the stored count, so a row can be
    // read before its count is set.
    if (!table || !out || row < 0 || row >= NVF_RACK_ROWS) return false;
    const uint8_t* r = RowAt(table, row);
    *out = NvfRackType{};
    // A name may fill all 12 units without a terminator. The host array has one more element,
    // zeroed above, so the result is terminated even then.
    for (int i = 0; i < NVF_RACK_NAME_CHARS; ++i) {
        const wchar_t c = GetUnit(r + 2 * i);
        if (!c) break;
        out->name[i] = c;
    }
    out->columns = LoadLE32(r + 24);
    out->rows = LoadLE32(r + 28);
    out->tubes = LoadLE32(r + 32);
    // Bytes 36 to 39 are skipped, which puts both doubles on multiples of eight within the row.
    out->volume = GetF64(r + 40);
    out->size = GetF64(r + 48);
    out->flags = LoadLE32(r + 56);
    return true;
}

void NVF_PutRackType(uint8_t* table, int row, const NvfRackType& in) {
    if (!table || row < 0 || row >= NVF_RACK_ROWS) return;
    uint8_t* r = RowAt(table, row);
    // Clearing the row first zeroes the unused bytes and the rest of a longer earlier name.
    std::memset(r, 0, NVF_RACKTYPE_BYTES);
    // At most 11 characters are written, so the field's last unit stays 0. The count is not
    // touched: whoever adds rows must store it.
    for (int i = 0; i < NVF_RACK_NAME_CHARS - 1 && in.name[i]; ++i) PutUnit(r + 2 * i, in.name[i]);
    StoreLE32(r + 24, in.columns);
    StoreLE32(r + 28, in.rows);
    StoreLE32(r + 32, in.tubes);
    PutF64(r + 40, in.volume);
    PutF64(r + 48, in.size);
    StoreLE32(r + 56, in.flags);
}

int NVF_InitRackTable(uint8_t* table) {
    if (!table) return 0;
    std::memset(table, 0, NVF_RACKTABLE_BYTES);
    int row = 0;
    for (const BuiltIn& b : kBuiltIn) {
        NvfRackType r{};
        std::wcsncpy(r.name, b.name, NVF_RACK_NAME_CHARS);
        r.columns = b.columns;
        r.rows = b.rows;
        r.tubes = b.columns * b.rows;
        r.volume = b.volume;
        r.size = b.size;
        NVF_PutRackType(table, row++, r);
    }
    // The count has to be in the block before the texts are built, because NVF_FormatRackList
    // takes its number of rows from there.
    StoreLE32(table, static_cast<uint32_t>(row));
    return NVF_FormatRackList(table);
}

int NVF_FormatRackList(uint8_t* table) {
    if (!table) return 0;
    uint8_t* area = table + NVF_RACK_TEXT_AT;
    // The zeroed area supplies the terminators, so the loop below writes characters only.
    std::memset(area, 0, 2 * NVF_RACK_TEXT_CHARS);
    int at = 0;
    const int rows = NVF_RackRows(table);
    for (int row = 0; row < rows; ++row) {
        NvfRackType r{};
        NVF_GetRackType(table, row, &r);
        wchar_t text[96];
        // Row "RK8" gives "RK8 (6x8, 8ml)".
        PLT_swprintf(text, 96, L"%s (%dx%d, %.0fml)", r.name, static_cast<int>(r.columns), static_cast<int>(r.rows),
                     r.volume);
        // Texts that no longer fit are cut so that the list always ends in
        // its empty text: the remaining rows have no text then.
        const int room = NVF_RACK_TEXT_CHARS - at - 2;
        // Two units stay reserved, one for this text's terminator and one for the empty text. With
        // at = 200 the room is 22: the text ends at 221, its terminator is 222 and the list's end
        // 223.
        if (room <= 0) break;
        int n = static_cast<int>(std::wcslen(text));
        if (n > room) n = room;
        for (int i = 0; i < n; ++i) PutUnit(area + 2 * (at + i), text[i]);
        at += n + 1;
    }
    return 1;
}

int NVF_DecodeRackList(const uint8_t* table, wchar_t* out, size_t chars) {
    // Even an empty list needs two characters for its double NUL.
    if (!out || chars < 2) return 0;
    out[0] = out[1] = 0;
    if (!table) return 0;
    const uint8_t* area = table + NVF_RACK_TEXT_AT;
    size_t o = 0;
    int texts = 0;
    const int rows = NVF_RackRows(table);
    int at = 0;
    // At most one text a row: what the block holds beyond them is not read.
    while (texts < rows && at < NVF_RACK_TEXT_CHARS) {
        if (GetUnit(area + 2 * at) == 0) break;
        while (at < NVF_RACK_TEXT_CHARS && GetUnit(area + 2 * at) != 0) {
            // Characters that do not fit are dropped, but the scan goes on, so the result counts
            // the block's texts even when out is too small to hold them.
            if (o + 2 < chars) out[o++] = GetUnit(area + 2 * at);
            ++at;
        }
        ++at;
        if (o + 1 < chars) out[o++] = 0;
        ++texts;
    }
    out[o < chars ? o : chars - 1] = 0;
    out[chars - 1] = 0;
    return texts;
}

int NVF_RackDefToType(const uint8_t* d, uint32_t len, int firmware, NvfRackType* out) {
    if (!d || !out) return -1;
    if (len < 40) return -1;
    // The name is stored as single bytes from offset 28.
    if (d[28] == 0) return 0;
    const uint8_t kind = d[2];
    // The longer form is read up to byte 55, the volume exponent, and so needs 56 bytes.
    if (kind == 1 ? len < 48 : len < 56) return -1;
    *out = NvfRackType{};
    for (int i = 0; i < 5 && d[28 + i]; ++i) out->name[i] = static_cast<wchar_t>(d[28 + i]);
    // Kind 1 yields only a name; its columns, rows, tubes, volume and size stay 0.
    if (kind == 1) return 1;
    out->columns = d[48];
    out->rows = d[49];
    out->tubes = out->columns * out->rows;
    // Up to firmware 1.26 (126) the exponent byte is ignored and the volume is in plain tenths.
    const int exponent = firmware <= 126 ? 0 : d[55];
    // A raw 80 with exponent 0 is 8 ml; a raw 100 with exponent 3 is 100 x 0.1 x 1000 = 10000 ml.
    out->volume = DLB_Get16(d + 50) * 0.1 * std::pow(10.0, exponent);
    out->size = DLB_Get16(d + 52) * 0.1;
    return 1;
}

int NVF_ReadRackTypes(DeviceContext* dev, uint8_t* out) {
    uint8_t* present = NVF_RackTable(dev);
    NvfState* s = NVF_State(dev);
    if (!present || !s) return 0;
    uint8_t count = 0;
    if (NVF_ReadRackCount(dev, &count) || count <= 2) return 0;
    // The new table is built aside, so each return of 0 leaves the table in use as it was.
    uint8_t table[NVF_RACKTABLE_BYTES] = {};
    NvfRackType none{};
    std::wcscpy(none.name, L"None");
    NVF_PutRackType(table, 0, none);
    int rows = 1;
    uint8_t def[NVF_RACKDEF_BYTES];
    // Row 0 is taken by "None", so at most 15 definitions (0 to 14) fit into the 16 rows.
    for (int i = 0; i < count && i <= 14; ++i) {
        uint32_t len = 0;
        // A failed read, like an empty or short definition below, ends the loop but keeps the rows
        // gathered so far.
        if (NVF_ReadRackDef(dev, static_cast<uint8_t>(i), def, &len)) break;
        NvfRackType r{};
        if (NVF_RackDefToType(def, len, s->firmware, &r) <= 0) break;
        NVF_PutRackType(table, rows++, r);
    }
    // Fewer than two usable definitions do not replace the present table.
    if (rows <= 2) return 0;
    StoreLE32(table, static_cast<uint32_t>(rows));
    NVF_FormatRackList(table);
    std::memcpy(present, table, NVF_RACKTABLE_BYTES);
    if (out) std::memcpy(out, table, NVF_RACKTABLE_BYTES);
    // The wide list of the rack parameters is made from the block's texts and would otherwise
    // still show the old racks.
    nvf::RefreshRackList(dev);
    return 1;
}

// Tubes are numbered through both places, A first. With 48 tubes in A, tube 48 is "A48" and tube
// 50 is "B02". A number outside both racks gives "---" and still returns 0.
int NVF_PositionName(DeviceContext* dev, uint32_t tube, wchar_t* out, size_t chars) {
    if (!out || chars == 0) return ERROR_INVALID_HANDLE;
    if (tube == 0) {
        PLT_swprintf(out, chars, L"%s", L"Home");
        return 0;
    }
    if (!dev) {
        if (tube <= NVF_OWN_POSITIONS) PLT_swprintf(out, chars, L"%u", tube);
        else PLT_swprintf(out, chars, L"---");
        return 0;
    }
    NvfRackType a{}, b{};
    if (nvf::HasTables(dev) && RackOf(dev, NVF_RACK_A, &a) && RackOf(dev, NVF_RACK_B, &b)) {
        if (tube <= a.tubes) {
            PLT_swprintf(out, chars, L"%c%02u", L'A', tube);
            return 0;
        }
        // The tube is above a.tubes here, so the subtraction cannot wrap.
        if (tube - a.tubes <= b.tubes) {
            PLT_swprintf(out, chars, L"%c%02u", L'B', tube - a.tubes);
            return 0;
        }
    }
    PLT_swprintf(out, chars, L"---");
    return 0;
}

int NVF_StatusPositionName(uint8_t rack, uint8_t tube, wchar_t* out, size_t chars) {
    if (!out || chars == 0) return ERROR_INVALID_HANDLE;
    if (rack == 0 && tube == 0) {
        PLT_swprintf(out, chars, L"%s", L"Home");
        return 0;
    }
    if (rack > 254 && tube > 254) {
        PLT_swprintf(out, chars, L"---");
        return 0;
    }
    wchar_t lead[4];
    // Rack 1 is 'A', as 64 + 1 is its character code.
    PLT_swprintf(lead, 4, L"%c", rack == 255 ? L'?' : static_cast<wchar_t>(64 + rack));
    if (tube > 254) PLT_swprintf(out, chars, L"%s??", lead);
    else PLT_swprintf(out, chars, L"%s%02u", lead, static_cast<unsigned>(tube));
    return 0;
}

int NVF_OwnCount(DeviceContext* dev) {
    if (!nvf::HasTables(dev)) return 0;
    const ParamRecord& rec = P(dev, NVF_OWN_TABLE);
    if (!rec.val.blob.data) return 0;
    const auto* t = static_cast<const uint8_t*>(rec.val.blob.data);
    // An entry is 8 bytes, X then Y, and a table shorter than 50 entries bounds the count by its
    // length.
    const int most = static_cast<int>(rec.val.blob.len / 8 < NVF_OWN_POSITIONS ? rec.val.blob.len / 8 : NVF_OWN_POSITIONS);
    int n = 0;
    while (n < most && (LoadLE32(t + 8 * n) != 0 || LoadLE32(t + 8 * n + 4) != 0)) ++n;
    return n;
}

bool NVF_DeriveLimits(DeviceContext* dev) {
    if (!nvf::HasTables(dev)) return false;
    ParamRecord& tubes = P(dev, NVF_MAX_TUBES);
    ParamRecord& volume = P(dev, NVF_MAX_VOLUME);
    const uint32_t oldTubes = tubes.val.u;
    const double oldVolume = volume.val.d;
    if (nvf::OwnRack(dev)) {
        // The own rack changes only the tube limit; "Max. volume" keeps its value.
        tubes.val.u = static_cast<uint32_t>(NVF_OwnCount(dev));
    } else {
        NvfRackType a{}, b{};
        if (!RackOf(dev, NVF_RACK_A, &a) || !RackOf(dev, NVF_RACK_B, &b)) return false;
        tubes.val.u = a.tubes + b.tubes;
        const double va = a.volume < 0 ? 0 : a.volume;
        const double vb = b.volume;
        // The smaller positive volume wins, so that neither rack is overfilled, and a place
        // without a volume does not count. RK8 with RK40 gives 8 ml and 48 + 24 = 72 tubes; "None"
        // with RK40 gives 40 ml. If neither is positive, the old volume stays.
        if (vb > 0 && (va == 0 || vb < va)) volume.val.d = vb;
        else if (va > 0) volume.val.d = va;
    }
    return tubes.val.u != oldTubes || volume.val.d != oldVolume;
}

int NVF_MoveToTube(DeviceContext* dev, uint32_t tube) {
    if (!nvf::HasTables(dev)) return ERROR_INVALID_HANDLE;
    int r = NVF_WaitNotBusy(dev, nullptr, kMoveWaitMs);
    if (r == 0) {
        DLB_Put16(DLB_RequestData(&dev->link), static_cast<uint16_t>(tube));
        r = DLB_Exchange(dev, 779, 2, 0, nullptr, nullptr);
        // The tube is recorded only once the exchange has succeeded, while time and status are set
        // below after a failed wait or exchange too.
        if (r == 0) DRV_PutWord(&P(dev, NVF_TUBE), tube);
    }
    DRV_PutTime(&P(dev, NVF_TUBE), CLK_NowMs());
    DRV_PutStatus(&P(dev, NVF_TUBE), static_cast<uint32_t>(r));
    return r;
}

int NVF_GotoTube(DeviceContext* dev, uint32_t tube) {
    NvfState* s = NVF_State(dev);
    if (!s) return ERROR_INVALID_HANDLE;
    if (nvf::OwnRack(dev)) {
        // The limit is the count taken when collection started, not a fresh one. Zero or a tube
        // beyond it falls through to the home movement.
        if (tube != 0 && tube <= static_cast<uint32_t>(s->ownCount > 0 ? s->ownCount : 0)) {
            if (tube > NVF_OWN_POSITIONS) return ERROR_INVALID_PARAMETER;
            const ParamRecord& rec = P(dev, NVF_OWN_TABLE);
            // The table is checked again because the count comes from the runtime state, not from
            // this blob.
            if (!rec.val.blob.data || rec.val.blob.len < 8 * tube) return ERROR_INVALID_HANDLE;
            // Tubes count from 1: tube 3 is read at byte 16.
            const auto* t = static_cast<const uint8_t*>(rec.val.blob.data) + 8 * (tube - 1);
            // Coordinates are signed tenths, so a stored 1234 is passed on as 123.4.
            const int r = NVF_MoveXY(dev, static_cast<int32_t>(LoadLE32(t)) * 0.1, static_cast<int32_t>(LoadLE32(t + 4)) * 0.1);
            // The index follows the needle only after a successful move; a failed one leaves the
            // former position.
            if (r == 0) s->ownIndex = static_cast<int32_t>(tube);
            return r;
        }
        const int r = NVF_GoHome(dev);
        if (r == 0) s->ownIndex = 0;
        return r;
    }
    if (tube == 0 || tube > P(dev, NVF_MAX_TUBES).val.u) {
        uint8_t state = 0;
        // A running module is paused before it is sent home. The outcome of this check does not
        // stop the move: NVF_MoveToTube waits again and reports its own result.
        if (NVF_WaitNotBusy(dev, &state, kHomeCheckWaitMs) == 0 && state == NVFST_RUNNING) NVF_Pause(dev);
        tube = 0;
    }
    return NVF_MoveToTube(dev, tube);
}

int NVF_MoveXY(DeviceContext* dev, double x, double y) {
    if (!nvf::HasTables(dev)) return ERROR_INVALID_HANDLE;
    if (const int r = NVF_WaitNotBusy(dev, nullptr, kMoveWaitMs)) return r;
    uint8_t* d = DLB_RequestData(&dev->link);
    // Rounding keeps a product just below a whole tenth from being cut down to the next lower one;
    // 12.34 is sent as 123. The signed step in the cast preserves negative coordinates as two's
    // complement.
    DLB_Put32(d, static_cast<uint32_t>(static_cast<int32_t>(std::lround(x * 10))));
    DLB_Put32(d + 4, static_cast<uint32_t>(static_cast<int32_t>(std::lround(y * 10))));
    return DLB_Exchange(dev, 263, 8, 0, nullptr, nullptr);
}

int NVF_MoveRelXY(DeviceContext* dev, double dx, double dy) {
    double x = 0, y = 0;
    // The target is worked out from the position the module reports, so a failed read ends here,
    // before a movement is sent.
    if (const int r = NVF_ReadXY(dev, &x, &y)) return r;
    return NVF_MoveXY(dev, x + dx, y + dy);
}
