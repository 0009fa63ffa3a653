// The pump's learn tables (read and written with a longer time-out, since
// the pump copies them to its flash) and their text files; the rule that
// keeps the composition at 100 %; the solvent valves and their map.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "devices/comm_link.h"
#include "devices/device_context.h"
#include "drivers/frame_b/dlb_driver.h"
#include "drivers/frame_b/dlb_frame.h"
#include "drivers/frame_b/nvp7000.h"
#include "drivers/frame_b/nvp7000_internal.h"
#include "foundation/clock.h"
#include "foundation/numbers.h"
#include "foundation/whole_file.h"
#include "platform/core/plt_files.h"
#include "platform/core/winerror.h"

using namespace nvp;

namespace {

// Carries a learn table between three forms, with NvpLearnTable in the middle: the link's bytes on
// one side, lines of text on the other. Both ways of reading build a local table and copy it to
// the caller only after the checks have passed, so a failed read leaves the caller's table as it
// was. Commands with data fill the link's request buffer first and then run the exchange; reply
// data is read from the same link afterwards. The composition functions touch no device and change
// the caller's array in place.
constexpr uint16_t kLearnRead = 0x014A, kLearnWrite = 0x014B, kSwitchValve = 0x0187, kMapRead = 0x0172,
                   kMapWrite = 0x0173;
// Copying a table to the pump's flash takes longer than other commands.
constexpr uint32_t kLearnTimeoutMs = 2000;
// The longest line of a learn-table file that is looked at.
constexpr size_t kLineMax = 259;

// Folds only the ASCII letters, by hand, so the result does not depend on the locale. A line
// shorter than the key never matches.
bool StartsWithNoCase(const std::string& line, const char* key) {
    const size_t n = std::strlen(key);
    if (line.size() < n) return false;
    for (size_t i = 0; i < n; ++i) {
        char a = line[i], b = key[i];
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
        if (a != b) return false;
    }
    return true;
}

}  // namespace

// ---- Learn tables on the pump --------------------------------------------------------------

int NVP_DecodeLearnTable(const uint8_t* d, uint32_t len, NvpLearnTable* out) {
    if (!d || len < NVP_LEARN_HEAD) return ERROR_INVALID_FUNCTION;
    NvpLearnTable t{};
    t.memIndex = d[0];
    t.reserved = d[1];
    t.pressure = static_cast<int16_t>(DLB_Get16(d + 2));
    t.flow = DLB_Get32(d + 4);
    t.reserved2[0] = DLB_Get32(d + 8);
    t.reserved2[1] = DLB_Get32(d + 12);
    t.length = DLB_Get16(d + 16);
    // The point count is checked against the table's limit before the loop fills the points. The
    // size must then fit exactly: a count of 3 needs the head plus 6 bytes, and a longer reply is
    // refused like a shorter one.
    if (t.length > NVP_LEARN_POINTS || len != NVP_LEARN_HEAD + 2u * t.length) return ERROR_INVALID_FUNCTION;
    for (uint32_t i = 0; i < t.length; ++i) t.points[i] = static_cast<int16_t>(DLB_Get16(d + NVP_LEARN_HEAD + 2 * i));
    // A null out makes the call a mere check of the bytes.
    if (out) *out = t;
    return 0;
}

int NVP_ReadLearnTable(DeviceContext* dev, uint8_t memIndex, NvpLearnTable* out) {
    if (!dev || !dev->link.rxBuf) return ERROR_INVALID_HANDLE;
    Request(dev)[0] = memIndex;
    uint16_t got = 0;
    // The received size goes on to the decoder, which compares it with the point count inside the
    // reply.
    const int r = DLB_CommandResult(DLB_Transact(&dev->link, kLearnRead, 1, &got, kLearnTimeoutMs));
    if (r) return r;
    return NVP_DecodeLearnTable(Reply(dev), got, out);
}

int NVP_WriteLearnTable(DeviceContext* dev, const NvpLearnTable* t) {
    if (!dev || !t || !dev->link.rxBuf) return ERROR_INVALID_HANDLE;
    // A count above the limit is cut, and the cut count is what goes into the head, so that head,
    // points and request size agree.
    const uint16_t length = t->length < NVP_LEARN_POINTS ? t->length : NVP_LEARN_POINTS;
    uint8_t* q = Request(dev);
    q[0] = t->memIndex;
    q[1] = t->reserved;
    DLB_Put16(q + 2, static_cast<uint16_t>(t->pressure));
    DLB_Put32(q + 4, t->flow);
    DLB_Put32(q + 8, t->reserved2[0]);
    DLB_Put32(q + 12, t->reserved2[1]);
    DLB_Put16(q + 16, length);
    for (uint32_t i = 0; i < length; ++i) DLB_Put16(q + NVP_LEARN_HEAD + 2 * i, static_cast<uint16_t>(t->points[i]));
    return DLB_CommandResult(DLB_Transact(&dev->link, kLearnWrite, static_cast<uint16_t>(NVP_LEARN_HEAD + 2 * length),
                                          nullptr, kLearnTimeoutMs));
}

