// What the family's scan windows share without a window: the display state
// that the MOLA private record carries, the flagged points, the channel
// labels' text and placement, the repair of a typed scan range and the text
// export of a scan. The windows themselves are in ui/.
#pragma once

#include <cstdint>

#include "drivers/ccd/ccd_stream.h"

// The points of one flag value, handed to the graph by reference.
struct ScanFlagPoints {
    uint32_t count;
    double x[CCDD_SPECTRUM_POINTS];
    double y[CCDD_SPECTRUM_POINTS];
};

// A scan window's display state. The MOLA window keeps it in the private
// record (the driver asks whether scans repeat through `continuous`).
struct ScanView {
    int32_t plotScan;
    int32_t plotFlag[3];
    int32_t textChannel[4];
    int32_t textError;
    ScanFlagPoints flagPoints[3];
    int32_t continuous;  // 1 while "Run scanning" is on
    int32_t intensity;   // 0 absorbance scans, 1 intensity scans
    int32_t count;       // points of the scan shown; 0 when none is shown
    const double* x;     // the driver's buffers, never copied
    const double* y;
    const uint8_t* flags;
};

// Points flagged 1, 2 and 3 of the scan shown into their three arrays.
void MOLA_ScanSplitFlags(ScanView* view);

// One channel label: its text (empty hides it), its anchor, and where the
// text stands beside the anchor (the graph's alignment code and offsets in
// 1/96 inch, a positive vertical offset moving it up).
struct ScanLabel {
    wchar_t text[64];
    double x, y;
    int32_t align;
    int32_t xOffset, yOffset;
};
// The label of a channel at `wavelength`: the scan's value there when the
// scan covers it, else `current` (the channel's last reading). showBy: 0
// none, 1 wavelength, 2 value, 3 both; upperNm the model's upper limit.
void MOLA_ScanLabelFor(const ScanView* view, double wavelength, double current, uint32_t showBy, int upperNm,
                       int intensity, ScanLabel* out);

// The pair of scan-range edits after one of them was typed (editedMax 0 for
// the minimum), kept lo..hi as the edits clamp, the minimum below the
// maximum where the model's upper limit allows.
void MOLA_ScanRangeFix(int editedMax, uint32_t* min, uint32_t* max, uint32_t upperNm, uint32_t lo, uint32_t hi);

// The scan as tab-separated text (CR LF lines, '.' decimals): a header by
// kind (bit 0 of intensity) and one line a point. 0, or 2 when the file
// cannot be made (nothing written).
int MOLA_ExportScan(const wchar_t* path, int count, const double* x, const double* y, const uint8_t* flags,
                    int intensity);
