// What a frame-A detector brings to the family's "Parameters" page and
// on-line panel (adet_pages.cpp): where its general records sit, its panel's
// adjustable records, its texts and its read and write operations. The
// records every detector of the family keeps at the same index are
// AdetPageRecord.
#pragma once

#include <cstdint>

#include "drivers/frame_a/adet.h"

#if VELTAR_DRIVER_PAGES

#include "drivers/common/ui/drv_page_slot.h"

union ParamValue;

enum AdetPageRecord {
    ADET_MODEL = 0,
    ADET_RATE = 4,
    ADET_TIME_CONSTANT = 5,
    ADET_KEYLOCK = 15,
    ADET_SOUND = 16,
    ADET_LEAKAGE1 = 17,
    ADET_LEAKAGE2 = 18,
    ADET_BRIGHTNESS = 19,
    ADET_AUTOZERO_INJ = 26,
    ADET_CFG_AIN = 27,
    ADET_CFG_DIN1 = 28,
    ADET_CFG_DIN2 = 29,
    ADET_CFG_DOUT = 30,
    ADET_THRESHOLD1 = 31,
    ADET_THRESHOLD2 = 32,
};

struct AdetPageLayout {
    // The page's general group: {record, row} pairs and the group's rows.
    const int (*general)[2];
    int generalCount;
    int generalRows;
    int displayRow;  // the brightness
    int otherRow;    // keylock and leakage sensors, three rows
    // The panel's adjustable records, one a row.
    const int* panelLeft;
    int panelLeftCount;
    int purge;  // a switch refreshed with the status, 0 for none
    const wchar_t* (*stateText)(uint32_t state);
    AdetTextFn errorText, warningText;
    const wchar_t* decodeCaption;   // "NVDC7000 - Errors/Warnings"
    const wchar_t* userSpecSource;  // "NVDC7000_uspec"
    int (*read)(DeviceContext* dev, int index);
    int (*write)(DeviceContext* dev, int index, const ParamValue* value);
};

// current: the slot of the driver's one open page.
INT_PTR ADET_ParamPage(const AdetPageLayout& layout, DRV_PageSlot& current, HWND page, UINT message,
                       WPARAM wParam, LPARAM lParam);
INT_PTR ADET_Panel(const AdetPageLayout& layout, HWND panel, UINT message, WPARAM wParam, LPARAM lParam);

#endif