// ---- Learn-table files ------------------------------------------------------------------------

// whole-file test: drivers/frame_b/frame_b_saves_test.cpp FrameBSaves.LearnTableAndScanExportAreWrittenWhole
int NVP_SaveLearnTableFile(const wchar_t* path, const NvpLearnTable* t) {
    if (!path || !t) return ERROR_INVALID_HANDLE;
    return UTL_SaveWholeFile(path, true, [t](FILE* f) {
        // Whatever the user's decimal point, the file keeps the "C" one.
        CNumericLocaleScope c;
        std::fprintf(f, "#%s learn table data\n", "NVP7000");
        // Any index other than 0 is written as 1. The reserved fields are not written at all, so a
        // table read back from a file has them as 0.
        std::fprintf(f, "MemIndex;%d\n", t->memIndex ? 1 : 0);
        // The table holds hundredths of a MPa and thousandths of a ml/min: a pressure of 1234 is
        // written as 12.34, a flow of 1500 as 1.500. The parser scales them back.
        std::fprintf(f, "Pressure [MPa];%.2f\n", t->pressure * 0.01);
        std::fprintf(f, "Flow [ml/min];%.3f\n", t->flow * 0.001);
        const uint32_t length = t->length < NVP_LEARN_POINTS ? t->length : NVP_LEARN_POINTS;
        std::fprintf(f, "Length;%u\n", length);
        for (uint32_t i = 0; i < length; ++i) std::fprintf(f, "%d\n", t->points[i]);
        return true;
    });
}

// Expects the four key lines in any order, then the points, one to a line. Lines starting with #
// are skipped anywhere. Before the first point an unknown or blank line is ignored; after it, such
// a line makes the file invalid.
int NVP_ParseLearnTable(const char* data, size_t len, NvpLearnTable* out) {
    if (!data && len) return ERROR_BAD_FORMAT;
    static const char* const kKeys[4] = {"MemIndex;", "Pressure [MPa];", "Flow [ml/min];", "Length;"};
    bool found[4] = {};
    int32_t memIndex = 0, length = 0;
    int pressure = 0;
    int flow = 0;
    std::vector<int16_t> points;
    size_t at = 0;
    while (at < len) {
        size_t end = at;
        while (end < len && data[end] != '\n') ++end;
        // Only the first characters of a line count; the rest of an
        // over-long line belongs to it and is not read as lines of its own.
        std::string line(data + at, (end - at) < kLineMax ? end - at : kLineMax);
        at = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && line[0] == '#') continue;
        const char c = line.empty() ? '\0' : line[0];
        if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
            // A full table ends the reading, so whatever follows the last possible point is not
            // looked at.
            if (points.size() >= NVP_LEARN_POINTS) break;
            points.push_back(static_cast<int16_t>(UTL_ParseIntLenA(line.c_str(), static_cast<int>(line.size()))));
            continue;
        }
        if (!points.empty()) return ERROR_BAD_FORMAT;
        for (int k = 0; k < 4; ++k) {
            // The first line with a key counts; a repeated one is passed over like an unknown
            // line.
            if (found[k] || !StartsWithNoCase(line, kKeys[k])) continue;
            found[k] = true;
            const char* v = line.c_str() + std::strlen(kKeys[k]);
            const int rest = static_cast<int>(std::strlen(v));
            switch (k) {
                case 0: memIndex = UTL_ParseIntLenA(v, rest); break;
                // Rounded, not cut, because the product can fall just short of the whole number:
                // in double, 0.29 * 100 is slightly below 29.
                case 1: pressure = UTL_RoundToInt(static_cast<double>(UTL_ParseDoubleA(v, '.')) * 100); break;
                case 2: flow = UTL_RoundToInt(static_cast<double>(UTL_ParseDoubleA(v, '.')) * 1000); break;
                default: length = UTL_ParseIntLenA(v, rest); break;
            }
            break;
        }
    }
    // The negative length is ruled out before the cast to size_t, which would turn it into a huge
    // count.
    if (!found[0] || !found[1] || !found[2] || !found[3] || length < 0 ||
        points.size() != static_cast<size_t>(length))
        return ERROR_BAD_FORMAT;
    if (out) {
        NvpLearnTable t{};
        t.memIndex = static_cast<uint8_t>(memIndex);
        t.pressure = static_cast<int16_t>(pressure);
        t.flow = static_cast<uint32_t>(flow);
        t.length = static_cast<uint16_t>(points.size());
        if (!points.empty()) std::memcpy(t.points, points.data(), points.size() * sizeof(int16_t));
        *out = t;
    }
    return 0;
}

