/*
 * Takes a snapshot of a record's marks, plot legends and plot values, and writes it out as
 * tab-separated text. Building copies the marks first and then evaluates each plot at each copied
 * mark's time; the text is made from the snapshot alone. A table that was built successfully has
 * to be released with SVT_FreeMarkTable, which the build also uses to undo a partial result.
 */
#include "datawin/mark_table.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <limits>

#include "datawin/view_services.h"
#include "foundation/numerics.h"
#include "foundation/str_buf.h"
#include "platform/core/winerror.h"

namespace {
constexpr double kEndReach = 0.1;  // min: how far beyond a plot's ends its end value still holds
}

const wchar_t* SVT_MarkTypeText(uint32_t type) {
    switch (type) {
        case 0: return L"Ext";
        case 1: return L"Man";
        case 4: return L"Frac-start";
        case 5: return L"Frac-stop";
        case 6: return L"Frac-next";
        case 8: return L"Recycle-start";
        case 9: return L"Recycle-stop";
        case 10: return L"Recycle-next";
        default: return L"???";
    }
}

// NaN stands for "no value" throughout. With points from 0.5 to 10 min, a time of 0.42 gives the
// first y, being 0.08 early, while 0.3 gives NaN. The test for an empty plot comes first because
// count - 1 would wrap around at zero.
double SVT_PlotValueAt(const PlotRecord* p, double t) {
    double v = std::numeric_limits<double>::quiet_NaN();
    if (p->x == nullptr || p->y == nullptr || p->count == 0) return v;
    v = NUM_InterpolateInside(p->count, p->x, p->y, t, nullptr);
    if (std::isnan(v)) {
        if (p->x[0] > t && p->x[0] - t <= kEndReach) {
            v = p->y[0];
        } else if (t > p->x[p->count - 1] && t - p->x[p->count - 1] <= kEndReach) {
            v = p->y[p->count - 1];
        }
    }
    if (std::isnan(v)) return v;
    ACQ_ToDisplayUnit(p, &v);
    // Scale and offset apply to the converted value, in that order: 2 with a scale of 10 and an
    // offset of 5 gives 25.
    return v * p->sc_ym + p->sc_yo;
}

// Clearing the pointers makes a second call harmless. The counts stay as they are, so the table
// must not be read afterwards.
void SVT_FreeMarkTable(MarkTable* t) {
    std::free(t->marks);
    std::free(t->legends);
    std::free(t->values);
    t->marks = nullptr;
    t->legends = nullptr;
    t->values = nullptr;
}

int SVT_BuildMarkTable(const MeasData* md, MarkTable* t) {
    if (md == nullptr) return ERROR_INVALID_HANDLE;
    // Zeroing first lets every failure exit free the table, whichever arrays exist by then, and
    // supplies the terminator that wcsncpy leaves out for a path of full length.
    std::memset(static_cast<void*>(t), 0, sizeof *t);
    std::wcsncpy(t->path, md->path, CH_PATH_LEN - 1);
    // A missing array counts as empty, so the loops here and in the readers do not touch a null
    // pointer.
    t->markCount = md->plotSet.marks != nullptr ? md->plotSet.markCount : 0;
    t->plotCount = md->plotSet.plots != nullptr ? md->plotSet.plotCount : 0;
    if (t->markCount != 0) {
        t->marks = static_cast<MarkRecord*>(std::malloc(t->markCount * sizeof(MarkRecord)));
        if (t->marks == nullptr) return SVT_FreeMarkTable(t), ERROR_OUTOFMEMORY;
        std::memcpy(t->marks, md->plotSet.marks, t->markCount * sizeof(MarkRecord));
    }
    if (t->plotCount != 0) {
        t->legends = static_cast<wchar_t(*)[82]>(std::calloc(t->plotCount, sizeof *t->legends));
        if (t->legends == nullptr) return SVT_FreeMarkTable(t), ERROR_OUTOFMEMORY;
        for (uint32_t j = 0; j < t->plotCount; j++) {
            std::wcsncpy(t->legends[j], md->plotSet.plots[j].legend, 81);
        }
    }
    if (t->markCount != 0 && t->plotCount != 0) {
        // sizeof stands first so that the whole product is computed as size_t and not in 32 bits.
        t->values = static_cast<double*>(std::malloc(sizeof(double) * t->markCount * t->plotCount));
        if (t->values == nullptr) return SVT_FreeMarkTable(t), ERROR_OUTOFMEMORY;
        for (uint32_t i = 0; i < t->markCount; i++) {
            for (uint32_t j = 0; j < t->plotCount; j++) {
                t->values[i * t->plotCount + j] = SVT_PlotValueAt(&md->plotSet.plots[j], t->marks[i].time);
            }
        }
    }
    return 0;
}

// A failed append is remembered in rc while the rest still runs, so after -1 the buffer may lack
// pieces anywhere. Here the colour follows the index, unlike in the window.
int SVT_MarkTableText(const MarkTable* t, StrBufW* buf) {
    int rc = 0;
    auto add = [&](int r) {
        if (r < 0) rc = -1;
    };
    add(UTL_PrintfStrBufW(buf, L"Filename: %s\r\n\r\n", t->path));
    add(UTL_PrintfStrBufW(buf, L"No.\tTime\tType\tIndex\tColor\tComment"));
    for (uint32_t j = 0; j < t->plotCount; j++) add(UTL_PrintfStrBufW(buf, L"\t%s", t->legends[j]));
    add(UTL_PrintfStrBufW(buf, L"\r\n"));
    for (uint32_t i = 0; i < t->markCount; i++) {
        const MarkRecord& m = t->marks[i];
        // The colour is printed as its raw word with red in the lowest byte: pure red reads
        // 0000FFh.
        add(UTL_PrintfStrBufW(buf, L"%lu\t%.4f\t%s\t%03u\t%06Xh\t%s", static_cast<unsigned long>(i + 1), m.time,
                              SVT_MarkTypeText(m.type), m.param, m.color, m.comment));
        for (uint32_t j = 0; j < t->plotCount; j++) {
            double v = t->values[i * t->plotCount + j];
            add(std::isnan(v) ? UTL_PrintfStrBufW(buf, L"\t---") : UTL_PrintfStrBufW(buf, L"\t%+.8f", v));
        }
        add(UTL_PrintfStrBufW(buf, L"\r\n"));
    }
    return rc;
}