int NVP_ReadLearnTableFile(const wchar_t* path, NvpLearnTable* out) {
    if (!path) return ERROR_FILE_NOT_FOUND;
    // Opened as binary, so the bytes arrive unchanged; the parser itself removes the '\r' of a
    // line end.
    FILE* f = PLT_wfopen(path, L"rb");
    if (!f) return ERROR_FILE_NOT_FOUND;
    std::string text;
    char buf[4096];
    size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    std::fclose(f);
    return NVP_ParseLearnTable(text.data(), text.size(), out);
}

// The flow is rounded to whole ml/min, so tables with flows 2000 and 2100 and the same index get
// the same name, such as NVP7_learntable1_f2.csv. Without a table both numbers are 0.
void NVP_LearnFileName(const NvpLearnTable* t, wchar_t* out, int size) {
    if (!out || size <= 0) return;
    const unsigned flow = t ? static_cast<unsigned>(UTL_RoundToInt(t->flow * 0.001)) : 0;
    std::swprintf(out, static_cast<size_t>(size), L"NVP7_learntable%d_f%u.csv", t && t->memIndex ? 1 : 0, flow);
}

// ---- Composition -------------------------------------------------------------------------------

namespace {

// Makes the first n values add up to full while the edited one keeps its value, limited to full.
// The others are taken in index order and keep theirs while there is room; the first that does not
// fit gets the remainder and later ones get 0. With full 100 and the second edited, {50, 70, 20}
// becomes {30, 70, 0}.
template <typename T>
void Normalize(uint32_t n, T values[4], int edited, T full, bool clampNegative) {
    if (n < 1) n = 1;
    if (n > 4) n = 4;
    const int last = static_cast<int>(n) - 1;
    // An edited index outside the components in use counts as the last one.
    const int e = edited >= 0 && edited < static_cast<int>(n) ? edited : last;
    T a = values[e];
    if (clampNegative && a < 0) a = 0;
    if (a > full) a = full;
    values[e] = a;
    for (int j = 0; j < static_cast<int>(n); ++j) {
        if (j == e) continue;
        if (clampNegative && values[j] < 0) {
            values[j] = 0;
        } else if (a + values[j] > full) {
            values[j] = full - a;
            a = full;
        } else {
            a = a + values[j];
        }
    }
    for (int j = static_cast<int>(n); j < 4; ++j) values[j] = 0;
    // A shortfall goes to the last component, or to the first if the last was edited: {20, 30, 10}
    // with the third edited becomes {60, 30, 10}. With one component it always ends at full.
    if (a < full) values[e == last ? 0 : last] += full - a;
}

}  // namespace

// A NaN must go before Normalize, since its comparisons are all false and it would pass every
// limit there and spoil the running sum.
int NVP_NormalizeConc(uint32_t n, double values[4], int edited) {
    if (!values) return ERROR_INVALID_HANDLE;
    // A value that is not a number counts as none of the solvent.
    for (int i = 0; i < 4; ++i)
        if (values[i] != values[i]) values[i] = 0;
    Normalize<double>(n, values, edited, 100.0, true);
    return 0;
}

// Works in tenths of a percent, so 255 is 25.5 %. The template's sums are computed as int and
// cannot wrap at 16 bits.
int NVP_NormalizeConcTenths(uint32_t n, uint16_t values[4], int edited) {
    if (!values) return ERROR_INVALID_HANDLE;
    Normalize<uint16_t>(n, values, edited, 1000, false);
    return 0;
}

// ---- Valves -----------------------------------------------------------------------------------------

int NVP_SwitchValve(DeviceContext* dev, uint8_t valve) {
    if (!dev || !dev->link.rxBuf) return ERROR_INVALID_HANDLE;
    Request(dev)[0] = valve;
    return DLB_Exchange(dev, kSwitchValve, 1, 0, nullptr, nullptr);
}

// Needs the records as well as the link, because the outcome is stamped on NVP_VALVE_MAP, after a
// failure too. The caller's bytes change only on success.
int NVP_ReadValveMap(DeviceContext* dev, uint8_t* out8) {
    if (!HasTables(dev)) return ERROR_INVALID_HANDLE;
    double t = 0;
    const int r = DLB_Exchange(dev, kMapRead, 0, NVP_VALVEMAP_BYTES, &t, nullptr);
    if (r == 0 && out8) std::memcpy(out8, Reply(dev), NVP_VALVEMAP_BYTES);
    DLB_StampRecords(dev, {NVP_VALVE_MAP}, t, r);
    return r;
}

// Sends the map without stamping NVP_VALVE_MAP; only reading the map does that.
int NVP_WriteValveMap(DeviceContext* dev, const uint8_t* map8) {
    if (!dev || !map8) return ERROR_INVALID_HANDLE;
    if (!dev->link.rxBuf) return ERROR_INVALID_HANDLE;
    std::memcpy(Request(dev), map8, NVP_VALVEMAP_BYTES);
    return DLB_Exchange(dev, kMapWrite, NVP_VALVEMAP_BYTES, 0, nullptr, nullptr);
}
